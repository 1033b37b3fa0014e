/*
 * Turns each drive operation into a SCSI command block and hands it to ExecuteCommand, whose code
 * is passed back, 0 meaning success. Mode page changes read the current page, edit it through a
 * callback and send it back. The checked forms note m_failureCount, run the plain command and, if
 * the caller wants it, throw an engine error that carries the drive's status bytes; the count has
 * to be noted before the command, because FailureStatus compares against it. The reader and
 * recorder classes build sector reads with retry and replacement, disc loading, ATIP queries and
 * writes from these pieces.
 */
#include "engine/scsi/scsi_device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/disc/sector.h"
#include "engine/core/beep_sleep.h"
#include "engine/scsi/cdb_fields.h"
#include "engine/engine.h"

namespace {

// Rounds 176.4 * factor up to a whole number in integer arithmetic: factor 1 gives 1773 / 10 =
// 177, factor 4 gives 7065 / 10 = 706. The largest entry, factor 72, is 12701 and fits 16 bits.
constexpr uint16_t SpeedOf(int factor) { return static_cast<uint16_t>((1764 * factor + 9) / 10); }

// Total bytes of count blocks; false when that does not fit 32 bits.
bool TransferLength(uint32_t blockSize, uint32_t count, uint32_t* length) {
  // One factor is widened first, otherwise the product would wrap in 32 bits: 2352 * 2000000 is
  // 4704000000, above the limit of 4294967295.
  uint64_t total = static_cast<uint64_t>(blockSize) * count;
  // The output is left unset here, so callers must return before they use it.
  if (total > 0xFFFFFFFFu) return false;
  *length = static_cast<uint32_t>(total);
  return true;
}

}  // namespace

// Indexed by speed index, not by speed factor: index 3 is factor 6, and the steps become uneven at
// the end, where index 21 is 42, 22 is 52 and 23 is 72.
const uint16_t kCdSpeedTable[24] = {
    SpeedOf(1),  SpeedOf(2),  SpeedOf(4),  SpeedOf(6),  SpeedOf(8),  SpeedOf(10),
    SpeedOf(12), SpeedOf(14), SpeedOf(16), SpeedOf(18), SpeedOf(20), SpeedOf(22),
    SpeedOf(24), SpeedOf(26), SpeedOf(28), SpeedOf(30), SpeedOf(32), SpeedOf(34),
    SpeedOf(36), SpeedOf(38), SpeedOf(40), SpeedOf(42), SpeedOf(52), SpeedOf(72),
};

// An index past the table gives 0xFFFF, which SET CD SPEED takes as a request for the drive's best
// speed. SetReadSpeed relies on this when it passes 255 for the write side.
uint16_t CdSpeedKbps(uint8_t speedIndex) {
  return speedIndex < 24 ? kCdSpeedTable[speedIndex] : 0xFFFF;
}

// ThrowCommandFailed indexes this directly with a CommandName and no range check, so the order
// must stay that of the enum's values.
const char* const kCommandNames[18] = {
    "INQUIRY",         "TEST UNIT READY",     "REZERO UNIT",
    "PREVENT MEDIUM REMOVAL", "MODE SELECT",  "WRITE",
    "READ CAPACITY",   "SYNCHRONIZE CACHE",   "SET ERROR RECOVERY",
    "EJECT DISC",      "LOAD DISC",           "READ TOC",
    "READ SUBCHANNEL", "SET READ PARAMETERS", "SET TRACK BLOCK LENGTH",
    "GET DISC STATUS", "START DAO RECORDING", "FINISH DAO RECORDING",
};

// ---- CScsiDevice ----------------------------------------------------------------------------

