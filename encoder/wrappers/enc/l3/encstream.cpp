// The encoding stream of the encoder interface: opening an encoder, feeding
// PCM granule by granule through the model, the loops and the bitstream
// encoder, and the drain at the end of the input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "encoder/core/bitmux/enc/l3/bit_enc.h"
#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/l3/psymain.h"
#include "encoder/core/quant/enc/l3/loopmain.h"
#include "encoder/core/sigproclib/flexfilt/flexfilt.h"
#include "encoder/wrappers/enc/l3/encifc.h"
#include "encoder/wrappers/enc/l3/time_st.h"
#include "decoding/tables/mpa_tables.h"

// State of one open encoder, kept between EncodeBuffer calls so that each call resumes where the
// last one ran out of input or output space. Samples go from input through chunk into granule,
// both interleaved, and for stereo on into arranged, which holds the left channel in 0..575 and
// the right in 576..1151. The block is allocated zeroed, which lets FreeInstance run on a
// half-built instance.
struct EncoderInstance {
  PsyMain* psy;
  LoopKernel* loops;
  BitstreamEncoder* bits;
  TimeStamp* stamp;
  InputFormat format;
  EncoderConfig config;
  float* input;
  int32_t inputCapacity;
  // Counts samples of all channels together; 0 means the next block may be converted.
  int32_t inputFill;
  float* granule;
  int32_t granuleSize;
  int32_t minimumOutputBytes;
  float bandwidth;
  FlfChunkBuf chunk;
  // 0 takes input, 1 empties the resampling filter, 2 feeds zeros for the delay, 3 completes the
  // frame, 4 adds extraGranules, 5 completes the padding period, 6 flushes and 7 is finished. It
  // only moves forward, so an encoder that has begun to drain takes no more input.
  int32_t drainState;
  int32_t needInput;
  // Reported by GetEncoderInfo, and also counted down by the drain to tell how many granules are
  // still owed.
  int32_t delay;
  int32_t samplesEncoded;
  int32_t granulesEncoded;
  int32_t paddingPeriod;
  int32_t bytesPerPeriod;
  int32_t granulesPerFrame;
  int32_t extraGranules;
  // Set once flfChunkBufInit has succeeded; FreeInstance releases chunk only then.
  int32_t chunkReady;
  float arranged[1152];
  // Short blocks need the full 39 entries, 13 bands of 3 windows; long blocks fill 22.
  float allowed[2][39];
  float energy[2][39];
};

