// The CDU920S line: a vendor cue sheet with BCD numbers and times (0xE0,
// length in CDB bytes 2-3), sectors written in order with 0xE1 (a byte
// count, no address: the drive writes where it stands), abort with 0xE2;
// test write in page 0x20, read speed in page 0x31, the disc status and the
// cue sheet mode in page 0x22. Now and then a write that went through is
// answered with unit attention 0x80. The disc is closed after the sector
// before the lead-out.
#include <cstring>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

namespace {

using profile::kInvalidField;
using profile::kInvalidOpcode;
using profile::kInvalidParameter;
using profile::kSequenceError;

const char* const kProducts[] = {"CD-R   CDU920S", "CDS615E",        "CD-R1002", "CD-R 650",
                                 "CD-R   CDU924S", "CD-R   CDU940S", "CDS620E",  "CD-R2001",
                                 "CD-R2004",       "CD-R   CDU948S"};

constexpr SenseCode kWrittenAttention{6, 0x80, 0x00};
// The count starts anew with each accepted cue sheet and leaves out the write that closes the
// disc.
constexpr uint32_t kAttentionEvery = 8;  // writes

// Turns the vendor write sequence into MMC commands. A cue sheet must come before the first 0xE1,
// since it sets the address and the lead-out on which Write relies.
class Cdu920Profile : public Profile {
 public:
  std::vector<ProfilePage> Pages() const override {
    std::vector<uint8_t> status(32, 0);
    status[2] = 0x01;  // cue sheet mode as the drive starts
    // The first two bytes of each list are placeholders: Page fills in code and length, so page
    // 0x22 with its 32 bytes reports length 30.
    return {profile::Page(0x01, {0, 0, 0x20, 5, 0, 0, 0, 0}),
            profile::Page(0x20, {0, 0, 0, 0, 0, 3, 0, 0}),
            profile::Page(0x22, status),
            profile::Page(0x31, {0, 0, 0, 0}),
            ProfilePage{0x2A, {}, {}}};
  }

  ProfileStep Before(const Command& c) override {
    const uint8_t op = c.cdb[0];
    switch (op) {
      case 0x15:
        NoteTestWrite(c);
        return {};
      case 0xD8:
        return profile::CddaRead(c, profile::QForm::Standard);
      case 0xE0:
        return CueSheet(c);
      case 0xE1:
        return Write(c);
      case 0xE2:
        // Clearing the flag is enough: Write refuses until the next cue sheet, which also resets
        // address and count.
        sheetTaken_ = false;
        return ProfileStep::Answered();
      default:
        // MmcOnly does not list the addressed writes 0x2A and 0xAA, so they are refused here;
        // sectors come in through 0xE1 alone.
        if (profile::MmcOnly(op) || op == 0x2A || op == 0xAA) return ProfileStep::Refused(kInvalidOpcode);
        return {};
    }
  }

 private:
  void NoteTestWrite(const Command& c) {
    uint8_t v = 0;
    // A list without page 0x20 leaves test_ as it was. A change takes effect with the next cue
    // sheet, when the write parameters are built.
    if (profile::SelectedPageByte(c, 0x20, 3, &v)) test_ = (v & 2) != 0;
  }

  static uint8_t LeadForm(uint8_t b) { return b == 0x00 ? 0x01 : b == 0x10 ? 0x14 : b == 0x20 ? 0x24 : 0xFF; }
  // Form 0x14 is the one that depends on the disc type: 0x11 for type 0, otherwise 0x21. 0xFF
  // marks a form the sheet may not contain.
  static uint8_t TrackForm(uint8_t b, uint8_t session) {
    switch (b) {
      case 0x01: return 0x00;
      case 0xC1: return 0xC0;
      case 0x11: return 0x10;
      case 0x14: return session ? 0x21 : 0x11;
      case 0x24: return 0x20;
      default: return 0xFF;
    }
  }