CScsiDevice::CScsiDevice(const DeviceCreateRecord& record) {
  m_kind = record.kind;
  m_classId = record.classId;
  m_adapter = record.adapter;
  m_target = record.target;
  m_lun = record.lun;
  // The copy length is the size of the member, so the record's text arrays must be at least as
  // long as the members.
  std::memcpy(m_vendor, record.vendor, sizeof m_vendor);
  std::memcpy(m_product, record.product, sizeof m_product);
  std::memcpy(m_revision, record.revision, sizeof m_revision);
  // Terminates the three texts whatever the record held in its last bytes.
  m_vendor[8] = m_product[16] = m_revision[4] = 0;
  // Manual-reset and initially not signalled: once set it stays set until something resets it.
  // Creation can fail and leave null, which is why the destructor tests the handle.
  m_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CScsiDevice::~CScsiDevice() {
  if (m_event != nullptr) CloseHandle(m_event);
  delete[] m_transferBuffer;
}

// The buffer is allocated zero-filled on first use and then kept for the object's life. When
// memory is short the result is null, so callers must check it; a later call tries again.
uint8_t* CScsiDevice::TransferBuffer() {
  if (m_transferBuffer == nullptr) m_transferBuffer = new (std::nothrow) uint8_t[kTransferBufferSize]();
  return m_transferBuffer;
}

namespace {
// Both operations change byte 3 of their page: a page the drive answers
// shorter than that is left alone and the operation fails.
struct PageBytes {
  uint8_t flags, value;
  // ModifyModePage returns 0 when the callback declines the change, so this flag is what tells the
  // caller that nothing was sent.
  bool tooShort;
};
// Runs as the ModifyModePage callback; context is the caller's PageBytes.
bool EditRecovery(uint8_t* page, uint32_t pageLength, void* context) {
  auto* v = static_cast<PageBytes*>(context);
  // The assignment yields true and the negation makes the result false, so one expression records
  // the reason and stops the MODE SELECT. pageLength counts the page's two leading bytes too.
  if (pageLength < 4) return !(v->tooShort = true);
  page[2] = v->flags;
  page[3] = v->value;
  return true;
}
bool EditInactivity(uint8_t* page, uint32_t pageLength, void* context) {
  auto* v = static_cast<PageBytes*>(context);
  if (pageLength < 4) return !(v->tooShort = true);
  // Only the low four bits are replaced, the high four stay as the drive reported them: 0xA3 with
  // value 0x17 becomes 0xA7.
  page[3] = static_cast<uint8_t>((page[3] & 0xF0) | (v->value & 0x0F));
  return true;
}
}  // namespace

int32_t CScsiDevice::WriteErrorRecoveryPage(bool tenByte, uint8_t recoveryFlags, uint8_t retryCount) {
  PageBytes v{recoveryFlags, retryCount, false};
  const int32_t r = ModifyModePage(0x01, tenByte, EditRecovery, &v);
  // The flag is tested first because r is 0 when the callback declined, which would otherwise pass
  // for success.
  return v.tooShort ? ERR_BUGCHECK : r;
}

int32_t CScsiDevice::WriteInactivityTimer(bool tenByte, uint8_t multiplier) {
  // The first member is a filler, since EditInactivity does not read flags.
  PageBytes v{0, multiplier, false};
  const int32_t r = ModifyModePage(0x0D, tenByte, EditInactivity, &v);
  return v.tooShort ? ERR_BUGCHECK : r;
}

// Sends a mode header followed by a single block descriptor and no page, 12 bytes in the 6-byte
// form and 16 in the 10-byte form.
int32_t CScsiDevice::WriteBlockDescriptor(bool tenByte, uint8_t densityCode, uint32_t blockLength,
                                          uint32_t blockCount) {
  uint8_t list[8 + 8] = {};
  const uint32_t header = tenByte ? 8 : 4;
  // The last header byte is the descriptor length in both forms: byte 3 of the 4-byte header, and
  // the low byte of the two-byte field at 6 and 7 of the 8-byte one.
  list[header - 1] = 8;  // block descriptor length
  uint8_t* d = list + header;
  d[0] = densityCode;
  // Count and length are 24-bit fields at bytes 1 and 5; byte 4 between them is reserved and stays
  // 0.
  PutBe24(d + 1, blockCount);
  PutBe24(d + 5, blockLength);
  return tenByte ? ModeSelect10(list, static_cast<uint16_t>(header + 8), true)
                 : ModeSelect6(list, static_cast<uint8_t>(header + 8), true);
}

// The base class's mode page operations use the 6-byte mode commands.
int32_t CScsiDevice::SetErrorRecovery(uint8_t recoveryFlags, uint8_t retryCount) {
  return WriteErrorRecoveryPage(false, recoveryFlags, retryCount);
}

int32_t CScsiDevice::SetBlockLength(uint8_t densityCode, uint32_t blockLength,
                                    uint32_t blockCount) {
  return WriteBlockDescriptor(false, densityCode, blockLength, blockCount);
}

int32_t CScsiDevice::SetInactivityTimer(uint8_t multiplier) {
  return WriteInactivityTimer(false, multiplier);
}

// Reads the page's current values, lets the callback edit them in place and writes the page back.
// The callback gets the page start and its full length; when it returns false nothing is sent and
// the result is 0.
int32_t CScsiDevice::ModifyModePage(uint8_t page, bool tenByte,
                                    bool (*change)(uint8_t*, uint32_t, void*), void* context) {
  uint8_t list[512] = {};
  const uint32_t header = tenByte ? 8 : 4;
  // The descriptors are left out, so the page starts right behind the header. 204 is the answer
  // size ModeSense6 works with.
  int32_t r = tenByte ? ModeSense10(list, sizeof list, page, 0, false)
                      : ModeSense6(list, 204, page, 0, false);
  if (r != 0) return r;
  uint8_t* p = list + header;
  // The length byte does not count the page code and itself: a value of 10 means a page of 12
  // bytes.
  uint32_t pageLength = 2u + p[1];
  const uint32_t room = (tenByte ? sizeof list : 204) - header;
  // Stops before the edit when the drive answered with another page, or with a length that runs
  // past the bytes read: 504 are available after the 8-byte header, 200 after the 4-byte one.
  if ((p[0] & 0x3F) != (page & 0x3F) || pageLength > room) return ERR_BUGCHECK;
  if (!change(p, pageLength, context)) return 0;
  p[0] &= 0x3F;  // the parameters-saveable bit is reserved in MODE SELECT
  if (tenByte) {
    list[0] = list[1] = list[2] = 0;  // data length and the byte after it
    return ModeSelect10(list, static_cast<uint16_t>(header + pageLength), true);
  }
  // The mode data length is reserved in MODE SELECT and must go out as 0.
  list[0] = 0;
  // The narrowing loses nothing, since the length check above caps the sum at 4 + 200 = 204.
  return ModeSelect6(list, static_cast<uint8_t>(header + pageLength), true);
}

int32_t CScsiDevice::Inquiry(uint8_t* buffer44) {
  // The LUN goes into the top three bits of byte 1, as in the other commands here, so only 0 to 7
  // can be expressed. The caller's buffer must hold the full 44 bytes.
  uint8_t cdb[6] = {0x12, static_cast<uint8_t>(m_lun << 5), 0, 0, 44, 0};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 6, buffer44, 44);
}

int32_t CScsiDevice::TestUnitReady() {
  uint8_t cdb[6] = {0x00, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 6, nullptr, 0);
}

int32_t CScsiDevice::RezeroUnit() {
  uint8_t cdb[6] = {0x01, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 6, nullptr, 0);
}

