/*
 * Measures how closely decoded audio follows its source, and collects what outside tools say about
 * MP3 files. PCM bytes and decoded files first become interleaved floats in the 16-bit range, so
 * that differences between them can be taken directly. MatchAudio then compares at a whole-sample
 * lag, while AlignInBand works on spectra and yields the per-channel, band-limited pair that
 * SegmentalSnrDb and PreEchoDb take, so it has to run before them. BandwidthHz needs only the
 * interleaved floats, and its result can serve to choose the cutoff for AlignInBand.
 */
#include "support/audio_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "support/support.h"

namespace testsupport {

std::vector<float> PcmToFloats(const std::vector<uint8_t>& pcm) {
  std::vector<float> out(pcm.size() / 2);
  // An odd last byte is dropped. Each pair is joined low byte first and cut to 16 bits before it
  // turns signed: bytes 0x00 0x80 give 0x8000, which becomes -32768.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8))));
  return out;
}

std::vector<float> DecodeToFloats(const std::string& path, int channels) {
  // The decode goes to a file beside the input, which -y overwrites and nothing here removes, so
  // two decodes of one path must not run at the same time.
  const std::string raw = path + ".decoded.f32";
  const RunResult r = Run("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -f f32le -ac " +
                          std::to_string(channels) + " " + ShellQuote(raw));
  if (r.status != 0) return {};
  const Bytes bytes = ReadFileBytes(raw);
  std::vector<float> s(bytes.size() / 4);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 4);
  // ffmpeg's floats have full scale at 1.0; this brings them to the range PcmToFloats gives.
  for (float& v : s) v *= 32768.0f;
  return s;
}

std::string OracleComplaints(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::string inputs, maps, names;
  // Each input gets its own null output, the second one "-map 1:a -f null -", so that a single
  // ffmpeg run decodes all the files.
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i " + ShellQuote(paths[i]);
    maps += " -map " + std::to_string(i) + ":a -f null -";
    names += " " + ShellQuote(paths[i]);
  }
  std::string said;
  // With -v error a decode without errors prints nothing, so text alone counts as a complaint even
  // when the status is 0. The redirection brings stderr into the output tested here.
  const auto ff = Run("ffmpeg -nostdin -v error -xerror" + inputs + maps + " 2>&1");
  if (ff.status != 0 || !ff.output.empty()) said += "ffmpeg: " + ff.output + "\n";
  const auto mp = Run("mpg123 -q -t" + names + " 2>&1");
  if (mp.status != 0 || !mp.output.empty()) said += "mpg123: " + mp.output + "\n";
  const auto mv = Run("mp3val" + names + " 2>&1");
  // Bare frames carry no tags, and nothing writes a VBR header: every other
  // warning counts.
  bool bad = mv.status != 0;
  // mp3val also prints lines that are no complaint, so only those starting with WARNING or ERROR
  // can count. Once one does, its whole output is reported.
  size_t begin = 0;
  while (begin < mv.output.size()) {
    size_t end = mv.output.find('\n', begin);
    // A last line without a newline ends at the size; begin then moves past it and the loop stops.
    if (end == std::string::npos) end = mv.output.size();
    const std::string line = mv.output.substr(begin, end - begin);
    if ((line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) &&
        line.find("No supported tags") == std::string::npos && line.find("no VBR header is present") == std::string::npos)
      bad = true;
    begin = end + 1;
  }
  if (bad) said += "mp3val: " + mv.output + "\n";
  return said;
}

std::vector<uint8_t> MusicPcm(int rate, int channels, double seconds, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd(0, 1);
  const size_t n = static_cast<size_t>(rate * seconds);
  std::vector<uint8_t> pcm(n * static_cast<size_t>(channels) * 2);
  const double chord[3] = {220.0, 277.18, 329.63};
  // Both noise states advance on each frame, even for mono, so one seed gives the same first
  // channel in mono and in stereo.
  double lowA = 0, lowB = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // A chord that swells, a slow sweep and a little low-passed noise.
    lowA = 0.98 * lowA + 0.02 * nd(gen);
    lowB = 0.98 * lowB + 0.02 * nd(gen);
    const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
    double base = 0;
    // The seed also raises the chord by 0 to 4 percent: seed 7 gives 7 % 5 = 2, and 220 Hz becomes
    // 224.4 Hz. Dividing by 3 keeps the sum within -1 to 1.
    for (int k = 0; k < 3; ++k) base += std::sin(2 * M_PI * chord[k] * (1 + 0.01 * (seed % 5)) * t) / 3;
    const double sweep = std::sin(2 * M_PI * (300 + 300 * t) * t);  // up to 300 + 600 t Hz
    for (int ch = 0; ch < channels; ++ch) {
      // The low-pass shrinks the unit noise to a deviation of about 0.1, so its factor of 6000
      // amounts to roughly 600.
      const double v = 6000 * swell * base + (ch == 0 ? 2500 : 1800) * sweep + 6000 * (ch == 0 ? lowA : lowB);
      // Clamped before rounding so that the value fits 16 bits; the two bytes below then hold its
      // two's complement, low byte first.
      const long s = std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)));
      const size_t at = (i * static_cast<size_t>(channels) + static_cast<size_t>(ch)) * 2;
      pcm[at] = static_cast<uint8_t>(s & 0xFF);
      pcm[at + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
  }
  return pcm;
}