  ProfileStep CueSheet(const Command& c) {
    const uint32_t length = Get16(c.cdb + 2);
    // At least two 8-byte entries are needed: a length of 24 gives three, 20 is refused. The host
    // may send more data than that, but only the stated length is read.
    if (c.cdbLength != 10 || (c.cdb[1] & 0x10) || c.direction != Direction::Out || !c.data ||
        c.length < length || length < 16 || length % 8)
      return ProfileStep::Refused(kInvalidField);
    const uint8_t* d = c.data;
    // The lead-in entry: track 0, index 0, byte 6 the disc type.
    if ((d[0] & 0x0F) != 1 || d[1] != 0 || d[2] != 0) return ProfileStep::Refused(kInvalidParameter);
    const uint8_t session = d[6];
    if (session != 0x00 && session != 0x10 && session != 0x20) return ProfileStep::Refused(kInvalidParameter);
    std::vector<uint8_t> sheet;
    // Stays negative if no entry for track 0xAA turns up, and the sheet is then refused.
    int32_t leadOut = -1;
    for (uint32_t at = 0; at < length; at += 8) {
      const uint8_t* e = d + at;
      if ((e[0] & 0x0F) != 1 || !(IsBcd(e[1]) || e[1] == 0xAA) || !IsBcd(e[2]) || (e[4] & 0x7F) ||
          !IsBcd(e[5]) || !IsBcd(e[6]) || !IsBcd(e[7]))
        return ProfileStep::Refused(kInvalidParameter);
      // 0xAA is not BCD and must pass undecoded.
      const uint8_t track = e[1] == 0xAA ? 0xAA : uint8_t(FromBcd(e[1]));
      const uint8_t form = track == 0 || track == 0xAA ? LeadForm(e[3]) : TrackForm(e[3], session);
      if (form == 0xFF) return ProfileStep::Refused(kInvalidParameter);
      // For example, 01 12 01 01 00 10 30 45 in hex becomes track 12, index 1, form 0x00, time
      // 10:30:45 in binary.
      uint8_t m[8] = {e[0], track, uint8_t(FromBcd(e[2])), form, e[4], 0, 0, 0};
      // Bytes 5-7 of a track 0 entry stay zero, because byte 6 holds the disc type there, not a
      // time.
      if (track != 0)
        for (int k = 5; k < 8; ++k) m[k] = uint8_t(FromBcd(e[k]));
      if (track == 0xAA) leadOut = MsfToLba(m[5], m[6], m[7]);
      sheet.insert(sheet.end(), m, m + 8);
    }
    if (leadOut < 0) return ProfileStep::Refused(kInvalidParameter);
    ProfileStep step;
    step.kind = ProfileStep::Rewrite;
    // The write mode has to be set before the cue sheet, which the drive takes only in
    // session-at-once mode.
    step.commands.push_back(profile::WriteParameters(false, test_, session));
    step.commands.push_back(profile::SendCueSheet(std::move(sheet)));
    step.after = [this, leadOut](uint8_t*, uint32_t) {
      sheetTaken_ = true;
      // Writing begins at time 00:00:00, 150 sectors before address 0.
      next_ = -150;
      leadOut_ = leadOut;
      writes_ = 0;
    };
    return step;
  }

  ProfileStep Write(const Command& c) {
    const uint32_t bytes = Get24(c.cdb + 1);
    if (c.cdbLength != 10 || c.direction != Direction::Out || (bytes && !c.data) || c.length < bytes ||
        bytes % kSectorBytes)
      return ProfileStep::Refused(kInvalidField);
    if (!sheetTaken_) return ProfileStep::Refused(kSequenceError);
    // A 24-bit byte count gives at most 7133 sectors, which fits the 16-bit field of WRITE(10).
    const uint32_t count = bytes / kSectorBytes;
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = 0x2A;
    // Negative addresses go out in two's complement: -150 becomes 0xFFFFFF6A.
    Put32(&cdb[2], uint32_t(next_));
    Put16(&cdb[7], count);
    ProfileStep step;
    step.kind = ProfileStep::Rewrite;
    step.commands.push_back(ProfileCommand{cdb, ProfileCommand::Host, {}});
    // With the lead-out at 1027 and next_ at 1000, 27 sectors close the disc and 26 do not.
    const bool closes = next_ + int32_t(count) >= leadOut_;
    if (closes) step.commands.push_back(profile::SynchronizeCache());
    else if (++writes_ % kAttentionEvery == 0) step.afterSense = kWrittenAttention;
    // count and closes are copied, since the callback outlives this call.
    step.after = [this, count, closes](uint8_t*, uint32_t) {
      next_ += int32_t(count);
      if (closes) sheetTaken_ = false;
    };
    return step;
  }

  // next_ and leadOut_ count only while sheetTaken_ is set; test_ carries over from disc to disc.
  bool test_ = false, sheetTaken_ = false;
  int32_t next_ = -150, leadOut_ = 0;
  uint32_t writes_ = 0;
};

}  // namespace

std::unique_ptr<Profile> MakeCdu920Profile(const DriveConfig& config) {
  if (config.kind != DriveKind::Recorder) return nullptr;
  // The whole product text must match, inner spaces included, unlike the prefixes used for
  // readers.
  for (const char* p : kProducts)
    if (config.product == p) return std::make_unique<Cdu920Profile>();
  return nullptr;
}

}  // namespace swdrive