int32_t CScsiDevice::StartStopUnit(bool start, bool loadEject, bool immediate) {
  // Byte 4 has start in bit 0 and load/eject in bit 1: ejecting sends 2, loading sends 3. The
  // immediate bit lets the drive answer before the movement is done.
  uint8_t cdb[6] = {0x1B, static_cast<uint8_t>((m_lun << 5) | (immediate ? 1 : 0)), 0, 0,
                    static_cast<uint8_t>((start ? 1 : 0) + (loadEject ? 2 : 0)), 0};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 6, nullptr, 0);
}

int32_t CScsiDevice::PreventAllowMediumRemoval(bool prevent) {
  uint8_t cdb[6] = {0x1E, static_cast<uint8_t>(m_lun << 5), 0, 0, static_cast<uint8_t>(prevent ? 1 : 0), 0};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 6, nullptr, 0);
}

int32_t CScsiDevice::ModeSelect6(const uint8_t* data, uint8_t length, bool pageFormat) {
  // Bit 4 of byte 1 says that the parameters follow the standard page format.
  uint8_t cdb[6] = {0x15, static_cast<uint8_t>((m_lun << 5) | (pageFormat ? 0x10 : 0)), 0, 0, length, 0};
  // ExecuteCommand takes one non-const pointer for both directions; CMD_DATA_OUT marks this
  // transfer as going to the drive.
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 6, const_cast<uint8_t*>(data), length);
}

int32_t CScsiDevice::ModeSelect10(const uint8_t* data, uint16_t length, bool pageFormat) {
  uint8_t cdb[10] = {0x55, static_cast<uint8_t>((m_lun << 5) | (pageFormat ? 0x10 : 0))};
  PutBe16(cdb + 7, length);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10, const_cast<uint8_t*>(data), length);
}

// Reads into a local answer and rebuilds it in out, with or without the block descriptors. A
// failed command returns its code and leaves out untouched; an answer that cannot be delivered as
// asked returns 1 with out zeroed.
int32_t CScsiDevice::ModeSense6(uint8_t* out, uint32_t length, uint8_t page, uint8_t pageControl,
                                bool blockDescriptors) {
  uint8_t answer[204] = {};
  // Byte 2 joins the page code in the low six bits and the page control in the top two: page 0x0D
  // with control 2 is 0x8D.
  uint8_t cdb[6] = {0x1A, static_cast<uint8_t>(m_lun << 5),
                    static_cast<uint8_t>((page & 0x3F) | ((pageControl & 3) << 6)), 0, 204, 0};
  int32_t r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 6, answer, sizeof answer);
  if (r != 0) return r;
  std::memset(out, 0, length);
  const uint32_t descriptors = answer[3];
  const uint32_t pageAt = 4 + descriptors;
  // A caller that wants descriptors gets 1 when the drive sent none, or when they do not fit into
  // out or into the answer.
  if (blockDescriptors && (descriptors == 0 || length < pageAt || pageAt > sizeof answer)) return 1;
  if (length < 4) return 1;
  if (blockDescriptors) {
    std::memcpy(out, answer, std::min<uint32_t>(length, sizeof answer));
    return 0;
  }
  std::memcpy(out, answer, 4);
  // Cuts the descriptors out and corrects the length: with 23 in byte 0 and 8 descriptor bytes,
  // the page moves from offset 12 to 4 and the length becomes 15. A length smaller than the
  // descriptors gives 0 instead of wrapping.
  out[0] = static_cast<uint8_t>(answer[0] >= descriptors ? answer[0] - descriptors : 0);
  out[3] = 0;
  // A descriptor length that points past the answer leaves the page area zeroed, and
  // ModifyModePage then rejects it because the page code does not match.
  if (pageAt < sizeof answer) {
    std::memcpy(out + 4, answer + pageAt, std::min<uint32_t>(length - 4, sizeof answer - pageAt));
  }
  return 0;
}

int32_t CScsiDevice::ModeSense10(uint8_t* out, uint32_t length, uint8_t page, uint8_t pageControl,
                                 bool blockDescriptors) {
  uint8_t raw[512] = {};
  uint8_t cdb[10] = {0x5A, static_cast<uint8_t>(m_lun << 5),
                     static_cast<uint8_t>((page & 0x3F) | ((pageControl & 3) << 6))};
  PutBe16(cdb + 7, 512);
  int32_t r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, raw, sizeof raw);
  if (r != 0) return r;
  // The answer in the 8-byte header form.
  uint8_t answer[516] = {};
  uint32_t answerSize;
  // In the 8-byte header byte 0 is the high byte of the length, so 3 or more would mean at least
  // 768 bytes, beyond the 512 asked for. In the 4-byte header it is the whole length and is at
  // least 3 for the header alone, so the value tells the two forms apart.
  if (raw[0] >= 3) {
    // A drive that answered with the 6-byte command's 4-byte header.
    PutBe16(answer, raw[0] + 3u);  // the length now counts four more header bytes, one less length byte
    // The next two header bytes sit one place later in the long form, and the descriptor length
    // grows from one byte to two.
    answer[2] = raw[1];
    answer[3] = raw[2];
    PutBe16(answer + 6, raw[3]);
    std::memcpy(answer + 8, raw + 4, sizeof raw - 4);
    // The header grew by four bytes, so the converted answer is 8 + 508 = 516 bytes, exactly the
    // size of the array.
    answerSize = sizeof raw + 4;
  } else {
    std::memcpy(answer, raw, sizeof raw);
    answerSize = sizeof raw;
  }
  std::memset(out, 0, length);
  const uint32_t descriptors = GetBe16(answer + 6);
  const uint32_t pageAt = 8 + descriptors;
  // From here on the rules are those of ModeSense6, applied to the 8-byte header and its two-byte
  // lengths.
  if (blockDescriptors && (descriptors == 0 || length < pageAt || pageAt > answerSize)) return 1;
  if (length < 8) return 1;
  if (blockDescriptors) {
    std::memcpy(out, answer, std::min(length, answerSize));
    return 0;
  }
  std::memcpy(out, answer, 8);
  const uint32_t dataLength = GetBe16(answer);
  // The length drops by the removed descriptors, for example from 26 to 18 with one 8-byte
  // descriptor, and stops at 0.
  PutBe16(out, dataLength >= descriptors ? dataLength - descriptors : 0);
  out[6] = out[7] = 0;
  if (pageAt < answerSize) std::memcpy(out + 8, answer + pageAt, std::min(length - 8, answerSize - pageAt));
  return 0;
}

