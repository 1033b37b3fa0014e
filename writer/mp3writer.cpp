/*
 * Turns 16-bit or float PCM into an MP3 stream through one of two encoders, the core or the
 * compact one, with an optional resampler in front of the compact one. Opening, applying a config
 * and reconfiguring all end in the same setup step, which picks the engine from level, rates and
 * bitrate and resets the stream state held in the writer. Encoding is then a pull loop: the caller
 * passes input, advances by the bytes consumed and collects the bytes returned. Passing zero bytes
 * marks the end of input, and further calls drain what is left before the writer is closed.
 */
#include "writer/mp3writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "encoder/wrappers/enc/l3/encifc.h"
#include "platform/kernel.h"
#include "writer/cenc/cenc.h"
#include "writer/resampler.h"
#include "writer/vbr_seek_table.h"

struct Mp3Writer {
  InputFormat format;
  EncoderConfig encConfig;
  EncoderInstance* instance;
  EncoderParams* params;
  // Smallest output buffer the core engine accepts; the compact engine has its own limit in
  // cencInfo.
  int32_t coreMinimumOutput;
  int32_t level;
  int32_t engine;
  CencEncoder* cenc;
  CencInfo cencInfo;
  std::vector<float> granule;
  // Counts floats, not sample frames, so a full stereo granule is 1152. The same holds for
  // granuleSize and the inBlock counters.
  int32_t granuleFill;
  int32_t granuleSize;
  // Once set, the compact path takes no more input until Setup clears it.
  int32_t endOfInput;
  CVbrSeekTable* seekTable;
  // Stream offset of the next frame, kept only to feed the seek table.
  uint32_t byteTotal;
  Mp3WriterConfig config;
  uint32_t outputRate;
  int32_t outputChannels;
  int32_t bitrate;
  // Resampling stage.
  int32_t resampling;
  int32_t downmix;
  Resampler* resampler;
  ResamplerDesign design;
  std::vector<float> inBlock;
  int32_t inBlockSize;
  int32_t inBlockFill;
  std::vector<float> outBlock;
  int32_t outProduced;
  // Floats of outBlock not yet moved to the granule. The read position is outProduced -
  // outWaiting.
  int32_t outWaiting;
  int32_t tailPending;  // the last partial input block is still to be converted
};

