/*
 * Makes repeatable test signals with sox and compares the encoder core with lame on them.
 * CompareWithLame drives the work: it encodes one signal both ways at the same bitrate, decodes
 * both streams with mpg123 and takes the quality figures over one common band. The signal makers,
 * the encoder call and the decoder report failure by empty data, which CompareWithLame turns into
 * an error text. The steps hand audio to the tools through files in the given directory, and these
 * stay there afterwards.
 */
#include "support/codec_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/wrappers/enc/l3/encifc.h"
#include "support/audio_compare.h"

namespace testsupport {

namespace {

// The sample rate keeps the type's default; the signal makers read it from here to size their
// buffers.
TestSignal Named(const char* name, int channels) {
  TestSignal s;
  s.name = name;
  s.channels = channels;
  return s;
}

// Interleaved 16-bit audio of a sox "synth" chain (repeatable noise).
std::vector<int16_t> Sox(const std::string& effects, int rate, int channels) {
  const RunResult r = Run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                              " -t s16 - " + effects,
                          false);
  // An empty result means failure to the callers, so they test for it before using the samples.
  if (r.status != 0) return {};
  std::vector<int16_t> pcm(r.output.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), r.output.data(), pcm.size() * 2);
  return pcm;
}

// Clamping first keeps the rounded value within 16 bits: 40000 becomes 32767 instead of wrapping
// to a negative number.
int16_t Clip(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// Adds a mono voice from frame `at` on, scaled by each channel's gain.
void MixInto(std::vector<int16_t>& out, int channels, size_t at, const std::vector<int16_t>& voice,
             const double (&gains)[2]) {
  const size_t c = static_cast<size_t>(channels);
  // A voice that runs past the end of `out` is cut there. Clipping happens after each voice is
  // added, so loud voices have to be scaled down beforehand. There are two gains, hence at most
  // two channels.
  for (size_t i = 0; i < voice.size() && (at + i) * c < out.size(); ++i)
    for (size_t ch = 0; ch < c; ++ch) out[(at + i) * c + ch] = Clip(out[(at + i) * c + ch] + gains[ch] * voice[i]);
}

// Takes over the whole chain: the messages are copied, joined by "; ", and the chain is freed, so
// the caller must not touch `e` afterwards.
std::string ErrorText(ErrorInfo* e) {
  std::string t;
  for (ErrorInfo* r = e; r; r = r->next)
    if (r->message) t += std::string(t.empty() ? "" : "; ") + r->message;
  FreeEncoderError(e);
  return t.empty() ? "error without a message" : t;
}

}  // namespace

TestSignal PinkNoiseSignal(int channels, double seconds) {
  TestSignal s = Named("pink", channels);
  const size_t frames = static_cast<size_t>(seconds * s.rate);
  // One long run of sox's noise; the second channel is read 1 s further on,
  // which decorrelates it, and the two are then partly mixed.
  const std::vector<int16_t> noise =
      Sox("synth " + std::to_string(seconds + 1.0) + " pinknoise gain -n -10", s.rate, 1);
  // The second channel reads up to one second past the last frame, so shorter noise counts as a
  // failure and the signal is returned without samples.
  if (noise.size() < frames + s.rate) return s;
  s.pcm.resize(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    // With a and b unrelated and equally strong, the stereo weights below give both sides the same
    // power and a correlation of 0.51 / 0.8125, about 0.63.
    const double a = noise[i], b = noise[i + s.rate];
    if (channels == 1) {
      s.pcm[i] = Clip(a);
    } else {
      s.pcm[2 * i] = Clip(0.85 * a + 0.3 * b);
      s.pcm[2 * i + 1] = Clip(0.3 * a + 0.85 * b);
    }
  }
  return s;
}