// The drive reports the address of the last block, not a count: 1000 blocks give 999. Either
// pointer may be null, and both outputs are left alone when the command fails.
int32_t CScsiDevice::ReadCapacity(int32_t* lastLba, uint32_t* blockLength, bool flag) {
  uint8_t data[8] = {};
  uint8_t cdb[10] = {0x25, static_cast<uint8_t>(m_lun << 5)};
  cdb[9] = flag ? 0x80 : 0;
  int32_t r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, data, 8);
  if (r == 0) {
    if (lastLba) *lastLba = static_cast<int32_t>(GetBe32(data));
    if (blockLength) *blockLength = GetBe32(data + 4);
  }
  return r;
}

int32_t CScsiDevice::Read10(uint8_t* buffer, uint32_t blockLength, uint16_t count, int32_t lba,
                            uint8_t controlBits) {
  uint32_t length;
  // A length that does not fit 32 bits is refused before anything is sent, so m_failureCount does
  // not move and a raised error carries zero status bytes.
  if (!TransferLength(blockLength, count, &length)) return -143;
  uint8_t cdb[10] = {0x28, static_cast<uint8_t>(m_lun << 5)};
  PutBe32(cdb + 2, static_cast<uint32_t>(lba));
  PutBe16(cdb + 7, count);
  cdb[9] = static_cast<uint8_t>((controlBits & 3) << 6);
  // CMD_DIRECT moves the data straight to the caller's memory, which must hold blockLength * count
  // bytes. The device's own buffer is only 65000 bytes, less than 28 sectors of 2352.
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN | CMD_DIRECT, cdb, 10, buffer, length);
}

int32_t CScsiDevice::Write10(const uint8_t* buffer, uint32_t blockLength, uint16_t count,
                             int32_t lba, uint8_t controlBits) {
  uint32_t length;
  if (!TransferLength(blockLength, count, &length)) return -143;
  uint8_t cdb[10] = {0x2A, static_cast<uint8_t>(m_lun << 5)};
  PutBe32(cdb + 2, static_cast<uint32_t>(lba));
  PutBe16(cdb + 7, count);
  cdb[9] = static_cast<uint8_t>((controlBits & 3) << 6);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT | CMD_DIRECT, cdb, 10,
                        const_cast<uint8_t*>(buffer), length);
}

int32_t CScsiDevice::SetLimits12(int32_t firstLba, uint32_t count) {
  uint8_t cdb[12] = {0xB3, static_cast<uint8_t>(m_lun << 5)};
  PutBe32(cdb + 2, static_cast<uint32_t>(firstLba));
  PutBe32(cdb + 6, count);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 12, nullptr, 0);
}

int32_t CScsiDevice::SynchronizeCache(bool immediate) {
  // Immediate is bit 1 here, not bit 0 as in START STOP UNIT. Without it the command ends only
  // once the drive has written its cache.
  uint8_t cdb[10] = {0x35, static_cast<uint8_t>((m_lun << 5) | (immediate ? 2 : 0))};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 10, nullptr, 0);
}

int32_t CScsiDevice::Blank(uint8_t type, bool immediate, int32_t address) {
  // The blanking type takes the low three bits and immediate is bit 4.
  uint8_t cdb[12] = {0xA1, static_cast<uint8_t>((m_lun << 5) | (type & 7) | (immediate ? 0x10 : 0))};
  PutBe32(cdb + 2, static_cast<uint32_t>(address));
  // Erasing a whole disc can take many minutes, so the command is sent without the usual time
  // limit.
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_NO_TIME_LIMIT, cdb, 12, nullptr, 0);
}

int32_t CScsiDevice::FormatUnit(const uint8_t* parameters, uint32_t length, uint8_t formatCode) {
  // 0x10 announces that a parameter list follows, and the format code is added to it: code 1 gives
  // 0x11. The code must stay below 16, because the carry would clear that bit.
  uint8_t cdb[6] = {0x04, static_cast<uint8_t>((m_lun << 5) | ((0x10 + formatCode) & 0x1F)), 0, 0, 0, 0};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT | CMD_NO_TIME_LIMIT, cdb, 6,
                        const_cast<uint8_t*>(parameters), length);
}

int32_t CScsiDevice::ReadToc(uint8_t* buffer, uint16_t length, uint8_t format) {
  uint8_t cdb[10] = {0x43, static_cast<uint8_t>(m_lun << 5)};
  PutBe16(cdb + 7, length);
  // The format goes into the top two bits of the last byte, the older placement, so only 0 to 3
  // can be asked for; format 1 gives 0x40.
  cdb[9] = static_cast<uint8_t>((format & 3) << 6);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, buffer, length);
}

int32_t CScsiDevice::ReadTocFormat(uint8_t* buffer, uint16_t length, uint8_t format) {
  // The format goes into byte 2 with four bits. ReadAtip needs this form, because its format 4
  // would be cut to 0 in ReadToc.
  uint8_t cdb[10] = {0x43, static_cast<uint8_t>(m_lun << 5), static_cast<uint8_t>(format & 0x0F)};
  PutBe16(cdb + 7, length);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, buffer, length);
}