namespace {

bool IsWriterRate(int32_t rate) {
  static const int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  for (int32_t r : kRates)
    if (r == rate) return true;
  return false;
}

int32_t LevelQuality(int32_t level) { return level == 0 ? 0 : level == 1 ? 5 : 9; }

// The zeros left by the reset mean 16-bit input, constant bitrate and no explicit lowpass.
void Mp3WriterDefaultConfig(Mp3WriterConfig* c) {
  *c = Mp3WriterConfig{};
  c->intensityAllowed = 1;
  c->reserved = 1;
  c->monoFallback = 1;
}

void Mp3WriterFreeResampler(Mp3Writer* w) {
  DeleteResampler(w->resampler);
  w->resampler = nullptr;
  w->inBlock = {};
  w->outBlock = {};
  w->inBlockSize = w->inBlockFill = w->outProduced = w->outWaiting = 0;
  w->tailPending = 0;
}

// Drops the engine and its buffers but keeps format, level, config and the requested output
// values, which Setup needs for a rebuild. Each handle is nulled because the same writer may be
// released again.
void Mp3WriterRelease(Mp3Writer* w) {
  DeleteEncoderParams(w->params);
  w->params = nullptr;
  DeleteEncoder(w->instance);
  w->instance = nullptr;
  CencDelete(w->cenc);
  w->cenc = nullptr;
  DeleteVbrSeekTable(w->seekTable);
  w->seekTable = nullptr;
  w->granule = {};
  w->granuleFill = w->granuleSize = 0;
  Mp3WriterFreeResampler(w);
  w->engine = MP3W_ENGINE_NONE;
}

// Accepts the reductions 2:1, 3:1, 4:1, 6:1 and 3:2. For example 48000 to 32000 passes because 2 *
// 48000 = 3 * 32000, while 44100 to 32000 matches none. Equal rates fail too and are tested
// separately by the caller.
bool RatioTest(int64_t in, int64_t out) {
  return in == 2 * out || in == 3 * out || in == 4 * out || in == 6 * out || 2 * in == 3 * out;
}

bool Mp3WriterSetupResampler(Mp3Writer* w, int32_t inRate, int32_t outRate, float lowpass, int32_t channels) {
  // Holding the cutoff to 0.475 of the lower rate keeps the transition width above zero, whatever
  // lowpass the encoder reports.
  const double cutoff = std::min(static_cast<double>(lowpass), 0.475 * std::min(inRate, outRate));
  const double l = static_cast<double>(std::lcm(static_cast<int64_t>(inRate), static_cast<int64_t>(outRate)));
  w->design = ResamplerDesign{};
  w->design.gain = 1.0;
  w->design.attenuation = 90.0f;
  // Edges are fractions of the least common multiple of both rates. The stop edge mirrors the
  // cutoff around half the output rate, so what folds back lands above the cutoff. For 48000 to
  // 32000 with a cutoff of 15200, the multiple is 96000, the edge is 16800 / 96000 = 0.175 and the
  // width 1600 / 96000, about 0.017.
  w->design.stopEdge = static_cast<float>((outRate - cutoff) / l);
  w->design.width = static_cast<float>((outRate - 2.0 * cutoff) / l);
  int inSize = 0, outSize = 0;
  if (!CreateResampler(&w->resampler, &w->design, channels, inRate, outRate, &inSize, &outSize)) return false;
  // The resampler already exists here; the caller frees it when this returns false.
  if (inSize <= 0 || outSize <= 0) return false;
  w->inBlock.assign(static_cast<size_t>(inSize), 0.0f);
  w->outBlock.assign(static_cast<size_t>(outSize), 0.0f);
  w->inBlockSize = inSize;
  return true;
}

// The encoder core at the writer's output rate, with the stereo tools and
// the Huffman search its configuration check picks for the bitrate.
bool BuildEncoderCore(Mp3Writer* w) {
  // Works on a copy, so encConfig changes only after the encoder has been created.
  EncoderConfig check = w->encConfig;
  ErrorInfo* error = CheckEncoderConfig(&w->format, &check, w->params);
  if (error == nullptr) {
    // The writer's own output rate overrides whatever rate the check left in the copy.
    check.sampleRate = static_cast<float>(w->outputRate);
    error = CreateEncoder(&w->instance, &w->format, &check, w->params);
  }
  if (error != nullptr) {
    for (ErrorInfo* e = error; e; e = e->next)
      if (e->message) OutputDebugString((std::string("MP3 writer: encoder core: ") + e->message + "\n").c_str());
    FreeEncoderError(error);
    w->instance = nullptr;
    return false;
  }
  w->encConfig = check;
  EncoderInfo info{};
  FreeEncoderError(GetEncoderInfo(w->instance, &info));
  w->coreMinimumOutput = info.minimumOutputBytes;
  // From here the config holds the bandwidth in use rather than the one requested. Passing the
  // same block back to Mp3WriterApplyConfig therefore makes it an explicit lowpass.
  w->config.lowpassHz = info.bandwidth;
  w->config.delaySamples = info.delay;
  w->engine = MP3W_ENGINE_CORE;
  return true;
}

bool BuildCompact(Mp3Writer* w, bool withResampler) {
  const Mp3WriterConfig& c = w->config;
  const bool vbr = c.vbrQuality > 0;
  CencParams p{};
  p.sampleRate = static_cast<int32_t>(w->outputRate);
  p.bitrate = vbr ? 0 : w->bitrate;
  // With downmix on, Mp3WriterFill has already averaged the pair, so the encoder sees one channel.
  // Otherwise it receives the input channels and is told the output count separately.
  p.inputChannels = w->downmix ? 1 : w->format.channels;
  p.outputChannels = w->outputChannels;
  p.lowpassHz = c.lowpassHz;
  p.noIntensity = (c.intensityAllowed == 0 || vbr) ? 1 : 0;
  p.vbr = vbr ? 1 : 0;
  p.vbrQuality = vbr ? static_cast<int32_t>(c.vbrQuality) : 0;
  p.levelFlag = w->level != 0 ? 1 : 0;
  p.paddingMode = c.paddingMode;
  p.crc = c.crcProtection;
  p.privateBit = c.privateBit != 0;
  p.copyrightBit = c.copyrightBit != 0;
  p.originalBit = c.originalBit != 0;
  p.stereoWidth = 1;
  if (CencCreate(&w->cenc, &p) != 0 || w->cenc == nullptr) {
    w->cenc = nullptr;
    return false;
  }
  CencGetInfo(w->cenc, &w->cencInfo);
  w->config.lowpassHz = w->cencInfo.lowpassHz;
  w->config.delaySamples = w->cencInfo.delaySamples;
  if (vbr) {
    w->seekTable = CreateVbrSeekTable(15, static_cast<int>(w->outputRate), w->outputChannels);
    // The delay is complete at this point because variable bitrate never runs behind the
    // resampler. If the table cannot be created, encoding goes on without one.
    if (w->seekTable) VbrSeekTableSetStreamInfo(w->seekTable, w->config.delaySamples, p.vbrQuality);
    w->byteTotal = 0;
  }
  // An MP3 granule is 576 samples per channel, stored interleaved: 576 floats for mono, 1152 for
  // stereo.
  w->granuleSize = 576 * p.inputChannels;
  w->granule.assign(static_cast<size_t>(w->granuleSize), 0.0f);
  w->granuleFill = 0;
  if (withResampler) {
    // Must follow CencCreate, since the filter is designed around the lowpass the encoder reports.
    if (!Mp3WriterSetupResampler(w, static_cast<int32_t>(w->format.sampleRate), static_cast<int32_t>(w->outputRate),
                                 w->cencInfo.lowpassHz, w->downmix ? 1 : w->format.channels)) {
      Mp3WriterFreeResampler(w);
      CencDelete(w->cenc);
      w->cenc = nullptr;
      DeleteVbrSeekTable(w->seekTable);
      w->seekTable = nullptr;
      return false;
    }
    w->resampling = 1;
    // Added to the encoder's own delay, so delaySamples covers both stages.
    w->config.delaySamples += ResamplerDelay(w->resampler);
  }
  w->engine = MP3W_ENGINE_COMPACT;
  return true;
}

// Expects a released or new writer, because it overwrites the handles without freeing them. On
// failure everything is released and the engine stays NONE; Mp3WriterEncode then returns 0 and
// consumes nothing until a later rebuild succeeds.
bool Mp3WriterSetup(Mp3Writer* w) {
  w->resampling = 0;
  w->downmix = 0;
  w->endOfInput = 0;
  w->engine = MP3W_ENGINE_NONE;
  const Mp3WriterConfig& c = w->config;

  // The parameter block comes first, whichever engine runs.
  ErrorInfo* error = CreateEncoderParams(&w->params);
  if (error != nullptr) {
    FreeEncoderError(error);
    w->params = nullptr;
    return false;
  }
  const int32_t quality = LevelQuality(w->level);
  const int32_t padding = c.paddingMode;
  const int32_t flags = (c.privateBit ? 1 : 0) | (c.copyrightBit ? 2 : 0) | (c.originalBit ? 4 : 0);
  FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_QUALITY, &quality));
  if (c.monoFallback) FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_UNUSED, nullptr));
  FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_PADDING, &padding));
  FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_HEADER_FLAGS, &flags));
  if (c.intensityAllowed == 0) FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_NO_INTENSITY, nullptr));
  if (c.lowpassHz > 0.0f) FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_BANDWIDTH, &c.lowpassHz));
  w->format.sampleType = c.sampleFormat == 0 ? 1 : 0;
  w->format.sampleScale = 32768.0f;
  w->format.castFunc = nullptr;
  w->encConfig = EncoderConfig{};
  w->encConfig.channels = w->outputChannels;
  w->encConfig.sampleRate = static_cast<float>(w->outputRate);
  w->encConfig.bitrate = w->bitrate;
  w->encConfig.crc = c.crcProtection;
  w->encConfig.timeStampInterval = 0;

  const int64_t in = static_cast<int64_t>(w->format.sampleRate);
  const int64_t out = w->outputRate;
  bool ok;
  if (c.vbrQuality > 0) {
    ok = out >= 16000 && BuildCompact(w, false);
  } else {
    int choice;  // 0 core, 1 compact, 2 compact behind the resampler
    if (w->level == 0) {
      choice = RatioTest(in, out) ? 2 : in == out ? 1 : 0;
    } else if (w->bitrate != 320000 && w->outputChannels > 0 && w->bitrate / w->outputChannels >= 40000) {
      choice = 0;
    } else {
      // Equal rates also pass through the resampler stage here, unlike at level 0.
      choice = RatioTest(in, out) || in == out ? 2 : 0;
    }
    // Must be set before BuildCompact, which sizes the granule and the resampler by it.
    if (choice == 2) w->downmix = w->outputChannels < w->format.channels ? 1 : 0;
    ok = choice == 0 ? BuildEncoderCore(w) : BuildCompact(w, choice == 2);
  }
  if (!ok) {
    Mp3WriterRelease(w);
    w->resampling = w->downmix = 0;
  }
  return ok;
}