AudioMatch MatchAudio(const std::vector<float>& source, const std::vector<float>& decoded, int channels,
                      int maxLag, int channel) {
  AudioMatch m;
  const size_t c = static_cast<size_t>(channels);
  const size_t srcFrames = source.size() / c, decFrames = decoded.size() / c;
  auto s = [&](size_t i) { return static_cast<double>(source[i * c + static_cast<size_t>(channel)]); };
  auto d = [&](size_t i) { return static_cast<double>(decoded[i * c + static_cast<size_t>(channel)]); };
  // Lower than any sum to be expected, so lag 0 is taken even if its sum is zero or negative. A
  // tie keeps the smaller lag.
  double best = -1e300;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double sum = 0;
    // Taking every second source frame halves the cost of the search; the measurement at the
    // chosen lag uses them all.
    for (size_t i = 0; i < srcFrames && i + static_cast<size_t>(lag) < decFrames; i += 2) sum += s(i) * d(i + lag);
    if (sum > best) {
      best = sum;
      m.lag = lag;
    }
  }
  // A negative maxLag skips the search, and the result keeps its defaults.
  if (m.lag < 0) return m;
  double ps = 0, pd = 0, pe = 0;
  for (size_t i = 0; i < srcFrames && i + static_cast<size_t>(m.lag) < decFrames; ++i) {
    const double a = s(i), b = d(i + static_cast<size_t>(m.lag));
    ps += a * a;
    pd += b * b;
    pe += (a - b) * (a - b);
  }
  // With the decoded audio at half the amplitude, pd / ps and pe / ps are both 0.25: the level is
  // -6.02 dB and the SNR 6.02 dB. The fixed 300s avoid a logarithm of zero and a division by zero.
  m.levelDb = ps > 0 && pd > 0 ? 10.0 * std::log10(pd / ps) : -300.0;
  m.snrDb = pe > 0 ? 10.0 * std::log10(ps / pe) : 300.0;
  return m;
}

void Fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  // Puts the input into bit-reversed order, which the in-place passes below need. j counts along
  // with i but carries from the top bit down: for n = 8, i = 1, 2, 3 give j = 4, 2, 6. The test i
  // < j swaps each pair once; without it the second visit would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins pairs of finished transforms of len / 2 points into one of len points. The
  // factor w is stepped by multiplication, so sine and cosine are computed once per pass.
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = (inverse ? 2 : -2) * M_PI / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1, 0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
  if (inverse)
    for (auto& v : a) v /= static_cast<double>(n);
}

