/*
 * Records a simulated CD burn into image files. A burn starts either from a cue sheet, which fixes
 * tracks and write regions beforehand, or raw, where the tracks are gathered from the Q
 * sub-channel of the blocks. After Open, Write takes blocks strictly at the next writable address
 * nwa_, keeping lead-in CD-TEXT packs and storing sectors from address 0 on in temporary ".part"
 * files. Finish checks the layout, renames the files and writes the cue; Abandon, also run by the
 * destructor, discards what was not finished.
 */
#include "platform/swdrive/burn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/swdrive/ecc.h"
#include "platform/swdrive/util.h"

namespace swdrive {
namespace {

constexpr SenseCode kOk{};
// These triples are SCSI sense key, additional code and qualifier; key 5 is an illegal request and
// key 3 a medium error.
constexpr SenseCode kBadParameter{5, 0x26, 0x00};   // invalid field in parameter list
constexpr SenseCode kBadCdbField{5, 0x24, 0x00};
constexpr SenseCode kBadWriteAddress{5, 0x21, 0x02};
constexpr SenseCode kOutOfRange{5, 0x21, 0x00};
constexpr SenseCode kEndOfUserArea{5, 0x63, 0x00};
constexpr SenseCode kWriteError{3, 0x0C, 0x00};
// Bounds the memory used by a lead-in whose packs do not repeat: 2048 packs of 18 bytes are 36864
// bytes.
constexpr size_t kMaxPacks = 8 * 256;

// A parsed position entry (ADR 1), with its time already turned into a block address.
struct CueEntry {
  uint8_t control, adr, tno, index, form, scms;
  int32_t lba;
};

// Host bytes of a data form, split into main channel and sub-channel; false for unknown forms.
bool FormSizes(uint8_t form, uint32_t& main, uint32_t& sub) {
  // The low six bits choose the main data and the top two the sub-channel. Form 0x41 gives main 0
  // and sub 96, a lead-in for which the host sends CD-TEXT alone.
  switch (form & 0x3F) {
    case 0x00: case 0x11: case 0x21: main = 2352; break;
    case 0x10: main = 2048; break;
    case 0x20: main = 2336; break;
    case 0x01: case 0x14: case 0x24: main = 0; break;
    default: return false;
  }
  switch (form >> 6) {
    case 0: sub = 0; break;
    case 1: case 3: sub = 96; break;
    default: return false;
  }
  return true;
}

bool FormIsAudio(uint8_t form) { return (form & 0x3F) <= 0x01; }
// The forms for which FormSizes reports no main bytes: the drive makes the main channel itself.
bool FormGenerated(uint8_t form) {
  uint8_t m = form & 0x3F;
  return m == 0x01 || m == 0x14 || m == 0x24;
}
// 0 stands for audio, otherwise the data mode, which also goes into the sector header: 0x10 gives
// 1 and 0x20 gives 2.
uint8_t FormMode(uint8_t form) {
  uint8_t m = form & 0x3F;
  return m <= 0x01 ? 0 : m < 0x20 ? 1 : 2;
}

bool IsrcChar(char c, bool letters) {
  return (c >= '0' && c <= '9') || (letters && c >= 'A' && c <= 'Z');
}

// ECMA-130 scrambling of bytes 12 to 2351 of a data sector: the sequence of the
// 15-bit register x^15 + x + 1, preset to 1, least significant bit first.
const uint8_t* ScrambleTable() {
  // Built once on first use. Scrambling is an XOR, so the same table also undoes it; it begins
  // 0x01, 0x80.
  static const auto table = [] {
    std::vector<uint8_t> t(kSectorBytes - 12);
    uint16_t reg = 1;
    for (uint8_t& byte : t) {
      byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        byte = uint8_t(byte | (reg & 1) << bit);
        uint16_t feedback = uint16_t((reg ^ reg >> 1) & 1);
        reg = uint16_t(reg >> 1 | feedback << 14);
      }
    }
    return t;
  }();
  return table.data();
}

bool HasSync(const uint8_t* s) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  return std::memcmp(s, sync, 12) == 0;
}

std::string BaseName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