namespace {

constexpr const char* kModule = "wrappers/enc/l3/encifc";
// Process-wide. The first CreateEncoder runs InitEncoderInterface, which switches SIMD on where it
// can, so a SetSimdUsage(0) made before that does not last.
int32_t gStarted = 0;

// The caller passes its own line, since __LINE__ in here would name this helper. The message goes
// through "%s" so that a percent sign in it is not taken as a format.
ErrorInfo* Fail(int32_t line, const char* message) { return CreateError(kModule, line, nullptr, "%s", message); }

void FreeInstance(EncoderInstance* e) {
  if (!e) return;
  AlignedFree(e->input);
  AlignedFree(e->granule);
  if (e->bits) DeleteBitstreamEncoder(e->bits);
  if (e->loops) DeleteLoopKernel(e->loops);
  if (e->psy) DeletePsyMain(e->psy);
  if (e->stamp) DeleteTimeStamp(e->stamp);
  if (e->chunkReady) flfChunkBufFree(&e->chunk);
  std::memset(e, 0, sizeof *e);
  AlignedFree(e);
}

const int32_t kBitratesMpeg1[] = {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000,
                                  128000, 160000, 192000, 224000, 256000, 320000};
const int32_t kBitratesMpeg2[] = {8000, 16000, 24000, 32000, 40000, 48000, 56000,
                                  64000, 80000, 96000, 112000, 128000, 144000, 160000};

void PaddingPattern(EncoderInstance* e, float rate, int32_t bitrate, int32_t mode) {
  // A frame of 1152 samples takes 144 * bitrate / rate bytes, one of 576 samples half that.
  const int64_t slots = rate >= 32000.0f ? 144 : 72;
  const int64_t r = static_cast<int64_t>(rate);
  auto bytes = [&](int64_t b) { return slots * b / r; };
  e->paddingPeriod = 1;
  e->bytesPerPeriod = 1;
  // In ISO mode a frame size that is not whole has no short pattern here, and both results stay 1.
  // 128000 bit/s at 44100 Hz gives 417.96 bytes and returns; at 48000 Hz it gives 384 and goes on.
  if (mode == 0 && (slots * bitrate) % r != 0) return;
  const int64_t pad = mode == 2 ? 1 : 0;
  const int32_t* list = rate >= 32000.0f ? kBitratesMpeg1 : kBitratesMpeg2;
  int32_t lower = list[0], upper = list[13];
  int i = 0;
  while (i < 13 && list[i + 1] <= bitrate) ++i;
  lower = list[i];
  upper = i < 13 ? list[i + 1] : list[13];
  // Covers a bitrate that is in the list as well as one beyond either end, which gets the nearest
  // entry.
  if (bitrate <= lower || upper == lower) {
    e->bytesPerPeriod = static_cast<int32_t>(pad + bytes(bitrate <= lower ? lower : upper));
    return;
  }
  // A bitrate between two entries is reached by mixing frames of both. For 100000 bit/s at 48000
  // Hz the neighbours are 96000 (288 bytes) and 112000 (336 bytes); g is 4000 and the period 4,
  // made of three small frames and one large, 1200 bytes in all. Mode 2 adds one byte per frame.
  const int64_t g = std::gcd<int64_t>(upper - bitrate, bitrate - lower);
  const int64_t period = (upper - lower) / g;
  e->paddingPeriod = static_cast<int32_t>(period);
  e->bytesPerPeriod = static_cast<int32_t>(pad * period + (upper - bitrate) * bytes(lower) / g +
                                           (bitrate - lower) * bytes(upper) / g);
}

// Fills the loop kernel's per-band thresholds and energies of one channel:
// long bands by band, short ones by 3 x band + window, mixed blocks their
// long bands and then the short entries from band 3 on.
void BandValues(const CodChannel* cod, int32_t blockType, int32_t mpeg2, float* allowed, float* energy) {
  if (blockType == 2 || blockType == 5) {
    const int32_t longBands = blockType == 5 ? (mpeg2 ? 6 : 8) : 0;
    const int32_t first = blockType == 5 ? 3 : 0;
    for (int b = 0; b < longBands; ++b) {
      allowed[b] = cod->allowedLong[b];
      energy[b] = cod->energyLong[b];
    }
    // The source is indexed window first, the target band first with the windows side by side. In
    // a mixed MPEG-1 block, band 4 window 1 lands at 8 + 3 * 1 + 1 = 12.
    for (int b = first; b < 13; ++b)
      for (int w = 0; w < 3; ++w) {
        allowed[longBands + 3 * (b - first) + w] = cod->allowedShort[w][b];
        energy[longBands + 3 * (b - first) + w] = cod->energyShort[w][b];
      }
  } else {
    for (int b = 0; b < 22; ++b) {
      allowed[b] = cod->allowedLong[b];
      energy[b] = cod->energyLong[b];
    }
  }
}

// Codes the 576 samples per channel in e->granule and appends any finished bytes at output +
// *written. The order is fixed: the model supplies thresholds and block types, the bitstream
// encoder turns them into a bit budget, the loops quantize within it, and only then can the result
// be written.
ErrorInfo* EncodeGranule(EncoderInstance* e, uint8_t* output, int32_t outputSize, int32_t* written) {
  const int32_t ch = e->config.channels;
  const float* samples = e->granule;
  if (ch == 2) {
    for (int i = 0; i < 576; ++i) {
      e->arranged[i] = e->granule[2 * i];
      e->arranged[576 + i] = e->granule[2 * i + 1];
    }
    samples = e->arranged;
  }
  // Here non-zero means failure; the bitstream and loop calls below report failure with zero.
  if (AdvancePsyMain(e->psy, samples) != 0) return Fail(__LINE__, "AdvancePsyMain() failed");
  PsyMain* p = e->psy;
  const int32_t gr = p->granule;
  // The band tables hold three sample rates per version, one version after another.
  const int32_t tableIndex = e->bits->version * 3 + e->bits->sampleRateIndex;
  GranuleBudgetInput budgetIn{};
  budgetIn.granule = gr;
  budgetIn.channels = ch;
  for (int c = 0; c < ch; ++c) {
    const int32_t type = p->blockType[c];
    BandValues(p->cod[c], type, e->bits->version > 0, e->allowed[c], e->energy[c]);
    // The pointers lead to arrays owned by the instance or the model, so they outlive this local.
    // Only the second channel carries intensity data.
    LoopChannelInput in{p->tra[c]->lines, type, e->bits->version > 0,
                        {mpa_sfb_long[tableIndex], mpa_sfb_short[tableIndex]}, e->allowed[c], e->energy[c],
                        c == 1 ? p->tra[c]->intensity : nullptr};
    StartLoopGranule(e->loops, gr, c, in);
    budgetIn.blockType[c] = type;
    budgetIn.pe[c] = static_cast<int32_t>(p->thr[c]->pe);
    budgetIn.midSide[c] = p->tra[c]->midSide != 0;
    budgetIn.intensity[c] = in.intensity != nullptr;
  }
  int32_t ancillaryBytes = 0;
  // An interval of 10 with two granules per frame stamps granules 0, 20, 40 and so on, the first
  // granule of every tenth frame. The same byte count must reach both the budget and the writer.
  if (e->config.timeStampInterval > 0 &&
      e->granulesEncoded % (e->config.timeStampInterval * e->granulesPerFrame) == 0) {
    CopyTimeStamp(e->stamp, e->config.ancillary);
    ancillaryBytes = 7;
  }
  int32_t budget[2][2] = {};
  if (!AdvanceBitstreamEncoder(e->bits, budgetIn, ancillaryBytes, budget))
    return Fail(__LINE__, "AdvanceBitstreamEncoder() failed");
  if (!AdvanceLoopKernel(e->loops, gr, budget)) return Fail(__LINE__, "AdvanceLoopKernel() failed");
  CodedFrame coded{};
  coded.frameReady = e->loops->frameReady;
  for (int g = 0; g < 2; ++g)
    for (int c = 0; c < 2; ++c) {
      // Entries for a granule or channel that does not exist point at number 0 instead of staying
      // null.
      const int g2 = g < e->granulesPerFrame ? g : 0, c2 = c < ch ? c : 0;
      coded.info[g][c] = &e->loops->channel[g2][c2]->info;
      coded.lines[g][c] = e->loops->lines[g2][c2];
    }
  int32_t bytes = 0;
  if (!WriteBitstream(e->bits, coded, e->config.ancillary, ancillaryBytes, &bytes, output + *written,
                      outputSize - *written))
    return Fail(__LINE__, "WriteBitstream() failed");
  // Advanced after the write, so a stamp tells the time at which its granule starts.
  if (e->config.timeStampInterval > 0) AdvanceTimeStamp(e->stamp, 576, e->config.sampleRate);
  e->granulesEncoded += 1;
  e->samplesEncoded += 576;
  *written += bytes;
  // Comes after the write and can only report; the room itself is reserved by the
  // minimumOutputBytes test in EncodeBuffer.
  if (*written > outputSize) return Fail(__LINE__, "panic: memory overwritten");
  return nullptr;
}

}  // namespace

