/*
 * Picks the profile for a configured drive and holds the helpers with which profiles turn vendor
 * commands into MMC ones. Audio reads run from CddaRead through AudioRead to ReadCdAudio, and
 * RewriteQ then puts the returned Q into the drive's own form. Recorder profiles string together
 * write parameters, cue sheet, raw writes and cache flush as steps. Nothing here keeps state; that
 * stays in the profiles.
 */
#include <cstring>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

// A null result means the maker does not know the drive, so the next one is asked; the first match
// wins.
std::unique_ptr<Profile> MakeProfile(const DriveConfig& config) {
  if (auto p = MakeReaderProfile(config)) return p;
  if (auto p = MakeXrw2010Profile(config)) return p;
  if (auto p = MakeBcdCueProfile(config)) return p;
  if (auto p = MakeCdu920Profile(config)) return p;
  return MakeCdd2000Profile(config);
}

namespace profile {

namespace {
constexpr uint32_t kQBlock = 2368;
uint8_t FromBcdByte(uint8_t b) { return uint8_t(FromBcd(b)); }
}  // namespace

void RewriteQ(QForm form, uint8_t* data, uint32_t transferred) {
  // Only whole blocks are touched: of 5000 bytes, two blocks are rewritten and the last 264 stay
  // as they are.
  for (uint32_t at = 0; at + kQBlock <= transferred; at += kQBlock) {
    uint8_t* q = data + at + kSectorBytes;
    switch (form) {
      case QForm::Standard:
        break;
      case QForm::Unpacked: {
        uint8_t s[10];
        // The copy is needed because the unpacked fields overlap the bytes they come from.
        std::memcpy(s, q, sizeof s);
        std::memset(q, 0, 16);
        // A first byte of 0x41 becomes 4 and 1. That shifts track to relative time up by one, over
        // the zero byte 6, while the absolute time keeps its place.
        q[0] = s[0] >> 4;
        q[1] = s[0] & 0x0F;
        std::memcpy(q + 2, s + 1, 5);  // track, index, M, S, F
        std::memcpy(q + 7, s + 7, 3);  // absolute M, S, F
        break;
      }
      case QForm::BinaryTrackIndex:
        q[1] = FromBcdByte(q[1]);
        q[2] = FromBcdByte(q[2]);
        break;
      case QForm::BinaryNumbers:
        // Bytes 0 and 6 are left out: control with ADR, and the zero byte, are not BCD numbers.
        for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) q[i] = FromBcdByte(q[i]);
        break;
    }
  }
}

ProfileStep AudioRead(int32_t lba, uint32_t count, uint8_t sub, QForm form) {
  ProfileStep p = ProfileStep::Instead(ReadCdAudio(lba, count, sub));
  // Only sub 2 yields the 2368-byte blocks RewriteQ steps through; in other sizes it would
  // overwrite audio.
  if (sub == 2 && form != QForm::Standard) {
    p.after = [form](uint8_t* data, uint32_t n) {
      if (data) RewriteQ(form, data, n);
    };
  }
  return p;
}

ProfileStep CddaRead(const Command& c, QForm form) {
  const uint8_t* b = c.cdb;
  if (c.cdbLength != 12) return ProfileStep::Refused(kInvalidField);
  uint32_t count = Get32(b + 6);
  // The vendor CDB has a 32-bit count, READ CD only 24 bits.
  if (count > 0xFFFFFF) return ProfileStep::Refused(kInvalidField);
  static const uint8_t kSub[] = {0, 2, 1};  // 2352, 2368 with Q, 2448 with P-W
  if (b[10] > 2) return ProfileStep::Refused(kInvalidField);
  return AudioRead(int32_t(Get32(b + 2)), count, kSub[b[10]], form);
}

std::vector<uint8_t> ReadCdAudio(int32_t lba, uint32_t count, uint8_t sub) {
  std::vector<uint8_t> cdb(12, 0);
  cdb[0] = 0xBE;
  cdb[1] = 1 << 2;  // CD-DA sectors only
  Put32(&cdb[2], uint32_t(lba));
  Put24(&cdb[6], count);
  cdb[9] = 0x10;  // the user data, which for audio is the whole sector
  cdb[10] = sub;
  return cdb;
}

