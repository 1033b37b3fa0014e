// Fuzz target of the software CD drive. The first byte picks a scenario:
//  - a session-at-once burn: a cue sheet made from the input (tracks of any
//    data form, pauses, catalog and ISRC entries, CD-TEXT in the lead-in),
//    now and then spoilt, then the writes with data, finishing, the image
//    writer and reading the disc back;
//  - a raw burn: 2368- or 2448-byte blocks from the lead-in on, whose Q
//    carries a table of contents and track positions made from the input
//    (some Q bytes spoilt), CD-TEXT packs in the lead-in's R-W bits;
//  - a cue file for the image loader, then commands on a recorded disc;
// and every scenario ends with free commands (CDB and data) from the rest
// of the input, each with the data direction its opcode has.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/swdrive/swdrive.h"
#include "tests/support/fuzz_input.h"
#include "tests/swdrive/drive_rig.h"

namespace {

using testsupport::Reader;
using swdrive::Direction;
using swtest::Bytes;

constexpr int32_t kLeadIn = -11634;

bool NeverWait(uint32_t) { return true; }

// True about once in n: never once the input has run out.
bool Rare(Reader& r, uint32_t n) { return r.Below(n) == n - 1; }

// Opcodes that carry data to the drive; every other one reads from it.
Direction DirectionOf(uint8_t opcode) {
  switch (opcode) {
    case 0x15: case 0x55: case 0x5D: case 0x2A: case 0xAA: case 0x2E: case 0x3B: case 0x1D: case 0xBF:
    case 0xA2:
      return Direction::Out;
    default:
      return Direction::In;
  }
}

struct Session {
  swdrive::Drive& drive;
  Bytes buf;

  swdrive::Response Run(const Bytes& cdb, Direction dir, uint8_t* data, uint32_t length) {
    swdrive::Command c{cdb.data(), cdb.size(), length ? dir : Direction::None, length ? data : nullptr, length};
    return drive.Execute(c, NeverWait);
  }
  swdrive::Response Out(const Bytes& cdb, Bytes data) {
    return Run(cdb, Direction::Out, data.data(), uint32_t(data.size()));
  }
  swdrive::Response In(const Bytes& cdb, uint32_t length) {
    buf.assign(length, 0);
    swdrive::Response r = Run(cdb, Direction::In, buf.data(), length);
    buf.resize(std::min<size_t>(r.transferred, length));
    return r;
  }

  // Write parameters: write type, test write, data block type; the rest of
  // page 5 as the drive answers it.
  void SetWriteMode(uint8_t type, bool test, uint8_t block) {
    if (In({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255).status || buf.size() < 8) return;
    size_t at = 8 + (size_t(buf[6]) << 8 | buf[7]);
    if (at + 5 > buf.size()) return;
    Bytes sel = buf;
    sel[0] = sel[1] = 0;
    sel[at + 2] = uint8_t((sel[at + 2] & 0xA0) | (test ? 0x10 : 0) | type);
    sel[at + 4] = block;
    uint32_t n = uint32_t(sel.size());
    Out({0x55, 0x10, 0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n), 0}, sel);
  }

  swdrive::Response Write(int32_t lba, uint32_t count, uint8_t* data, uint32_t length) {
    Bytes cdb = {0x2A, 0, 0, 0, 0, 0, 0, uint8_t(count >> 8), uint8_t(count), 0};
    swtest::Put32(&cdb[2], uint32_t(lba));
    return Run(cdb, Direction::Out, data, length);
  }

