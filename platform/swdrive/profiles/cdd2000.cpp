// Recorders that take the disc as a table of tracks (descriptor blocks with
// 0xED: per track its control, ISRC and the addresses of its indexes, the
// last one closing it) after telling the host their lead-in and lead-out
// lengths (0xEE). The host writes everything in 2352-byte blocks, lead-in
// and lead-out included, each 16-bit word byte-swapped and data sectors
// scrambled; reads come back in the same form. Speeds and test write in
// page 0x23 (page 0x31 for the RO-1420C line), the catalog number in page
// 0x22. The drive adds the sub-channel the descriptors give.
#include <algorithm>
#include <cstring>

#include "platform/swdrive/profile.h"
#include "platform/swdrive/util.h"

namespace swdrive {

namespace {

using profile::kInvalidField;
using profile::kInvalidParameter;
using profile::kSequenceError;

struct Model {
  const char* product;
  bool descrambleReads;  // data sectors come back scrambled
  bool page31;
  bool trackEntries = false;  // KHSW/OB-01: 0xEF track entries, 0xF0 start, lead-in, first pregap and lead-out by the drive
};

const Model kModels[] = {
    {"CD-Writer 6020", false, false}, {"CDD521/10", true, false},      {"CDD521/02", true, false},
    {"RF4100", true, false},          {"RF4102", true, false},         {"CDD522/10", true, false},
    {"PCD225", true, false},          {"PLAYWRITE 2002", true, false}, {"CDD2000", true, false},
    {"CDD2000/00", true, false},      {"CDD2600", true, false},        {"CD-WO DW-S114X", true, false},
    {"CD-WO DR-R504X", true, false},  {"RO-1420C", false, true},       {"CR-1420C", false, true},
    {"CD-R   PX-R24CS", false, true},   {"KHSW/OB-01", true, false, true},
};

constexpr int32_t kLeadInStart = -11634;
constexpr int32_t kLeadInLength = -150 - kLeadInStart;
constexpr int32_t kLeadOutLength = 6750;
constexpr uint32_t kRawBlock = 2368;
constexpr int32_t kLeadOutWritten = 150;  // lead-out sectors the KHSW/OB-01 adds itself

void Scramble(uint8_t* sector) {
  uint16_t lfsr = 1;
  for (int i = 12; i < kSectorBytes; ++i) {
    uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit) {
      b = uint8_t(b | ((lfsr & 1) << bit));
      const uint16_t feedback = uint16_t((lfsr ^ (lfsr >> 1)) & 1);
      lfsr = uint16_t((lfsr >> 1) | (feedback << 14));
    }
    sector[i] ^= b;
  }
}

bool HasSync(const uint8_t* s) {
  if (s[0] != 0 || s[11] != 0) return false;
  for (int i = 1; i < 11; ++i)
    if (s[i] != 0xFF) return false;
  return true;
}

void SwapWords(uint8_t* s) {
  for (int i = 0; i + 1 < kSectorBytes; i += 2) std::swap(s[i], s[i + 1]);
}

struct Track {
  uint8_t control = 0;
  int32_t pregap = 0;                 // first sector of index 0
  std::vector<int32_t> indexes;       // index 1, 2, ...
  int32_t end = 0;
};

class Cdd2000Profile : public Profile {
 public:
  explicit Cdd2000Profile(const Model& m) : m_(m) {}

  std::vector<ProfilePage> Pages() const override {
    std::vector<ProfilePage> pages = {profile::Page(0x01, {0, 0, 0x20, 5, 0, 0, 0, 0}),
                                      profile::Page(0x22, std::vector<uint8_t>(10, 0)),
                                      ProfilePage{0x2A, {}, {}}};
    pages.push_back(m_.page31 ? profile::Page(0x31, {0, 0, 0, 0}) : profile::Page(0x23, std::vector<uint8_t>(8, 0)));
    return pages;
  }