TestSignal ChordSignal(int channels, double seconds) {
  TestSignal s = Named("chords", channels);
  const size_t frames = static_cast<size_t>(seconds * s.rate);
  s.pcm.assign(frames * static_cast<size_t>(channels), 0);
  // Root, third, fifth and octave (Hz) of four chords in turn.
  static const double kChords[4][4] = {
      {220.0, 277.18, 329.63, 440.0}, {196.0, 246.94, 293.66, 392.0},
      {174.61, 220.0, 261.63, 349.23}, {164.81, 207.65, 246.94, 329.63}};
  const double length = 1.5;
  const size_t step = static_cast<size_t>(length * s.rate);
  // A chord starts every 1.5 s but is rendered for 2 s, so its last half second rings into the
  // next one. Ten seconds take seven starts, the fifth of which repeats the first chord.
  for (size_t start = 0, n = 0; start < frames; start += step, ++n) {
    const double* chord = kChords[n % 4];
    // Four strummed plucks and a quiet sine an octave below the root.
    std::string effects = "synth " + std::to_string(length + 0.5);
    for (int k = 0; k < 4; ++k) effects += " pluck " + std::to_string(chord[k]);
    // The plucks enter 25 ms apart. The delays lengthen the output, so the trim that follows
    // brings it back to 2 s; remix keeps five separate channels and turns the sine down.
    effects += " sine " + std::to_string(chord[0] / 2) + " vol 0.5 delay 0 0.025 0.05 0.075 0";
    effects += " remix 1 2 3 4 5v0.3 trim 0 " + std::to_string(length + 0.5);
    const std::vector<int16_t> voices = Sox(effects, s.rate, 5);
    // Drops the chords already mixed, so that a partial signal is not mistaken for a whole one.
    if (voices.empty()) {
      s.pcm.clear();
      return s;
    }
    // The gains of each side add up to 3.0, and so do five voices at the mono gain of 0.6, which
    // keeps the overall level alike.
    static const double kPan[5][2] = {{0.9, 0.3}, {0.7, 0.5}, {0.5, 0.7}, {0.3, 0.9}, {0.6, 0.6}};
    for (size_t v = 0; v < 5; ++v) {
      std::vector<int16_t> voice(voices.size() / 5);
      for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(voices[i * 5 + v] * 0.44);
      const double gains[2] = {channels == 1 ? 0.6 : kPan[v][0], kPan[v][1]};
      MixInto(s.pcm, channels, start, voice, gains);
    }
  }
  return s;
}

TestSignal ClickSignal(int channels, double seconds) {
  TestSignal s = Named("clicks", channels);
  const size_t frames = static_cast<size_t>(seconds * s.rate);
  s.pcm.assign(frames * static_cast<size_t>(channels), 0);
  // Three bursts of different colour.
  static const char* kShapes[3] = {"highpass 1200", "highpass 2500 equalizer 4000 1q 6", "bandpass 3000 0.7q"};
  std::vector<std::vector<int16_t>> bursts;
  for (const char* shape : kShapes) {
    // The fade-in length is 0, so a burst starts abruptly at its first sample, and the rest of it
    // is nearly all fade-out. This makes the mixing position the true onset.
    bursts.push_back(Sox(std::string("synth 0.015 whitenoise vol 0.3 ") + shape + " fade l 0 0.015 0.0145 gain -n -8",
                         s.rate, 1));
    if (bursts.back().empty()) {
      s.pcm.clear();
      return s;
    }
  }
  // The shortest gap, 0.25 s, is far longer than a 15 ms burst plus the default 20 ms that
  // PreEchoDb looks back, so no burst falls into the window before the next.
  static const double kGaps[6] = {0.25, 0.33, 0.41, 0.29, 0.47, 0.37};
  static const double kPan[3][2] = {{1.0, 0.6}, {0.7, 1.0}, {0.9, 0.9}};
  const size_t tail = static_cast<size_t>(0.1 * s.rate);
  size_t at = static_cast<size_t>(0.3 * s.rate);
  // Each onset must have more than 0.1 s of audio after it, room for the whole burst. The first
  // ones fall at 0.3, 0.55, 0.88 and 1.29 s.
  for (size_t n = 0; at + tail < frames; ++n) {
    const double gains[2] = {channels == 1 ? 0.9 : kPan[n % 3][0], kPan[n % 3][1]};
    MixInto(s.pcm, channels, at, bursts[n % 3], gains);
    // Counted in frames, not interleaved samples, as PreEchoDb indexes single channels.
    s.onsets.push_back(at);
    at += static_cast<size_t>(kGaps[n % 6] * s.rate);
  }
  return s;
}

