// The MP3 writer through its own functions: engine choice, refused
// requests, whole sample frames, drains on both paths, VBR seek table.
#include "writer/mp3writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "support/audio_compare.h"
#include "support/support.h"
#include "writer/cenc_harness.h"
#include "writer/vbr_seek_table.h"

namespace {

// A failing ASSERT returns from the test at once, so the writer is closed by a destructor. Inside
// a loop each pass closes its own writer before the next one opens.
struct Closer {
  Mp3Writer* w;
  ~Closer() { Mp3WriterClose(w); }
};

Mp3WriterState State(Mp3Writer* w) {
  Mp3WriterState s{};
  EXPECT_EQ(Mp3WriterGetState(w, &s), 1);
  return s;
}

// Samples are clamped before rounding, so 40000 becomes 32767 instead of wrapping round. The low
// byte goes first: -2 is stored as FE FF.
std::vector<uint8_t> ToPcm(const std::vector<float>& s) {
  std::vector<uint8_t> pcm(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const long v = std::lround(std::fmax(-32768.0, std::fmin(32767.0, s[i])));
    pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return pcm;
}

// Feeds the PCM in pieces of `piece` bytes and drains; -1 anywhere fails.
std::vector<uint8_t> EncodeAndDrain(Mp3Writer* w, const std::vector<uint8_t>& pcm, size_t piece) {
  std::vector<uint8_t> out, buf(8192);
  size_t off = 0;
  int stuck = 0;
  // The offset moves by what the writer took, not by what was offered, and the rest is offered
  // again. With 1001-byte stereo pieces at most 1000 bytes are whole sample frames, so the odd
  // byte leads the next piece and alignment is kept.
  while (off < pcm.size()) {
    int32_t used = 0;
    const int32_t n = static_cast<int32_t>(std::min(piece, pcm.size() - off));
    const int32_t got = Mp3WriterEncode(w, pcm.data() + off, n, &used, buf.data(), 8192);
    if (got < 0) {
      ADD_FAILURE() << "encode failed at " << off;
      return {};
    }
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    off += static_cast<size_t>(used);
    // A call may write output and take no input, so a single zero is not an error. Only more than
    // 64 in a row count as a writer that has stopped.
    stuck = used == 0 ? stuck + 1 : 0;
    if (stuck > 64) {
      ADD_FAILURE() << "writer takes nothing at " << off;
      return {};
    }
  }
  // Null input of zero bytes asks for the drain, which ends with the first call that returns 0. A
  // negative result is reported as a failure and also ends it, returning the bytes gathered so
  // far.
  for (int i = 0; i < 10000; ++i) {
    int32_t used = 0;
    const int32_t got = Mp3WriterEncode(w, nullptr, 0, &used, buf.data(), 8192);
    EXPECT_GE(got, 0);
    EXPECT_EQ(used, 0);
    if (got <= 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  ADD_FAILURE() << "the drain does not end";
  return out;
}

TEST(Mp3Writer, EngineChoice) {
  struct Case {
    int rate, channels, level;
    Mp3WriterOutput request;  // bitrate 0: none
    int reconfigured;         // expected result of the request
    int engine, resampler, downmix, outRate, outChannels, bitrate;
  };
  // A rate of 0 in a request leaves the choice to the writer: from 44100 Hz stereo at 32000 bit/s
  // it picks 22050 Hz for mono but 11025 Hz for stereo. At level 1, 22050 Hz stereo gives 64000 /
  // 2 = 32000, under the 40000 limit, so the compact engine stays, with the resampler on although
  // the rate does not change.
  const Case cases[] = {
      {44100, 2, 0, {0, 0, 0}, 1, MP3W_ENGINE_COMPACT, 0, 0, 44100, 2, 128000},
      {44100, 2, 0, {22050, 2, 64000}, 1, MP3W_ENGINE_COMPACT, 1, 0, 22050, 2, 64000},
      {44100, 2, 0, {22050, 1, 32000}, 1, MP3W_ENGINE_COMPACT, 1, 1, 22050, 1, 32000},
      {44100, 2, 0, {44100, 1, 64000}, 1, MP3W_ENGINE_COMPACT, 0, 0, 44100, 1, 64000},
      {44100, 2, 0, {0, 2, 128000}, 1, MP3W_ENGINE_COMPACT, 0, 0, 44100, 2, 128000},
      {44100, 2, 0, {0, 1, 32000}, 1, MP3W_ENGINE_COMPACT, 1, 1, 22050, 1, 32000},
      {44100, 2, 0, {0, 2, 32000}, 1, MP3W_ENGINE_COMPACT, 1, 0, 11025, 2, 32000},
      // 44100 to 32000 fails the ratio test: the encoder core resamples.
      {44100, 2, 0, {32000, 2, 128000}, 1, MP3W_ENGINE_CORE, 0, 0, 32000, 2, 128000},
      // 128000 / 2 >= 40000 at level 1 and 2: the encoder core.
      {48000, 2, 1, {0, 0, 0}, 1, MP3W_ENGINE_CORE, 0, 0, 48000, 2, 128000},
      {44100, 2, 2, {0, 0, 0}, 1, MP3W_ENGINE_CORE, 0, 0, 44100, 2, 128000},
      {22050, 2, 1, {0, 0, 0}, 1, MP3W_ENGINE_COMPACT, 1, 0, 22050, 2, 64000},
      {16000, 2, 2, {0, 0, 0}, 1, MP3W_ENGINE_COMPACT, 1, 0, 16000, 2, 48000},
      {48000, 2, 0, {0, 0, 0}, 1, MP3W_ENGINE_COMPACT, 0, 0, 48000, 2, 128000},
      {48000, 2, 0, {48000, 2, 320000}, 1, MP3W_ENGINE_COMPACT, 0, 0, 48000, 2, 320000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + " level " + std::to_string(c.level) +
                 " -> " + std::to_string(c.request.sampleRate) + "/" + std::to_string(c.request.channels) + " " +
                 std::to_string(c.request.bitrate));
    Mp3Writer* w = Mp3WriterOpen(c.rate, c.channels, c.level);
    ASSERT_NE(w, nullptr);
    Closer closer{w};
    if (c.request.bitrate != 0) {
      EXPECT_EQ(Mp3WriterReconfigure(w, &c.request), c.reconfigured);
    }
    const Mp3WriterState s = State(w);
    EXPECT_EQ(s.engine, c.engine);
    EXPECT_EQ(s.resampler, c.resampler);
    EXPECT_EQ(s.downmix, c.downmix);
    EXPECT_EQ(s.outputRate, c.outRate);
    EXPECT_EQ(s.outputChannels, c.outChannels);
    EXPECT_EQ(s.bitrate, c.bitrate);
    if (c.engine == MP3W_ENGINE_NONE) {
      // No engine: nothing taken, nothing written, no error.
      std::vector<uint8_t> pcm(4608), out(8192);
      int32_t used = 7;
      EXPECT_EQ(Mp3WriterEncode(w, pcm.data(), 4608, &used, out.data(), 8192), 0);
      EXPECT_EQ(used, 0);
    }
  }
}

// Streams of the encoder core (levels 1 and 2, a rate that is no whole
// ratio of the input) decode cleanly.
TEST(Mp3Writer, EncoderCoreStreamsDecodeCleanly) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  struct Case {
    int rate, channels, level;
    Mp3WriterOutput request;
  };
  // The mono request reaches the encoder core because 64000 / 1 is above the limit of 40000 per
  // channel at level 2.
  const Case cases[] = {{48000, 2, 1, {0, 0, 0}},
                        {44100, 2, 2, {0, 0, 0}},
                        {44100, 2, 0, {32000, 2, 128000}},
                        {44100, 2, 2, {0, 1, 64000}}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " level " + std::to_string(c.level));
    Mp3Writer* w = Mp3WriterOpen(c.rate, c.channels, c.level);
    ASSERT_NE(w, nullptr);
    Closer closer{w};
    if (c.request.bitrate != 0) ASSERT_EQ(Mp3WriterReconfigure(w, &c.request), 1);
    // Without this check a change in engine choice would let a compact stream pass here unnoticed.
    ASSERT_EQ(State(w).engine, MP3W_ENGINE_CORE);
    const int frames = c.rate;  // one second
    std::vector<float> s(static_cast<size_t>(frames) * c.channels);
    // The first channel carries 440 Hz and the second 880 Hz, at about a quarter of full scale, so
    // the channels differ and nothing clips.
    for (int i = 0; i < frames; ++i)
      for (int ch = 0; ch < c.channels; ++ch)
        s[static_cast<size_t>(i) * c.channels + ch] = 8000.0f * std::sin(2.0 * M_PI * 440.0 * (ch + 1) * i / c.rate);
    const std::vector<uint8_t> mp3 = EncodeAndDrain(w, ToPcm(s), 3000);
    ASSERT_FALSE(mp3.empty());
    const std::string path = dir.path() + "/core.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    // With -v error ffmpeg prints only errors, and -xerror makes it stop at one, so empty output
    // means that the whole stream decoded without complaint. In the same way mpg123 -q -t decodes
    // without playing and prints only problems.
    auto ff = testsupport::Run("ffmpeg -nostdin -v error -xerror -i " + testsupport::ShellQuote(path) + " -f null -");
    EXPECT_EQ(ff.status, 0) << ff.output;
    EXPECT_EQ(ff.output, "");
    auto mp = testsupport::Run("mpg123 -q -t " + testsupport::ShellQuote(path));
    EXPECT_EQ(mp.status, 0) << mp.output;
    EXPECT_EQ(mp.output, "");
  }
}

TEST(Mp3Writer, OpenRefusals) {
  // Each row breaks one rule: an unsupported rate, a channel count other than 1 or 2, or a level
  // outside 0 to 2.
  const int bad[][3] = {{44000, 2, 0}, {44100, 0, 0}, {44100, 3, 0}, {44100, 2, 3}, {44100, 2, -1}, {0, 2, 0}};
  for (const auto& b : bad) EXPECT_EQ(Mp3WriterOpen(b[0], b[1], b[2]), nullptr) << b[0] << " " << b[1] << " " << b[2];
  EXPECT_EQ(Mp3WriterGetConfig(nullptr), nullptr);
  EXPECT_EQ(Mp3WriterClose(nullptr), 0);
  // 128000 is also the bitrate that the engine test expects for 44100 Hz stereo when no request is
  // made. An unsupported rate gives 0 here, not an error code.
  EXPECT_EQ(Mp3WriterMaxBitrate(44100, 2), 128000);
  EXPECT_EQ(Mp3WriterMaxBitrate(11025, 1), 16000);
  EXPECT_EQ(Mp3WriterMaxBitrate(44000, 2), 0);
}

TEST(Mp3Writer, RefusedRequestsLeaveTheWriterAsItWas) {
  Mp3Writer* w = Mp3WriterOpen(48000, 2, 0);
  ASSERT_NE(w, nullptr);
  Closer closer{w};
  const Mp3WriterConfig before = *Mp3WriterGetConfig(w);
  const Mp3WriterOutput badRequests[] = {
      {44000, 2, 128000}, {48000, 3, 128000}, {48000, -1, 128000}, {0, 3, 128000}, {96000, 2, 128000}, {0, 2, 1000},
  };
  // One writer meets all the bad requests in turn, so any state that a refusal leaves behind would
  // show in the checks that follow.
  for (const auto& r : badRequests) {
    EXPECT_EQ(Mp3WriterReconfigure(w, &r), 0) << r.sampleRate << " " << r.channels << " " << r.bitrate;
    EXPECT_EQ(State(w).engine, MP3W_ENGINE_COMPACT);
    EXPECT_EQ(State(w).outputRate, 48000);
  }
  struct BadConfig {
    const char* what;
    void (*change)(Mp3WriterConfig&);
  };
  // Each entry spoils a single field of a good configuration, so a wrongly accepted one points
  // straight at the missing check. Lambdas without captures convert to the plain function pointer.
  const BadConfig badConfigs[] = {
      {"format 2", [](Mp3WriterConfig& c) { c.sampleFormat = 2; }},
      {"padding 3", [](Mp3WriterConfig& c) { c.paddingMode = 3; }},
      {"padding -1", [](Mp3WriterConfig& c) { c.paddingMode = -1; }},
      {"quality 101", [](Mp3WriterConfig& c) { c.vbrQuality = 101; }},
      {"low-pass above half", [](Mp3WriterConfig& c) { c.lowpassHz = 24000.5f; }},
      {"negative low-pass", [](Mp3WriterConfig& c) { c.lowpassHz = -1.0f; }},
      {"NaN low-pass", [](Mp3WriterConfig& c) { c.lowpassHz = std::numeric_limits<float>::quiet_NaN(); }},
      {"infinite low-pass", [](Mp3WriterConfig& c) { c.lowpassHz = std::numeric_limits<float>::infinity(); }},
  };
  for (const auto& b : badConfigs) {
    Mp3WriterConfig c = before;
    b.change(c);
    EXPECT_EQ(Mp3WriterApplyConfig(w, &c), 0) << b.what;
    // Comparing bytes covers the whole structure and would also catch a NaN left in the low-pass.
    EXPECT_EQ(std::memcmp(Mp3WriterGetConfig(w), &before, sizeof before), 0) << b.what;
  }
  Mp3WriterConfig c = before;
  // 24000 Hz is exactly half of the 48000 Hz rate and still accepted, while 24000.5 is refused
  // above.
  c.lowpassHz = 24000.0f;
  EXPECT_EQ(Mp3WriterApplyConfig(w, &c), 1);
  // VBR below 16000 Hz cannot be built: no engine until a good request.
  Mp3Writer* low = Mp3WriterOpen(11025, 2, 0);
  ASSERT_NE(low, nullptr);
  Closer closeLow{low};
  Mp3WriterConfig v = *Mp3WriterGetConfig(low);
  v.vbrQuality = 50;
  // Quality 50 is within range, so the refusal comes from building the engine and not from the
  // field checks. Unlike the refusals above, it costs the writer its engine.
  EXPECT_EQ(Mp3WriterApplyConfig(low, &v), 0);
  EXPECT_EQ(State(low).engine, MP3W_ENGINE_NONE);
  const Mp3WriterOutput again{11025, 2, 32000};
  EXPECT_EQ(Mp3WriterReconfigure(low, &again), 1);
  EXPECT_EQ(State(low).engine, MP3W_ENGINE_COMPACT);
}

TEST(Mp3Writer, TakesWholeSampleFramesOnly) {
  struct Case {
    const char* what;
    Mp3WriterOutput request;
    int32_t bytes, consumed;
  };
  // A 16-bit stereo sample frame is 4 bytes, so 6 bytes give 4 consumed and 10 give 8. The count
  // refers to input frames even when the output is mono or at half the rate.
  const Case cases[] = {
      {"stereo, three samples", {0, 0, 0}, 6, 4},
      {"stereo, one sample", {0, 0, 0}, 2, 0},
      {"downmix, three samples", {22050, 1, 32000}, 6, 4},
      {"stereo resampled, five samples", {22050, 2, 64000}, 10, 8},
  };
  for (const Case& c : cases) {
    Mp3Writer* w = Mp3WriterOpen(44100, 2, 0);
    ASSERT_NE(w, nullptr);
    Closer closer{w};
    if (c.request.bitrate) ASSERT_EQ(Mp3WriterReconfigure(w, &c.request), 1);
    const uint8_t pcm[10] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    std::vector<uint8_t> out(8192);
    // Starting at -1 proves that the writer stores the count itself, also when it takes nothing.
    int32_t used = -1;
    EXPECT_EQ(Mp3WriterEncode(w, pcm, c.bytes, &used, out.data(), 8192), 0) << c.what;
    EXPECT_EQ(used, c.consumed) << c.what;
  }
}

TEST(Mp3Writer, ShortOutputBufferKeepsTheGranule) {
  Mp3Writer* w = Mp3WriterOpen(44100, 2, 0);
  ASSERT_NE(w, nullptr);
  Closer closer{w};
  // A tenth of a second is 4410 sample frames or 17640 bytes, enough for the two 2304-byte pieces
  // below. Each piece is 576 stereo frames, exactly one granule.
  const auto pcm = ToPcm(writertest::Program(44100, 2, 0.1));
  std::vector<uint8_t> out(8192);
  int32_t used = 0;
  // The first call fills the granule and finds the buffer too small.
  EXPECT_EQ(Mp3WriterEncode(w, pcm.data(), 2304, &used, out.data(), 16), -1);
  // The call failed and still took its input, so a caller must move on by the consumed count even
  // after -1. Offering the same bytes again would encode them twice.
  EXPECT_EQ(used, 2304);
  // The same granule is encoded with room; no input is taken twice.
  EXPECT_EQ(Mp3WriterEncode(w, pcm.data() + 2304, 2304, &used, out.data(), 8192) >= 0, true);
  // The waiting granule fills the input buffer, so this call only encodes it, and the second piece
  // has to be offered again.
  EXPECT_EQ(used, 0);
  int32_t bad = 0;
  // A missing consumed pointer, null data with a non-zero length and a negative length are all
  // errors. Null data is valid only with length 0, as the drain request.
  EXPECT_EQ(Mp3WriterEncode(w, pcm.data(), 4, nullptr, out.data(), 8192), -1);
  EXPECT_EQ(Mp3WriterEncode(w, nullptr, 4, &bad, out.data(), 8192), -1);
  EXPECT_EQ(Mp3WriterEncode(w, pcm.data(), -4, &bad, out.data(), 8192), -1);
}

// Whole streams through every path: all audio is in the file (the drain,
// and on the resampler path the last partial block), at the reported delay,
// at the source level; the outside decoders find no fault.
TEST(Mp3Writer, DrainedStreamsHoldAllTheAudio) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  struct Case {
    const char* name;
    int rate, channels, level;
    Mp3WriterOutput request;
    uint32_t vbr;
    size_t piece;
    double minSnr;
  };
  // Pieces of 2352 bytes are 588 stereo frames, so they drift against the 576-frame granules, and
  // 1001 bytes also split samples. The last column is the lowest signal-to-noise ratio in dB, set
  // lower for the reduced-rate and VBR rows.
  const Case cases[] = {
      {"direct", 44100, 2, 0, {0, 0, 0}, 0, 2352, 12},
      {"direct-odd-pieces", 44100, 2, 0, {0, 0, 0}, 0, 1001, 12},
      {"half-rate", 44100, 2, 0, {22050, 2, 64000}, 0, 2352, 8},
      {"downmix", 44100, 2, 0, {22050, 1, 32000}, 0, 2352, 8},
      {"mono-direct", 44100, 1, 0, {0, 0, 0}, 0, 2352, 12},
      {"level1-22050", 22050, 2, 1, {0, 0, 0}, 0, 2352, 8},
      {"level2-16000", 16000, 2, 2, {0, 0, 0}, 0, 2352, 8},
      {"320k-48000", 48000, 2, 0, {48000, 2, 320000}, 0, 2352, 12},
      {"vbr", 44100, 2, 0, {0, 0, 0}, 60, 2352, 8},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Writer* w = Mp3WriterOpen(c.rate, c.channels, c.level);
    ASSERT_NE(w, nullptr);
    Closer closer{w};
    if (c.request.bitrate) ASSERT_EQ(Mp3WriterReconfigure(w, &c.request), 1);
    // The configuration is applied after the request and before the state and delay are read, so
    // the expectations below describe the engine that really encodes.
    if (c.vbr) {
      Mp3WriterConfig v = *Mp3WriterGetConfig(w);
      v.vbrQuality = c.vbr;
      ASSERT_EQ(Mp3WriterApplyConfig(w, &v), 1);
    }
    const Mp3WriterState s = State(w);
    const int delay = Mp3WriterGetConfig(w)->delaySamples;
    // 1.3 s, not a whole number of granules or resampler blocks.
    const auto src = writertest::Program(c.rate, c.channels, 1.3);
    const auto mp3 = EncodeAndDrain(w, ToPcm(src), c.piece);
    ASSERT_FALSE(mp3.empty());
    const std::string path = dir.path() + "/" + c.name + ".mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    EXPECT_EQ(writertest::OracleComplaints({path}), "");
    // Decode at the source rate, in the stream's channels.
    const std::string back = path + ".wav";
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i " + testsupport::ShellQuote(path) + " -ar " +
                               std::to_string(c.rate) + " -ac " + std::to_string(s.outputChannels) + " " +
                               testsupport::ShellQuote(back))
                  .status,
              0);
    const int oc = s.outputChannels;
    const auto dec = testsupport::DecodeToFloats(back, oc);
    // The reported delay counts samples at the output rate, while the file is decoded at the
    // source rate. From 44100 to 22050 Hz the ratio is 2, so a delay of 1201 would appear as a lag
    // of 2402.
    const double ratio = static_cast<double>(c.rate) / s.outputRate;
    const int expectedLag = static_cast<int>(std::lround(delay * ratio));
    const size_t srcFrames = src.size() / static_cast<size_t>(c.channels);
    const size_t decFrames = dec.size() / static_cast<size_t>(oc);
    EXPECT_GE(decFrames, srcFrames + static_cast<size_t>(expectedLag)) << "audio lost at the end";
    // The end may hold padding, but only a limited amount. At ratio 1 that is 4 * 1152 + 4096 =
    // 8704 sample frames beyond the source and the delay, so a drain that runs on would fail here.
    EXPECT_LE(decFrames, srcFrames + static_cast<size_t>(expectedLag) + static_cast<size_t>(4 * 1152 * ratio) + 4096);
    std::vector<float> ref = src;
    // The decoded file has one channel in this case, so the reference must be mixed down too, or
    // the two would not line up sample by sample.
    if (oc < c.channels) {
      // One channel of (L + R) / 2.
      ref.resize(srcFrames);
      for (size_t i = 0; i < srcFrames; ++i) ref[i] = 0.5f * (src[2 * i] + src[2 * i + 1]);
    }
    const auto m = testsupport::MatchAudio(ref, dec, oc, expectedLag + 200);
    // The tolerance grows with the rate ratio, as one output sample then spans several source
    // samples: 3 samples at ratio 1 and 5 at ratio 2.
    EXPECT_NEAR(m.lag, expectedLag, 2 * ratio + 1);
    EXPECT_NEAR(m.levelDb, 0.0, 0.5);
    EXPECT_GT(m.snrDb, c.minSnr);
    RecordProperty(std::string(c.name) + "_snr_db", std::to_string(m.snrDb));
    std::printf("%s: lag %d (expected %d), level %.2f dB, SNR %.1f dB\n", c.name, m.lag, expectedLag, m.levelDb,
                m.snrDb);
    if (c.vbr) {
      // Every listed position is a frame start of the stream, counted from
      // the end of a header frame of the table's size.
      const CVbrSeekTable* t = Mp3WriterSeekTable(w);
      ASSERT_NE(t, nullptr);
      const auto& p = t->Positions();
      ASSERT_GT(p.Count(), 2);
      EXPECT_EQ(p.Entry(0), 0u);
      const uint32_t header = static_cast<uint32_t>(t->GetHeaderBytes());
      // Entry 0 is the header frame itself, at position 0. Subtracting the header size from it
      // would wrap below zero, so the loop starts at 1.
      for (int i = 1; i < p.Count(); ++i) {
        const uint32_t at = p.Entry(i) - header;
        // This guards the two reads that follow. An entry smaller than the header size wraps to a
        // huge unsigned value and is caught here as well.
        ASSERT_LT(at + 1, mp3.size());
        EXPECT_EQ(mp3[at], 0xFF) << i;
        EXPECT_EQ(mp3[at + 1] & 0xE0, 0xE0) << i;
      }
      // The last listed frame must end exactly where the stream ends, which shows that frames
      // written during the drain reached the table too.
      EXPECT_EQ(p.Last() - header + static_cast<uint32_t>(t->LastFrameSize()), mp3.size());
    }
  }
}

}  // namespace