  ProfileStep Before(const Command& c) override {
    const uint8_t op = c.cdb[0];
    switch (op) {
      case 0x15:
        NoteSelect(c);
        return {};
      case 0xEE:
        if (c.cdbLength != 10 || c.cdb[8] != 4) return ProfileStep::Refused(kInvalidField);
        return ProfileStep::Answered({uint8_t(kLeadInLength >> 8), uint8_t(kLeadInLength),
                                      uint8_t(kLeadOutLength >> 8), uint8_t(kLeadOutLength)});
      case 0xED:
        return Descriptors(c);
      case 0x2A:
        return Write(c);
      case 0x28:
        return Read(c);
      case 0xEF:
        if (!m_.trackEntries) return ProfileStep::Refused(profile::kInvalidOpcode);
        return TrackEntries(c);
      case 0xF0:
        if (!m_.trackEntries) return ProfileStep::Refused(profile::kInvalidOpcode);
        return Start();
      case 0x35: {
        ProfileStep step;
        if (m_.trackEntries && started_ && !tracks_.empty() && next_ == LeadOut()) {
          // The drive writes the lead-out itself before it closes the disc.
          step.kind = ProfileStep::Rewrite;
          step.commands.push_back(profile::RawWrite(LeadOut(), Blocks(LeadOut(), kLeadOutWritten)));
          step.commands.push_back(profile::SynchronizeCache());
        }
        tracks_.clear();
        started_ = false;
        return step;
      }
      default:
        if (profile::MmcOnly(op) || op == 0xAA) return ProfileStep::Refused(profile::kInvalidOpcode);
        return {};
    }
  }

 private:
  void NoteSelect(const Command& c) {
    const uint32_t length = c.cdb[4];
    if (c.direction == Direction::Out && c.data && c.length >= length && length >= 12 && c.data[3] == 8)
      blockLength_ = Get24(c.data + 9);
    uint8_t v = 0;
    if (profile::SelectedPageByte(c, m_.page31 ? 0x31 : 0x23, 3, &v)) test_ = v & 1;
  }

  ProfileStep Descriptors(const Command& c) {
    const uint32_t length = Get16(c.cdb + 7);
    if (c.cdbLength != 10 || c.direction != Direction::Out || !c.data || c.length < length)
      return ProfileStep::Refused(kInvalidField);
    if ((c.cdb[6] & 7) != 0) return ProfileStep::Refused(kInvalidParameter);  // audio discs here
    std::vector<Track> tracks;
    int32_t previousEnd = -150;
    for (uint32_t at = 0; at < length;) {
      if (at + 16 > length) return ProfileStep::Refused(kInvalidParameter);
      const uint32_t size = Get16(c.data + at);
      if (size < 16 || size % 4 || at + size > length) return ProfileStep::Refused(kInvalidParameter);
      Track t;
      t.control = c.data[at + 2] & 0x0F;
      const uint32_t n = (size - 12) / 4;
      std::vector<int32_t> a;
      for (uint32_t k = 0; k < n; ++k) a.push_back(int32_t(Get32(c.data + at + 12 + 4 * k)));
      for (uint32_t k = 1; k < n; ++k)
        if (a[k] < a[k - 1]) return ProfileStep::Refused(kInvalidParameter);
      if (a[0] < previousEnd) return ProfileStep::Refused(kInvalidParameter);
      t.pregap = tracks.empty() ? -150 : previousEnd;
      t.indexes.assign(a.begin(), a.end() - 1);
      t.end = a.back();
      previousEnd = t.end;
      tracks.push_back(std::move(t));
      at += size;
    }
    if (tracks.empty() || tracks.size() > 99) return ProfileStep::Refused(kInvalidParameter);
    tracks_ = std::move(tracks);
    started_ = false;
    return ProfileStep::Answered();
  }

