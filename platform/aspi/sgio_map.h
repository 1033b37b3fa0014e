// Turning the outcome of one SG_IO ioctl into the ASPI answer.
#pragma once

#include <cstdint>

#include "platform/aspi/provider.h"

namespace aspi {

// The parts of an sg_io_hdr that the answer depends on.
struct SgIoOutcome {
  int ioctlErrno = 0;         // 0 when the ioctl itself succeeded
  uint8_t status = 0;         // SCSI status byte
  uint16_t hostStatus = 0;    // DID_* of the Linux SCSI layer
  uint16_t driverStatus = 0;  // DRIVER_* (low nibble) and suggestions (high nibble)
  uint8_t senseWritten = 0;   // sb_len_wr
  const uint8_t* sense = nullptr;
  uint32_t requested = 0;     // dxfer_len
  int32_t residual = 0;       // resid
};

// Fills request status, adapter status, target status, sense and the
// transferred count.
CV_ASPI_EXPORT void MapSgIoOutcome(const SgIoOutcome& in, ScsiResult& out);

}  // namespace aspi