// Returns an empty stream and sets `error` on failure, so `error` must not be null, while `delay`
// and `bandwidthHz` may be.
Bytes EncodeWithCore(const TestSignal& signal, int bitrate, int quality, std::string* error, int* delay,
                     double* bandwidthHz) {
  InputFormat format{signal.channels, static_cast<float>(signal.rate), 1, 32768.0f, nullptr};
  EncoderConfig config{};
  config.channels = signal.channels;
  config.bitrate = bitrate;
  EncoderParams* params = nullptr;
  if (ErrorInfo* e = CreateEncoderParams(&params)) {
    *error = ErrorText(e);
    return {};
  }
  const int32_t q = quality;
  // The error is freed unread, so a refused quality does not stop the encode.
  FreeEncoderError(SetEncoderParam(params, ENC_PARAM_QUALITY, &q));
  EncoderInstance* enc = nullptr;
  ErrorInfo* e = CheckEncoderConfig(&format, &config, params);
  // The encoder is created only if the check passed. The parameters are deleted after both calls
  // and before the error test, so that neither outcome leaks them.
  if (e == nullptr) e = CreateEncoder(&enc, &format, &config, params);
  DeleteEncoderParams(params);
  if (e != nullptr) {
    *error = ErrorText(e);
    return {};
  }
  EncoderInfo info{};
  FreeEncoderError(GetEncoderInfo(enc, &info));
  if (delay) *delay = info.delay;
  if (bandwidthHz) *bandwidthHz = info.bandwidth;
  Bytes out;
  std::vector<uint8_t> buf(65536);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(signal.pcm.data());
  // Counted in bytes, like the sizes passed to and returned by EncodeBuffer.
  size_t left = signal.pcm.size() * 2;
  // Input in pieces, then empty calls until the flush has been written.
  for (int calls = 0; calls < 1000000; ++calls) {
    // Once the input is used up, piece is 0. If every piece is taken whole, 20000 bytes go in as
    // 8192, 8192 and 3616; whatever a call leaves unused is offered again, since `in` and `left`
    // move by `used`.
    const int32_t piece = static_cast<int32_t>(std::min<size_t>(left, 8192));
    int32_t used = 0, written = 0;
    if (ErrorInfo* fail = EncodeBuffer(enc, in, piece, buf.data(), static_cast<int32_t>(buf.size()), &used, &written)) {
      *error = ErrorText(fail);
      // A partial stream is thrown away, and leaving by break still reaches DeleteEncoder.
      out.clear();
      break;
    }
    in += used;
    left -= static_cast<size_t>(used);
    out.insert(out.end(), buf.begin(), buf.begin() + written);
    // No output while input remains is not the end, as the encoder may still be gathering samples;
    // only an empty call that writes nothing is. The call limit stops a run that never gets there.
    if (piece == 0 && written == 0) break;
  }
  DeleteEncoder(enc);
  return out;
}

// lame takes kbit/s, so 128000 becomes -b 128. Stereo is encoded as joint stereo, anything else as
// mono.
std::string LameCommand(const TestSignal& signal, int bitrate, const std::string& wav, const std::string& mp3) {
  return "lame --quiet --cbr -b " + std::to_string(bitrate / 1000) + (signal.channels == 2 ? " -m j " : " -m m ") +
         ShellQuote(wav) + " " + ShellQuote(mp3);
}

std::vector<float> DecodeWithMpg123(const std::string& mp3, int rate, int* streamRate) {
  const std::string wav = mp3 + ".wav", raw = mp3 + ".f32";
  // Without gapless trimming the encoder's delay and padding stay in the output, so the lag
  // measured later includes the delay.
  if (Run("mpg123 -q --no-gapless -e f32 -w " + ShellQuote(wav) + " " + ShellQuote(mp3)).status != 0) return {};
  const RunResult info = Run("sox --i -r " + ShellQuote(wav), false);
  if (info.status != 0) return {};
  const int own = std::atoi(info.output.c_str());
  if (streamRate) *streamRate = own;
  // The encoder may have chosen another sample rate for the stream. Resampling to the source's
  // rate makes the samples comparable, while streamRate still reports the stream's own.
  const std::string resample = own == rate ? "" : " rate -v " + std::to_string(rate);
  if (Run("sox " + ShellQuote(wav) + " -t f32 " + ShellQuote(raw) + resample).status != 0) return {};
  const Bytes bytes = ReadFileBytes(raw);
  std::vector<float> s(bytes.size() / 4);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 4);
  for (float& v : s) v *= 32768.0f;
  return s;
}