  // 0xEF: a 32-byte header, an entry a track (number, kind, flags, length
  // from index 1, pregap, pause, ISRC) and the lead-out entry.
  ProfileStep TrackEntries(const Command& c) {
    const uint32_t length = Get16(c.cdb + 7);
    if (c.cdbLength != 10 || (c.cdb[1] & 0x1F) != 1 || c.direction != Direction::Out || !c.data ||
        c.length < length || length < 3 * 32 || length % 32)
      return ProfileStep::Refused(kInvalidField);
    const uint8_t* d = c.data;
    if ((d[1] & 7) != 0) return ProfileStep::Refused(kInvalidParameter);  // audio discs here
    const uint32_t count = length / 32 - 2;
    if (count > 99 || d[32 * (count + 1)] != 0xAA) return ProfileStep::Refused(kInvalidParameter);
    std::vector<Track> tracks;
    int32_t first = -150;
    for (uint32_t k = 1; k <= count; ++k) {
      const uint8_t* e = d + 32 * k;
      if (e[0] != k || !(e[1] & 4)) return ProfileStep::Refused(kInvalidParameter);
      Track t;
      t.control = uint8_t((e[1] & 1 ? 1 : 0) | (e[1] & 2 ? 8 : 0) | (e[2] & 1 ? 0 : 2));
      const int32_t pregap = k == 1 ? 150 : int32_t(Get16(e + 9));
      t.pregap = first;
      t.indexes = {first + pregap};
      t.end = t.indexes.front() + int32_t(Get32(e + 5));
      if (t.end <= t.indexes.front()) return ProfileStep::Refused(kInvalidParameter);
      first = t.end;
      tracks.push_back(std::move(t));
    }
    tracks_ = std::move(tracks);
    started_ = false;
    return ProfileStep::Answered();
  }

  // 0xF0: the drive writes its lead-in and the first track's pregap; the
  // host goes on from 0.
  ProfileStep Start() {
    if (tracks_.empty()) return ProfileStep::Refused(kSequenceError);
    ProfileStep step;
    step.kind = ProfileStep::Rewrite;
    step.commands.push_back(profile::WriteParameters(true, test_, 0));
    for (int32_t at = kLeadInStart; at < 0;) {
      const int32_t n = std::min<int32_t>(1000, (at < -150 ? -150 : 0) - at);
      step.commands.push_back(profile::RawWrite(at, Blocks(at, n)));
      at += n;
    }
    started_ = true;
    next_ = 0;
    return step;
  }

  // Empty sectors with their sub-channel.
  std::vector<uint8_t> Blocks(int32_t first, int32_t count) const {
    std::vector<uint8_t> blocks(size_t(count) * kRawBlock, 0);
    for (int32_t k = 0; k < count; ++k) SubQ(first + k, &blocks[size_t(k) * kRawBlock + kSectorBytes]);
    return blocks;
  }

  int32_t LeadOut() const { return tracks_.back().end; }

