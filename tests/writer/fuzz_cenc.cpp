// Arbitrary set-ups, PCM, granule counts and output sizes through the
// compact encoder, the resampler and the VBR seek table.
#include <cstdint>
#include <cstring>
#include <vector>

#include "writer/cenc/cenc.h"
#include "writer/resampler.h"
#include "writer/vbr_seek_table.h"

namespace {

// Past the end of the data Byte returns 0, so an input of any length, even an empty one, still
// yields a full set of parameters. U32 takes the high byte first: 12 34 56 78 becomes 0x12345678.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  CencParams p{};
  // One byte carries all the on/off choices, and its top bit replaces a listed rate with an
  // arbitrary one. Each read moves the reader on, so adding or reordering reads changes what
  // existing inputs mean.
  const uint8_t shape = in.Byte();
  p.sampleRate = shape & 0x80 ? static_cast<int32_t>(in.U32()) : kRates[in.Byte() % 9];
  p.inputChannels = 1 + (shape & 1);
  p.outputChannels = 1 + ((shape >> 1) & 1);
  p.vbr = (shape >> 2) & 1;
  p.vbrQuality = in.Byte();
  p.bitrate = static_cast<int32_t>(in.U32() % 400000);
  p.paddingMode = in.Byte() % 4;
  p.crc = (shape >> 3) & 1;
  p.noIntensity = (shape >> 4) & 1;
  p.stereoWidth = (shape >> 5) & 1;
  p.levelFlag = (shape >> 6) & 1;
  uint32_t lp = in.U32();
  // Copying the raw bits lets the low-pass be NaN, infinite, negative or huge, which a numeric
  // conversion would not produce.
  std::memcpy(&p.lowpassHz, &lp, 4);
  CencEncoder* e = nullptr;
  if (CencCreate(&e, &p) == 0) {
    CencInfo info{};
    CencGetInfo(e, &info);
    // Without VBR the table stays null, and the add and delete calls below still receive it.
    CVbrSeekTable* table = p.vbr ? CreateVbrSeekTable(15, p.sampleRate, p.outputChannels) : nullptr;
    uint32_t total = 0;
    for (int call = 0; call < 40 && in.n; ++call) {
      // Counts run from 0 to 1275 in steps of 5, so they include odd counts for stereo and counts
      // above a whole granule.
      const int count = in.Byte() * 5;
      // One selector value in four makes the buffer a byte too small. The others add up to 2040
      // spare bytes.
      const int outSize = info.minOutputBytes + (in.Byte() % 4 == 0 ? -1 : in.Byte() * 8);
      // The extra element gives a count of 0 a real pointer, unlike the null pointer used for the
      // flush below.
      std::vector<float> pcm(static_cast<size_t>(count) + 1);
      for (float& v : pcm) {
        // Odd words become raw float bits, NaN among them. Even words become ordinary 16-bit
        // samples taken from bits 8 to 23.
        uint32_t bits = in.U32();
        if (bits & 1) std::memcpy(&v, &bits, 4);
        else v = static_cast<float>(static_cast<int16_t>(bits >> 8));
      }
      std::vector<uint8_t> out(static_cast<size_t>(std::max(outSize, 0)));
      int written = 0;
      CencEncodeGranule(e, pcm.data(), count, out.data(), outSize, &written);
      // This holds for refused calls too: whatever the return code, the reported size must fit the
      // buffer.
      if (written < 0 || written > outSize) __builtin_trap();
      const int32_t* list = CencEmittedFrames(e);
      // The list holds its length first and then the frame sizes. Adding each size after the call
      // keeps total at the start offset of the next frame.
      for (int i = 0; list && i < list[0]; ++i) {
        VbrSeekTableAddFrame(table, total, list[1 + i]);
        total += static_cast<uint32_t>(list[1 + i]);
      }
    }
    std::vector<uint8_t> out(static_cast<size_t>(info.minOutputBytes));
    // The flush ends when a call writes nothing. The cap only keeps the fuzzer from hanging on an
    // encoder that never gets there.
    for (int guard = 0; guard < 200; ++guard) {
      int written = 0;
      CencEncodeGranule(e, nullptr, 0, out.data(), static_cast<int>(out.size()), &written);
      if (written == 0) break;
    }
    DeleteVbrSeekTable(table);
    CencDelete(e);
  }

  // Resampler with arbitrary rates and design values.
  Resampler* r = nullptr;
  ResamplerDesign d{};
  d.gain = 1.0;
  d.attenuation = static_cast<float>(in.Byte());
  d.stopEdge = static_cast<float>(in.Byte()) / 256.0f;
  d.width = static_cast<float>(in.Byte()) / 512.0f;
  d.length = in.Byte() % 8 == 0 ? static_cast<int>(in.U32() % 3000) : 0;
  int inBlock = 0, outBlock = 0;
  // Subtracting 10 brings zero and negative rates within reach.
  const int inRate = static_cast<int>(in.U32() % 100000) - 10, outRate = static_cast<int>(in.U32() % 100000) - 10;
  if (CreateResampler(&r, &d, 1 + in.Byte() % 2, inRate, outRate, &inBlock, &outBlock)) {
    std::vector<float> x(static_cast<size_t>(inBlock), 1.0f), y(static_cast<size_t>(outBlock));
    // The count can reach inBlock + 1, one more than x holds, to try how RunResampler treats an
    // oversized request.
    int count = static_cast<int>(in.U32() % static_cast<uint32_t>(inBlock + 2)), produced = 0;
    RunResampler(r, x.data(), y.data(), &count, &produced);
    DeleteResampler(r);
  }
  return 0;
}
