// Runs the decoder core over a byte buffer, outside any pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/mpa/mpa_decoder.h"

namespace core_test {

// Byte source over memory. `available` limits what has been "fed" so far;
// reads beyond it give AFW_ERR_NEED_DATA, reads past the end
// AFW_ERR_END_OF_INPUT.
struct MemorySource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t available = SIZE_MAX;
  static int32_t read(void* user, void* buffer, uint32_t length);
};

struct FrameOut {
  uint32_t channels;
  uint32_t samples;
  uint32_t rate;
  bool error;
};

struct Decoded {
  std::vector<int16_t> pcm;  // frames one after another, as each frame gives them
  std::vector<FrameOut> frames;
  int errors = 0;
};

struct Options {
  int32_t routing = 0;
  int32_t quality = 0;
  size_t feed = 0;  // 0: everything available at once, else bytes per feed
};

Decoded decode_bytes(const std::vector<uint8_t>& bytes, const Options& opt = {});

std::vector<uint8_t> read_file(const std::string& path);
std::vector<int16_t> read_pcm(const std::string& path);

// Runs an outside program; returns its exit status.
int run(const std::string& command);
std::string temp_path(const std::string& name);

struct Diff {
  double rms = 0;
  int max = 0;
  size_t count = 0;
};
Diff compare(const int16_t* a, const int16_t* b, size_t n);

}  // namespace core_test