  // Sub-channel of a sector, as the descriptors give it.
  void SubQ(int32_t lba, uint8_t* q) const {
    std::memset(q, 0, 16);
    if (lba < -150) {
      // Lead-in: the table of contents, each point three times over.
      const size_t points = tracks_.size() + 3;
      const size_t k = (size_t(lba - kLeadInStart) / 3) % points;
      uint8_t control = tracks_.front().control;
      q[2] = 0;
      if (k < tracks_.size()) {
        control = tracks_[k].control;
        q[2] = ToBcd(int(k + 1));
        Msf m = LbaToMsf(tracks_[k].indexes.front());
        q[7] = ToBcd(m.m), q[8] = ToBcd(m.s), q[9] = ToBcd(m.f);
      } else if (k == tracks_.size()) {
        q[2] = 0xA0, q[7] = 0x01;
      } else if (k == tracks_.size() + 1) {
        q[2] = 0xA1, q[7] = ToBcd(int(tracks_.size()));
      } else {
        control = tracks_.back().control;
        q[2] = 0xA2;
        Msf m = LbaToMsf(LeadOut());
        q[7] = ToBcd(m.m), q[8] = ToBcd(m.s), q[9] = ToBcd(m.f);
      }
      q[0] = uint8_t(control << 4 | 1);
      profile::PutBcdMsf(q + 3, lba - kLeadInStart);
      return;
    }
    if (lba >= LeadOut()) {
      q[0] = uint8_t(tracks_.back().control << 4 | 1);
      q[1] = 0xAA;
      q[2] = 0x01;
      profile::PutBcdMsf(q + 3, lba - LeadOut());
      profile::PutBcdMsf(q + 7, lba + 150);
      q[15] = 0x80;
      return;
    }
    size_t t = 0;
    while (t + 1 < tracks_.size() && lba >= tracks_[t].end) ++t;
    const Track& tr = tracks_[t];
    int index = 0;
    int32_t relative = tr.indexes.front() - lba - 1;
    if (lba >= tr.indexes.front()) {
      index = 1;
      while (size_t(index) < tr.indexes.size() && lba >= tr.indexes[size_t(index)]) ++index;
      relative = lba - tr.indexes.front();
    }
    q[0] = uint8_t(tr.control << 4 | 1);
    q[1] = ToBcd(int(t + 1));
    q[2] = ToBcd(index);
    profile::PutBcdMsf(q + 3, relative);
    profile::PutBcdMsf(q + 7, lba + 150);
    q[15] = index == 0 ? 0x80 : 0;
  }

  ProfileStep Write(const Command& c) {
    const int32_t lba = int32_t(Get32(c.cdb + 2));
    const uint32_t count = Get16(c.cdb + 7);
    if (c.direction != Direction::Out || (count && !c.data)) return ProfileStep::Refused(kInvalidField);
    if (tracks_.empty()) return ProfileStep::Refused(kSequenceError);
    if (uint64_t(count) * kSectorBytes != c.length) return ProfileStep::Refused(profile::kParameterValue);
    ProfileStep step;
    step.kind = ProfileStep::Rewrite;
    if (!started_) {
      step.commands.push_back(profile::WriteParameters(true, test_, 0));
      started_ = true;
    }
    std::vector<uint8_t> blocks(size_t(count) * kRawBlock, 0);
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t* b = &blocks[size_t(k) * kRawBlock];
      std::memcpy(b, c.data + size_t(k) * kSectorBytes, kSectorBytes);
      // Unswapped, the block is what a raw write carries (data sectors
      // scrambled), with the sub-channel behind it.
      SwapWords(b);
      SubQ(lba + int32_t(k), b + kSectorBytes);
    }
    step.commands.push_back(profile::RawWrite(lba, std::move(blocks)));
    step.after = [this, lba, count](uint8_t*, uint32_t) { next_ = lba + int32_t(count); };
    return step;
  }

  // Reads of 2352-byte blocks come back in the drive's recording form.
  ProfileStep Read(const Command& c) {
    if (blockLength_ != uint32_t(kSectorBytes)) return {};
    ProfileStep step = ProfileStep::Instead(std::vector<uint8_t>(c.cdb, c.cdb + 10));
    const bool descramble = m_.descrambleReads;
    step.after = [descramble](uint8_t* data, uint32_t n) {
      if (!data) return;
      for (uint32_t at = 0; at + kSectorBytes <= n; at += kSectorBytes) {
        uint8_t* s = data + at;
        if (!HasSync(s)) SwapWords(s);
        else if (descramble) Scramble(s);
      }
    };
    return step;
  }

  const Model& m_;
  std::vector<Track> tracks_;
  bool started_ = false, test_ = false;
  int32_t next_ = 0;  // after the host's last write
  uint32_t blockLength_ = 2048;
};

}  // namespace

std::unique_ptr<Profile> MakeCdd2000Profile(const DriveConfig& config) {
  if (config.kind != DriveKind::Recorder) return nullptr;
  for (const Model& m : kModels)
    if (config.product == m.product) return std::make_unique<Cdd2000Profile>(m);
  return nullptr;
}

}  // namespace swdrive
