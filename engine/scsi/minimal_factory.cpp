// Stand-in device factory until the drive database's factory replaces it:
// plain CScsiDevice objects of the kind the peripheral type suggests.
#include <cstring>

#include "engine/core/text_util.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/device_factory.h"
#include "engine/scsi/scsi_device.h"

namespace {
void CopyTrimmed(char* out, const uint8_t* in, size_t width) {
  std::memcpy(out, in, width);
  out[width] = 0;
  TrimSpaces(out);
}
}  // namespace

CScsiDevice* CreateDevice(CHostAdapter* adapter, uint8_t target, uint8_t lun,
                          const uint8_t* inquiry) {
  DeviceCreateRecord record{};
  switch (inquiry[0] & 0x1F) {
    case 0: record.kind = DEVICE_KIND_OTHER; break;
    case 4: case 5: record.kind = DEVICE_KIND_READER; break;
    case 8: record.kind = DEVICE_KIND_TRANSPORTER; break;
    default: return nullptr;
  }
  record.adapter = adapter->m_adapterNumber;
  record.target = target;
  record.lun = lun;
  CopyTrimmed(record.vendor, inquiry + 8, 8);
  CopyTrimmed(record.product, inquiry + 16, 16);
  CopyTrimmed(record.revision, inquiry + 32, 4);
  return new CScsiDevice(record);
}
