// Recorders that take no cue sheet: the host marks each range of the disc
// with SET LIMITS (0xB3) and gives its P flag and Q control, track and index
// with SET SUBCODE (0xC2), then the lead-in table of contents, the catalog
// number and the ISRCs; CLEAR SUBCODE (0xE4) starts over and 0xEC calibrates
// the laser. Sectors come with WRITE(10) at the address given; byte 9 of the
// CDB is 0x80 on every write but the disc's last, after which the drive
// writes the lead-out and closes the disc. Speed (page 0x31), test write
// (page 0x21), write mode (page 0x22) and the mode 2 form 1 switch (page 0x20)
// are vendor pages.
//
// The drive records what it is told: every sector goes onto the disc with
// the P flag and Q of the range that holds it (relative time counting down
// in an index 0, up from index 1), the lead-in carries the table of contents
// the host sent.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

namespace {

using profile::kInvalidField;
using profile::kInvalidOpcode;
using profile::kInvalidParameter;
using profile::kParameterValue;
using profile::kSequenceError;
using profile::QForm;

struct Model {
  const char* product;
  QForm q;
};

// Classes 4 to 7 return the standard Q; the CD-R50S and CD-R55S lines
// (the latter from revision 1.0F) hand it out unpacked.
const Model kModels[] = {
    {"XR-W2001", QForm::Standard},     {"RCD-1000", QForm::Standard},
    {"RCD5020", QForm::Standard},      {"XR-W2010", QForm::Standard},
    {"RCD5040", QForm::Standard},      {"XR-W2020", QForm::Standard},
    {"R2626", QForm::Standard},        {"RCD5060", QForm::Standard},
    {"CD-R2006PLUS", QForm::Standard}, {"XR-W2040", QForm::Standard},
    {"XR-W2042", QForm::Standard},     {"CD-RW226", QForm::Standard},
    {"CD-R50S", QForm::Unpacked},      {"CD-R50S-000", QForm::Unpacked},
    {"RCD 4X4", QForm::Unpacked},      {"CDVR4X4", QForm::Unpacked},
    {"RCD 4X12", QForm::Unpacked},     {"CD-R55S", QForm::Unpacked},
    {"CD-R55S-000", QForm::Unpacked},  {"CD-R4012", QForm::Unpacked},
    {"CD-R4012SAF", QForm::Unpacked},  {"CDR4120", QForm::Unpacked},
    {"CDR4X12", QForm::Unpacked},      {"WT412", QForm::Unpacked},
};

constexpr int32_t kLeadInStart = -11634;  // where the drive's lead-in begins
constexpr int32_t kLeadOutWritten = 150;  // lead-out sectors the drive adds
constexpr uint32_t kRawBlock = 2368;
constexpr uint32_t kChunk = 27;           // sectors per internal write

struct Range {
  int32_t first = 0, count = 0;
  bool p = false;
  uint8_t controlAdr = 0, track = 0, index = 0;  // Q bytes as sent (BCD)
};

class Xrw2010Profile : public Profile {
 public:
  Xrw2010Profile(const DriveConfig& config, QForm q) : q_(q) {
    // The CD-R55S line below revision 1.0F still hands out the standard Q.
    if (q_ == QForm::Unpacked && config.product.rfind("CD-R55S", 0) == 0 &&
        config.revision.compare(0, 4, "1.0F") < 0)
      q_ = QForm::Standard;
  }

  std::vector<ProfilePage> Pages() const override {
    return {
        profile::Page(0x31, {0, 0, 0, 0}),
        profile::Page(0x21, {0, 0, 2}),
        profile::Page(0x22, {0, 0, 0, 0, 2, 0, 0, 0, 0}),
        profile::Page(0x20, {0, 0, 0, 0, 0, 0, 0, 0}),
        ProfilePage{0x2A, {}, {}},
    };
  }