void CastFloat(const void* input, int32_t inputBytes, float* output, int32_t capacity, int32_t channels,
               int32_t* bytesConsumed, int32_t* samplesProduced) {
  // Cut to whole frames: 18 bytes of stereo float are 4 samples, so 16 bytes are consumed and 2
  // stay with the caller. A negative size or capacity ends up as 0.
  int32_t n = std::min(inputBytes / 4, capacity);
  if (channels > 0) n -= n % channels;
  n = std::max(n, 0);
  if (n > 0) std::memcpy(output, input, static_cast<size_t>(n) * 4);
  *bytesConsumed = 4 * n;
  *samplesProduced = n;
}

void CastShort(const void* input, int32_t inputBytes, float* output, int32_t capacity, int32_t channels,
               int32_t* bytesConsumed, int32_t* samplesProduced) {
  int32_t n = std::min(inputBytes / 2, capacity);
  if (channels > 0) n -= n % channels;
  n = std::max(n, 0);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  for (int32_t i = 0; i < n; ++i) {
    int16_t s;
    // Copied bytewise because the caller's buffer may lie on an odd address. The value stays in
    // the 16-bit range; EncodeBuffer scales it by sampleScale.
    std::memcpy(&s, in + 2 * i, 2);
    output[i] = static_cast<float>(s);
  }
  *bytesConsumed = 2 * n;
  *samplesProduced = n;
}

