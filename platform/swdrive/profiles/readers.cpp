// CD-ROM readers that predate MMC: how each reads audio (READ(10) after an
// audio density code, READ CD-DA 0xD8, or a vendor 0xD4 in a ten- or
// twelve-byte form), the pages through which they take block length and
// speed, and the form in which they hand out the Q field of 2368-byte reads.
#include <cstring>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

namespace {

using profile::kInvalidField;
using profile::kInvalidOpcode;
using profile::kParameterValue;
using profile::QForm;

enum class Audio : uint8_t { Density, CddaD8, D4Ten, D4Twelve };
struct Family {
  const char* prefix;  // product texts that begin with it
  Audio audio;
  QForm q;
  uint8_t speedPage;   // 0: none
  uint8_t speedBytes;  // page bytes after code and length
};

// Longer prefixes first: the first match wins.
const Family kFamilies[] = {
    {"CD-ROM PX-40", Audio::CddaD8, QForm::BinaryNumbers, 0x31, 2},
    {"CD-ROM PX-", Audio::CddaD8, QForm::Standard, 0x31, 2},
    {"CD-ROM CD-516S", Audio::CddaD8, QForm::Standard, 0x31, 2},
    {"CD-ROM CD-532S", Audio::CddaD8, QForm::Standard, 0x31, 2},
    {"CD-ROM CDU-76S", Audio::CddaD8, QForm::Standard, 0x31, 2},
    {"CD-ROM CDU-415", Audio::CddaD8, QForm::Standard, 0x31, 2},
    {"CD-ROM CDU-625", Audio::CddaD8, QForm::Standard, 0x31, 2},
    {"CD-ROM DRIVE:", Audio::D4Ten, QForm::Standard, 0, 0},
    {"CD-ROM DRM-", Audio::CddaD8, QForm::BinaryTrackIndex, 0x31, 2},
    {"CD-ROM DR-", Audio::CddaD8, QForm::BinaryTrackIndex, 0x31, 2},
    {"CD-ROM CR-", Audio::D4Twelve, QForm::Standard, 0x20, 2},
    {"CD-ROM XM-", Audio::Density, QForm::Unpacked, 0x20, 1},
};

constexpr uint8_t kAudioDensity = 0x82;
constexpr uint32_t kQBlock = 2368;

class ReaderProfile : public Profile {
 public:
  explicit ReaderProfile(const Family& f) : f_(f) {}

  std::vector<ProfilePage> Pages() const override {
    std::vector<ProfilePage> pages;
    // The SCSI-2 error recovery page of a CD-ROM: six bytes.
    pages.push_back(profile::Page(0x01, {0, 0, 0x20, 5, 0, 0, 0, 0}));
    if (f_.speedPage == 0x20 && f_.speedBytes == 1) {
      // Speed selection in bits 4-5 of byte 2; the rest is fixed.
      pages.push_back(profile::Page(0x20, {0, 0, 0x05}, {0, 0, 0x30}));
    } else if (f_.speedPage) {
      pages.push_back(profile::Page(f_.speedPage, std::vector<uint8_t>(2u + f_.speedBytes, 0)));
    }
    pages.push_back(ProfilePage{0x2A, {}, {}});  // no MMC capabilities page
    return pages;
  }

  ProfileStep Before(const Command& c) override {
    const uint8_t* b = c.cdb;
    const uint8_t op = b[0];
    if (profile::MmcOnly(op)) return ProfileStep::Refused(kInvalidOpcode);
    switch (op) {
      case 0xD8:
        if (f_.audio != Audio::CddaD8) return ProfileStep::Refused(kInvalidOpcode);
        return CddaRead(c);
      case 0xD4:
        if (f_.audio == Audio::D4Ten) return D4Read(c, false);
        if (f_.audio == Audio::D4Twelve) return D4Read(c, true);
        return ProfileStep::Refused(kInvalidOpcode);
      case 0x15:
        if (f_.audio == Audio::Density) return DensitySelect(c);
        return {};
      case 0x28:
        if (f_.audio == Audio::Density && density_ == kAudioDensity) return DensityRead(c);
        return {};
      default:
        return {};
    }
  }

 private:
  ProfileStep AudioRead(int32_t lba, uint32_t count, uint8_t sub) {
    return profile::AudioRead(lba, count, sub, f_.q);
  }

  ProfileStep CddaRead(const Command& c) { return profile::CddaRead(c, f_.q); }

  ProfileStep D4Read(const Command& c, bool twelve) {
    const uint8_t* b = c.cdb;
    if (c.cdbLength != (twelve ? 12u : 10u)) return ProfileStep::Refused(kInvalidField);
    uint32_t count = twelve ? Get32(b + 6) : Get16(b + 7);
    if (count > 0xFFFFFF) return ProfileStep::Refused(kInvalidField);
    return AudioRead(int32_t(Get32(b + 2)), count, 0);
  }

  // A block descriptor's density picks what READ(10) returns; audio comes in
  // 2352 or 2368 (with the Q field) bytes.
  ProfileStep DensitySelect(const Command& c) {
    const uint32_t length = c.cdb[4];
    if (c.direction != Direction::Out || !c.data || c.length < length || length < 12 ||
        c.data[3] != 8)
      return {};
    const uint8_t density = c.data[4];
    const uint32_t block = Get24(c.data + 9);
    if (density != 0x00 && density != 0x81 && density != 0x82 && density != 0x83)
      return ProfileStep::Refused(kParameterValue);
    if (density == kAudioDensity && block != kSectorBytes && block != kQBlock)
      return ProfileStep::Refused(kParameterValue);
    ProfileStep p;
    p.kind = ProfileStep::Rewrite;
    ProfileCommand select{std::vector<uint8_t>(c.cdb, c.cdb + 6), ProfileCommand::Out,
                          std::vector<uint8_t>(c.data, c.data + length)};
    if (density == kAudioDensity) Put24(&select.bytes[9], kSectorBytes);
    p.commands.push_back(std::move(select));
    p.after = [this, density, block](uint8_t*, uint32_t) {
      density_ = density;
      audioBlock_ = block;
    };
    return p;
  }

  ProfileStep DensityRead(const Command& c) {
    const uint8_t* b = c.cdb;
    return AudioRead(int32_t(Get32(b + 2)), Get16(b + 7), audioBlock_ == kQBlock ? 2 : 0);
  }

  const Family& f_;
  uint8_t density_ = 0;
  uint32_t audioBlock_ = kSectorBytes;
};

}  // namespace

std::unique_ptr<Profile> MakeReaderProfile(const DriveConfig& config) {
  if (config.kind != DriveKind::Reader) return nullptr;
  for (const Family& f : kFamilies) {
    if (config.product.compare(0, std::strlen(f.prefix), f.prefix) == 0)
      return std::make_unique<ReaderProfile>(f);
  }
  return nullptr;
}

}  // namespace swdrive