bool Mp3WriterRebuild(Mp3Writer* w) {
  Mp3WriterRelease(w);
  return Mp3WriterSetup(w);
}

// Converts whole sample frames of the input into dest (fill .. capacity),
// averaging pairs with the downmix flag; bytes 0 zero-fills the rest and
// marks it full. Returns the input bytes taken.
int32_t Mp3WriterFill(Mp3Writer* w, float* dest, int32_t* fill, int32_t capacity, const uint8_t* input,
                      int32_t bytes) {
  if (bytes == 0) {
    std::fill(dest + *fill, dest + capacity, 0.0f);
    *fill = capacity;
    return 0;
  }
  const int32_t sampleBytes = w->config.sampleFormat == 0 ? 2 : 4;
  const int32_t channels = w->format.channels;
  const int32_t frameBytes = sampleBytes * channels;
  const int32_t perFrame = w->downmix ? 1 : channels;
  // Limited by both input and free space. With 16-bit stereo, 1000 bytes hold 250 frames, but a
  // granule of 1152 filled to 800 has room for 176, so 704 bytes are taken. A trailing partial
  // frame is left for the caller to pass again.
  const int32_t frames = std::min(bytes / frameBytes, (capacity - *fill) / perFrame);
  float* d = dest + *fill;
  for (int32_t f = 0; f < frames; ++f) {
    float s[2];
    for (int32_t ch = 0; ch < channels; ++ch) {
      const uint8_t* p = input + f * frameBytes + ch * sampleBytes;
      if (sampleBytes == 2) {
        // Builds the value from little-endian bytes, so the input needs no alignment. Neither
        // format is rescaled: 16-bit samples keep their integer range and floats are copied as
        // they are.
        s[ch] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))));
      } else {
        std::memcpy(&s[ch], p, 4);
      }
    }
    if (w->downmix) {
      *d++ = (s[0] + s[1]) * 0.5f;
    } else {
      for (int32_t ch = 0; ch < channels; ++ch) *d++ = s[ch];
    }
  }
  *fill += frames * perFrame;
  return frames * frameBytes;
}

