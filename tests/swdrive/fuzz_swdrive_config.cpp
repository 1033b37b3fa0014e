// Fuzz target: the software drive's configuration text, then WAV files as
// a drive's medium (one track each), read back as a host would.
//
// Input: the configuration up to two zero bytes, the count of WAV files,
// the pause between tracks, then per file whether it gets a header, the
// header's data size, a byte of its length in 64-byte units and its bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/swdrive/swdrive.h"
#include "tests/support/fuzz_input.h"

namespace {

bool NeverWait(uint32_t) { return true; }

void Read(swdrive::Drive& drive, std::vector<uint8_t> cdb, uint32_t length) {
  std::vector<uint8_t> buf(length);
  swdrive::Command c{cdb.data(), cdb.size(), swdrive::Direction::In, buf.data(), length};
  drive.Execute(c, NeverWait);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t split = testsupport::FirstPartLength(data, size);
  const std::string text(reinterpret_cast<const char*>(data), split);
  std::vector<swdrive::DriveConfig> drives;
  std::string adapterId, error;
  swdrive::ParseConfig(text, drives, adapterId, &error);

  testsupport::ScratchDir dir("fuzz-swdrive-config");
  if (!dir.ok()) return 0;
  // The same text as a file: paths resolve against its folder.
  const std::string ini = dir.File("drives.ini");
  if (testsupport::WriteFileBytes(ini, text.data(), text.size()))
    swdrive::LoadConfigFile(ini, drives, adapterId, &error);

  testsupport::Reader r(data + std::min(size, split + 2), size - std::min(size, split + 2));
  swdrive::DriveConfig cfg;
  cfg.kind = swdrive::DriveKind::Reader;
  cfg.product = "CD-ROM FUZZ";
  cfg.imageBase = dir.File("out");
  cfg.medium.kind = swdrive::Medium::Wavs;
  const uint32_t files = 1 + r.Below(3);
  cfg.medium.wavGapFrames = int(r.Below(200));
  for (uint32_t i = 0; i < files; ++i) {
    // Mostly a canonical header (44100 Hz stereo 16-bit) before the bytes,
    // with its data size from the input; else the bytes alone.
    const bool header = r.U8() % 4 != 3;
    const uint32_t dataSize = r.U32();
    std::vector<uint8_t> bytes(size_t(r.U8()) * 64);
    bytes.resize(r.Take(bytes.data(), bytes.size()));
    if (header) {
      uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                       1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
      const uint32_t riff = dataSize + 36;
      for (int k = 0; k < 4; ++k) h[4 + k] = uint8_t(riff >> (8 * k)), h[40 + k] = uint8_t(dataSize >> (8 * k));
      bytes.insert(bytes.begin(), h, h + 44);
    }
    const std::string path = dir.File("t" + std::to_string(i) + ".wav");
    testsupport::WriteFileBytes(path, bytes.data(), bytes.size());
    cfg.medium.wavs.push_back(path);
  }
  swdrive::Drive drive(cfg);
  Read(drive, {0x43, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);  // READ TOC
  Read(drive, {0x43, 2, 1, 0, 0, 0, 0, 0x10, 0, 0}, 4096);  // session information, MSF
  Read(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);        // READ CAPACITY
  for (uint32_t lba : {0u, 1u, 149u, 150u, 151u}) {
    // READ CD of two sectors with the Q sub-channel.
    Read(drive, {0xBE, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, 2, 0x10, 2, 0}, 2 * 2368);
  }
  return 0;
}
