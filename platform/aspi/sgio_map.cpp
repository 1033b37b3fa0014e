/*
 * Checks the layers of an SG_IO result from the outside in: the ioctl's errno, the host status,
 * the driver nibble, then the SCSI status byte. The first layer that reports a failure decides the
 * answer, so a device status counts only once the transport has delivered the command. Fail()
 * writes the answers in which no device status or sense is reported.
 */
#include "platform/aspi/sgio_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/aspi/wnaspi32.h"

namespace aspi {
namespace {

// Linux SCSI midlayer host and driver codes (not all are in the user headers).
enum : uint16_t {
  kDidOk = 0x00, kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
  kDidBadTarget = 0x04, kDidAbort = 0x05, kDidParity = 0x06, kDidError = 0x07,
  kDidReset = 0x08, kDidBadIntr = 0x09, kDidSoftError = 0x0B, kDidImmRetry = 0x0C,
  kDidRequeue = 0x0D, kDidTransportDisrupted = 0x0E,
};
enum : uint16_t {
  kDriverBusy = 0x01, kDriverError = 0x04, kDriverInvalid = 0x05, kDriverTimeout = 0x06,
  kDriverHard = 0x07, kDriverSense = 0x08,
};

// Zeroes the count and sense length as well, because the caller may already have stored a
// transferred count from the residual.
void Fail(ScsiResult& out, uint8_t requestStatus, uint8_t adapterStatus = 0) {
  out.requestStatus = requestStatus;
  out.adapterStatus = adapterStatus;
  out.targetStatus = 0;
  out.senseLength = 0;
  out.transferred = 0;
}

}  // namespace

void MapSgIoOutcome(const SgIoOutcome& in, ScsiResult& out) {
  out = ScsiResult{};
  if (in.ioctlErrno != 0) {
    switch (in.ioctlErrno) {
      case EBUSY: case EAGAIN: case EINTR: Fail(out, SS_ASPI_IS_BUSY); break;
      case ENOMEM: Fail(out, SS_INSUFFICIENT_RESOURCES); break;
      case ENODEV: case ENXIO: case ENOENT: Fail(out, SS_NO_DEVICE); break;
      case EPERM: case EACCES: Fail(out, SS_INVALID_CMD); break;
      case EINVAL: case EOVERFLOW: Fail(out, SS_INVALID_SRB); break;
      default: Fail(out, SS_ERR); break;
    }
    return;
  }
  // Keeps the residual within 0 to requested so the subtraction cannot wrap: 2048 requested with
  // residual 48 gives 2000, and a residual of -5 counts as 0 and gives 2048.
  int32_t resid = std::clamp<int32_t>(in.residual, 0, static_cast<int32_t>(std::min<uint32_t>(in.requested, 0x7FFFFFFF)));
  out.transferred = in.requested - static_cast<uint32_t>(resid);

  switch (in.hostStatus) {
    case kDidOk: break;
    case kDidNoConnect: case kDidBadTarget: Fail(out, SS_ERR, HASTAT_SEL_TO); return;
    case kDidBusBusy: case kDidSoftError: case kDidImmRetry: case kDidRequeue:
      Fail(out, SS_ASPI_IS_BUSY); return;
    case kDidTimeOut: Fail(out, SS_ERR, HASTAT_TIMEOUT); return;
    case kDidAbort: Fail(out, SS_ABORTED); return;
    case kDidParity: Fail(out, SS_ERR, HASTAT_PARITY_ERROR); return;
    case kDidReset: Fail(out, SS_ERR, HASTAT_BUS_RESET); return;
    case kDidError: case kDidBadIntr: Fail(out, SS_ERR, HASTAT_PHASE_ERR); return;
    case kDidTransportDisrupted: Fail(out, SS_ERR, HASTAT_BUS_FREE); return;
    default: Fail(out, SS_ERR, 0xFF); return;  // an adapter status of no known meaning
  }

  const uint16_t driver = in.driverStatus & 0x0F;
  // A null sense pointer yields length 0, which keeps the memcpy below from ever reading through
  // it.
  const uint8_t senseLen = std::min<uint8_t>(in.sense ? in.senseWritten : 0, sizeof out.sense);
  uint8_t status = in.status & 0xFE;
  // The driver can flag sense data while the status byte is 0; treating that as a check condition
  // keeps the sense from being lost behind a success.
  if (status == 0 && driver == kDriverSense && senseLen > 0) status = STATUS_CHKCOND;

  if (status == 0) {
    switch (driver) {
      case 0: case kDriverSense: break;
      case kDriverBusy: Fail(out, SS_ASPI_IS_BUSY); return;
      case kDriverTimeout: Fail(out, SS_ERR, HASTAT_TIMEOUT); return;
      case kDriverError: case kDriverInvalid: case kDriverHard: Fail(out, SS_ERR, HASTAT_PHASE_ERR); return;
      default: break;  // soft and media suggestions without a status: the command went through
    }
  }

  switch (status) {
    case 0x00: case 0x04: case 0x10: case 0x14:  // good, condition met, intermediate
      out.requestStatus = SS_COMP;
      return;
    case STATUS_CHKCOND:
      if (senseLen == 0) {
        // A check condition whose sense never arrived must not read as success.
        Fail(out, SS_ERR, HASTAT_REQUEST_SENSE_FAILED);
        return;
      }
      // The transferred count from the residual stays, since a check condition can follow a
      // partial transfer.
      out.requestStatus = SS_ERR;
      out.targetStatus = STATUS_CHKCOND;
      std::memcpy(out.sense, in.sense, senseLen);
      out.senseLength = senseLen;
      return;
    // Task set full (0x28) is folded into STATUS_BUSY, so callers see one value for both.
    case STATUS_BUSY: case 0x28:  // busy, task set full
      out.requestStatus = SS_ERR;
      out.targetStatus = STATUS_BUSY;
      out.transferred = 0;
      return;
    default:  // reservation conflict and everything else keep their own value
      out.requestStatus = SS_ERR;
      out.targetStatus = status;
      out.transferred = 0;
      return;
  }
}

}  // namespace aspi