int32_t Mp3WriterFillGranule(Mp3Writer* w, const uint8_t* input, int32_t bytes) {
  return Mp3WriterFill(w, w->granule.data(), &w->granuleFill, w->granuleSize, input, bytes);
}

// Overwrites outBlock, so it may run only when outWaiting is 0.
void RunBlock(Mp3Writer* w) {
  int inCount = w->inBlockFill, outCount = 0;
  RunResampler(w->resampler, w->inBlock.data(), w->outBlock.data(), &inCount, &outCount);
  w->outProduced = outCount;
  w->outWaiting = outCount;
  w->inBlockFill = 0;
}

int32_t Mp3WriterFillResampled(Mp3Writer* w, const uint8_t* input, int32_t bytes) {
  const int32_t taken = Mp3WriterFill(w, w->inBlock.data(), &w->inBlockFill, w->inBlockSize, input, bytes);
  // With zero bytes the fill pads the block to its full size, so the last input is converted in
  // the same call.
  if (w->inBlockFill == w->inBlockSize) RunBlock(w);
  return taken;
}

void MoveWaiting(Mp3Writer* w) {
  // The partial last block is converted once, after the earlier output.
  if (w->outWaiting == 0 && w->tailPending) {
    w->tailPending = 0;
    RunBlock(w);
  }
  // Moves only what fits; the rest waits for the next granule. With 1000 produced and 400 waiting,
  // copying resumes at index 600.
  const int32_t n = std::min(w->outWaiting, w->granuleSize - w->granuleFill);
  if (n <= 0) return;
  const float* src = w->outBlock.data() + (w->outProduced - w->outWaiting);
  std::copy(src, src + n, w->granule.data() + w->granuleFill);
  w->granuleFill += n;
  w->outWaiting -= n;
}

}  // namespace