  // Finishing and reading back what the burn left; the SYNCHRONIZE CACHE answer.
  swdrive::Response FinishAndRead(Reader& r, int32_t leadout) {
    swdrive::Response sync = Run({0x35, uint8_t(r.Bool() ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None, nullptr, 0);
    for (int i = 0; i < 4; ++i) Run({0, 0, 0, 0, 0, 0}, Direction::None, nullptr, 0);
    for (uint8_t format : {0, 1, 2, 4, 5}) In({0x43, uint8_t(r.Bool() ? 2 : 0), format, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
    In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
    for (uint8_t format : {1, 2, 3}) In({0x42, 0x02, 0x40, format, 0, 0, 1, 0, 48, 0}, 48);  // READ SUB-CHANNEL
    for (int i = 0; i < 2; ++i) {
      // Somewhere on the disc (at its start once the input has run out), then its last two sectors.
      int32_t lba = i == 0 ? int32_t(r.Below(uint32_t(std::max(1, leadout)))) : std::max(0, leadout - 2);
      Bytes cd = {0xBE, 0, 0, 0, 0, 0, 0, 0, 2, uint8_t(r.U8() | 0x10), uint8_t((r.Below(3) + 2) % 3), 0};  // Q by default
      swtest::Put32(&cd[2], uint32_t(lba));
      In(cd, 2 * 2448);
    }
    return sync;
  }

  // Free commands: CDB length, CDB, data length in 64-byte units, data.
  void FreeCommands(Reader& r) {
    while (r.Left() >= 2) {
      size_t n = r.U8() % 17;
      Bytes cdb(n);
      r.Take(cdb.data(), n);
      size_t len = size_t(r.U8()) * 64;
      buf.assign(len, 0);
      r.Take(buf.data(), len);
      Run(cdb, cdb.empty() ? Direction::In : DirectionOf(cdb[0]), buf.data(), uint32_t(len));
    }
  }
};

// Main channel bytes: the input's bytes over and over (zeros without input).
struct Filler {
  Bytes pattern;
  size_t at = 0;
  explicit Filler(Reader& r) {
    Bytes unit(1 + r.Below(64));
    r.Take(unit.data(), unit.size());
    // Repeated to some 4 KB, so that a sector takes a copy or two.
    while (pattern.size() < 4096) pattern.insert(pattern.end(), unit.begin(), unit.end());
  }
  void Fill(uint8_t* out, size_t n) {
    while (n) {
      size_t k = std::min(n, pattern.size() - at);
      std::memcpy(out, pattern.data() + at, k);
      out += k, n -= k, at += k;
      if (at == pattern.size()) at = 0;
    }
  }
};

// CD-TEXT packs: titles and performers from the input with right CRCs, or
// (now and then) the input's bytes as packs.
Bytes MakePacks(Reader& r) {
  Bytes packs;
  if (Rare(r, 4)) {
    packs.resize(18 * (1 + r.Below(8)));
    r.Take(packs.data(), packs.size());
    return packs;
  }
  int seq = 0;
  for (uint8_t type : {0x80, 0x81}) {
    std::vector<std::string> texts;
    for (uint32_t i = 0, n = 1 + r.Below(4); i < n; ++i) texts.push_back(r.Text(20));
    swtest::TextPacks(packs, type, texts, seq);
  }
  return packs;
}

// The lead-in block of sector `index` from the start of the lead-in (four
// packs each, round the cycle); blocks are made once per run.
struct PackBlocks {
  const Bytes& packs;
  std::vector<Bytes> made;
  explicit PackBlocks(const Bytes& p) : packs(p), made(p.size() / 18) {}
  const uint8_t* At(size_t index) {
    static const uint8_t kEmpty[96] = {};
    if (made.empty()) return kEmpty;
    size_t first = index * 4 % made.size();
    if (made[first].empty()) made[first] = swtest::PacksToBlock(packs, first);
    return made[first].data();
  }
};

// One track of a cue sheet: the data form and how the host sends it.
struct FormChoice {
  uint8_t control, form;
};
constexpr FormChoice kForms[] = {
    {0x0, 0x00},  // audio
    {0x4, 0x10},  // Mode 1, 2048 bytes
    {0x4, 0x11},  // Mode 1, raw
    {0x4, 0x20},  // Mode 2, 2336 bytes
    {0x4, 0x21},  // Mode 2, raw
    {0x0, 0x40},  // audio with P-W
    {0x4, 0x14},  // Mode 1 generated by the drive
};

void SessionAtOnce(swdrive::Drive& drive, Reader& r) {
  Session s{drive, {}};
  bool text = r.Bool();
  const bool test = Rare(r, 8);
  s.SetWriteMode(2, test, 8);
  // The cue sheet, with the block size each address range takes.
  Bytes cue;
  struct Range {
    int32_t first;
    uint32_t blockSize;
  };
  std::vector<Range> ranges;
  swtest::Entry(cue, 0x01, 0, 0, text ? 0x41 : 0x01, -150);
  if (text) ranges.push_back({kLeadIn, 96});
  if (Rare(r, 4)) {
    uint8_t e[16] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0x02};
    for (int i = 0; i < 13; ++i) e[1 + i + (i >= 7 ? 1 : 0)] = uint8_t('0' + r.Below(10));
    cue.insert(cue.begin(), e, e + 16);  // before the lead-in entry
  }
  int32_t at = -150;
  uint32_t tracks = 1 + r.Below(4);
  for (uint32_t t = 1; t <= tracks; ++t) {
    const FormChoice& f = kForms[r.Below(sizeof kForms / sizeof kForms[0])];
    uint8_t ctl = uint8_t(f.control << 4 | 1);
    if (Rare(r, 4)) {
      uint8_t e[16] = {0x03, uint8_t(t), 'U', 'S', 'C', 'V', 'N', '0', 0x03, uint8_t(t), '9', '0', '0', '0', '0', '1'};
      if (Rare(r, 8)) e[2 + r.Below(6)] = r.U8();
      cue.insert(cue.end(), e, e + 16);
    }
    uint32_t mainBytes = (f.form & 0x3F) == 0x10 ? 2048 : (f.form & 0x3F) == 0x20 ? 2336 : (f.form & 0x3F) == 0x14 ? 0 : 2352;
    uint32_t bs = mainBytes ? mainBytes + ((f.form >> 6) ? 96 : 0) : 0;
    int32_t gap = t == 1 ? 150 : int32_t(r.Below(160));
    if (gap) {
      swtest::Entry(cue, ctl, uint8_t(t), 0, f.form, at);
      ranges.push_back({at, bs});
      at += gap;
    }
    swtest::Entry(cue, ctl, uint8_t(t), 1, f.form, at);
    ranges.push_back({at, bs});
    at += 1 + int32_t(r.Below(400));
    if (Rare(r, 4)) {  // one more index
      swtest::Entry(cue, ctl, uint8_t(t), 2, f.form, at);
      ranges.push_back({at, bs});
      at += 1 + int32_t(r.Below(50));
    }
  }
  const int32_t leadout = at;
  swtest::Entry(cue, 0x01, 0xAA, 1, 0x01, leadout);
  // Now and then a spoilt byte or a cut sheet.
  bool asMade = true;
  if (Rare(r, 4)) {
    asMade = false;
    for (uint32_t i = 0, n = 1 + r.Below(3); i < n; ++i) cue[r.Below(uint32_t(cue.size()))] = r.U8();
  }
  if (Rare(r, 16)) {
    asMade = false;
    cue.resize(r.Below(uint32_t(cue.size())));
  }
  uint32_t n = uint32_t(cue.size());
  // Whether the drive took the whole burn as made.
  bool taken = s.Out({0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, cue).status == 0 && asMade;

  Bytes packs = text ? MakePacks(r) : Bytes{};
  PackBlocks blocks(packs);
  Filler fill(r);
  uint32_t chunk = 1 + r.Below(64);
  Bytes data;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const int32_t end = i + 1 < ranges.size() ? ranges[i + 1].first : ranges[i].first == kLeadIn ? -150 : leadout;
    const uint32_t bs = ranges[i].blockSize;
    if (!bs) continue;  // the drive makes these sectors
    for (int32_t a = ranges[i].first; a < end;) {
      uint32_t k = uint32_t(std::min<int32_t>(int32_t(chunk), end - a));
      data.resize(size_t(k) * bs);
      if (ranges[i].first == kLeadIn) {
        for (uint32_t j = 0; j < k; ++j) std::memcpy(&data[size_t(j) * 96], blocks.At(size_t(a - kLeadIn) + j), 96);
      } else {
        fill.Fill(data.data(), data.size());
      }
      swdrive::Response w = s.Write(a, k, data.data(), uint32_t(data.size()));
      if (w.status != 0) taken = false;
      if (w.status == 2 && Rare(r, 4)) return s.FreeCommands(r);
      a += int32_t(k);
    }
  }
  const bool finished = s.FinishAndRead(r, leadout).status == 0;
  if (taken && finished) {
    // Every command of the burn was answered good: the disc is recorded (or,
    // after a test write, still blank); anything else is a failure the
    // drive reported as success.
    const bool tested = test && drive.Config().testWrite;
    const bool recorded = drive.HasDisc() && !drive.Blank() && !drive.LastImage().empty();
    if (tested ? !drive.Blank() : !recorded) {
      std::fprintf(stderr, "burn answered good but the disc is %s: %s\n", drive.Blank() ? "blank" : "not recorded",
                   drive.LastError().c_str());
      std::abort();
    }
  }
  s.FreeCommands(r);
}

uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

void PutMsf(uint8_t* p, int32_t lba) {
  int32_t t = lba + 150;
  p[0] = Bcd(t / 4500), p[1] = Bcd(t / 75 % 60), p[2] = Bcd(t % 75);
}

void RawBurn(swdrive::Drive& drive, Reader& r) {
  Session s{drive, {}};
  static const uint8_t kBlockTypes[3] = {1, 2, 3};
  const uint8_t blockType = kBlockTypes[r.Below(3)];
  const uint32_t block = blockType == 1 ? 2368 : 2448;
  s.SetWriteMode(3, Rare(r, 8), blockType);
  // Track starts (index 1), each with a pause of its own before it.
  std::vector<int32_t> starts, pauses;
  int32_t at = 0;
  for (uint32_t t = 0, n = 1 + r.Below(3); t < n; ++t) {
    int32_t pause = t == 0 ? 0 : int32_t(r.Below(100));
    at += pause;
    starts.push_back(at);
    pauses.push_back(pause);
    at += 1 + int32_t(r.Below(300));
  }
  const int32_t leadout = at;
  const bool data = Rare(r, 4);  // the last track holds data
  bool text = block == 2448 && r.Bool();
  Bytes packs = text ? MakePacks(r) : Bytes{};
  PackBlocks blocks(packs);
  // One Q in about `spoil` gets bytes of a generator seeded by the input.
  const uint32_t spoil = r.U8();
  uint32_t seed = r.U32() | 1;
  auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed;
  };
  const uint8_t dataMode = uint8_t(r.Below(3));  // data sectors: 0 as filled, else that mode's header
  Filler fill(r);
  auto q = [&](int32_t lba, uint8_t* out) {
    std::memset(out, 0, 16);
    out[0] = 0x01;
    if (spoil && next() % spoil == 0) {
      for (int i = 0; i < 16; ++i) out[i] = uint8_t(next());
      return;
    }
    if (lba < -150) {
      // The table of contents, each point three times in turn.
      size_t points = starts.size() + 3;
      size_t item = size_t(lba - kLeadIn) / 3 % points;
      if (item < starts.size()) {
        if (data && item + 1 == starts.size()) out[0] = 0x41;
        out[2] = Bcd(int(item) + 1);
        PutMsf(out + 7, starts[item]);
      } else if (item == starts.size()) {
        out[2] = 0xA0, out[7] = 1;
      } else if (item == starts.size() + 1) {
        out[2] = 0xA1, out[7] = Bcd(int(starts.size()));
      } else {
        out[2] = 0xA2;
        PutMsf(out + 7, leadout);
      }
      return;
    }
    size_t track = 0;
    while (track + 1 < starts.size() && lba >= starts[track + 1] - pauses[track + 1]) ++track;
    bool pause = lba < starts[track];
    if (data && track + 1 == starts.size()) out[0] = 0x41;
    out[1] = lba >= leadout ? 0xAA : Bcd(int(track) + 1);
    out[2] = Bcd(pause ? 0 : 1);
    PutMsf(out + 7, lba);
  };
  Bytes buffer;
  const int32_t end = leadout + 1 + int32_t(r.Below(4));
  const uint32_t chunk = 64;
  for (int32_t a = kLeadIn; a < end;) {
    uint32_t k = uint32_t(std::min<int32_t>(int32_t(chunk), end - a));
    buffer.resize(size_t(k) * block);
    for (uint32_t j = 0; j < k; ++j) {
      int32_t lba = a + int32_t(j);
      uint8_t* sector = &buffer[size_t(j) * block];
      if (lba < 0) {
        std::memset(sector, 0, 2352);
      } else {
        fill.Fill(sector, 2352);
        if (data && dataMode && lba >= starts.back() && lba < leadout) {
          std::memset(sector, 0xFF, 12);
          sector[0] = sector[11] = 0;
          PutMsf(sector + 12, lba);
          sector[15] = dataMode;
        }
      }
      uint8_t pq[16];
      q(lba, pq);
      if (block == 2368) {
        std::memcpy(sector + 2352, pq, 16);
        continue;
      }
      // P-W: one bit of each channel per byte, P in bit 7, Q in bit 6, R-W below.
      uint8_t rw[96] = {};
      if (text && lba < -150) std::memcpy(rw, blocks.At(size_t(lba - kLeadIn)), 96);
      uint8_t* pw = sector + 2352;
      for (int i = 0; i < 96; ++i) pw[i] = uint8_t((pq[i / 8] >> (7 - i % 8) & 1) << 6 | rw[i] | (lba < 0 ? 0x80 : 0));
    }
    swdrive::Response w = s.Write(a, k, buffer.data(), uint32_t(buffer.size()));
    if (w.status == 2) break;
    a += int32_t(k);
  }
  s.FinishAndRead(r, leadout);
  s.FreeCommands(r);
}

// A cue file up to two zero bytes for the image loader, then free commands
// on the disc it describes and on a blank one.
void ImageAndCommands(const testsupport::ScratchDir& dir, swdrive::DriveConfig cfg, Reader& r) {
  testsupport::WriteFileBytes(dir.File("a.bin"), std::string(2352 * 40, '\x22').data(), 2352 * 40);
  std::string cue;
  while (!r.Done()) {
    uint8_t c = r.U8();
    if (c == 0 && !r.Done() && *r.Here() == 0) {
      r.U8();
      break;
    }
    cue.push_back(char(c));
  }
  testsupport::WriteFileBytes(dir.File("f.cue"), cue.data(), cue.size());
  cfg.medium.kind = swdrive::Medium::Image;
  cfg.medium.cue = dir.File("f.cue");
  swdrive::Drive image(cfg);
  Session s{image, {}};
  Reader rest = r;
  s.FreeCommands(r);
  cfg.medium.kind = swdrive::Medium::Blank74;
  swdrive::Drive blank(cfg);
  Session b{blank, {}};
  b.FreeCommands(rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::ScratchDir dir("fuzz-swdrive");
  if (!dir.ok()) return 0;
  Reader r(data, size);
  const uint8_t pick = r.U8();
  swdrive::DriveConfig cfg;
  cfg.imageBase = dir.File("out");
  cfg.cdText = !(pick & 0x40);
  cfg.medium.kind = pick & 0x20 ? swdrive::Medium::Blank80 : swdrive::Medium::Blank74;
  if ((pick & 0xC0) == 0xC0) cfg.faults.writeErrorAfter = r.U16();
  if ((pick & 0xC0) == 0x80) cfg.testWrite = false;
  // Raw burns move some 30 MB each: one run in sixteen.
  const uint8_t scenario = pick & 15;
  if (scenario <= 10) {
    swdrive::Drive drive(cfg);
    SessionAtOnce(drive, r);
  } else if (scenario == 11) {
    swdrive::Drive drive(cfg);
    RawBurn(drive, r);
  } else {
    ImageAndCommands(dir, cfg, r);
  }
  return 0;
}
