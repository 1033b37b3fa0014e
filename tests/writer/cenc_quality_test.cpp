// Quality of the compact encoder against LAME at the same bitrate, both
// decoded by ffmpeg: bandwidth, segmental SNR, pre-echo and stereo image.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

#include "support/support.h"
#include "writer/cenc_harness.h"

using namespace writertest;

namespace {

// Clamping comes before rounding so that the cast to int16_t cannot overflow.
std::vector<int16_t> ToPcm16(const std::vector<float>& s) {
  std::vector<int16_t> p(s.size());
  for (size_t i = 0; i < s.size(); ++i) p[i] = static_cast<int16_t>(std::lround(std::clamp(s[i], -32768.0f, 32767.0f)));
  return p;
}

std::vector<float> FromPcm16(const std::vector<int16_t>& p) { return std::vector<float>(p.begin(), p.end()); }

struct Decoded {
  std::vector<float> ours, lame;  // aligned to the source, 16-bit scale
};

// Lag of b against a (channel 0) by cross-correlation.
int Lag(const std::vector<float>& a, const std::vector<float>& b, int channels, int maxLag) {
  // Only delays of b are searched, from 0 to maxLag frames. The strict comparison below keeps the
  // smallest lag on a tie, and inputs of 3000 frames or fewer give 0.
  int best = 0;
  double bestValue = -1e300;
  const size_t frames = std::min(a.size(), b.size()) / static_cast<size_t>(channels);
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = 0;
    for (size_t i = 3000; i + static_cast<size_t>(lag) < frames && i < 40000; ++i)
      c += static_cast<double>(a[i * static_cast<size_t>(channels)]) * b[(i + static_cast<size_t>(lag)) * static_cast<size_t>(channels)];
    if (c > bestValue) {
      bestValue = c;
      best = lag;
    }
  }
  return best;
}

// Drops the first lag frames and returns exactly size values, padded with zeros when the decoder
// gave fewer. ffmpeg's floats have full scale 1, so they are multiplied up to the 16-bit scale of
// the source.
std::vector<float> Align(const std::vector<float>& d, int lag, int channels, size_t size) {
  std::vector<float> out(size, 0.0f);
  for (size_t i = 0; i < size && i + static_cast<size_t>(lag * channels) < d.size(); ++i)
    out[i] = d[i + static_cast<size_t>(lag * channels)] * 32768.0f;
  return out;
}

// Both encoders get the same 16-bit samples, ours as floats and LAME as a WAV file, and ffmpeg
// decodes both, so a difference in the figures comes from the encoders. The files in dir are
// overwritten by each call.
Decoded EncodeBoth(const testsupport::TempDir& dir, const std::vector<float>& src, int rate, int channels, int bitrate) {
  Decoded d;
  const auto pcm = ToPcm16(src);
  const auto srcQ = FromPcm16(pcm);
  const Encoded e = EncodeAll(Params(rate, channels, bitrate), srcQ);
  EXPECT_EQ(e.encodeError, 0);
  const std::string ours = dir / "ours.mp3", wav = dir / "src.wav", lame = dir / "lame.mp3";
  testsupport::WriteFileBytes(ours, e.bytes.data(), e.bytes.size());
  testsupport::Bytes bytes(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data()) + pcm.size() * 2);
  testsupport::WriteWav(wav, bytes, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels));
  // LAME takes kbit/s: 128000 becomes "-b 128".
  const auto r = testsupport::Run("lame --quiet -b " + std::to_string(bitrate / 1000) + " " + testsupport::ShellQuote(wav) +
                                  " " + testsupport::ShellQuote(lame));
  EXPECT_EQ(r.status, 0) << r.output;
  const auto a = DecodeWithFfmpeg(ours, channels), b = DecodeWithFfmpeg(lame, channels);
  // The lag is measured for each stream on its own, since the two encoders need not delay the
  // signal equally.
  d.ours = Align(a, Lag(srcQ, a, channels, 3000), channels, srcQ.size());
  d.lame = Align(b, Lag(srcQ, b, channels, 3000), channels, srcQ.size());
  return d;
}

// Averages the SNR in dB over segments of 576 frames, so a loud passage cannot hide errors in a
// soft one. Returns 0 when no segment counts.
double SegmentalSnr(const std::vector<float>& ref, const std::vector<float>& dec, int channels) {
  const size_t seg = 576 * static_cast<size_t>(channels);
  double sum = 0;
  int n = 0;
  // Four segments are left out at each end, away from the padding and edges of the streams. The
  // subtraction is unsigned, so ref must hold at least four segments.
  for (size_t pos = 4 * seg; pos + seg <= ref.size() - 4 * seg; pos += seg) {
    double s = 0, e = 0;
    for (size_t i = pos; i < pos + seg; ++i) {
      s += static_cast<double>(ref[i]) * ref[i];
      e += (static_cast<double>(ref[i]) - dec[i]) * (static_cast<double>(ref[i]) - dec[i]);
    }
    // Nearly silent segments are skipped; their ratio would say little about the coding.
    if (s < 1e3) continue;
    // The limits keep single segments from ruling the mean: an exact copy with s = 1e6 would reach
    // 150 dB but counts as 35. The floor under e avoids a division by zero.
    sum += std::clamp(10 * std::log10(s / std::max(e, 1e-9)), -10.0, 35.0);
    ++n;
  }
  return n ? sum / n : 0;
}