ErrorInfo* CreateEncoder(EncoderInstance** out, const InputFormat* format, const EncoderConfig* config,
                         const EncoderParams* params) {
  if (!out) return Fail(__LINE__, "invalid function parameter");
  *out = nullptr;
  if (!format || !config) return Fail(__LINE__, "invalid function parameter");
  if (config->channels < 1 || config->channels > 2) return Fail(__LINE__, "wrong number of channels on input");
  // Only matching counts and stereo to mono have a defined conversion.
  if ((format->channels != 1 && format->channels != 2) || format->channels < config->channels)
    return Fail(__LINE__, "wrong number of channels on input");
  // Written as negated ranges so that NaN is refused too.
  if (!(format->sampleRate >= 1.0f && format->sampleRate <= 1e6f) || !(format->sampleScale > 0.0f) ||
      !std::isfinite(format->sampleScale))
    return Fail(__LINE__, "invalid function parameter");
  const float rate = config->sampleRate;
  if (!(rate == 8000 || rate == 11025 || rate == 12000 || rate == 16000 || rate == 22050 || rate == 24000 ||
        rate == 32000 || rate == 44100 || rate == 48000) ||
      config->bitrate < 8000 || config->bitrate > 320000)
    return Fail(__LINE__, "invalid function parameter");
  if (!gStarted) {
    DeleteError(InitEncoderInterface(kEncoderEngineVersion, nullptr));
    gStarted = 1;
  }
  static const EncoderParams kDefaults = {9, 0, 0.0f, 0, 0, 1, 0, 0};
  const EncoderParams& p = params ? *params : kDefaults;
  const bool ownOptions = p.useOptions != 0;
  if (ownOptions) uciInit();
  ErrorInfo* error = nullptr;
  EncoderInstance* e = nullptr;
  // The loop runs once; break takes every failure to the shared end, where the option registry is
  // freed on all paths. The options are set first, before the modules are created.
  do {
    uciSetOption("noCmdct", "");
    char text[32];
    if (p.bandwidth > 0.0f) {
      // The wanted bandwidth is held to half the output rate: 30000 at 44100 Hz becomes 22050.
      // Zero sets no option.
      std::snprintf(text, sizeof text, "%5.0f", std::min(p.bandwidth, rate / 2.0f));
      uciSetOption("bw", text);
    }
    if (config->fullHuffmanSearch) uciSetOption("hfs", "");
    uciSetOption("amp", p.quality <= 6 ? "2" : "1");
    uciSetOption("mol", p.quality <= 6 ? "14" : "400");
    std::snprintf(text, sizeof text, "%d", p.paddingMode);
    uciSetOption("padding", text);

    e = static_cast<EncoderInstance*>(AlignedCalloc(1, sizeof(EncoderInstance), __FILE__, __LINE__));
    if (!e) {
      error = Fail(__LINE__, "out of memory");
      break;
    }
    const int32_t ch = config->channels;
    e->inputCapacity = 576 * ch;
    e->granuleSize = 576 * ch;
    e->input = static_cast<float*>(AlignedCalloc(e->inputCapacity, sizeof(float), __FILE__, __LINE__));
    e->granule = static_cast<float*>(AlignedCalloc(e->granuleSize, sizeof(float), __FILE__, __LINE__));
    if (!e->input || !e->granule) {
      error = Fail(__LINE__, "out of memory");
      break;
    }
    e->drainState = 0;
    e->needInput = 1;
    e->delay = 1633;
    e->paddingPeriod = 1;
    e->bytesPerPeriod = 1;
    e->granulesPerFrame = rate < 32000.0f ? 1 : 2;
    // One further frame is encoded at the end of the drain.
    e->extraGranules = e->granulesPerFrame;
    e->format = *format;
    e->config = *config;
    if (format->sampleType == 0) {
      e->format.castFunc = CastFloat;
    } else if (format->sampleType == 1) {
      e->format.castFunc = CastShort;
    } else if (!format->castFunc) {
      error = Fail(__LINE__, "invalid castFunc");
      break;
    }
    if (ch == 1) e->config.stereoFlags = 0;
    // Dual-channel frames carry no mode extension: no joint coding there.
    if (e->config.stereoFlags & STEREO_DUAL) e->config.stereoFlags = STEREO_DUAL;
    // Takes the adjusted flags of the instance, not the caller's, so mono and dual channel open
    // the model without joint coding.
    error = CreatePsyMain(&e->psy, ch, e->granulesPerFrame, rate, config->bitrate,
                          e->config.stereoFlags & STEREO_MS ? 1 : 0, e->config.stereoFlags & STEREO_INTENSITY ? 1 : 0);
    if (error) {
      error = AddErrorTrace(kModule, __LINE__, nullptr, error);
      break;
    }
    e->bandwidth = e->psy->conf->psyParam[0]->codParam[0];
    const PsyParam* lp = e->psy->conf->psyParam[0];
    const PsyParam* sp = e->psy->conf->psyParam[1];
    auto curve = [](const float* w) {
      return ReservoirCurve{w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]};
    };
    const double ratio = rate * (1.0 / format->sampleRate);
    double cutoff = ratio;
    // The cutoff is a fraction of half the input rate. With input 48000 and a bandwidth of 16000
    // it is 2 * 16000 / 48000 = 0.667, and fc comes back as 16000 Hz. Quality 0 ignores the
    // bandwidth and goes by the rate ratio alone; upsampling is held to 1.
    if (p.quality > 0) cutoff = std::min(ratio, 2.0 * e->bandwidth / format->sampleRate);
    if (cutoff > 1.0) cutoff = 1.0;
    const double fc = cutoff * format->sampleRate / 2.0;
    // Rises smoothly from 0.9 at low cutoffs to 0.93 at high ones, with 0.915 at 9000 Hz. It sets
    // the filter length and also pulls the cutoff down, leaving room for the transition.
    const double k = 1.0 - (0.1 - (0.5 + std::atan((fc - 9000.0) * 0.004) / M_PI) * 0.03);
    const float beta = flfKaiserBeta(80.0f);
    const int32_t length = flfKaiserLength(static_cast<float>(k), beta);
    // Equal rates normally need no filter, but above quality 3 a bandwidth under 15000 Hz still
    // has it run as a low-pass.
    const int32_t passThrough = rate == format->sampleRate && !(p.quality > 3 && e->bandwidth < 15000.0f);
    if (flfChunkBufInit(&e->chunk, ratio, ch, k * cutoff, 0.0, length, beta, passThrough) != FLF_OK) {
      error = Fail(__LINE__, "flfChunkBufInit() failed");
      break;
    }
    e->chunkReady = 1;
    // The filter's delay counts input samples; the ratio turns it into output samples.
    e->delay = 1633 + (passThrough ? 0 : static_cast<int32_t>(e->chunk.filter.delay * ratio));
    e->loops = CreateLoopKernel(ch, e->granulesPerFrame);
    if (!e->loops) {
      error = Fail(__LINE__, "CreateLoopKernel() failed");
      break;
    }
    // The header's mode codes: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
    const int32_t mode = ch == 1 ? 3
                         : (e->config.stereoFlags & STEREO_DUAL) ? 2
                         : (e->config.stereoFlags & (STEREO_MS | STEREO_INTENSITY)) ? 1
                                                                                      : 0;
    error = CreateBitstreamEncoder(&e->bits, static_cast<int32_t>(rate), config->bitrate, 0, config->crc,
                                   p.headerFlags & 1, (p.headerFlags >> 1) & 1, (p.headerFlags >> 2) & 1,
                                   p.emphasis & 3, mode);
    if (error) {
      error = AddErrorTrace(kModule, __LINE__, nullptr, error);
      break;
    }
    SetReservoirCurves(e->bits, curve(lp->codParam), curve(sp->codParam));
    if (config->timeStampInterval != 0) {
      e->stamp = CreateTimeStamp();
      if (!e->stamp) {
        error = Fail(__LINE__, "CreateTimeStamp() failed");
        break;
      }
    }
    PaddingPattern(e, rate, config->bitrate, p.paddingMode);
    e->minimumOutputBytes = 5500;
  } while (false);
  if (ownOptions) uciFree();
  // Releases whatever was built so far; *out is still null from the start.
  if (error) {
    FreeInstance(e);
    return error;
  }
  *out = e;
  return nullptr;
}