// Per-channel limit times channels, so 44100 stereo gives 128000; an unlisted rate gives 0.
// Mp3WriterOpen uses it as the starting bitrate.
int32_t Mp3WriterMaxBitrate(int32_t rate, int32_t channels) {
  int32_t per;
  switch (rate) {
    case 8000: per = 8000; break;
    case 11025:
    case 12000: per = 16000; break;
    case 16000: per = 24000; break;
    case 22050:
    case 24000: per = 32000; break;
    case 32000: per = 48000; break;
    case 44100:
    case 48000: per = 64000; break;
    default: return 0;
  }
  return channels * per;
}

Mp3Writer* Mp3WriterOpen(int32_t sampleRate, int32_t channels, int32_t level) {
  if (!IsWriterRate(sampleRate) || (channels != 1 && channels != 2) || level < 0 || level > 2) return nullptr;
  Mp3Writer* w = new (std::nothrow) Mp3Writer{};
  if (!w) return nullptr;
  w->format.channels = channels;
  w->format.sampleRate = static_cast<float>(sampleRate);
  w->level = level;
  Mp3WriterDefaultConfig(&w->config);
  w->outputRate = static_cast<uint32_t>(sampleRate);
  w->outputChannels = channels;
  w->bitrate = Mp3WriterMaxBitrate(sampleRate, channels);
  if (!Mp3WriterSetup(w)) {
    Mp3WriterRelease(w);
    delete w;
    return nullptr;
  }
  return w;
}

// Returns the live block, not a copy. After a successful setup its lowpass and delay fields hold
// the values in use.
Mp3WriterConfig* Mp3WriterGetConfig(Mp3Writer* writer) { return writer ? &writer->config : nullptr; }