  ProfileStep Before(const Command& c) override {
    const uint8_t* b = c.cdb;
    switch (b[0]) {
      case 0xE4:  // CLEAR SUBCODE
        if (c.cdbLength != 12 || !(b[5] & 0x80)) return ProfileStep::Refused(kInvalidField);
        Clear();
        return ProfileStep::Answered();
      case 0xEC:  // laser calibration
        if (c.cdbLength != 12) return ProfileStep::Refused(kInvalidField);
        return ProfileStep::Answered();
      case 0xB3:  // SET LIMITS
        if (c.cdbLength != 12) return ProfileStep::Refused(kInvalidField);
        limits_ = {int32_t(Get32(b + 2)), int32_t(Get32(b + 6))};
        haveLimits_ = true;
        return ProfileStep::Answered();
      case 0xC2:
        return SetSubcode(c);
      case 0x15:
        NoteTestWrite(c);
        return {};
      case 0x2A:
        return Write(c);
      case 0xD8:
        return profile::CddaRead(c, q_);
      default:
        if (profile::MmcOnly(b[0]) || b[0] == 0xAA) return ProfileStep::Refused(kInvalidOpcode);
        return {};
    }
  }

 private:
  void Clear() {
    ranges_.clear();
    toc_.clear();
    haveLimits_ = false;
    started_ = false;
  }

  ProfileStep SetSubcode(const Command& c) {
    const uint32_t length = Get16(c.cdb + 7);
    if (c.cdbLength != 10 || c.direction != Direction::Out || !c.data || c.length < length)
      return ProfileStep::Refused(kInvalidField);
    const uint8_t* d = c.data;
    if (started_) return ProfileStep::Refused(kSequenceError);
    if (length == 4) {
      if (!haveLimits_ || limits_.count <= 0 || d[0] > 1 || (d[1] & 0x0F) != 1 ||
          !(IsBcd(d[2]) || d[2] == 0xAA) || !IsBcd(d[3]))
        return ProfileStep::Refused(kInvalidParameter);
      Range r;
      r.first = limits_.first;
      r.count = limits_.count;
      r.p = d[0] == 1;
      r.controlAdr = d[1];
      r.track = d[2];
      r.index = d[3];
      if (!ranges_.empty() && r.first != ranges_.back().first + ranges_.back().count)
        return ProfileStep::Refused(kInvalidParameter);  // ranges follow one another
      ranges_.push_back(r);
      haveLimits_ = false;
      return ProfileStep::Answered();
    }
    if (length == 15) return ProfileStep::Answered();  // catalog number or ISRC
    if (length >= 18 && (length - 18) % 5 == 0) {
      toc_.assign(d + 3, d + length);
      return ProfileStep::Answered();
    }
    return ProfileStep::Refused(kInvalidParameter);
  }

  void NoteTestWrite(const Command& c) {
    uint8_t v = 0;
    if (profile::SelectedPageByte(c, 0x21, 2, &v)) test_ = v & 1;
  }

  const Range* RangeAt(int32_t lba) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), lba,
                               [](int32_t a, const Range& r) { return a < r.first; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    return lba < it->first + it->count ? &*it : nullptr;
  }

  // Q of a program area sector, as the range that holds it says.
  bool ProgramQ(int32_t lba, uint8_t* q) const {
    const Range* r = RangeAt(lba);
    if (!r) return false;
    std::memset(q, 0, 16);
    q[0] = r->controlAdr;
    q[1] = r->track;
    q[2] = r->index;
    auto one = index1_.find(r->track);
    int32_t relative = 0;
    if (r->index == 0) {
      relative = one == index1_.end() ? 0 : one->second - lba - 1;
    } else {
      relative = one == index1_.end() ? 0 : lba - one->second;
    }
    profile::PutBcdMsf(q + 3, relative);
    profile::PutBcdMsf(q + 7, lba + 150);
    q[15] = r->p ? 0x80 : 0;
    return true;
  }