int32_t CScsiDevice::ReadCdda(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba) {
  uint8_t subcode;
  // The block size alone selects the subcode mode: 2352 is audio only, 2368 adds 16 bytes, 2448
  // adds 96, and 96 is subcode without audio. Other sizes are refused unsent.
  switch (blockSize) {
    case 2352: subcode = 0; break;
    case 2368: subcode = 1; break;
    case 2448: subcode = 2; break;
    case 96: subcode = 3; break;
    default: return -143;
  }
  uint32_t length;
  if (!TransferLength(blockSize, count, &length)) return -143;
  uint8_t cdb[12] = {0xD8, static_cast<uint8_t>(m_lun << 5)};
  PutBe32(cdb + 2, static_cast<uint32_t>(lba));
  PutBe32(cdb + 6, count);
  cdb[10] = subcode;
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN | CMD_DIRECT, cdb, 12, buffer, length);
}

// Derives the sector type filter, the field flags and the subchannel mode of READ CD from the data
// type and block size. A type above 3 returns -144, a size that does not go with the type -143,
// both before anything is sent.
int32_t CScsiDevice::ReadCd(uint8_t* buffer, uint8_t dataType, uint32_t blockSize, uint32_t count,
                            int32_t lba) {
  if (dataType > 3) return -144;
  uint8_t expected = 0;
  uint8_t flags = 0;
  uint8_t subChannel = 0;
  if (dataType == 0) {
    expected = 1;
    flags = 0x10;
    switch (blockSize) {
      case 2352: subChannel = 0; break;
      case 2368: subChannel = 2; break;
      case 2448: subChannel = 4; break;
      default: return -143;
    }
  } else {
    // Type 1 asks for mode 1 sectors, types 2 and 3 both for mode 2 form 1. The sizes below that
    // need another filter override it, with 0 accepting any sector type.
    expected = dataType == 1 ? 2 : 4;
    switch (blockSize) {
      case 2048: flags = 0x10; break;
      case 2336: expected = 3; flags = 0x10; break;
      // 0x78 asks for headers, user data and error correction bytes, 0xF8 for the 12 sync bytes as
      // well, which makes the difference between 2340 and 2352.
      case 2340: expected = 0; flags = 0x78; break;
      case 2352: expected = 0; flags = 0xF8; break;
      case 2368: expected = 0; flags = 0xF8; subChannel = 2; break;
      default: return -143;
    }
  }
  uint32_t length;
  // The command's count field has 24 bits, so a larger count is refused even when the byte total
  // fits.
  if (!TransferLength(blockSize, count, &length) || count > 0xFFFFFF) return -143;
  uint8_t cdb[12] = {0xBE, static_cast<uint8_t>((m_lun << 5) | (expected << 2))};
  PutBe32(cdb + 2, static_cast<uint32_t>(lba));
  PutBe24(cdb + 6, count);
  cdb[9] = flags;
  cdb[10] = subChannel;
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN | CMD_DIRECT, cdb, 12, buffer, length);
}

int32_t CScsiDevice::SetCdSpeed(uint8_t readIndex, uint8_t writeIndex) {
  uint8_t cdb[12] = {0xBB, static_cast<uint8_t>(m_lun << 5)};
  // Index 4, for example, is factor 8 and goes out as 1412.
  PutBe16(cdb + 2, CdSpeedKbps(readIndex));
  PutBe16(cdb + 4, CdSpeedKbps(writeIndex));
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 12, nullptr, 0);
}

int32_t CScsiDevice::ReadSubChannel(uint8_t* buffer48, uint8_t format, uint8_t track, bool subQ,
                                    bool msf) {
  uint8_t cdb[10] = {0x42, static_cast<uint8_t>((m_lun << 5) | (msf ? 2 : 0)),
                     static_cast<uint8_t>(subQ ? 0x40 : 0), format, 0, 0, track};
  // The allocation length is fixed, so the caller's buffer must have room for 48 bytes whatever
  // the format.
  PutBe16(cdb + 7, 48);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, buffer48, 48);
}

// ---- Raising forms ---------------------------------------------------------------------------

void CScsiDevice::ThrowCommandFailed(CommandName name, int32_t code, uint32_t failuresBefore) {
  ThrowCommandFailed(kCommandNames[name], code, failuresBefore);
}

void CScsiDevice::ThrowCommandFailed(const char* name, int32_t code, uint32_t failuresBefore) {
  // A stop asked for by the host is no command failure: it leaves as it came.
  if (code == ERR_USER_ABORT) ThrowEngineError(ERR_USER_ABORT, 0, 0, 0);
  // Status bytes only when this very command stored them: a code the slot
  // made up itself carries none, and an older failure must not show through.
  uint8_t s[6];
  FailureStatus(code, failuresBefore, s);
  ThrowEngineError(ERR_COMMAND_FAILED, 4, code, 6, name,
                   static_cast<uint32_t>(m_adapter), static_cast<uint32_t>(m_target),
                   static_cast<uint32_t>(m_lun), s[0], s[1], s[2], s[3], s[4], s[5]);
}

void CScsiDevice::FailureStatus(int32_t code, uint32_t failuresBefore, uint8_t* status6) const {
  std::memset(status6, 0, 6);
  // Both tests are needed: the count shows that a failure was stored since the snapshot, the code
  // that it is the one being reported. Otherwise the six bytes stay 0.
  if (m_failureCount != failuresBefore && m_lastFailure == code) {
    std::memcpy(status6, m_lastFailureStatus, 6);
  }
}