// Highest frequency whose mean power (2048-point spectra of channel 0)
// lies within 30 dB of the mean power of the band below 5 kHz.
double Bandwidth(const std::vector<float>& s, int channels, int rate) {
  // The FFT below needs a power of two.
  constexpr int N = 2048;
  std::vector<double> power(N / 2, 0.0);
  const size_t frames = s.size() / static_cast<size_t>(channels);
  std::vector<std::complex<double>> x(N);
  for (size_t pos = 4096; pos + N < frames - 4096; pos += N) {
    // A Hann window limits leakage, which could otherwise lift bins above the encoder's cut-off.
    for (int i = 0; i < N; ++i)
      x[static_cast<size_t>(i)] = s[(pos + static_cast<size_t>(i)) * static_cast<size_t>(channels)] * (0.5 - 0.5 * std::cos(2 * M_PI * i / N));
    // Puts the input into bit-reversed order, with j as the mirrored counter: i = 1 pairs with j =
    // 1024, i = 3 with j = 1536. The test i < j swaps each pair once.
    for (int i = 1, j = 0; i < N; ++i) {  // radix-2 FFT
      int bit = N >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[static_cast<size_t>(i)], x[static_cast<size_t>(j)]);
    }
    // Butterflies join transforms of len / 2 points into ones of len points, until one spectrum of
    // N points remains.
    for (int len = 2; len <= N; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
      for (int i = 0; i < N; i += len) {
        std::complex<double> wk = 1;
        for (int k = 0; k < len / 2; ++k, wk *= w) {
          const auto a = x[static_cast<size_t>(i + k)], b = x[static_cast<size_t>(i + k + len / 2)] * wk;
          x[static_cast<size_t>(i + k)] = a + b;
          x[static_cast<size_t>(i + k + len / 2)] = a - b;
        }
      }
    }
    // Powers are summed without dividing by the number of blocks; the later comparison is a ratio,
    // so that count cancels out.
    for (int k = 0; k < N / 2; ++k) power[static_cast<size_t>(k)] += std::norm(x[static_cast<size_t>(k)]);
  }
  // At 44100 Hz this is bin 232, so bins 1 to 231 form the reference and DC stays out. The rate
  // must be at least 10000 Hz to keep low within the N / 2 bins.
  const int low = static_cast<int>(5000.0 * N / rate);
  double ref = 0;
  for (int k = 1; k < low; ++k) ref += power[static_cast<size_t>(k)];
  ref /= low - 1;
  // Ends as the last bin above the threshold (1e-3 is -30 dB), so gaps below it do not matter.
  int top = 0;
  for (int k = 1; k < N / 2; ++k)
    if (power[static_cast<size_t>(k)] > ref * 1e-3) top = k;
  return static_cast<double>(top) * rate / N;
}

// Noise before the attacks of a click train: the error energy in the 256
// samples before each attack, relative to the attack's energy, in dB.
double PreEcho(const std::vector<float>& ref, const std::vector<float>& dec, int channels, const std::vector<size_t>& attacks) {
  double noise = 0, signal = 0;
  for (size_t at : attacks) {
    // Every attack must lie at least 256 frames into the signal, as the index is unsigned. Only
    // channel 0 is measured.
    for (size_t i = at - 256; i < at; ++i) {
      const size_t k = i * static_cast<size_t>(channels);
      noise += (static_cast<double>(dec[k]) - ref[k]) * (static_cast<double>(dec[k]) - ref[k]);
    }
    for (size_t i = at; i < at + 256; ++i) {
      const size_t k = i * static_cast<size_t>(channels);
      signal += static_cast<double>(ref[k]) * ref[k];
    }
  }
  return 10 * std::log10(noise / signal);
}

// Sums the energy of (L - R) / sqrt(2) without its first and last 8192 frames. It is a total and
// not a mean, so only signals of equal length compare.
double SideEnergyDb(const std::vector<float>& s) {
  double side = 0;
  for (size_t i = 2 * 8192; i + 1 < s.size() - 2 * 8192; i += 2) side += (s[i] - s[i + 1]) * (s[i] - s[i + 1]) / 2.0;
  return 10 * std::log10(side + 1e-9);
}

}  // namespace