  void LeadInQ(int32_t lba, uint8_t* q) const {
    const size_t entries = toc_.size() / 5;
    const uint8_t* e = &toc_[((size_t(lba - kLeadInStart) / 3) % entries) * 5];
    std::memset(q, 0, 16);
    q[0] = e[0];
    q[2] = e[1];
    profile::PutBcdMsf(q + 3, lba - kLeadInStart);
    std::memcpy(q + 7, e + 2, 3);
  }

  ProfileStep Write(const Command& c) {
    const uint8_t* b = c.cdb;
    const int32_t lba = int32_t(Get32(b + 2));
    const uint32_t count = Get16(b + 7);
    const bool last = !(b[9] & 0x80);
    if (c.direction != Direction::Out || (count && !c.data)) return ProfileStep::Refused(kInvalidField);
    if (ranges_.empty() || toc_.size() < 15) return ProfileStep::Refused(kSequenceError);
    // Audio only: the drive takes whole 2352-byte sectors.
    if (uint64_t(count) * kSectorBytes != c.length) return ProfileStep::Refused(kParameterValue);
    ProfileStep step;
    step.kind = ProfileStep::Rewrite;
    if (!started_) {
      index1_.clear();
      for (const Range& r : ranges_)
        if (r.index == 1 && !index1_.count(r.track)) index1_[r.track] = r.first;
      step.commands.push_back(profile::WriteParameters(true, test_, 0));
      for (int32_t at = kLeadInStart; at < -150;) {
        const int32_t n = std::min<int32_t>(kChunk * 40, -150 - at);
        std::vector<uint8_t> blocks(size_t(n) * kRawBlock, 0);
        for (int32_t k = 0; k < n; ++k) LeadInQ(at + k, &blocks[size_t(k) * kRawBlock + kSectorBytes]);
        step.commands.push_back(profile::RawWrite(at, std::move(blocks)));
        at += n;
      }
      started_ = true;
    }
    std::vector<uint8_t> blocks(size_t(count) * kRawBlock, 0);
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t* block = &blocks[size_t(k) * kRawBlock];
      std::memcpy(block, c.data + size_t(k) * kSectorBytes, kSectorBytes);
      if (!ProgramQ(lba + int32_t(k), block + kSectorBytes))
        return ProfileStep::Refused(kInvalidParameter);  // outside what was described
    }
    step.commands.push_back(profile::RawWrite(lba, std::move(blocks)));
    if (last) {
      // The lead-out follows the last write; then the disc is closed.
      const int32_t end = lba + int32_t(count);
      const uint8_t control = ranges_.back().controlAdr;
      std::vector<uint8_t> leadOut(size_t(kLeadOutWritten) * kRawBlock, 0);
      for (int32_t k = 0; k < kLeadOutWritten; ++k) {
        uint8_t* q = &leadOut[size_t(k) * kRawBlock + kSectorBytes];
        q[0] = control;
        q[1] = 0xAA;
        q[2] = 0x01;
        profile::PutBcdMsf(q + 3, k);
        profile::PutBcdMsf(q + 7, end + k + 150);
        q[15] = 0x80;
      }
      step.commands.push_back(profile::RawWrite(end, std::move(leadOut)));
      step.commands.push_back(profile::SynchronizeCache());
      step.after = [this](uint8_t*, uint32_t) { Clear(); };
    }
    return step;
  }

  QForm q_;
  std::vector<Range> ranges_;
  std::vector<uint8_t> toc_;  // 5-byte entries
  std::map<uint8_t, int32_t> index1_;
  struct {
    int32_t first = 0, count = 0;
  } limits_;
  bool haveLimits_ = false, started_ = false, test_ = false;
};

}  // namespace

std::unique_ptr<Profile> MakeXrw2010Profile(const DriveConfig& config) {
  if (config.kind != DriveKind::Recorder) return nullptr;
  for (const Model& m : kModels) {
    if (config.product == m.product) return std::make_unique<Xrw2010Profile>(config, m.q);
  }
  return nullptr;
}

}  // namespace swdrive