namespace {

// Gives 1 for 0 and leaves a power of two as it is.
size_t PowerOfTwoAtLeast(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Welch power spectrum (4096-point Hann, half overlap) summed over channels.
std::vector<double> LongTermSpectrum(const std::vector<float>& x, int channels, size_t frames) {
  const size_t n = 4096, c = static_cast<size_t>(channels);
  // The spectrum of real input mirrors above n / 2, so 2049 bins are enough. The sums are not
  // divided by the number of blocks, and fewer than 4096 frames leave them all zero.
  std::vector<double> power(n / 2 + 1, 0.0), window(n);
  for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / n);
  std::vector<std::complex<double>> buf(n);
  for (size_t ch = 0; ch < c; ++ch)
    for (size_t start = 0; start + n <= frames; start += n / 2) {
      for (size_t i = 0; i < n; ++i) buf[i] = window[i] * x[(start + i) * c + ch];
      Fft(buf, false);
      for (size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(buf[k]);
    }
  return power;
}

}  // namespace

double BandwidthHz(const std::vector<float>& source, const std::vector<float>& decoded, int channels, int rate,
                   double withinDb) {
  const size_t c = static_cast<size_t>(channels);
  // Both spectra must cover the same number of frames, because their unscaled sums are compared
  // directly.
  const size_t frames = std::min(source.size(), decoded.size()) / c;
  const std::vector<double> ps = LongTermSpectrum(source, channels, frames);
  const std::vector<double> pd = LongTermSpectrum(decoded, channels, frames);
  // 2048 / 8 gives 256 bands; the bin at half the sample rate is left out.
  const size_t width = 8, bands = (ps.size() - 1) / width;
  std::vector<double> es(bands, 0.0), ed(bands, 0.0);
  for (size_t b = 0; b < bands; ++b)
    for (size_t k = b * width; k < (b + 1) * width; ++k) {
      es[b] += ps[k];
      ed[b] += pd[k];
    }
  const double strongest = *std::max_element(es.begin(), es.end());
  const double within = std::pow(10.0, -withinDb / 10.0), floor = strongest * 1e-8;
  const double binHz = static_cast<double>(rate) / 4096.0;
  // Searching from the top makes the first hit the answer. At 44100 Hz a bin is 10.77 Hz wide, so
  // b = 185 returns 186 * 8 bins, about 16021 Hz. A silent source passes no band and gives 0.
  for (size_t b = bands; b-- > 0;)
    if (es[b] > floor && ed[b] >= within * es[b]) return static_cast<double>((b + 1) * width) * binHz;
  return 0.0;
}

AlignedBand AlignInBand(const std::vector<float>& source, const std::vector<float>& decoded, int channels, int rate,
                        double cutoffHz, int maxLag) {
  AlignedBand out;
  const size_t c = static_cast<size_t>(channels);
  const size_t srcFrames = source.size() / c, decFrames = decoded.size() / c;
  // The zero padding keeps the circular correlation from wrapping round for lags up to maxLag.
  // With 44100 source frames and a maxLag of 8192 at least 52293 points are needed, so n is 65536
  // unless the decoded audio is longer than that.
  const size_t n = PowerOfTwoAtLeast(std::max(srcFrames + static_cast<size_t>(maxLag) + 1, decFrames));
  // Bin k's frequency in cycles per sample, negative above n/2.
  auto freq = [n](size_t k) {
    return (k <= n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n)) /
           static_cast<double>(n);
  };
  const double edge = cutoffHz / rate, flat = (cutoffHz - 500.0) / rate;
  std::vector<double> gain(n);
  for (size_t k = 0; k < n; ++k) {
    const double f = std::fabs(freq(k));
    gain[k] = f <= flat ? 1.0 : f >= edge ? 0.0 : 0.5 + 0.5 * std::cos(M_PI * (f - flat) / (edge - flat));
  }
  std::vector<std::vector<std::complex<double>>> xs(c), ys(c);
  std::vector<std::complex<double>> cross(n, 0.0);
  for (size_t ch = 0; ch < c; ++ch) {
    xs[ch].assign(n, 0.0);
    ys[ch].assign(n, 0.0);
    for (size_t i = 0; i < srcFrames; ++i) xs[ch][i] = source[i * c + ch];
    for (size_t i = 0; i < decFrames; ++i) ys[ch][i] = decoded[i * c + ch];
    Fft(xs[ch], false);
    Fft(ys[ch], false);
    for (size_t k = 0; k < n; ++k) {
      xs[ch][k] *= gain[k];
      ys[ch][k] *= gain[k];
      // The conjugate of the source times the decoded spectrum is the transform of their
      // cross-correlation; after the inverse, element `lag` holds the sum over i of source[i] *
      // decoded[i + lag]. Adding up the channels gives them one common lag.
      cross[k] += std::conj(xs[ch][k]) * ys[ch][k];
    }
  }
  Fft(cross, true);
  int best = 0;
  for (int lag = 1; lag <= maxLag; ++lag)
    if (cross[static_cast<size_t>(lag)].real() > cross[static_cast<size_t>(best)].real()) best = lag;
  // In-band error energy with the decoded audio advanced by `lag` samples;
  // the spectra are of real signals, so the upper half mirrors the lower.
  const size_t top = std::min(n / 2, static_cast<size_t>(std::ceil(edge * static_cast<double>(n))) + 1);
  // The source spectrum stays fixed while each decoded bin k is turned by 2 pi k lag / n, which
  // moves the audio earlier even by a fraction of a sample. Bin 0 has no mirror image and counts
  // once, the others twice.
  auto error = [&](double lag) {
    double e = 0;
    const double angle = 2 * M_PI * lag / static_cast<double>(n);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t ch = 0; ch < c; ++ch) {
      std::complex<double> w(1, 0);
      for (size_t k = 0; k < top; ++k, w *= step) e += (k == 0 ? 1.0 : 2.0) * std::norm(ys[ch][k] * w - xs[ch][k]);
    }
    return e;
  };
  // Golden-section search within one sample either side of the whole-sample peak. It relies on the
  // error having a single minimum there. A peak at 0 lets the result fall slightly below zero.
  double lo = best - 1.0, hi = best + 1.0;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo), ea = error(a), eb = error(b);
  // Each step keeps one of the two inner points with its error and computes just one new one.
  // After 24 steps the bracket of 2 samples has shrunk to about 0.00002.
  for (int i = 0; i < 24; ++i) {
    if (ea < eb) {
      hi = b;
      b = a;
      eb = ea;
      a = hi - ratio * (hi - lo);
      ea = error(a);
    } else {
      lo = a;
      a = b;
      ea = eb;
      b = lo + ratio * (hi - lo);
      eb = error(b);
    }
  }
  out.lag = (lo + hi) / 2;
  out.source.resize(c);
  out.decoded.resize(c);
  for (size_t ch = 0; ch < c; ++ch) {
    // Applies the found shift to the lower half and rebuilds the upper half as its conjugate
    // mirror, without which the inverse would not be real.
    for (size_t k = 0; k <= n / 2; ++k) {
      const double phase = 2 * M_PI * freq(k) * out.lag;
      ys[ch][k] *= std::complex<double>(std::cos(phase), std::sin(phase));
      if (k > 0 && k < n / 2) ys[ch][n - k] = std::conj(ys[ch][k]);
    }
    // This bin is its own mirror image, and a fractional shift would leave it complex.
    ys[ch][n / 2] = 0.0;
    Fft(xs[ch], true);
    Fft(ys[ch], true);
    out.source[ch].resize(srcFrames);
    out.decoded[ch].resize(srcFrames);
    // Cuts off the padding. Where the decoded audio ended early, the zeros put there count as
    // decoded silence.
    for (size_t i = 0; i < srcFrames; ++i) {
      out.source[ch][i] = xs[ch][i].real();
      out.decoded[ch][i] = ys[ch][i].real();
    }
  }
  return out;
}

