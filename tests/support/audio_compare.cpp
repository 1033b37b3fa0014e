#include "support/audio_compare.h"

#include <cmath>
#include <cstring>
#include <random>

#include "support/support.h"

namespace testsupport {

std::vector<float> PcmToFloats(const std::vector<uint8_t>& pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8))));
  return out;
}

std::vector<float> DecodeToFloats(const std::string& path, int channels) {
  const std::string raw = path + ".decoded.f32";
  const RunResult r = Run("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -f f32le -ac " +
                          std::to_string(channels) + " " + ShellQuote(raw));
  if (r.status != 0) return {};
  const Bytes bytes = ReadFileBytes(raw);
  std::vector<float> s(bytes.size() / 4);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 4);
  for (float& v : s) v *= 32768.0f;
  return s;
}

std::string OracleComplaints(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::string inputs, maps, names;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i " + ShellQuote(paths[i]);
    maps += " -map " + std::to_string(i) + ":a -f null -";
    names += " " + ShellQuote(paths[i]);
  }
  std::string said;
  const auto ff = Run("ffmpeg -nostdin -v error -xerror" + inputs + maps + " 2>&1");
  if (ff.status != 0 || !ff.output.empty()) said += "ffmpeg: " + ff.output + "\n";
  const auto mp = Run("mpg123 -q -t" + names + " 2>&1");
  if (mp.status != 0 || !mp.output.empty()) said += "mpg123: " + mp.output + "\n";
  const auto mv = Run("mp3val" + names + " 2>&1");
  // Bare frames carry no tags, and nothing writes a VBR header: every other
  // warning counts.
  bool bad = mv.status != 0;
  size_t begin = 0;
  while (begin < mv.output.size()) {
    size_t end = mv.output.find('\n', begin);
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
  double lowA = 0, lowB = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // A chord that swells, a slow sweep and a little low-passed noise.
    lowA = 0.98 * lowA + 0.02 * nd(gen);
    lowB = 0.98 * lowB + 0.02 * nd(gen);
    const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
    double base = 0;
    for (int k = 0; k < 3; ++k) base += std::sin(2 * M_PI * chord[k] * (1 + 0.01 * (seed % 5)) * t) / 3;
    const double sweep = std::sin(2 * M_PI * (300 + 300 * t) * t);  // up to 300 + 600 t Hz
    for (int ch = 0; ch < channels; ++ch) {
      const double v = 6000 * swell * base + (ch == 0 ? 2500 : 1800) * sweep + 6000 * (ch == 0 ? lowA : lowB);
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
  double best = -1e300;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = 0; i < srcFrames && i + static_cast<size_t>(lag) < decFrames; i += 2) sum += s(i) * d(i + lag);
    if (sum > best) {
      best = sum;
      m.lag = lag;
    }
  }
  if (m.lag < 0) return m;
  double ps = 0, pd = 0, pe = 0;
  for (size_t i = 0; i < srcFrames && i + static_cast<size_t>(m.lag) < decFrames; ++i) {
    const double a = s(i), b = d(i + static_cast<size_t>(m.lag));
    ps += a * a;
    pd += b * b;
    pe += (a - b) * (a - b);
  }
  m.levelDb = ps > 0 && pd > 0 ? 10.0 * std::log10(pd / ps) : -300.0;
  m.snrDb = pe > 0 ? 10.0 * std::log10(ps / pe) : 300.0;
  return m;
}

}  // namespace testsupport