// Works in two passes: the first decodes entries and collects the positions, the second checks
// their order and builds the tracks. The write regions follow from the same positions.
std::unique_ptr<Burn> Burn::FromCueSheet(const uint8_t* sheet, size_t length, int32_t leadInStart,
                                         int32_t capacity, bool cdTextAllowed, SenseCode& error) {
  // Set beforehand so that a plain nullptr return reports a bad parameter list; the other causes
  // set their own code.
  error = kBadParameter;
  if (length == 0 || length % 8 != 0 || length > 8 * 1250) {
    error = kBadCdbField;
    return nullptr;
  }
  std::unique_ptr<Burn> b(new Burn());
  b->leadInStart_ = leadInStart;
  b->capacity_ = capacity;
  std::vector<CueEntry> pos;
  std::string isrc[100];
  size_t n = length / 8;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = sheet + 8 * i;
    uint8_t adr = e[0] & 15, control = e[0] >> 4;
    if (adr == 2) {
      // Two entries with the 13 digits of the catalog number.
      if (i + 1 >= n || (sheet[8 * (i + 1)] & 15) != 2 || !pos.empty() || !b->catalog_.empty()) return nullptr;
      std::string c(reinterpret_cast<const char*>(e + 1), 7);
      c.append(reinterpret_cast<const char*>(sheet + 8 * (i + 1) + 1), 6);
      if (!std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return nullptr;
      b->catalog_ = c;
      // The pair's second entry is used up here, and the loop steps past the first.
      ++i;
    } else if (adr == 3) {
      // Two entries with the track's ISRC, before the track's first entry.
      if (i + 1 >= n || (sheet[8 * (i + 1)] & 15) != 3 || sheet[8 * (i + 1) + 1] != e[1]) return nullptr;
      if (e[1] < 1 || e[1] > 99) return nullptr;
      int t = e[1];
      std::string s(reinterpret_cast<const char*>(e + 2), 6);
      s.append(reinterpret_cast<const char*>(sheet + 8 * (i + 1) + 2), 6);
      for (size_t k = 0; k < 12; ++k) {
        // The first five characters may be letters or digits, the remaining seven must be digits.
        if (!IsrcChar(s[k], k < 5)) return nullptr;
      }
      for (const CueEntry& p : pos) {
        if (p.tno == t) return nullptr;
      }
      isrc[t] = s;
      ++i;
    } else if (adr == 1) {
      // Times are plain binary, not BCD. 00:00:00 is address -150 and 00:02:00 is address 0.
      if (e[5] > 99 || e[6] > 59 || e[7] > 74) return nullptr;
      if (e[4] != 0 && e[4] != 0x80) return nullptr;
      CueEntry c{control, adr, 0, 0, e[3], e[4], MsfToLba(e[5], e[6], e[7])};
      // Track and index numbers are binary here (unlike the Q sub-channel).
      if (e[1] > 99 && e[1] != 0xAA) return nullptr;
      if (e[2] > 99) return nullptr;
      c.tno = e[1];
      c.index = e[2];
      uint32_t mainBytes, sub;
      if (!FormSizes(c.form, mainBytes, sub)) return nullptr;
      pos.push_back(c);
    } else {
      return nullptr;
    }
  }
  // Lead-in first, lead-out last, at least one track between.
  if (pos.size() < 3) return nullptr;
  const CueEntry& in = pos.front();
  const CueEntry& out = pos.back();
  // The lead-in entry's time is 00:00:00 or the lead-in start of the blank.
  if (in.tno != 0 || in.index != 0 || (in.lba != -150 && in.lba != leadInStart) || !FormGenerated(in.form))
    return nullptr;
  if ((in.form & 0xC0) && !cdTextAllowed) return nullptr;
  if ((in.form >> 6) == 3) return nullptr;  // the lead-in takes packed R-W only
  if (out.tno != 0xAA || out.index != 1 || !FormGenerated(out.form)) return nullptr;
  int expectTrack = pos[1].tno;
  if (expectTrack < 1 || expectTrack > 99) return nullptr;
  if (pos[1].lba != -150) return nullptr;  // the program area starts at 00:00:00
  // -1 means that the current track has had no entry yet; otherwise it is the track's latest
  // index.
  int lastIndex = -1;
  for (size_t i = 1; i + 1 < pos.size(); ++i) {
    const CueEntry& c = pos[i];
    if (c.tno == 0 || c.tno == 0xAA || c.tno > 99) return nullptr;
    // Times must rise. The first track entry is exempt because the lead-in entry may carry
    // 00:00:00 as well.
    if (c.lba <= pos[i - 1].lba && i > 1) return nullptr;
    if (FormIsAudio(c.form) == bool(c.control & 4)) return nullptr;  // the control must match the form
    if (c.tno != expectTrack) {
      // Track numbers go up by one, and the track before must have reached index 1, or it would
      // have no start.
      if (c.tno != expectTrack + 1 || lastIndex < 1) return nullptr;
      expectTrack = c.tno;
      lastIndex = -1;
    }
    if (lastIndex < 0) {
      // A track opens with index 0 (its pause) or directly with index 1; after that the indexes
      // rise without gaps.
      if (c.index > 1) return nullptr;
    } else if (c.index != lastIndex + 1) {
      return nullptr;
    }
    lastIndex = c.index;
    if (c.index == 0) {
      b->tracks_.push_back(DiscTrack{});
      DiscTrack& t = b->tracks_.back();
      t.number = c.tno;
      t.pregapStart = c.lba;
    } else if (c.index == 1) {
      // Without an index 0 entry the track is created here, with no pause before its start.
      if (b->tracks_.empty() || b->tracks_.back().number != c.tno) {
        b->tracks_.push_back(DiscTrack{});
        b->tracks_.back().number = c.tno;
        b->tracks_.back().pregapStart = c.lba;
      }
      DiscTrack& t = b->tracks_.back();
      t.start = c.lba;
      t.control = c.control;
      t.mode = FormMode(c.form);
      t.isrc = isrc[c.tno];
    } else {
      DiscTrack& t = b->tracks_.back();
      // Index 2 and above continue the open track, so the data mode may not change.
      if (FormMode(c.form) != t.mode) return nullptr;
      t.moreIndexes.push_back(c.lba);
    }
  }
  if (lastIndex < 1) return nullptr;
  if (out.lba <= pos[pos.size() - 2].lba) return nullptr;
  // The first track's pause lasts at least two seconds.
  if (b->tracks_.front().start < 0) return nullptr;
  for (int t = 1; t < 100; ++t) {
    // Track numbers have no gaps, so a range check is enough to refuse an ISRC for a track not in
    // the sheet.
    if (!isrc[t].empty() && (t < b->tracks_.front().number || t > b->tracks_.back().number)) return nullptr;
  }
  if (out.lba > capacity) {
    error = kEndOfUserArea;
    return nullptr;
  }
  b->leadout_ = out.lba;
  // Regions: the lead-in, then one per entry up to the lead-out.
  uint32_t mainBytes, sub;
  FormSizes(in.form, mainBytes, sub);
  // The lead-in's block holds sub-channel bytes alone: 96 when the host sends CD-TEXT, 0 when the
  // drive generates everything.
  b->regions_.push_back(WriteRegion{leadInStart, -150, sub, 0, in.form, true});
  for (size_t i = 1; i + 1 < pos.size(); ++i) {
    FormSizes(pos[i].form, mainBytes, sub);
    // A generated region has block size 0 even if its form names a sub-channel, which makes
    // SkipGenerated pass it. Form 0x10 takes 2048 bytes and form 0x40 takes 2448.
    b->regions_.push_back(WriteRegion{pos[i].lba, pos[i + 1].lba, mainBytes ? mainBytes + sub : 0, mainBytes,
                                      pos[i].form, false});
  }
  b->tracks_.front().pregapStart = -150;
  b->nwa_ = leadInStart;
  // With a generated lead-in and a generated two-second pause the first address to write becomes
  // 0.
  b->SkipGenerated();
  error = kOk;
  return b;
}