double SegmentalSnrDb(const AlignedBand& band, int segment) {
  const size_t seg = static_cast<size_t>(segment);
  double total = 0;
  size_t samples = 0;
  for (const auto& s : band.source) {
    for (double v : s) total += v * v;
    samples += s.size();
  }
  if (samples == 0 || total <= 0) return -10.0;
  // The mean power times the segment length makes this an energy, comparable with ps: a mean of
  // 1e6 and 882 samples give a limit of 8820.
  const double quiet = total / static_cast<double>(samples) * seg * 1e-5;
  double sum = 0;
  size_t counted = 0;
  for (size_t ch = 0; ch < band.source.size(); ++ch) {
    const auto &s = band.source[ch], &d = band.decoded[ch];
    // A remainder shorter than a segment is not judged. The decoded channel is read at the same
    // indexes, so it must be at least as long as the source, as AlignInBand makes it.
    for (size_t start = 0; start + seg <= s.size(); start += seg) {
      double ps = 0, pe = 0;
      for (size_t i = start; i < start + seg; ++i) {
        ps += s[i] * s[i];
        pe += (s[i] - d[i]) * (s[i] - d[i]);
      }
      if (ps <= quiet) continue;
      const double snr = pe > 0 ? 10.0 * std::log10(ps / pe) : 60.0;
      // The clamp keeps a single perfect or ruined segment from dominating the mean.
      sum += std::clamp(snr, -10.0, 60.0);
      ++counted;
    }
  }
  return counted ? sum / static_cast<double>(counted) : -10.0;
}

double PreEchoDb(const AlignedBand& band, const std::vector<size_t>& onsets, int rate, double fromMs, double toMs) {
  // At 44100 Hz the default times give 88 and 882 samples, so the error is summed from 882 up to
  // 88 samples before the onset. fromMs must not exceed toMs.
  const size_t from = static_cast<size_t>(fromMs * rate / 1000.0), to = static_cast<size_t>(toMs * rate / 1000.0);
  double echo = 0, click = 0;
  for (size_t ch = 0; ch < band.source.size(); ++ch) {
    const auto &s = band.source[ch], &d = band.decoded[ch];
    for (size_t onset : onsets) {
      // An onset whose window would leave the audio on either side is skipped, which also keeps
      // the unsigned subtraction below from wrapping.
      if (onset < to || onset + to > s.size()) continue;
      for (size_t i = onset - to; i < onset - from; ++i) echo += (d[i] - s[i]) * (d[i] - s[i]);
      for (size_t i = onset; i < onset + to; ++i) click += s[i] * s[i];
    }
  }
  // No usable onset, or silence after them all, gives 0 dB; an error of exactly zero gives -300.
  if (click <= 0) return 0.0;
  return echo > 0 ? 10.0 * std::log10(echo / click) : -300.0;
}

}  // namespace testsupport
