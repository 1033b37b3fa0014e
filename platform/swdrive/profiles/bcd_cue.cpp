// Recorders that take a vendor cue sheet with BCD numbers and times: the
// CW-7501 line (sheet with 0xE6, the disc type in CDB byte 2; audio read
// with a twelve-byte 0xD4; read speed in page 0x20, test write in page
// 0x23) and the CDR100 line (sheet with 0xEA, writing started with 0xE6;
// audio read with READ CD-DA; speeds and test write in page 0x31, disc
// parameters in page 0x32). Both then take WRITE(10) at the address given.
// The drive records the disc the sheet describes.
#include <cstring>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

namespace {

using profile::kInvalidField;
using profile::kInvalidOpcode;
using profile::kInvalidParameter;
using profile::kSequenceError;

enum class Line : uint8_t { Cw7501, Cdr100 };

struct Model {
  const char* product;
  Line line;
};

const Model kModels[] = {
    {"CD-R   CW-7501", Line::Cw7501}, {"CD-R   LK-MW602", Line::Cw7501},
    {"CDR4210", Line::Cw7501},        {"CDR4240", Line::Cw7501},
    {"CDR100", Line::Cdr100},         {"CDR102", Line::Cdr100},
};

class BcdCueProfile : public Profile {
 public:
  explicit BcdCueProfile(Line line) : line_(line) {}

  std::vector<ProfilePage> Pages() const override {
    std::vector<ProfilePage> pages = {profile::Page(0x01, {0, 0, 0x20, 5, 0, 0, 0, 0}),
                                      ProfilePage{0x2A, {}, {}}};
    if (line_ == Line::Cw7501) {
      pages.push_back(profile::Page(0x20, {0, 0, 0, 0}));
      pages.push_back(profile::Page(0x23, {0, 0, 0, 0}));
    } else {
      pages.push_back(profile::Page(0x31, {0, 0, 0, 0}));
      pages.push_back(profile::Page(0x32, {0, 0, 0, 0, 0, 0, 0, 0}));
    }
    return pages;
  }

  ProfileStep Before(const Command& c) override {
    const uint8_t op = c.cdb[0];
    switch (op) {
      case 0x15:
        NoteTestWrite(c);
        return {};
      case 0xD4:
        if (line_ != Line::Cw7501 || c.cdbLength != 12) return ProfileStep::Refused(kInvalidOpcode);
        return profile::AudioRead(int32_t(Get32(c.cdb + 2)), Get32(c.cdb + 6) & 0xFFFFFF, 0,
                                  profile::QForm::Standard);
      case 0xD8:
        if (line_ != Line::Cdr100) return ProfileStep::Refused(kInvalidOpcode);
        return profile::CddaRead(c, profile::QForm::Standard);
      case 0xE6:
        if (line_ == Line::Cw7501) return CueSheet(c, c.cdb[2]);
        // CDR100: start of disc-at-once writing, after the sheet.
        if (!sheetTaken_) return ProfileStep::Refused(kSequenceError);
        started_ = true;
        return ProfileStep::Answered();
      case 0xEA:
        if (line_ != Line::Cdr100) return ProfileStep::Refused(kInvalidOpcode);
        return CueSheet(c, 0);
      case 0x2A:
        if (line_ == Line::Cdr100 && !started_) return ProfileStep::Refused(kSequenceError);
        return {};
      case 0x35:
        started_ = sheetTaken_ = false;
        return {};
      default:
        if (profile::MmcOnly(op) || op == 0xAA) return ProfileStep::Refused(kInvalidOpcode);
        return {};
    }
  }

 private:
  void NoteTestWrite(const Command& c) {
    uint8_t v = 0;
    if (line_ == Line::Cw7501 && profile::SelectedPageByte(c, 0x23, 3, &v)) test_ = v == 2;
    if (line_ == Line::Cdr100 && profile::SelectedPageByte(c, 0x31, 3, &v)) test_ = v & 1;
  }