// No tracks or regions are known yet: Write needs just the block size, and Finish builds the
// tracks from what the blocks said.
std::unique_ptr<Burn> Burn::Raw(uint32_t blockSize, int32_t leadInStart, int32_t capacity) {
  std::unique_ptr<Burn> b(new Burn());
  b->raw_ = true;
  b->rawBlockSize_ = blockSize;
  b->leadInStart_ = leadInStart;
  b->capacity_ = capacity;
  b->nwa_ = leadInStart;
  // Indexed by track number, so slot 0 is not used.
  b->rawIndexes_.resize(100);
  return b;
}

Burn::~Burn() { Abandon(); }

bool Burn::Open(const std::string& imageBase, bool testWrite, std::string* error) {
  test_ = testWrite;
  // A test write goes through the same checks and counts but creates no files.
  if (test_) return true;
  base_ = imageBase;
  binPart_ = base_ + ".bin.part";
  // Data goes to a ".part" name, so an earlier image of the same name stays until Finish replaces
  // it. If opening fails, Abandon still knows the names to remove.
  binFd_ = open(binPart_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (binFd_ < 0) {
    if (error) *error = "cannot create " + binPart_;
    return false;
  }
  if (raw_) {
    qPart_ = base_ + ".q.part";
    qFd_ = open(qPart_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (qFd_ < 0) {
      if (error) *error = "cannot create " + qPart_;
      return false;
    }
  }
  return true;
}

const WriteRegion* Burn::RegionAt(int32_t lba) const {
  for (const WriteRegion& r : regions_) {
    if (lba >= r.first && lba < r.end) return &r;
  }
  return nullptr;
}

void Burn::SkipGenerated() {
  // Moves over regions the host sends nothing for. It stops at a region with data or, past the
  // last one, at the lead-out, where RegionAt finds none.
  for (const WriteRegion* r = RegionAt(nwa_); r && r->blockSize == 0; r = RegionAt(nwa_)) nwa_ = r->end;
}

bool Burn::Complete() const {
  // A raw burn learns the lead-out from the Q sub-channel and is complete once the block that
  // starts it has been taken.
  if (raw_) return rawLeadout_ >= 0 && nwa_ > rawLeadout_;
  return nwa_ >= leadout_;
}

void Burn::TakeLeadInBlock(const uint8_t* block96, bool checkCrc) {
  for (int p = 0; p < 4 && !packsDone_; ++p) {
    uint8_t pack[18];
    // Each pack is 24 symbols of 6 bits, 144 bits in all, packed into 18 bytes; a block of 96
    // symbols holds four.
    SymbolsToPack(block96 + 24 * p, pack);
    if (checkCrc && Crc16(pack, 16) != Get16(pack + 16)) continue;
    // The lead-in repeats its packs over and over, so the first pack coming again means that the
    // set is whole.
    if (packs_.size() >= 18 && std::memcmp(packs_.data(), pack, 18) == 0) {
      packsDone_ = true;  // the packs repeat from here
    } else if (packs_.size() / 18 < kMaxPacks) {
      packs_.insert(packs_.end(), pack, pack + 18);
    }
  }
}

// Accepts blocks at nwa_ and nowhere else, and moves nwa_ on after the data has been flushed.
// Block count and byte length must agree exactly.
SenseCode Burn::Write(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  if (lba != nwa_) return kBadWriteAddress;
  if (count == 0) return length == 0 ? kOk : kBadCdbField;
  if (raw_) {
    if (uint64_t(count) * rawBlockSize_ != length) return kBadCdbField;
    if (int64_t(lba) + count > int64_t(capacity_) + 6750 + 150) return kEndOfUserArea;
    for (uint32_t i = 0; i < count; ++i) TakeRawBlock(lba + int32_t(i), data + size_t(i) * rawBlockSize_);
    if (!binOut_.Flush() || !qOut_.Flush()) return kWriteError;
    nwa_ += int32_t(count);
    return kOk;
  }
  const WriteRegion* r = RegionAt(lba);
  if (!r) return kOutOfRange;
  uint32_t bs = r->blockSize;
  // Checks the whole range before taking a block. One write may run across tracks if the block
  // size stays the same, as with two audio tracks of 2352 bytes, but not from lead-in to program
  // area.
  for (int32_t a = lba; a < lba + int32_t(count);) {
    const WriteRegion* q = RegionAt(a);
    if (!q) return kOutOfRange;
    if (q->blockSize != bs || q->leadIn != r->leadIn) return kBadWriteAddress;
    a = q->end;
  }
  if (uint64_t(count) * bs != length) return kBadCdbField;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t a = lba + int32_t(i);
    const uint8_t* block = data + size_t(i) * bs;
    if (r->leadIn) {
      TakeLeadInBlock(block, false);
      ++leadInSectors_;
      continue;
    }
    ++programSectors_;
    // The image starts at address 0, so the pause before it is counted but not stored.
    if (test_ || a < 0) continue;
    const WriteRegion* q = RegionAt(a);
    uint8_t sector[kSectorBytes];
    const uint8_t* main = block;
    if (q->mainBytes != kSectorBytes) {
      // Cooked data: the drive adds sync, header, EDC and parity around the user data.
      std::memset(sector, 0, sizeof sector);
      std::memset(sector + 1, 0xFF, 10);
      // The header holds the absolute time in BCD: address 0 is written as 00 02 00.
      Msf m = LbaToMsf(a);
      sector[12] = ToBcd(m.m);
      sector[13] = ToBcd(m.s);
      sector[14] = ToBcd(m.f);
      sector[15] = FormMode(q->form);
      // User data follows the 16-byte header: 2048 bytes leave room for EDC and parity, while 2336
      // bytes fill the sector exactly.
      std::memcpy(sector + 16, block, std::min<size_t>(q->mainBytes, kSectorBytes - 16));
      CompleteSector(sector);
      main = sector;
    }
    const int64_t at = int64_t(a) * kSectorBytes;
    // sector is overwritten on the next turn, so it goes through AddCopy; the host's block stays
    // valid until the flush below.
    bool queued = main == block ? binOut_.Add(binFd_, main, kSectorBytes, at)
                                : binOut_.AddCopy(binFd_, main, kSectorBytes, at);
    if (!queued) return kWriteError;
  }
  if (!binOut_.Flush()) return kWriteError;
  nwa_ += int32_t(count);
  // Leaves nwa_ on the next address the host must send, so a generated stretch is not waited for.
  SkipGenerated();
  return kOk;
}

void Burn::TakeRawBlock(int32_t lba, const uint8_t* block) {
  uint8_t q[16] = {};
  // A 2368-byte block is 2352 main bytes plus 16 bytes of Q; otherwise 96 bytes follow, one per
  // symbol.
  if (rawBlockSize_ == 2368) {
    std::memcpy(q, block + kSectorBytes, 16);
  } else {
    const uint8_t* pw = block + kSectorBytes;
    for (int i = 0; i < 96; ++i) {
      // Bit 6 of each symbol is its Q bit. Eight symbols make one byte, first symbol in the top
      // bit, so symbol 9 lands in bit 6 of q[1].
      if (pw[i] & 0x40) q[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    if (pw[0] & 0x80) q[15] = 0x80;
  }
  uint8_t adr = q[0] & 15, control = q[0] >> 4;
  if (lba < -150) {
    ++leadInSectors_;
    // CD-TEXT rides in the R-W bits of the lead-in; anything else there fails the pack CRC.
    if (rawBlockSize_ == 2448) TakeLeadInBlock(block + kSectorBytes, true);
    // Track number 0 marks a contents entry. It is filed under the point byte as sent, so track 12
    // is at 0x12, where Finish looks with ToBcd.
    if (adr == 1 && q[1] == 0 && IsBcd(q[7]) && IsBcd(q[8]) && IsBcd(q[9])) {
      TocPoint& p = toc_[q[2]];
      p.seen = true;
      p.control = control;
      p.pmin = q[7];
      p.psec = q[8];
      p.lba = MsfToLba(FromBcd(q[7]), FromBcd(q[8]), FromBcd(q[9]));
    }
    return;
  }
  ++programSectors_;
  // Until the lead-in has named the lead-out, the capacity limits what is stored.
  int32_t leadout = toc_[0xA2].seen ? toc_[0xA2].lba : capacity_;
  if (adr == 1) {
    if (q[1] == 0xAA) {
      if (rawLeadout_ < 0) rawLeadout_ = lba;
    } else if (IsBcd(q[1]) && IsBcd(q[2])) {
      int t = FromBcd(q[1]), idx = FromBcd(q[2]);
      // ISRC frames name no track, so the one from the latest position frame is remembered for
      // them.
      rawIsrcTrack_ = t;
      if (t >= 1 && t <= 99) {
        // Every sector repeats its index, but the first sector marks where it begins. Index 2 is
        // added while the track's list is empty and index 3 when it holds one, so repeats add
        // nothing.
        if (idx == 0 && !seenIndex0_[t]) {
          seenIndex0_[t] = true;
          firstIndex0_[t] = lba;
        } else if (idx >= 2 && size_t(idx - 2) == rawIndexes_[size_t(t)].size()) {
          rawIndexes_[size_t(t)].push_back(lba);
        }
      }
    }
  } else if (adr == 2 && catalog_.empty()) {
    std::string c;
    for (int i = 0; i < 13; ++i) {
      // Two digits per byte, high half first; the thirteenth digit is the high half of q[7].
      int d = i % 2 == 0 ? q[1 + i / 2] >> 4 : q[1 + i / 2] & 15;
      if (d > 9) return;
      c += char('0' + d);
    }
    catalog_ = c;
  } else if (adr == 3 && rawIsrcTrack_ >= 1 && rawIsrcTrack_ <= 99 && rawIsrc_[rawIsrcTrack_].empty()) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | q[1 + i];
    std::string s;
    for (int i = 0; i < 5; ++i) {
      // Five 6-bit characters come from the top of the 64 bits, then two bits are passed over and
      // seven 4-bit digits follow. Values 0x11 to 0x2A are A to Z.
      int v = int(bits >> (58 - 6 * i) & 0x3F);
      if (v <= 9) s += char('0' + v);
      else if (v >= 0x11 && v <= 0x2A) s += char('A' + v - 0x11);
      else return;
    }
    for (int i = 0; i < 7; ++i) {
      int v = int(bits >> (28 - 4 * i) & 15);
      if (v > 9) return;
      s += char('0' + v);
    }
    rawIsrc_[rawIsrcTrack_] = s;
  }
  if (test_ || lba < 0 || lba >= leadout || binFd_ < 0) return;
  // Raw data sectors arrive scrambled; the image keeps them plain.
  uint8_t plain[kSectorBytes];
  const uint8_t* sector = block;
  // Audio, and data blocks without a sync pattern, are stored as they came. The sync bytes are not
  // scrambled and are copied unchanged.
  if ((control & 4) && HasSync(block)) {
    const uint8_t* table = ScrambleTable();
    std::memcpy(plain, block, 12);
    for (int i = 12; i < kSectorBytes; ++i) plain[i] = uint8_t(block[i] ^ table[i - 12]);
    sector = plain;
    // The track's data mode is in its sectors' headers.
    if (rawIsrcTrack_ >= 1 && rawIsrcTrack_ <= 99 && !rawMode_[rawIsrcTrack_]) rawMode_[rawIsrcTrack_] = plain[15];
  }
  // A failed write is kept by the writers and reported by Write.
  const int64_t at = int64_t(lba) * kSectorBytes;
  if (sector == block) {
    binOut_.Add(binFd_, sector, kSectorBytes, at);
  } else {
    binOut_.AddCopy(binFd_, sector, kSectorBytes, at);
  }
  // The ".q" file has one 16-byte record per sector, at the same index as the sector in the image.
  qOut_.AddCopy(qFd_, q, 16, int64_t(lba) * 16);
}

// Turns the recorded data into a finished image and returns the disc read back from it. A failure
// on the way goes through Abandon.
std::unique_ptr<Disc> Burn::Finish(std::string* cuePath, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Disc> {
    if (error) *error = why;
    Abandon();
    return nullptr;
  };
  // A test write leaves no image, so nullptr here comes without an error text.
  if (test_) return nullptr;
  Disc d;
  if (raw_) {
    // Points 0xA0, 0xA1 and 0xA2 give the first track, the last track and the lead-out; without
    // them the raw tracks cannot be placed.
    if (!toc_[0xA0].seen || !toc_[0xA1].seen || !toc_[0xA2].seen) return fail("the lead-in holds no table of contents");
    int first = FromBcd(toc_[0xA0].pmin), last = FromBcd(toc_[0xA1].pmin);
    if (first < 1 || last < first || last > 99) return fail("bad first or last track in the lead-in");
    for (int t = first; t <= last; ++t) {
      const TocPoint& p = toc_[ToBcd(t)];
      if (!p.seen) return fail("a track is missing from the lead-in");
      DiscTrack tr;
      tr.number = t;
      tr.control = p.control;
      // A data track counts as mode 2 if a sector header said so, otherwise as mode 1; audio is 0.
      tr.mode = (p.control & 4) ? (rawMode_[t] == 2 ? 2 : 1) : 0;
      tr.start = p.lba;
      // An index 0 seen at or after the start is no pause, so the track then begins without one.
      tr.pregapStart = seenIndex0_[t] && firstIndex0_[t] < p.lba ? firstIndex0_[t] : p.lba;
      tr.moreIndexes = rawIndexes_[size_t(t)];
      tr.isrc = rawIsrc_[t];
      d.tracks.push_back(tr);
    }
    d.leadout = toc_[0xA2].lba;
    if (rawLeadout_ >= 0 && rawLeadout_ != d.leadout) return fail("the lead-out is not where the lead-in says");
  } else {
    d.tracks = tracks_;
    d.leadout = leadout_;
  }
  d.tracks.front().pregapStart = -150;
  d.catalog = catalog_;
  std::string why;
  if (!d.Valid(&why)) return fail(why);
  CdTextStrings texts;
  if (DecodeCdTextPacks(packs_, texts)) {
    // Entry 0 of the CD-TEXT lists belongs to the disc, and entry n to track n.
    if (!texts.titles.empty()) d.discTitle = texts.titles[0];
    if (!texts.performers.empty()) d.discPerformer = texts.performers[0];
    for (DiscTrack& t : d.tracks) {
      size_t i = size_t(t.number);
      if (i < texts.titles.size()) t.title = texts.titles[i];
      if (i < texts.performers.size()) t.performer = texts.performers[i];
    }
  }
  // Sets the exact length, which also extends a file whose last sectors were generated and not
  // written; they read as zeros. The data is synced before the file gets its final name.
  if (ftruncate(binFd_, int64_t(d.leadout) * kSectorBytes) != 0 || fsync(binFd_) != 0)
    return fail("cannot complete " + binPart_);
  close(binFd_);
  binFd_ = -1;
  std::string bin = base_ + ".bin", cue = base_ + ".cue", cdt = base_ + ".cdt", qf = base_ + ".q";
  // The old cue goes first, so an interruption from here on cannot leave it describing the new
  // image.
  std::remove(cue.c_str());
  std::remove(cdt.c_str());
  std::remove(qf.c_str());
  if (std::rename(binPart_.c_str(), bin.c_str()) != 0) return fail("cannot rename " + binPart_);
  // An emptied name tells Abandon that there is nothing left to remove, so a later failure does
  // not look for the renamed file.
  binPart_.clear();
  if (qFd_ >= 0) {
    if (ftruncate(qFd_, int64_t(d.leadout) * 16) != 0) return fail("cannot complete " + qPart_);
    close(qFd_);
    qFd_ = -1;
    if (std::rename(qPart_.c_str(), qf.c_str()) != 0) return fail("cannot rename " + qPart_);
    qPart_.clear();
  }
  if (!packs_.empty()) {
    std::ofstream out(cdt, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packs_.data()), std::streamsize(packs_.size()));
    if (!out) return fail("cannot write " + cdt);
  }
  // The cue comes last: only a complete image has one.
  if (!WriteCue(d, cue, BaseName(bin), error)) return fail(error ? *error : "cannot write the cue");
  if (cuePath) *cuePath = cue;
  return LoadCue(cue, error);
}

// Can run repeatedly: descriptors go back to -1 and names are emptied, so the destructor finds
// nothing to do after a successful Finish.
void Burn::Abandon() {
  if (binFd_ >= 0) close(binFd_);
  if (qFd_ >= 0) close(qFd_);
  binFd_ = qFd_ = -1;
  if (!binPart_.empty()) std::remove(binPart_.c_str());
  if (!qPart_.empty()) std::remove(qPart_.c_str());
  binPart_.clear();
  qPart_.clear();
}

}  // namespace swdrive
