// The device factory: INQUIRY data to a driver object through the drive
// database.
#include "engine/scsi/device_factory.h"

#include <cstring>

#include "engine/core/text_util.h"
#include "engine/drivers/drive_db.h"
#include "engine/drivers/driver_objects.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/device_create_record.h"

namespace {

// Peripheral device types.
enum : uint8_t {
  PDT_DIRECT_ACCESS = 0,
  PDT_WRITE_ONCE = 4,
  PDT_CD_ROM = 5,
  PDT_MEDIUM_CHANGER = 8,
  PDT_UNKNOWN = 31,
};

// Copies a field of length bytes into out (length + 1 bytes), trims it and
// pads what the trimming freed with NULs.
void CopyText(char* out, const uint8_t* from, size_t length) {
  // The source field has no terminator, so `out` needs one byte more than `length`. "ABC" with
  // five trailing spaces in an 8-byte field becomes "ABC" and six NULs.
  std::memcpy(out, from, length);
  out[length] = 0;
  TrimSpaces(out);
  const size_t used = std::strlen(out);
  std::memset(out + used, 0, length + 1 - used);
}

}  // namespace

// Fills a DeviceCreateRecord from the INQUIRY data, which must hold at least 36 bytes, and lets
// CreateDriverObject build the driver from it. The device type picks which tables are searched for
// the product name, and the row found supplies the class id. Null means a missing argument, an
// unhandled type, or a changer or unknown type that no table lists.
CScsiDevice* CreateDevice(CHostAdapter* adapter, uint8_t target, uint8_t lun,
                          const uint8_t* inquiry) {
  if (!adapter || !inquiry) return nullptr;
  DeviceCreateRecord record{};
  CopyText(record.vendor, inquiry + 8, 8);
  CopyText(record.product, inquiry + 16, 16);
  CopyText(record.revision, inquiry + 32, 4);

  const DriveEntry* row = nullptr;
  // The low five bits are the device type; the upper three, the peripheral qualifier, are ignored,
  // so 0x25 counts as 5.
  switch (inquiry[0] & 0x1F) {
    case PDT_DIRECT_ACCESS:
      record.kind = DEVICE_KIND_OTHER;
      record.classId = DRIVE_CLASS_PLAIN;
      break;
    case PDT_WRITE_ONCE:
    case PDT_CD_ROM:
    case PDT_UNKNOWN:
      // Recorders are searched first, so a product matching both tables becomes a recorder.
      if ((row = FindDriveEntry(record.product, RecorderTable))) {
        record.kind = DEVICE_KIND_RECORDER;
      } else if ((row = FindDriveEntry(record.product, ReaderTable))) {
        record.kind = DEVICE_KIND_READER;
      } else if ((inquiry[0] & 0x1F) == PDT_UNKNOWN) {
        return nullptr;
      } else {
        record.kind = DEVICE_KIND_READER;
        // An unlisted CD-ROM or write-once drive still works as a generic reader, its class chosen
        // by the adapter's name.
        record.classId = IsAtapiAdapterName(adapter->m_adapterId) ? DRIVE_CLASS_GENERIC_ATAPI
                                                                  : DRIVE_CLASS_GENERIC_SCSI;
      }
      // Without a row the generic class set above must stand.
      if (row) record.classId = row->classId;
      break;
    case PDT_MEDIUM_CHANGER:
      if (!(row = FindDriveEntry(record.product, TransporterTable))) return nullptr;
      record.kind = DEVICE_KIND_TRANSPORTER;
      record.classId = row->classId;
      break;
    default:
      return nullptr;
  }
  record.adapter = adapter->m_adapterNumber;
  record.target = target;
  record.lun = lun;
  return CreateDriverObject(record);
}