CodecComparison CompareWithLame(const TestSignal& signal, int bitrate, int coreQuality, double cutoffHz,
                                const std::string& dir) {
  CodecComparison c;
  if (signal.pcm.empty()) {
    c.error = "no " + signal.name + " signal (sox failed)";
    return c;
  }
  // Pink noise in stereo at 128000 bit/s gives the stem pink-2-128. Runs that share signal name,
  // channels, bitrate and directory overwrite each other's files.
  const std::string stem = dir + "/" + signal.name + "-" + std::to_string(signal.channels) + "-" +
                           std::to_string(bitrate / 1000);
  std::string error;
  const Bytes core = EncodeWithCore(signal, bitrate, coreQuality, &error, &c.coreDelay, &c.coreBandwidthHz);
  if (core.empty() || !WriteFileBytes(stem + ".core.mp3", core)) {
    c.error = "encoder core: " + (error.empty() ? "no output" : error);
    return c;
  }
  Bytes pcm(signal.pcm.size() * 2);
  std::memcpy(pcm.data(), signal.pcm.data(), pcm.size());
  if (!WriteWav(stem + ".wav", pcm, static_cast<uint32_t>(signal.rate), static_cast<uint16_t>(signal.channels))) {
    c.error = "cannot write " + stem + ".wav";
    return c;
  }
  c.lameCommand = LameCommand(signal, bitrate, stem + ".wav", stem + ".lame.mp3");
  const RunResult lame = Run(c.lameCommand);
  if (lame.status != 0) {
    c.error = "lame: " + lame.output;
    return c;
  }
  // The samples keep their 16-bit range, which DecodeWithMpg123 matches by scaling its output.
  std::vector<float> source(signal.pcm.begin(), signal.pcm.end());
  const std::vector<float> coreOut = DecodeWithMpg123(stem + ".core.mp3", signal.rate, &c.core.streamRate);
  const std::vector<float> lameOut = DecodeWithMpg123(stem + ".lame.mp3", signal.rate, &c.lame.streamRate);
  // A missing tail would be padded with silence in the alignment and count as coding error, so too
  // short a decode is refused.
  if (coreOut.size() < source.size() || lameOut.size() < source.size()) {
    c.error = "mpg123 decoded too little";
    return c;
  }
  c.core.bandwidthHz = BandwidthHz(source, coreOut, signal.channels, signal.rate);
  c.lame.bandwidthHz = BandwidthHz(source, lameOut, signal.channels, signal.rate);
  // Both streams are judged over the same band, one that each of them carries: bandwidths of 16000
  // and 17000 Hz give 14400 Hz. A positive cutoff from the caller takes precedence.
  c.cutoffHz = cutoffHz > 0 ? cutoffHz : 0.9 * std::min(c.core.bandwidthHz, c.lame.bandwidthHz);
  // The filter in AlignInBand falls off over the last 500 Hz, so a lower cutoff would leave little
  // audio to judge.
  if (c.cutoffHz < 1000.0) {
    c.error = "bandwidth below 1 kHz";
    return c;
  }
  // Each stream gets its own lag, searched from 0 to 8192 samples, so a difference in encoder
  // delay does not count as error.
  for (auto* f : {&c.core, &c.lame}) {
    const AlignedBand band =
        AlignInBand(source, f == &c.core ? coreOut : lameOut, signal.channels, signal.rate, c.cutoffHz, 8192);
    f->lag = band.lag;
    // A fiftieth of the rate makes segments of 20 ms, 882 samples at 44100 Hz.
    f->segSnrDb = SegmentalSnrDb(band, signal.rate / 50);
    f->preEchoDb = signal.onsets.empty() ? 0.0 : PreEchoDb(band, signal.onsets, signal.rate);
  }
  return c;
}

}  // namespace testsupport