// Applies to host commands only: the helpers below send 0x55, 0x5D and 0xBE themselves.
bool MmcOnly(uint8_t opcode) {
  switch (opcode) {
    case 0x46: case 0x4A: case 0x51: case 0x52: case 0x5D: case 0x55: case 0x5A:
    case 0xAD: case 0xB9: case 0xBB: case 0xBD: case 0xBE:
      return true;
    default:
      return false;
  }
}

ProfileCommand WriteParameters(bool raw, bool testWrite, uint8_t sessionFormat) {
  // An 8-byte header left zero, so no block descriptor, then the 52-byte page: code, length and 50
  // bytes.
  std::vector<uint8_t> list(8 + 52, 0);
  uint8_t* p = &list[8];
  p[0] = 0x05;
  p[1] = 50;
  // Session at once is 0x02, raw 0x03; a raw test write gives 0x13.
  p[2] = uint8_t((raw ? 0x03 : 0x02) | (testWrite ? 0x10 : 0));
  p[3] = 0x04;
  // Block type 1 is 2352 bytes plus 16 of Q, the layout RawWrite counts in.
  p[4] = raw ? 0x01 : 0x08;
  p[8] = sessionFormat;
  p[15] = 150;
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = 0x55;
  cdb[1] = 0x10;
  Put16(&cdb[7], uint32_t(list.size()));
  return ProfileCommand{std::move(cdb), ProfileCommand::Out, std::move(list)};
}

ProfileCommand SendCueSheet(std::vector<uint8_t> sheet) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = 0x5D;
  // The size must be read before the sheet is moved away below.
  Put24(&cdb[6], uint32_t(sheet.size()));
  return ProfileCommand{std::move(cdb), ProfileCommand::Out, std::move(sheet)};
}

ProfileCommand RawWrite(int32_t lba, std::vector<uint8_t> blocks) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = 0x2A;
  Put32(&cdb[2], uint32_t(lba));
  Put16(&cdb[7], uint32_t(blocks.size() / 2368));
  return ProfileCommand{std::move(cdb), ProfileCommand::Out, std::move(blocks)};
}

ProfileCommand SynchronizeCache() {
  return ProfileCommand{{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ProfileCommand::None, {}};
}

void PutBcdMsf(uint8_t* q, int32_t frames) {
  Msf m = FramesToMsf(frames);
  q[0] = ToBcd(m.m);
  q[1] = ToBcd(m.s);
  q[2] = ToBcd(m.f);
}

bool SelectedPageByte(const Command& c, uint8_t page, uint8_t at, uint8_t* value) {
  const uint32_t length = c.cdb[4];
  if (c.direction != Direction::Out || !c.data || c.length < length || length < 4) return false;
  bool found = false;
  // Pages follow the 4-byte header and any block descriptor: with a descriptor of 8 bytes the
  // first is at 12. If a page occurs twice, the last one counts.
  for (uint32_t p = 4u + c.data[3]; p + 1 < length; p += 2u + c.data[p + 1]) {
    if ((c.data[p] & 0x3F) == page && p + at < length) {
      *value = c.data[p + at];
      found = true;
    }
  }
  return found;
}

ProfilePage Page(uint8_t code, std::vector<uint8_t> bytes, std::vector<uint8_t> changeable) {
  ProfilePage p;
  p.code = code;
  p.current = std::move(bytes);
  p.current[0] = code;
  // The length leaves out the two header bytes, so the caller's list must have at least those two.
  p.current[1] = uint8_t(p.current.size() - 2);
  if (changeable.empty()) {
    changeable.assign(p.current.size(), 0xFF);
    changeable[0] = changeable[1] = 0;
  }
  // A mask shorter than the page leaves the remaining bytes fixed.
  changeable.resize(p.current.size(), 0);
  p.changeable = std::move(changeable);
  return p;
}

}  // namespace profile

}  // namespace swdrive
