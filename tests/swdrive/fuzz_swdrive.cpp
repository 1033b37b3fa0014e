// Fuzz target: one input is a cue file for the image loader, then a run of
// commands (CDB and data) for a drive holding a recorded and a blank disc.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/swdrive/swdrive.h"
#include "support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::TempDir folder("fuzz-swdrive");  // removed when the run ends
  static std::string dir = [] {
    std::ofstream(folder / "a.bin", std::ios::binary) << std::string(2352 * 40, '\x22');
    return folder.path();
  }();
  // Up to two zero bytes: the cue text.
  size_t split = 0;
  while (split < size && !(data[split] == 0 && split + 1 < size && data[split + 1] == 0)) ++split;
  std::string cue(reinterpret_cast<const char*>(data), split);
  std::ofstream(dir + "/f.cue", std::ios::binary | std::ios::trunc) << cue;
  swdrive::DriveConfig cfg;
  cfg.medium.kind = swdrive::Medium::Image;
  cfg.medium.cue = dir + "/f.cue";
  cfg.imageBase = dir + "/out";
  swdrive::Drive image(cfg);
  cfg.medium.kind = swdrive::Medium::Blank74;
  swdrive::Drive blank(cfg);
  // Then commands: length byte, CDB bytes, data length byte, data.
  size_t at = split + 2;
  std::vector<uint8_t> buf;
  while (at + 2 <= size) {
    size_t n = data[at++] % 17;
    if (at + n > size) break;
    std::vector<uint8_t> cdb(data + at, data + at + n);
    at += n;
    if (at >= size) break;
    size_t len = size_t(data[at++]) * 64;
    buf.assign(len, 0);
    size_t have = std::min(len, size - at);
    if (have) std::memcpy(buf.data(), data + at, have);
    at += have;
    swdrive::Command c{cdb.data(), cdb.size(), len ? (cdb.size() && (cdb[0] & 1) ? swdrive::Direction::Out : swdrive::Direction::In) : swdrive::Direction::None,
                       len ? buf.data() : nullptr, uint32_t(len)};
    image.Execute(c, [](uint32_t) { return true; });
    blank.Execute(c, [](uint32_t) { return true; });
  }
  return 0;
}
