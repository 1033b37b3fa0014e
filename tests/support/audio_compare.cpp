#include "support/audio_compare.h"

#include <cmath>
#include <cstring>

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
