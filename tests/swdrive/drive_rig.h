// Test helpers: a software CD drive in a temporary folder, CDB builders,
// cue sheets and CD-TEXT packs made independently of the drive's own code.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"
#include "platform/swdrive/swdrive.h"

namespace swtest {

using Bytes = std::vector<uint8_t>;
using swdrive::Direction;
using swdrive::Response;


inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

struct Rig {
  testsupport::TempDir folder{"swdrive-test"};
  std::string dir = folder.path();
  swdrive::DriveConfig cfg;
  std::unique_ptr<swdrive::Drive> drive;

  explicit Rig(swdrive::Medium::Kind kind = swdrive::Medium::Blank74) {
    cfg.medium.kind = kind;
    cfg.imageBase = dir + "/disc";
  }
  ~Rig() {
    drive.reset();  // before the folder goes
  }
  swdrive::Drive& D() {
    if (!drive) drive = std::make_unique<swdrive::Drive>(cfg);
    return *drive;
  }
  Response Run(const Bytes& cdb, Direction dir = Direction::None, uint8_t* data = nullptr, uint32_t len = 0) {
    swdrive::Command c{cdb.data(), cdb.size(), dir, data, len};
    return D().Execute(c);
  }
  Response In(const Bytes& cdb, Bytes& out, uint32_t len) {
    out.assign(len, 0);
    Response r = Run(cdb, Direction::In, out.data(), len);
    out.resize(r.transferred);
    return r;
  }
  Response Out(const Bytes& cdb, Bytes data) {
    return Run(cdb, Direction::Out, data.data(), uint32_t(data.size()));
  }
  // Write parameters page: write type, test write, data block type.
  Response SetWriteMode(uint8_t type, bool test = false, uint8_t block = 8) {
    Bytes page;
    Response r = In({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, page, 255);
    if (r.status) return r;
    size_t at = 8 + (size_t(page[6]) << 8 | page[7]);
    Bytes sel(page.begin(), page.end());
    sel[0] = sel[1] = 0;
    sel[at + 2] = uint8_t((sel[at + 2] & 0xA0) | (test ? 0x10 : 0) | type);
    sel[at + 4] = block;
    uint32_t n = uint32_t(sel.size());
    return Out({0x55, 0x10, 0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n), 0}, sel);
  }
  Response Write(int32_t lba, uint32_t count, Bytes data) {
    Bytes cdb = {0x2A, 0, 0, 0, 0, 0, 0, uint8_t(count >> 8), uint8_t(count), 0};
    Put32(&cdb[2], uint32_t(lba));
    return Out(cdb, std::move(data));
  }
  Response SendCue(const Bytes& sheet) {
    uint32_t n = uint32_t(sheet.size());
    return Out({0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, sheet);
  }
  Response ReadCd(int32_t lba, uint32_t count, uint8_t flags, uint8_t sub, Bytes& out, uint32_t per) {
    Bytes cdb = {0xBE, 0, 0, 0, 0, 0, uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), flags, sub, 0};
    Put32(&cdb[2], uint32_t(lba));
    return In(cdb, out, count * per);
  }
};

#define EXPECT_SENSE(r, k, a, q)                                      \
  do {                                                                \
    const swdrive::Response sense_ = (r);                             \
    EXPECT_EQ(sense_.status, 2);                                      \
    EXPECT_EQ(int(sense_.SenseKey()), (k));                           \
    EXPECT_EQ(int(sense_.Asc()), (a));                                \
    EXPECT_EQ(int(sense_.Ascq()), (q));                               \
  } while (0)

// One 8-byte cue sheet entry (times in M:S:F, binary).
inline void Entry(Bytes& s, uint8_t ctlAdr, uint8_t tno, uint8_t idx, uint8_t form, int32_t lba) {
  int32_t t = lba + 150;
  uint8_t e[8] = {ctlAdr, tno, idx, form, 0, uint8_t(t / 4500), uint8_t(t / 75 % 60), uint8_t(t % 75)};
  s.insert(s.end(), e, e + 8);
}

// A track of an audio disc to be written: its pause before it and its frames.
struct Track {
  int32_t pregap;
  int32_t frames;
};

// Cue sheet of an audio disc: track 1 at 00:02:00, every pause written by the host.
inline Bytes AudioCue(const std::vector<Track>& tracks, uint8_t leadInForm = 0x01, int32_t* leadout = nullptr) {
  Bytes s;
  Entry(s, 0x01, 0, 0, leadInForm, -150);
  int32_t at = -150;
  for (size_t i = 0; i < tracks.size(); ++i) {
    int32_t gap = i == 0 ? 150 : tracks[i].pregap;
    if (gap) Entry(s, 0x01, uint8_t(i + 1), 0, 0x00, at);
    at += gap;
    Entry(s, 0x01, uint8_t(i + 1), 1, 0x00, at);
    at += tracks[i].frames;
  }
  Entry(s, 0x01, 0xAA, 1, 0x01, at);
  if (leadout) *leadout = at;
  return s;
}

// Deterministic audio for sector `lba`.
inline Bytes AudioSectors(int32_t lba, uint32_t count) {
  Bytes b(size_t(count) * 2352);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((size_t(lba + 150) * 2352 + i) * 2654435761u >> 13);
  return b;
}

// CD-TEXT: CRC-16 (x^16 + x^12 + x^5 + 1) inverted, over the first 16 bytes of a pack.
inline uint16_t PackCrc(const uint8_t* p) {
  uint16_t crc = 0;
  for (int i = 0; i < 16; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return uint16_t(~crc);
}

// Packs of one text type: strings for the disc (index 0) and each track.
inline void TextPacks(Bytes& packs, uint8_t type, const std::vector<std::string>& texts, int& seq) {
  std::string all;
  for (const std::string& t : texts) all += t + '\0';
  int track = 0;
  size_t charPos = 0;
  size_t start = 0;
  for (size_t at = 0; at < all.size(); at += 12) {
    uint8_t p[18] = {type, uint8_t(track), uint8_t(seq++), uint8_t(std::min<size_t>(charPos, 15))};
    for (size_t i = 0; i < 12; ++i) p[4 + i] = uint8_t(at + i < all.size() ? all[at + i] : 0);
    uint16_t crc = PackCrc(p);
    p[16] = uint8_t(crc >> 8), p[17] = uint8_t(crc);
    packs.insert(packs.end(), p, p + 18);
    // Track number and character position of the next pack.
    for (size_t i = at; i < at + 12 && i < all.size(); ++i) {
      if (all[i] == 0) {
        ++track;
        start = i + 1;
      }
    }
    charPos = at + 12 - start;
  }
}

// Four packs in 24 six-bit symbols each: one 96-byte lead-in block.
inline Bytes PacksToBlock(const Bytes& packs, size_t first) {
  Bytes block(96, 0);
  for (int p = 0; p < 4; ++p) {
    const uint8_t* pack = &packs[((first + size_t(p)) % (packs.size() / 18)) * 18];
    for (int s = 0; s < 24; ++s) {
      int v = 0;
      for (int b = 0; b < 6; ++b) {
        int bit = s * 6 + b;
        v = v << 1 | (pack[bit / 8] >> (7 - bit % 8) & 1);
      }
      block[size_t(p * 24 + s)] = uint8_t(v);
    }
  }
  return block;
}

inline std::string ReadFile(const std::string& path) { return testsupport::ReadFileText(path); }

}  // namespace swtest