void CCdReader::ThrowReadFailed(bool audio, int32_t code, int32_t firstLba, uint32_t count,
                                uint32_t failuresBefore) {
  // A stop requested by the host keeps its own code here too and is not reported as a read error.
  if (code == ERR_USER_ABORT) ThrowEngineError(ERR_USER_ABORT, 0, 0, 0);
  uint8_t s[6];
  FailureStatus(code, failuresBefore, s);
  // The error names the range with its last sector included: first 100 and count 10 give 100 to
  // 109.
  ThrowEngineError(audio ? ERR_READ_AUDIO : ERR_READ_DATA, 5, code, 6, firstLba,
                   firstLba + static_cast<int32_t>(count) - 1, static_cast<uint32_t>(m_adapter),
                   static_cast<uint32_t>(m_target), static_cast<uint32_t>(m_lun), s[0], s[1], s[2],
                   s[3], s[4], s[5]);
}

int32_t CScsiDevice::RaiseOnFailure(int32_t code, CommandName name, bool raise,
                                    uint32_t failuresBefore) {
  if (code != 0 && raise) ThrowCommandFailed(name, code, failuresBefore);
  return code;
}

int32_t CScsiDevice::TestUnitReadyChecked(bool raise) {
  // The count is saved in a statement of its own because the command in the call below may change
  // it, and C++ does not fix the order in which arguments are evaluated.
  uint32_t before = m_failureCount;
  return RaiseOnFailure(TestUnitReady(), CMDNAME_TEST_UNIT_READY, raise, before);
}

int32_t CScsiDevice::RezeroUnitChecked(bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(RezeroUnit(), CMDNAME_REZERO_UNIT, raise, before);
}

int32_t CScsiDevice::PreventMediumRemovalChecked(bool prevent, bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(PreventAllowMediumRemoval(prevent), CMDNAME_PREVENT_MEDIUM_REMOVAL, raise,
                        before);
}

int32_t CScsiDevice::ModeSelectChecked(const uint8_t* data, uint8_t length, bool pageFormat,
                                       bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(ModeSelect6(data, length, pageFormat), CMDNAME_MODE_SELECT, raise, before);
}

int32_t CScsiDevice::ReadCapacityChecked(int32_t* lastLba, uint32_t* blockLength, bool flag,
                                         bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(ReadCapacity(lastLba, blockLength, flag), CMDNAME_READ_CAPACITY, raise,
                        before);
}

int32_t CScsiDevice::SynchronizeCacheChecked(bool immediate, bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(SynchronizeCache(immediate), CMDNAME_SYNCHRONIZE_CACHE, raise, before);
}

int32_t CScsiDevice::SetErrorRecoveryChecked(uint8_t recoveryFlags, uint8_t retryCount,
                                             bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(SetErrorRecovery(recoveryFlags, retryCount), CMDNAME_SET_ERROR_RECOVERY,
                        raise, before);
}

int32_t CScsiDevice::ReadSubchannelChecked(uint8_t* buffer48, uint8_t format, uint8_t track,
                                           bool subQ, bool msf, bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(ReadSubChannel(buffer48, format, track, subQ, msf),
                        CMDNAME_READ_SUBCHANNEL, raise, before);
}

// Polls once a second while the sense data is key 2 with additional code 4, the drive's not-ready
// answer. The results inside the loop are dropped because the loop looks at the sense data; the
// final test supplies the return value. With 3 tries and a drive that stays busy, five commands
// are sent.
int32_t CScsiDevice::WaitWhileBecomingReady(uint8_t tries) {
  if (TestUnitReady() == 0) return 0;
  for (unsigned i = 0; i < tries && SenseIs(2, 4); ++i) {
    // A stop request ends the waiting early, but the last test below is still made.
    if (SleepUnlessStopped(1000)) break;
    TestUnitReady();
  }
  return TestUnitReady();
}

// ---- CCdReader ---------------------------------------------------------------------------------

int32_t CCdReader::EjectDisc() { return StartStopUnit(false, true, false); }

int32_t CCdReader::LoadDisc() { return StartStopUnit(true, true, false); }

int32_t CCdReader::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                    int32_t firstLba) {
  // Data type 0 selects audio in ReadCd.
  return ReadCd(buffer, 0, blockSize, count, firstLba);
}

int32_t CCdReader::ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                   int32_t firstLba) {
  // Uses the sector type last stored by SetReadParametersChecked, so that call has to come before
  // a read of another type.
  return ReadCd(buffer, m_readSectorType, blockSize, count, firstLba);
}

// Sends nothing, since READ CD carries type and size in each command. SetReadParametersChecked
// still records the values after this success.
int32_t CCdReader::SetReadParameters(uint8_t, uint32_t) { return 0; }

int32_t CCdReader::SetReadSpeed(uint8_t speedIndex, uint32_t) { return SetCdSpeed(speedIndex, 255); }

int32_t CCdReader::GetLastTrackNumber() { return ReadLastTrackNumber(); }

// Changes nothing here; the sector read functions call it on the whole buffer after a successful
// read.
void CCdReader::FixReadBuffer(uint8_t*, uint32_t, uint32_t) {}

int32_t CCdReader::ReadToc(uint8_t* buffer, uint16_t length, uint8_t format) {
  // The class name is required: an unqualified call would come back to this function.
  return CScsiDevice::ReadToc(buffer, length, format);
}

int32_t CCdReader::EjectDiscChecked(bool raise) {
  // The result is ignored on purpose: a pending unit attention, such as after a disc change, is
  // reported to this command instead of failing the eject. The snapshot follows it so that its
  // failure is not counted.
  TestUnitReady();
  uint32_t before = m_failureCount;
  return RaiseOnFailure(EjectDisc(), CMDNAME_EJECT_DISC, raise, before);
}

