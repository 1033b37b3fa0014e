// Arbitrary opens, configurations, output requests, PCM pieces, output
// sizes and drains through the MP3 writer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "writer/mp3writer.h"

namespace {

// Reads past the end give 0 instead of failing, so short inputs still run through the whole
// sequence of calls.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
};

const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t shape = in.Byte();
  // The level comes from bits 1 to 7, which also hold the flags tested below, so the choices are
  // not independent: 0x08 alone asks for a configuration and also selects level 4 % 3 = 1.
  Mp3Writer* w = Mp3WriterOpen(shape & 0x80 ? static_cast<int32_t>(in.U32()) : kRates[in.Byte() % 9],
                               1 + (shape & 1), (shape >> 1) % 3);
  if (!w) return 0;
  if (shape & 0x08) {
    // Starting from the writer's own configuration leaves the fields not set here at valid values.
    // Some new ones are out of range on purpose, such as sample format 2 or a VBR quality above
    // 100. The result is ignored, so encoding also runs after a refusal.
    Mp3WriterConfig c = *Mp3WriterGetConfig(w);
    c.sampleFormat = in.Byte() % 3;
    c.paddingMode = in.Byte() % 4;
    c.intensityAllowed = in.Byte() & 1;
    c.crcProtection = in.Byte() & 1;
    c.vbrQuality = in.Byte() % 128;
    const uint32_t lp = in.Byte() & 1 ? in.U32() : 0;
    std::memcpy(&c.lowpassHz, &lp, 4);
    Mp3WriterApplyConfig(w, &c);
  }
  if (shape & 0x10) {
    Mp3WriterOutput r{};
    // The rate is a listed one, zero or an arbitrary word, and the channel count on the next line
    // runs from -1 to 3.
    r.sampleRate = in.Byte() & 1 ? kRates[in.Byte() % 9] : static_cast<int32_t>(in.Byte() % 2 ? in.U32() : 0);
    r.channels = static_cast<int32_t>(in.Byte() % 5) - 1;
    r.bitrate = static_cast<int32_t>(in.U32() % 400000);
    Mp3WriterReconfigure(w, &r);
  }
  std::vector<uint8_t> out(8192);
  for (int call = 0; call < 64 && in.n; ++call) {
    // Multiples of 7 up to 1785 bytes often end in the middle of a sample frame.
    const int32_t bytes = in.Byte() * 7;
    std::vector<uint8_t> pcm(static_cast<size_t>(bytes) + 1);
    for (auto& b : pcm) b = in.Byte();
    const int32_t outSize = in.Byte() % 8 == 0 ? in.Byte() : 8192;
    int32_t used = 0;
    const int32_t got = Mp3WriterEncode(w, pcm.data(), bytes, &used, out.data(), outSize);
    // A negative result is a permitted error, but the consumed count must stay between 0 and the
    // bytes offered even then.
    if (got > outSize || used > bytes || used < 0) __builtin_trap();
  }
  // The drain stops on an error as well as on the end of the stream, and the cap bounds a writer
  // that does neither.
  for (int drain = 0; drain < 4000; ++drain) {
    int32_t used = 0;
    const int32_t got = Mp3WriterEncode(w, nullptr, 0, &used, out.data(), 8192);
    if (got <= 0) break;
  }
  Mp3WriterClose(w);
  return 0;
}
