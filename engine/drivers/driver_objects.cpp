/*
 * Builds the one device object that fits a create record. The record's class id is looked up in
 * the model table, the row's family picks the C++ class, and the row itself goes on to the
 * constructor to fill in what differs between models. The plain device and the transporter take
 * the record alone, as they have no reader fields to set. The caller gets a base class pointer and
 * owns the object.
 */
#include "engine/drivers/driver_objects.h"

#include <new>

#include "engine/drivers/drive_db.h"
#include "engine/drivers/readers.h"
#include "engine/drivers/vendor_readers.h"
#include "engine/recorder/bcd_cue_recorders.h"
#include "engine/recorder/cdd2000_recorder.h"
#include "engine/recorder/cdu920_recorder.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/recorder/xrw2010_recorder.h"

CScsiDevice* CreateDriverObject(const DeviceCreateRecord& record) {
  const DriveModel* model = FindDriveModel(record.classId);
  if (!model) return nullptr;
  // Several class ids may share a family, so a new model needs only a table row. Without a default
  // label, compilers can warn when a new family has no case.
  switch (model->family) {
    case DriverFamily::ScsiDevice:
      // A failed nothrow allocation yields null and the constructor is not run.
      return new (std::nothrow) CScsiDevice(record);
    case DriverFamily::DiscTransporter:
      return new (std::nothrow) CDiscTransporter(record);
    case DriverFamily::ScsiCdReader:
      return new (std::nothrow) CScsiCdReader(record, *model);
    case DriverFamily::MmcReader:
      return new (std::nothrow) CMmcReader(record, *model);
    case DriverFamily::MmcRecorder:
      return new (std::nothrow) CMmcRecorder(record, *model);
    case DriverFamily::Xrw2010Recorder:
      return new (std::nothrow) CXrw2010Recorder(record, *model);
    case DriverFamily::Cw7501Recorder:
      return new (std::nothrow) CCw7501Recorder(record, *model);
    case DriverFamily::Cdr100Recorder:
      return new (std::nothrow) CCdr100Recorder(record, *model);
    case DriverFamily::Cdu920Recorder:
      return new (std::nothrow) CCdu920Recorder(record, *model);
    case DriverFamily::Cdd2000Recorder:
      return new (std::nothrow) CCdd2000Recorder(record, *model);
    case DriverFamily::Cr503Reader:
      return new (std::nothrow) CCr503Reader(record, *model);
    case DriverFamily::Drive500Reader:
      return new (std::nothrow) CDrive500Reader(record, *model);
    case DriverFamily::Drm602Reader:
      return new (std::nothrow) CDrm602Reader(record, *model);
    case DriverFamily::Px4xReader:
      return new (std::nothrow) CPx4xReader(record, *model);
    case DriverFamily::Cdu561Reader:
      return new (std::nothrow) CCdu561Reader(record, *model);
    case DriverFamily::Xm3401Reader:
      return new (std::nothrow) CXm3401Reader(record, *model);
  }
  // Reached only if a row holds a value outside the enumerators.
  return nullptr;
}
