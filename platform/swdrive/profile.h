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

// One command the drive runs for a profile.
struct ProfileCommand {
  std::vector<uint8_t> cdb;
  enum Data : uint8_t { Host, Out, None } data = Host;  // Host: the host's buffer and direction
  std::vector<uint8_t> bytes;                            // Out: the data sent
};

struct ProfileStep {
  enum Kind : uint8_t { Standard, Refuse, Answer, Rewrite } kind = Standard;
  SenseCode sense;                       // Refuse: the answer
  std::vector<uint8_t> reply;            // Answer: good status with these bytes in
  std::vector<ProfileCommand> commands;  // Rewrite: run in order, up to the first failure
  // Rewrite: runs when every command succeeded, over the data the last one
  // moved into the host's buffer.
  std::function<void(uint8_t* data, uint32_t transferred)> after;
  // Rewrite: the answer when every command succeeded (a drive that reports
  // a condition on work it did); none by default.
  SenseCode afterSense;

  static ProfileStep Refused(SenseCode s) {
    ProfileStep p;
    p.kind = Refuse;
    p.sense = s;
    return p;
  }
  static ProfileStep Answered(std::vector<uint8_t> reply = {}) {
    ProfileStep p;
    p.kind = Answer;
    p.reply = std::move(reply);
    return p;
  }
  // One command in place of the host's, on the host's buffer.
  static ProfileStep Instead(std::vector<uint8_t> cdb) {
    ProfileStep p;
    p.kind = Rewrite;
    p.commands.push_back(ProfileCommand{std::move(cdb), ProfileCommand::Host, {}});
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
std::unique_ptr<Profile> MakeXrw2010Profile(const DriveConfig& config);
std::unique_ptr<Profile> MakeBcdCueProfile(const DriveConfig& config);
std::unique_ptr<Profile> MakeCdu920Profile(const DriveConfig& config);
std::unique_ptr<Profile> MakeCdd2000Profile(const DriveConfig& config);

// Shared pieces of the profiles.
namespace profile {

constexpr SenseCode kInvalidOpcode{5, 0x20, 0x00};
constexpr SenseCode kInvalidField{5, 0x24, 0x00};
constexpr SenseCode kParameterValue{5, 0x26, 0x02};
constexpr SenseCode kInvalidParameter{5, 0x26, 0x00};
constexpr SenseCode kSequenceError{5, 0x2C, 0x00};

// How the Q field of a 2368-byte read leaves the drive.
enum class QForm : uint8_t {
  Standard,
  Unpacked,          // one byte each: control, ADR, track, index, M, S, F, AM, AS, AF
  BinaryTrackIndex,  // track and index in binary
  BinaryNumbers,     // track, index and both times in binary
};
// Rewrites the standard Q fields of 2368-byte blocks in the drive's form.
void RewriteQ(QForm form, uint8_t* data, uint32_t transferred);
// A READ CD of CD-DA sectors for the host's audio read, the Q field handed
// out in the drive's form.
ProfileStep AudioRead(int32_t lba, uint32_t count, uint8_t sub, QForm form);
// READ CD-DA 0xD8 (12 bytes: LBA, count, subcode selector 0, 1 or 2).
ProfileStep CddaRead(const Command& c, QForm form);

// MODE SELECT(10) of the write parameters page: session at once, or raw
// with 2368-byte blocks (P and Q), with the test-write bit and the session
// format byte.
ProfileCommand WriteParameters(bool raw, bool testWrite, uint8_t sessionFormat);
// SEND CUE SHEET of an MMC cue sheet.
ProfileCommand SendCueSheet(std::vector<uint8_t> sheet);
// WRITE(10) of 2368-byte raw blocks from `lba`.
ProfileCommand RawWrite(int32_t lba, std::vector<uint8_t> blocks);
// SYNCHRONIZE CACHE, which closes a finished disc.
ProfileCommand SynchronizeCache();
// A frame count as M:S:F in BCD.
void PutBcdMsf(uint8_t* out3, int32_t frames);
// Byte `at` (from the page code) of a page in the host's MODE SELECT(6)
// list; false when the list does not hold it.
bool SelectedPageByte(const Command& c, uint8_t page, uint8_t at, uint8_t* value);

// READ CD of `count` CD-DA sectors from `lba`; sub 0 none, 1 raw P-W, 2 Q.
std::vector<uint8_t> ReadCdAudio(int32_t lba, uint32_t count, uint8_t sub);
// True when the command is one of the MMC commands a SCSI-2 drive lacks.
bool MmcOnly(uint8_t opcode);
// A page of `length` bytes after the code and length bytes, all changeable
// from byte 2 on unless a mask is given.
ProfilePage Page(uint8_t code, std::vector<uint8_t> bytes, std::vector<uint8_t> changeable = {});

}  // namespace profile

}  // namespace swdrive
