/*
 * Makes deterministic test signals, pushes a whole signal through the encoder, and reads the
 * resulting bytes back as MPEG audio frames or through ffmpeg. Signals are interleaved floats, so
 * the channel count given to a generator has to match params.inputChannels when EncodeAll cuts
 * them into granules. EncodeAll owns the encoder for one stream and returns everything the tests
 * inspect in an Encoded. Its bytes can go straight to ParseFrameHeaders, or to a file that
 * DecodeWithFfmpeg and OracleComplaints take by path.
 */
#include "writer/cenc_harness.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "support/audio_compare.h"
#include "support/support.h"

namespace writertest {

CencParams Params(int rate, int channels, int bitrate) {
  // Fields not set here stay zero, so a test switches on only what it needs, such as vbr, crc or
  // paddingMode, after this call.
  CencParams p{};
  p.sampleRate = rate;
  p.bitrate = bitrate;
  p.inputChannels = channels;
  p.outputChannels = channels;
  p.stereoWidth = 1;
  return p;
}

Encoded EncodeAll(const CencParams& params, const std::vector<float>& samples) {
  Encoded r;
  CencEncoder* e = nullptr;
  r.createResult = CencCreate(&e, &params);
  // encodeError is still 0 on this path, so a caller has to look at createResult to notice a
  // refused set-up.
  if (r.createResult != 0) return r;
  CencGetInfo(e, &r.info);
  std::vector<uint8_t> out(static_cast<size_t>(r.info.minOutputBytes));
  const int ch = params.inputChannels;
  // A granule is 576 samples per channel, so stereo input advances by 1152 floats.
  const size_t step = static_cast<size_t>(576 * ch);
  auto collect = [&](int written) {
    r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + written);
    const int32_t* list = CencEmittedFrames(e);
    // The list holds its count first: with list[0] == 2 the sizes are list[1] and list[2].
    for (int i = 0; i < list[0]; ++i) r.frameSizes.push_back(list[1 + i]);
    r.maxLoopSteps = std::max(r.maxLoopSteps, CencLastLoopSteps(e));
  };
  for (size_t pos = 0; pos < samples.size(); pos += step) {
    // The last piece may be short: 1000 mono samples go in as 576 and then 424.
    const int count = static_cast<int>(std::min(step, samples.size() - pos));
    int written = 0;
    const int rc = CencEncodeGranule(e, samples.data() + pos, count, out.data(), static_cast<int>(out.size()), &written);
    if (rc != 0 && r.encodeError == 0) r.encodeError = rc;
    collect(written);
  }
  // Null input drains what the encoder still holds, until a call writes nothing. The bound ends
  // the loop even if output never stops.
  for (int guard = 0; guard < 1000; ++guard) {
    int written = 0;
    const int rc = CencEncodeGranule(e, nullptr, 0, out.data(), static_cast<int>(out.size()), &written);
    if (rc != 0 && r.encodeError == 0) r.encodeError = rc;
    collect(written);
    if (written == 0) break;
  }
  CencDelete(e);
  return r;
}

std::vector<float> Sine(int rate, int channels, double seconds, double hz, double amplitude) {
  const size_t n = static_cast<size_t>(rate * seconds);
  std::vector<float> s(n * static_cast<size_t>(channels));
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return s;
}

std::vector<float> Noise(int rate, int channels, double seconds, double amplitude, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<float> s(static_cast<size_t>(rate * seconds) * static_cast<size_t>(channels));
  for (float& v : s) v = static_cast<float>(d(gen));
  return s;
}

std::vector<float> Program(int rate, int channels, double seconds) {
  std::mt19937 gen(7);
  std::normal_distribution<double> nd(0, 1);
  const size_t n = static_cast<size_t>(rate * seconds);
  std::vector<float> s(n * static_cast<size_t>(channels));
  const double notes[4] = {220, 277.18, 329.63, 440};
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
    double chord = 0;
    for (double f : notes) chord += std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 3 * f * t);
    // The factor before t grows with t as well, so the pitch rises at twice its slope: in the
    // first 4 s it is 200 + 4000t Hz, 4200 Hz at t = 1.
    const double sweep = std::sin(2 * M_PI * (200 + 2000 * std::fmod(t, 4.0)) * t);
    const double noise = nd(gen);
    for (int c = 0; c < channels; ++c) {
      // The sweep has opposite signs in the two channels, which gives the signal a side part;
      // chord and noise are common to both.
      const double mix = c == 0 ? 2500 * chord + 3000 * sweep : 2500 * chord - 1500 * sweep;
      s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<float>(env * mix + 300 * noise);
    }
  }
  return s;
}

std::vector<FrameHeader> ParseFrameHeaders(const std::vector<uint8_t>& b) {
  static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  std::vector<FrameHeader> frames;
  size_t pos = 0;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0) return {};
    const int versionBits = (b[pos + 1] >> 3) & 3;
    const int index = b[pos + 2] >> 4, sfi = (b[pos + 2] >> 2) & 3, pad = (b[pos + 2] >> 1) & 1;
    // Reserved version, free-format or invalid bitrate index, and reserved sample rate: none of
    // them yields a frame size to step by.
    if (versionBits == 1 || index == 0 || index == 15 || sfi == 3) return {};
    const int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    // MPEG-1 at 128000 bit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with
    // padding. The lower versions carry half the samples per frame, hence 72.
    const int size = (version == 0 ? 144 : 72) * CencBitrateOfIndex(version, index) / rates[version][sfi] + pad;
    frames.push_back(FrameHeader{pos, size, version, b[pos + 3] >> 6, (b[pos + 3] >> 4) & 3});
    pos += static_cast<size_t>(size);
  }
  // Frames must fill the buffer exactly; a cut last frame or stray bytes at the end give an empty
  // result.
  if (pos != b.size()) return {};
  return frames;
}

std::string OracleComplaints(const std::vector<std::string>& paths) { return testsupport::OracleComplaints(paths); }

std::vector<float> DecodeWithFfmpeg(const std::string& path, int channels) {
  const std::string raw = path + ".f32";
  testsupport::Run("ffmpeg -nostdin -v error -y -i " + testsupport::ShellQuote(path) + " -f f32le -ac " +
                   std::to_string(channels) + " " + testsupport::ShellQuote(raw));
  const auto bytes = testsupport::ReadFileBytes(raw);
  std::vector<float> s(bytes.size() / 4);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 4);
  return s;
}

}  // namespace writertest
