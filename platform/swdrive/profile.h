// Drive profiles: the command sets of drives that predate MMC. A profile
// sees every command before the drive's own dispatch and either leaves it
// to the drive, refuses it, or turns it into the standard command that does
// the same work (with a fix-up of the data afterwards). It also brings the
// mode pages of its drives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/swdrive/burn.h"
#include "platform/swdrive/swdrive.h"

namespace swdrive {

// A page the profile adds or replaces; an empty `current` removes the page.
struct ProfilePage {
  uint8_t code = 0;
  std::vector<uint8_t> current, changeable;  // page bytes, page code first
};

struct ProfileStep {
  enum Kind : uint8_t { Standard, Refuse, Rewrite } kind = Standard;
  SenseCode sense;               // Refuse: the answer
  std::vector<uint8_t> cdb;      // Rewrite: the command the drive runs instead
  std::vector<uint8_t> dataOut;  // Rewrite: data sent in place of the host's (empty: the host's)
  // Rewrite: runs when the command succeeded, over the data moved in.
  std::function<void(uint8_t* data, uint32_t transferred)> after;

  static ProfileStep Refused(SenseCode s) {
    ProfileStep p;
    p.kind = Refuse;
    p.sense = s;
    return p;
  }
};

class Profile {
 public:
  virtual ~Profile() = default;
  virtual std::vector<ProfilePage> Pages() const = 0;
  virtual ProfileStep Before(const Command& command) = 0;
};

// The profile of the configured product; null for the drive's own MMC set.
std::unique_ptr<Profile> MakeProfile(const DriveConfig& config);
// One maker per group of families.
std::unique_ptr<Profile> MakeReaderProfile(const DriveConfig& config);

// Shared pieces of the profiles.
namespace profile {

constexpr SenseCode kInvalidOpcode{5, 0x20, 0x00};
constexpr SenseCode kInvalidField{5, 0x24, 0x00};
constexpr SenseCode kParameterValue{5, 0x26, 0x02};

// READ CD of `count` CD-DA sectors from `lba`; sub 0 none, 1 raw P-W, 2 Q.
std::vector<uint8_t> ReadCdAudio(int32_t lba, uint32_t count, uint8_t sub);
// True when the command is one of the MMC commands a SCSI-2 drive lacks.
bool MmcOnly(uint8_t opcode);
// A page of `length` bytes after the code and length bytes, all changeable
// from byte 2 on unless a mask is given.
ProfilePage Page(uint8_t code, std::vector<uint8_t> bytes, std::vector<uint8_t> changeable = {});

}  // namespace profile

}  // namespace swdrive