int32_t CCdReader::LoadDiscChecked(uint8_t tries, bool wait, bool raise) {
  TestUnitReady();
  uint32_t before = m_failureCount;
  int32_t r = LoadDisc();
  // When waiting, the load command's own code is replaced by whether the drive becomes ready, and
  // the snapshot is renewed to go with those later commands.
  if (wait) {
    SleepUnlessStopped(1000);
    before = m_failureCount;
    r = WaitWhileBecomingReady(tries);
  }
  return RaiseOnFailure(r, CMDNAME_LOAD_DISC, raise, before);
}

int32_t CCdReader::ReadTocChecked(uint8_t* buffer, uint16_t length, uint8_t format, bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(ReadToc(buffer, length, format), CMDNAME_READ_TOC, raise, before);
}

int32_t CCdReader::SetReadParametersChecked(uint8_t sectorType, uint32_t blockSize, bool raise) {
  uint32_t before = m_failureCount;
  int32_t r = SetReadParameters(sectorType, blockSize);
  // The values are kept only when the drive took them, so later reads do not use a type that was
  // refused.
  if (r == 0) {
    m_readSectorType = sectorType;
    m_readBlockSize = static_cast<uint16_t>(blockSize);
  }
  return RaiseOnFailure(r, CMDNAME_SET_READ_PARAMETERS, raise, before);
}

int32_t CCdReader::ReadSectorsChecked(bool audio, uint8_t* buffer, uint32_t blockSize,
                                      uint32_t count, int32_t firstLba, bool raise) {
  uint32_t before = m_failureCount;
  int32_t r = audio ? ReadAudioSectors(buffer, blockSize, count, firstLba)
                    : ReadDataSectors(buffer, blockSize, count, firstLba);
  if (r == 0) {
    FixReadBuffer(buffer, blockSize, count);
  } else if (raise) {
    ThrowReadFailed(audio, r, firstLba, count, before);
  }
  return r;
}

int32_t CCdReader::ReadAudioChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                    int32_t firstLba, bool raise) {
  return ReadSectorsChecked(true, buffer, blockSize, count, firstLba, raise);
}

int32_t CCdReader::ReadDataChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                   int32_t firstLba, bool raise) {
  return ReadSectorsChecked(false, buffer, blockSize, count, firstLba, raise);
}

// Reads the whole block, repeats it up to retries times and, with recover set, goes through it
// sector by sector and puts generated sectors in place of the unreadable ones. With retries at 3,
// the block is read at most four times before that.
int32_t CCdReader::ReadSectorsRetry(bool audio, uint8_t* buffer, uint32_t blockSize,
                                    uint32_t count, int32_t firstLba, uint8_t retries,
                                    bool recover, uint32_t* replaced, bool raise) {
  auto slot = [&](uint8_t* at, uint32_t n, int32_t lba) {
    return audio ? ReadAudioSectors(at, blockSize, n, lba) : ReadDataSectors(at, blockSize, n, lba);
  };
  uint32_t replacedCount = 0;
  uint32_t before = m_failureCount;
  int32_t r = slot(buffer, count, firstLba);
  for (unsigned attempt = 0; r != 0 && attempt < retries; ++attempt) {
    // Renewed before each attempt, so the status bytes in an error belong to the last read and not
    // to an earlier one.
    before = m_failureCount;
    r = slot(buffer, count, firstLba);
  }
  // Only these two codes lead to replacement; any other failure is returned or raised as it is.
  if ((r == -40 || r == -44) && recover) {
    r = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* at = buffer + static_cast<size_t>(i) * blockSize;
      const int32_t lba = firstLba + static_cast<int32_t>(i);
      before = m_failureCount;
      // Reading singly confines the loss to the bad sectors: in a block of 20 with one unreadable
      // sector, 19 are read and one is generated.
      int32_t one = slot(at, 1, lba);
      if (one == -40 || one == -44) {
        // Builds the substitute in the sector's own place in the buffer. Audio passes type 0, data
        // the current sector type.
        int32_t g = BuildGapSector(at, audio ? 0 : m_readSectorType, static_cast<uint16_t>(blockSize),
                                   lba, false, false);
        if (g != 0) {
          r = g;
          break;
        }
        ++replacedCount;
      } else if (one != 0) {
        // A different error in the single reads ends the recovery; sectors already read or
        // generated stay in the buffer.
        r = one;
        break;
      }
    }
  }
  // Filled in on failure as well, with the replacements made up to that point.
  if (replaced) *replaced = replacedCount;
  if (r == 0) {
    // Runs over the complete block, generated sectors included.
    FixReadBuffer(buffer, blockSize, count);
  } else if (raise) {
    // The error names the whole requested range, even when a single sector ended the recovery.
    ThrowReadFailed(audio, r, firstLba, count, before);
  }
  return r;
}

int32_t CCdReader::ReadAudioRetryChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                         int32_t firstLba, uint8_t retries, bool recover,
                                         uint32_t* replaced, bool raise) {
  return ReadSectorsRetry(true, buffer, blockSize, count, firstLba, retries, recover, replaced, raise);
}

int32_t CCdReader::ReadDataRetryChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                        int32_t firstLba, uint8_t retries, bool recover,
                                        uint32_t* replaced, bool raise) {
  return ReadSectorsRetry(false, buffer, blockSize, count, firstLba, retries, recover, replaced,
                          raise);
}

