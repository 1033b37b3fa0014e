/*
 * Feeds a byte buffer through the frame decoder and gathers PCM, frame details and error counts
 * for the tests to compare. The loop in decode_bytes drives it: the reader pulls bytes through
 * MemorySource::read, and a request for more data widens the fed window until the buffer is used
 * up. A bitstream fault still counts as a frame, so output positions stay aligned with the stream.
 * The other helpers load reference PCM, measure differences, run outside programs and name
 * temporary files.
 */
#include "support/support.h"
#include "core_harness.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace core_test {

int32_t MemorySource::read(void* user, void* buffer, uint32_t length) {
  auto* s = static_cast<MemorySource*>(user);
  if (s->pos >= s->size) return AFW_ERR_END_OF_INPUT;
  if (s->pos + length > s->size) {
    // A request that runs past the end is final only once everything has been fed; until then the
    // reader is told to wait. A short remainder is not handed out in part.
    if (s->available >= s->size) return AFW_ERR_END_OF_INPUT;
    return AFW_ERR_NEED_DATA;
  }
  if (s->pos + length > s->available) return AFW_ERR_NEED_DATA;
  std::memcpy(buffer, s->data + s->pos, length);
  s->pos += length;
  return 0;
}

Decoded decode_bytes(const std::vector<uint8_t>& bytes, const Options& opt) {
  Decoded out;
  MemorySource src;
  src.data = bytes.data();
  src.size = bytes.size();
  src.available = opt.feed ? 0 : SIZE_MAX;
  mpa_frame_reader reader;
  if (mpa_reader_create(&reader, nullptr) != 0) return out;
  mpa_reader_set_source(&reader, MemorySource::read, &src);
  synth_state* left = synth_create();
  synth_state* right = synth_create();
  auto* state = new mpa_decoder_state{};
  afw_codec_config config{opt.routing, opt.quality, nullptr};
  std::vector<int16_t> pcm(MPA_MAX_FRAME_PCM_BYTES / 2);
  afw_output_format fmt{};
  fmt.pcm = pcm.data();
  fmt.pcm_bytes = static_cast<uint32_t>(pcm.size() * 2);
  for (;;) {
    int32_t rc;
    bool error = false;
    try {
      rc = mpa_decode_frame(&reader, left, right, &config, state, &fmt, nullptr);
    } catch (const afw_bitstream_escape&) {
      // The fault is turned into a successful call, so the frame still gets its entry and samples
      // and later frame indices do not shift.
      rc = 0;
      error = true;
      ++out.errors;
    }
    // A refused read leaves pos where it was, so the same call can be repeated once more bytes are
    // fed.
    if (rc == AFW_ERR_NEED_DATA && opt.feed) {
      if (src.available >= src.size) break;
      src.available = std::min(src.size, src.available + opt.feed);
      continue;
    }
    if (rc < 0) break;
    out.frames.push_back({fmt.channels, fmt.samples, fmt.sample_rate, error});
    out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.begin() + fmt.samples * fmt.channels);
  }
  delete state;
  synth_free(left);
  synth_free(right);
  mpa_reader_free(&reader);
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) { return testsupport::ReadFileBytes(path); }

std::vector<int16_t> read_pcm(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string temp_path(const std::string& name) {
  static testsupport::TempDir dir("cvcore");
  return dir / name;
}

Diff compare(const int16_t* a, const int16_t* b, size_t n) {
  Diff d;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    sum += double(e) * e;
    if (e > d.max) d.max = e;
  }
  d.count = n;
  d.rms = n ? std::sqrt(sum / n) : 0;
  return d;
}

}  // namespace core_test