  // The MMC form of a point's data form bytes; 0xFF when they make no sense.
  uint8_t Form(uint8_t track, uint8_t control, uint8_t b3, uint8_t b4, uint8_t session) const {
    const bool data = control & 4;
    if (line_ == Line::Cw7501) {
      if (track == 0) return b3 == 0x00 ? 0x01 : b3 == 0x02 ? 0x14 : b3 == 0x08 ? 0x24 : 0xFF;
      if (track == 0xAA) return !data ? 0x01 : session ? 0x24 : 0x14;
      if (!data) return b3 == 0x20 ? 0xC0 : b3 == 0x00 ? 0x00 : 0xFF;
      if (b3 == 0x02) return 0x10;
      if (b3 == 0x03) return 0x20;
      return session ? 0x21 : 0x11;
    }
    const bool mode1 = b3 == 0x02, mode2 = b3 == 0x05 || b3 == 0x04;
    if (track == 0 || track == 0xAA) return b3 == 0x00 ? 0x01 : mode1 ? 0x14 : mode2 ? 0x24 : 0xFF;
    if (!data) return b3 != 0x00 ? 0xFF : b4 == 0x30 ? 0xC0 : 0x00;
    if (mode1) return b4 == 0x03 ? 0x10 : 0x11;
    if (mode2) return b4 == 0x03 ? 0x20 : 0x21;
    return 0xFF;
  }

  ProfileStep CueSheet(const Command& c, uint8_t discType) {
    const uint32_t length = Get16(c.cdb + 7);
    if (c.cdbLength != 10 || c.direction != Direction::Out || !c.data || c.length < length ||
        length == 0 || length % 8)
      return ProfileStep::Refused(kInvalidField);
    if (discType != 0x00 && discType != 0x10 && discType != 0x20)
      return ProfileStep::Refused(kInvalidField);
    std::vector<uint8_t> sheet;
    for (uint32_t at = 0; at < length; at += 8) {
      const uint8_t* e = c.data + at;
      uint8_t m[8];
      std::memcpy(m, e, 8);
      switch (e[0] & 0x0F) {
        case 2:
          break;
        case 3:
          if (!IsBcd(e[1])) return ProfileStep::Refused(kInvalidParameter);
          m[1] = uint8_t(FromBcd(e[1]));
          break;
        case 1: {
          if (!(IsBcd(e[1]) || e[1] == 0xAA) || !IsBcd(e[2]) || !IsBcd(e[5]) || !IsBcd(e[6]) ||
              !IsBcd(e[7]))
            return ProfileStep::Refused(kInvalidParameter);
          const uint8_t track = e[1] == 0xAA ? 0xAA : uint8_t(FromBcd(e[1]));
          const uint8_t form = Form(track, e[0] >> 4, e[3], e[4], discType);
          if (form == 0xFF) return ProfileStep::Refused(kInvalidParameter);
          m[1] = track;
          m[2] = uint8_t(FromBcd(e[2]));
          m[3] = form;
          m[4] = 0;
          for (int k = 5; k < 8; ++k) m[k] = uint8_t(FromBcd(e[k]));
          // An index 0 at the very time of the track's index 1 is no pregap.
          if (at + 8 < length && m[2] == 0 && track != 0) {
            const uint8_t* n = e + 8;
            if ((n[0] & 0x0F) == 1 && n[1] == e[1] && n[2] == 0x01 && std::memcmp(n + 5, e + 5, 3) == 0)
              continue;
          }
          break;
        }
        default:
          return ProfileStep::Refused(kInvalidParameter);
      }
      sheet.insert(sheet.end(), m, m + 8);
    }
    // Session at once, then the sheet in the MMC form.
    ProfileStep step;
    step.kind = ProfileStep::Rewrite;
    step.commands.push_back(profile::WriteParameters(false, test_, discType));
    step.commands.push_back(profile::SendCueSheet(std::move(sheet)));
    step.after = [this](uint8_t*, uint32_t) { sheetTaken_ = true; };
    return step;
  }

  Line line_;
  bool test_ = false, sheetTaken_ = false, started_ = false;
};

}  // namespace

std::unique_ptr<Profile> MakeBcdCueProfile(const DriveConfig& config) {
  if (config.kind != DriveKind::Recorder) return nullptr;
  for (const Model& m : kModels)
    if (config.product == m.product) return std::make_unique<BcdCueProfile>(m.line);
  return nullptr;
}

}  // namespace swdrive