ErrorInfo* GetEncoderInfo(const EncoderInstance* e, EncoderInfo* out) {
  // With a null argument nothing is copied and the result still reads as success.
  if (!e || !out) return nullptr;
  out->bandwidth = e->bandwidth;
  out->delay = e->delay;
  out->paddingPeriod = e->paddingPeriod;
  out->bytesPerPeriod = e->bytesPerPeriod;
  out->minimumOutputBytes = e->minimumOutputBytes;
  return nullptr;
}

ErrorInfo* EncodeBuffer(EncoderInstance* e, const void* input, int32_t inputBytes, uint8_t* output,
                        int32_t outputSize, int32_t* bytesConsumed, int32_t* bytesWritten) {
  int32_t consumed = 0, written = 0;
  if (bytesConsumed) *bytesConsumed = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (!e || !output || inputBytes < 0 || (inputBytes > 0 && !input))
    return Fail(__LINE__, "invalid function parameter");
  // Too little room is not an error: both counts stay 0 and the encoder is unchanged.
  if (outputSize < e->minimumOutputBytes) return nullptr;
  const int32_t ch = e->config.channels;
  const int32_t inCh = e->format.channels;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  ErrorInfo* error = nullptr;
  // Each pass codes at most one granule and starts only with minimumOutputBytes free; the next
  // call carries on from the stored state.
  while (!error && written + e->minimumOutputBytes <= outputSize) {
    bool encode = false;
    switch (e->drainState) {
      case 0: {
        if (e->needInput && e->inputFill == 0) {
          // Only reached once the buffered input is used up, so nothing already accepted is lost
          // when the drain begins.
          if (inputBytes == 0) {
            e->drainState = 1;
            continue;
          }
          if (consumed >= inputBytes) goto done;
          int32_t used = 0, produced = 0;
          float* staging = e->input;
          float stereo[1152];
          if (inCh != ch) staging = stereo;
          const int32_t capacity = inCh != ch ? 576 * inCh : e->inputCapacity;
          e->format.castFunc(in + consumed, inputBytes - consumed, staging, capacity, inCh, &used, &produced);
          // Bytes of an incomplete frame are not counted as consumed; the caller has to pass them
          // again with what follows.
          if (used <= 0 || produced <= 0) goto done;  // a partial frame waits for the rest
          consumed += used;
          // Brings any full scale to 32768: float input with a scale of 1 is multiplied by 32768,
          // 16-bit input with 32768 by 1.
          const float scale = 32768.0f / e->format.sampleScale;
          if (inCh == ch) {
            for (int32_t i = 0; i < produced; ++i) e->input[i] *= scale;
            e->inputFill = produced;
          } else {
            const int32_t frames = produced / inCh;
            for (int32_t f = 0; f < frames; ++f) {
              float sum = 0.0f;
              for (int32_t c = 0; c < inCh; ++c) sum += stereo[f * inCh + c];
              // Stereo becomes mono as the average: 0.5 and 0.25 at a scale of 1 give 0.75 * 32768
              // / 2 = 12288.
              e->input[f] = sum * scale / static_cast<float>(inCh);
            }
            e->inputFill = frames;
          }
        }
        // One input block can yield several granules when upsampling, so the same block is offered
        // again until FLF_INPUT_USED; only then is new input converted.
        const int32_t rc = flfChunkBufProcess(&e->chunk, e->input, e->inputFill, e->granule, e->granuleSize);
        if (rc == FLF_INPUT_USED) {
          e->needInput = 1;
          e->inputFill = 0;
          continue;
        }
        e->needInput = 0;
        encode = true;
        break;
      }
      case 1: {
        // The filter's tail comes out before the stream is padded with zeros.
        if (!e->chunk.passThrough) {
          const int32_t rc = flfChunkBufProcess(&e->chunk, nullptr, 0, e->granule, e->granuleSize);
          if (rc == FLF_CHUNK_FULL) {
            e->delay -= 576;
            encode = true;
            break;
          }
        }
        const int32_t level = flfChunkBufLevel(&e->chunk);
        std::fill(e->granule + level, e->granule + e->granuleSize, 0.0f);
        // level counts all channels: 400 samples in stereo lower the delay by 200. The zeros that
        // fill up the granule are not counted.
        e->delay -= level / ch;
        e->drainState = 2;
        encode = true;
        break;
      }
      case 2:
        // States 3 to 5 encode this same silent granule without refilling it.
        std::fill(e->granule, e->granule + e->granuleSize, 0.0f);
        // A delay of 1433 goes to 857, 281 and -295, which makes three granules of silence before
        // the next state.
        if (e->delay >= 1) {
          e->delay -= 576;
          encode = true;
          break;
        }
        e->drainState = 3;
        [[fallthrough]];
      case 3:
        // With two granules per frame an odd count needs one more; with one per frame this passes
        // at once.
        if (e->granulesEncoded % e->granulesPerFrame != 0) {
          encode = true;
          break;
        }
        e->drainState = 4;
        [[fallthrough]];
      case 4:
        if (e->extraGranules > 0) {
          e->extraGranules -= 1;
          encode = true;
          break;
        }
        e->drainState = 5;
        [[fallthrough]];
      case 5:
        // A period of 1 passes at once.
        if (e->granulesEncoded % e->paddingPeriod != 0) {
          e->delay -= 576;
          encode = true;
          break;
        }
        e->drainState = 6;
        [[fallthrough]];
      case 6: {
        int32_t bytes = 0;
        if (!FlushBitstreamEncoder(e->bits, &bytes, output + written, outputSize - written)) {
          error = Fail(__LINE__, "FlushBitstreamEncoder() failed");
          break;
        }
        written += bytes;
        e->drainState = 7;
        goto done;
      }
      default:
        // A finished encoder reports no bytes. When inputBytes is 0 and the output has room for
        // minimumOutputBytes, a call that succeeds and writes nothing therefore marks the end of
        // the stream.
        written = 0;
        goto done;
    }
    if (encode) error = EncodeGranule(e, output, outputSize, &written);
  }
done:
  // Both counts are reported after an error as well, covering what was done before it.
  if (bytesConsumed) *bytesConsumed = consumed;
  if (bytesWritten) *bytesWritten = written;
  return error;
}

void DeleteEncoder(EncoderInstance* e) { FreeInstance(e); }