// A rejected config returns 0 and leaves the running engine alone. A failed rebuild also returns
// 0, but by then the old engine is gone. Success starts a new stream, and unencoded samples are
// dropped.
int32_t Mp3WriterApplyConfig(Mp3Writer* w, const Mp3WriterConfig* config) {
  if (!w || !config) return 0;
  const Mp3WriterConfig c = *config;  // the caller may pass the writer's own block
  if (c.sampleFormat != 0 && c.sampleFormat != 1) return 0;
  if (c.paddingMode < 0 || c.paddingMode > 2) return 0;
  if (c.vbrQuality > 100) return 0;
  if (!std::isfinite(c.lowpassHz) || c.lowpassHz < 0.0f) return 0;
  // Variable bitrate is measured against the input rate because the output rate is set to it
  // below. At 44100 the highest lowpass accepted is 22050.
  const double half = 0.5 * (c.vbrQuality > 0 ? static_cast<double>(w->format.sampleRate) : w->outputRate);
  if (c.lowpassHz > half) return 0;
  w->config = c;
  if (c.vbrQuality > 0) {
    w->outputRate = static_cast<uint32_t>(w->format.sampleRate);
    w->outputChannels = w->format.channels;
    w->bitrate = 0;
  }
  return Mp3WriterRebuild(w) ? 1 : 0;
}

int32_t Mp3WriterReconfigure(Mp3Writer* w, const Mp3WriterOutput* request) {
  if (!w || !request) return 0;
  const Mp3WriterOutput r = *request;
  if (r.channels < 0 || r.channels > 2) return 0;
  // A bitrate without a sample rate lets the encoder's configuration check choose the rate. The
  // results are stored only once the check succeeds.
  if (r.bitrate != 0 && r.sampleRate == 0) {
    EncoderConfig c{};
    c.channels = r.channels != 0 ? r.channels : w->format.channels;
    c.bitrate = r.bitrate;
    const int32_t zero = 0;
    // Quality 0 applies just for this check. Failure puts the level's value back, and success
    // rebuilds the parameter block from scratch.
    if (w->params) FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_QUALITY, &zero));
    ErrorInfo* error = CheckEncoderConfig(&w->format, &c, w->params);
    if (error != nullptr && w->config.monoFallback) {
      FreeEncoderError(error);
      c = EncoderConfig{};
      c.channels = 1;
      c.bitrate = r.bitrate;
      error = CheckEncoderConfig(&w->format, &c, w->params);
    }
    if (error != nullptr) {
      FreeEncoderError(error);
      const int32_t quality = LevelQuality(w->level);
      if (w->params) FreeEncoderError(SetEncoderParam(w->params, ENC_PARAM_QUALITY, &quality));
      return 0;
    }
    w->outputChannels = c.channels;
    w->outputRate = static_cast<uint32_t>(c.sampleRate);
    w->bitrate = c.bitrate;
  } else {
    if (r.sampleRate != 0 && !IsWriterRate(r.sampleRate)) return 0;
    // Output may not have more channels or a higher rate than the input. Zeros pass and are stored
    // as they are.
    if (r.channels > w->format.channels || static_cast<float>(r.sampleRate) > w->format.sampleRate) return 0;
    w->outputRate = static_cast<uint32_t>(r.sampleRate);
    w->outputChannels = r.channels;
    w->bitrate = r.bitrate;
  }
  w->config.vbrQuality = 0;
  // Clears the value the previous engine wrote back, which would otherwise act as an explicit
  // lowpass for the new one.
  w->config.lowpassHz = 0.0f;
  w->config.delaySamples = 0;
  return Mp3WriterRebuild(w) ? 1 : 0;
}