int32_t CCdReader::ReadRawSector(uint8_t* buffer, int32_t lba, uint32_t readType) {
  // A readType of 0 keeps the parameters of an earlier call, which saves setting them again for
  // each sector. A refusal here throws, while a failed read below is only returned.
  if (readType != 0) SetReadParametersChecked(1, m_rawBlockSize, true);
  // At this size the drive leaves out the sync bytes, so they are put in front: 12 + 2340 = 2352.
  // The caller's buffer needs 2352 bytes in both cases.
  if (m_rawBlockSize == 2340) {
    std::memcpy(buffer, CD_SYNC_PATTERN, sizeof CD_SYNC_PATTERN);
    return ReadDataChecked(buffer + sizeof CD_SYNC_PATTERN, 2340, 1, lba, false);
  }
  if (m_rawBlockSize != 2352) ThrowEngineError(-143, 0, 0, 0);
  return ReadDataChecked(buffer, 2352, 1, lba, false);
}

int32_t CCdReader::ReadLastTrackNumber() {
  uint8_t header[12] = {};
  // A failed command also gives 1, so the result does not tell a failure from a real 1.
  if (ReadTocChecked(header, sizeof header, 1, false) != 0) return 1;
  return header[3];
}

// Tries the last 75 sectors in ascending order and returns the one before the first that fails.
// With a reported last sector of 1000 it starts at 926; a failure at 990 gives 989, and a failure
// at 926 itself throws -115.
int32_t CCdReader::FindLastReadableSector() {
  int32_t last = 0;
  uint32_t blockLength = 0;
  ReadCapacityChecked(&last, &blockLength, false, true);
  // This leaves the stored sector type at 0, so a caller that reads data afterwards must set its
  // parameters again.
  SetReadParametersChecked(0, 2352, true);
  uint8_t sector[2352];
  for (int32_t s = last - 74; s <= last; ++s) {
    if (ReadAudioChecked(sector, 2352, 1, s, false) != 0) {
      if (s == last - 74) ThrowEngineError(-115, 0, 0, 0);
      return s - 1;
    }
  }
  return last;
}

// ---- CCdRecorder ----------------------------------------------------------------------------------

int32_t CCdRecorder::GetReservedValue(int32_t* value) {
  if (value) *value = -1;
  return 0;
}

int32_t CCdRecorder::GetDiscStatus(int32_t* status1, int32_t* status2, int32_t* status3) {
  // Reports zeros and success without asking the drive; null pointers are skipped.
  if (status1) *status1 = 0;
  if (status2) *status2 = 0;
  if (status3) *status3 = 0;
  return 0;
}

int32_t CCdRecorder::GetDiscState(int32_t* state) {
  if (state) *state = 0;
  return 0;
}

int32_t CCdRecorder::SetTrackBlockLength(uint8_t, uint32_t) { return 0; }

int32_t CCdRecorder::FinishTrack(uint32_t) { return SynchronizeCache(false); }

int32_t CCdRecorder::FinishDisc() {
  int32_t r = SynchronizeCache(false);
  // When the cache cannot be written out, the disc is not unlocked.
  if (r != 0) return r;
  return PreventAllowMediumRemoval(false);
}

int32_t CCdRecorder::ReadAtip(uint8_t* buffer28) { return ReadTocFormat(buffer28, 28, 4); }

int32_t CCdRecorder::GetAtipLeadOutStart(uint8_t* msf3) {
  uint8_t atip[28] = {};
  int32_t r = ReadAtip(atip);
  // Bytes 12 to 14 of the ATIP hold the lead-out start as minute, second and frame. The output is
  // untouched on failure.
  if (r == 0) std::memcpy(msf3, atip + 12, 3);
  return r;
}

int32_t CCdRecorder::GetAtipLeadInStart(uint8_t* msf3) {
  uint8_t atip[28] = {};
  int32_t r = ReadAtip(atip);
  // The lead-in start is in bytes 8 to 10 of the same answer.
  if (r == 0) std::memcpy(msf3, atip + 8, 3);
  return r;
}

int32_t CCdRecorder::GetFreeBlocks(int32_t* blocks) {
  int32_t last = 0;
  int32_t next = 0;
  int32_t r = GetLastWritableAddress(&last);
  if (r == 0) r = GetNextWritableAddress(0, &next);
  // Both addresses are usable, hence the + 1: next 0 and last 99 give 100 blocks, and a full disc
  // with next at last + 1 gives 0.
  if (r == 0 && blocks) *blocks = last - next + 1;
  return r;
}

int32_t CCdRecorder::SetTrackBlockLengthChecked(uint8_t trackMode, uint32_t blockLength,
                                                bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(SetTrackBlockLength(trackMode, blockLength), CMDNAME_SET_TRACK_BLOCK_LENGTH,
                        raise, before);
}

int32_t CCdRecorder::GetDiscStatusChecked(int32_t* status1, int32_t* status2, int32_t* status3,
                                          bool raise) {
  uint32_t before = m_failureCount;
  return RaiseOnFailure(GetDiscStatus(status1, status2, status3), CMDNAME_GET_DISC_STATUS, raise,
                        before);
}

int32_t CCdRecorder::WriteChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                  int32_t address, bool raise) {
  uint32_t before = m_failureCount;
  // The preparation works on the caller's buffer, which is not const, and a failure here means
  // that nothing is written.
  int32_t r = PrepareWriteData(buffer, blockSize, count);
  if (r == 0) {
    // Taken again so that an error from WriteSectors is not matched with a failure stored during
    // the preparation.
    before = m_failureCount;
    r = WriteSectors(buffer, blockSize, count, address);
  }
  // Moves on by the number of blocks and only after success, without regard to the address passed
  // in: 32 blocks add 32.
  if (r == 0) m_nextWriteAddress += static_cast<int32_t>(count);
  return RaiseOnFailure(r, CMDNAME_WRITE, raise, before);
}