TEST(CencQuality, AgainstLameAtTheSameBitrate) {
  REQUIRE_TOOL("lame");
  REQUIRE_TOOL("ffmpeg");
  testsupport::TempDir dir;
  struct Case {
    int rate, channels, bitrate;
  };
  const Case cases[] = {{44100, 2, 128000}, {44100, 2, 192000}, {22050, 2, 64000}, {11025, 1, 32000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
    const auto music = Program(c.rate, c.channels, 6.0);
    const Decoded m = EncodeBoth(dir, music, c.rate, c.channels, c.bitrate);
    // The reference is the rounded signal EncodeBoth encoded, so the 16-bit rounding is not
    // counted as coding error.
    const double snrOurs = SegmentalSnr(FromPcm16(ToPcm16(music)), m.ours, c.channels);
    const double snrLame = SegmentalSnr(FromPcm16(ToPcm16(music)), m.lame, c.channels);

    // White noise fills the whole spectrum, so the highest strong bin shows where each encoder
    // cuts off.
    const auto noise = Noise(c.rate, c.channels, 4.0, 8000, 9);
    const Decoded n = EncodeBoth(dir, noise, c.rate, c.channels, c.bitrate);
    const double bwOurs = Bandwidth(n.ours, c.channels, c.rate), bwLame = Bandwidth(n.lame, c.channels, c.rate);

    // Clicks on a quiet tone.
    auto clicks = Sine(c.rate, c.channels, 4.0, 440, 300);
    std::vector<size_t> attacks;
    // At 44100 Hz the attacks fall at frames 22087, 36787 and so on. The margin of 2000 frames
    // keeps the 200-frame click and PreEcho's windows inside the signal.
    for (size_t at = static_cast<size_t>(c.rate / 2) + 37; at + 2000 < clicks.size() / static_cast<size_t>(c.channels);
         at += static_cast<size_t>(c.rate / 3)) {
      attacks.push_back(at);
      for (size_t i = 0; i < 200; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
          clicks[(at + i) * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] +=
              static_cast<float>(20000 * std::exp(-static_cast<double>(i) / 40) * std::sin(0.9 * static_cast<double>(i)));
    }
    const Decoded k = EncodeBoth(dir, clicks, c.rate, c.channels, c.bitrate);
    const auto clicksQ = FromPcm16(ToPcm16(clicks));
    const double peOurs = PreEcho(clicksQ, k.ours, c.channels, attacks), peLame = PreEcho(clicksQ, k.lame, c.channels, attacks);

    std::printf("[quality] %d Hz %d ch %d bit/s: segSNR %.2f dB (lame %.2f), bandwidth %.0f Hz (lame %.0f), pre-echo %.1f dB (lame %.1f)\n",
                c.rate, c.channels, c.bitrate, snrOurs, snrLame, bwOurs, bwLame, peOurs, peLame);
    // LAME is a yardstick with slack: up to 6 dB less SNR, 60 % of its bandwidth and 10 dB more
    // pre-echo still pass.
    EXPECT_GT(snrOurs, snrLame - 6.0);
    EXPECT_GT(bwOurs, 0.6 * bwLame);
    EXPECT_LT(peOurs, peLame + 10.0);
  }
}

TEST(CencQuality, StereoImageKeptFrom160k) {
  REQUIRE_TOOL("lame");
  testsupport::TempDir dir;
  // Wide stereo as music has it: a steady mid signal (a chord and noise)
  // and a side signal of its own 12 dB below it. The width controller
  // leaves such a signal alone when it sees the real mid and side energies.
  const auto noise = Noise(44100, 2, 5.0, 2000, 21);
  std::vector<float> wide(noise.size());
  for (size_t i = 0; i < wide.size() / 2; ++i) {
    const double t = static_cast<double>(i) / 44100;
    // The two noise channels serve as mid and side noise, not as left and right; being independent
    // draws, they keep the two signals unrelated.
    double mid = noise[2 * i];
    for (double f : {220.0, 277.18, 329.63, 440.0, 1320.0}) mid += 2500 * std::sin(2 * M_PI * f * t);
    const double side = 0.25 * (4000 * std::sin(2 * M_PI * 659 * t) + 3000 * std::sin(2 * M_PI * 1870 * t) + 2 * noise[2 * i + 1]);
    // The peak is at most 14500 + 2750 = 17250, so ToPcm16 does not clip and the image reaches
    // both encoders unchanged.
    wide[2 * i] = static_cast<float>(mid + side);
    wide[2 * i + 1] = static_cast<float>(mid - side);
  }
  for (int bitrate : {160000, 192000, 256000}) {
    const Decoded d = EncodeBoth(dir, wide, 44100, 2, bitrate);
    const double ours = SideEnergyDb(d.ours), lame = SideEnergyDb(d.lame);
    std::printf("[stereo] %d bit/s: side energy %.2f dB (lame %.2f, source %.2f)\n", bitrate, ours, lame, SideEnergyDb(wide));
    // The check is against LAME's decoded side energy; the source's figure is only printed.
    EXPECT_NEAR(ours, lame, 1.0) << bitrate;
  }
}