// Returns the bytes written, 0 if no output is ready, or -1. The compact path may take input and
// still return 0 or -1, so bytesConsumed must be honoured in every case.
int32_t Mp3WriterEncode(Mp3Writer* w, const void* input, int32_t inputBytes, int32_t* bytesConsumed,
                        uint8_t* output, int32_t outputSize) {
  if (!w || !bytesConsumed) return -1;
  *bytesConsumed = 0;
  if (inputBytes < 0 || (inputBytes > 0 && !input) || !output || outputSize < 0) return -1;
  if (w->engine == MP3W_ENGINE_CORE) {
    if (outputSize < w->coreMinimumOutput) return -1;
    int32_t written = 0;
    ErrorInfo* error = EncodeBuffer(w->instance, input, inputBytes, output, outputSize, bytesConsumed, &written);
    if (error != nullptr) {
      FreeEncoderError(error);
      return -1;
    }
    return written;
  }
  if (w->engine != MP3W_ENGINE_COMPACT) return 0;
  const auto* in = static_cast<const uint8_t*>(input);
  if (!w->resampling) {
    if (!w->endOfInput) {
      *bytesConsumed = Mp3WriterFillGranule(w, in, inputBytes);
      w->endOfInput = inputBytes == 0;
    }
  } else {
    // The first call empties leftover output so that new input can be taken; the second, below,
    // moves what that input has just produced.
    MoveWaiting(w);
    if (!w->endOfInput) {
      if (w->outWaiting == 0) *bytesConsumed = Mp3WriterFillResampled(w, in, inputBytes);
      if (inputBytes == 0) {
        w->endOfInput = 1;
        // Asks MoveWaiting for one more resampler run once the waiting output is used up.
        w->tailPending = 1;
      }
    }
    MoveWaiting(w);
  }
  if (w->granuleFill < w->granuleSize && !w->endOfInput) return 0;
  // At the end, a granule is only complete once every converted sample is in.
  if (w->resampling && w->endOfInput && w->granuleFill < w->granuleSize && (w->outWaiting > 0 || w->tailPending))
    return 0;
  // The full granule is kept, so the call can be repeated with a larger buffer. A return of 0 just
  // above, during the drain, means call again, not that the stream has ended.
  if (outputSize < w->cencInfo.minOutputBytes) return -1;
  int written = 0;
  const bool hadSamples = w->granuleFill > 0;
  int result = CencEncodeGranule(w->cenc, w->granule.data(), w->granuleFill, output, outputSize, &written);
  // If the last samples only went into the encoder's buffer, a call with no samples follows at
  // once, so this call can still return bytes.
  if (result == 0 && written == 0 && hadSamples && w->endOfInput)
    result = CencEncodeGranule(w->cenc, w->granule.data(), 0, output, outputSize, &written);
  if (result != 0) {
    // Result 2 keeps the samples, and the next call offers them again; other failures discard
    // them.
    if (result != 2) w->granuleFill = 0;
    return -1;
  }
  w->granuleFill = 0;
  if (w->seekTable) {
    const int32_t* frames = CencEmittedFrames(w->cenc);
    if (frames) {
      for (int32_t i = 0; i < frames[0]; ++i) {
        // frames[0] is the count and the byte sizes follow. Each frame is added with its start
        // offset, so sizes 417 and 418 are recorded at 0 and 417, leaving the total at 835.
        VbrSeekTableAddFrame(w->seekTable, w->byteTotal, frames[1 + i]);
        w->byteTotal += static_cast<uint32_t>(frames[1 + i]);
      }
    }
  }
  return written;
}

// Does not flush. Drain with zero-byte Mp3WriterEncode calls first, or buffered audio is lost.
int32_t Mp3WriterClose(Mp3Writer* w) {
  if (!w) return 0;
  Mp3WriterRelease(w);
  delete w;
  return 1;
}

// Shows what Setup decided; the bitrate reads 0 after a variable bitrate config is applied.
int32_t Mp3WriterGetState(const Mp3Writer* w, Mp3WriterState* s) {
  if (!w || !s) return 0;
  s->engine = w->engine;
  s->resampler = w->resampling;
  s->downmix = w->downmix;
  s->outputRate = static_cast<int32_t>(w->outputRate);
  s->outputChannels = w->outputChannels;
  s->bitrate = w->bitrate;
  return 1;
}

// Null unless variable bitrate is on. The writer owns the table and frees it on rebuild and close,
// so read it before either.
const CVbrSeekTable* Mp3WriterSeekTable(const Mp3Writer* w) { return w ? w->seekTable : nullptr; }
