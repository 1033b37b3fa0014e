/*
 * Resamples interleaved float audio by sliding a windowed-sinc table over a history buffer, moving
 * 1 / factor input samples per output sample. Init turns the sinc into line segments, and an
 * output sample is the sum of a left and a right wing of history samples weighted from them. The
 * chunk buffer drives the interpolator: it refills the history from the caller's input, lets the
 * filter consume from the front and tracks how far the output chunk is filled. Positions in input,
 * history and chunk stay in the record between calls, so one record serves one stream, in order.
 */
#include "encoder/core/sigproclib/flexfilt/flexfilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "encoder/core/errorhnd/errorhnd.h"

namespace {

// Table phases are fixed point in units of 2^-18 zero crossings. With 512 entries per crossing, a
// shift right by 9 leaves the entry index; the 9 bits dropped are the place within that entry's
// segment.
constexpr double kPhaseScale = 262144.0;  // 2^18
constexpr int kPhaseShift = 9;            // 2^18 / 512

// Sums the power series with terms ((x/2)^k / k!)^2, deriving each term from the one before so
// that no factorial or large power is formed.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double half = x / 2.0;
  for (int k = 1; k < 1000; ++k) {
    const double f = half / k;
    term *= f * f;
    sum += term;
    if (term < 1e-21 * sum) break;
  }
  return sum;
}

}  // namespace

float flfKaiserBeta(float a) { return 0.126f * a - 0.0001f * a * a - 1.5297f; }

// At c = 0.87 the exponential part vanishes and v = 2 (beta + 2), so beta = 8 gives 20 crossings.
int32_t flfKaiserLength(float c, float beta) {
  const double v = 2.0 * ((std::exp(14.5 * (c - 0.87)) - 1.0) * std::pow(static_cast<double>(beta), 0.83) + beta + 2.0);
  // The negated test also catches NaN, which pow yields for a negative beta.
  if (!(v >= 1.0)) return 0;
  if (v > 1e6) return 1000000;  // no sane filter is longer
  return static_cast<int32_t>(v);
}

void flfDesignSinc(float* values, int32_t count, float a, float beta, int32_t phases) {
  if (!values || count <= 0 || phases <= 0) return;
  constexpr double kPiShort = 3.1415926;
  // The limit of sin(2 a x) / x at x = 0, set apart to avoid dividing by zero. With a = 0.5 the
  // later values first reach zero near i = phases.
  values[0] = static_cast<float>(2.0 * a);
  const double i0b = BesselI0(beta);
  for (int32_t i = 1; i < count; ++i) {
    const double x = i * kPiShort / phases;
    double v = std::sin(2.0 * a * x) / x;
    // r reaches 1 at the last entry, where the window has dropped to 1 / I0(beta). The max below
    // keeps rounding from handing sqrt a negative number.
    const double r = (count > 1) ? static_cast<double>(i) / (count - 1) : 0.0;
    v *= BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0b;
    values[i] = static_cast<float>(v);
  }
}

int32_t flfInit(Flexfilt* f, double ratio, double initialTime, int32_t length, float beta) {
  if (!f) return FLF_NO_RECORD;
  // Clearing first leaves a null table on the failure returns below, and flfInterpolate refuses
  // such a record.
  std::memset(f, 0, sizeof *f);
  if (ratio > 1.0) return FLF_RATIO_ABOVE_ONE;
  if (!(ratio * kPhaseScale >= 1.0)) return FLF_RATIO_TOO_SMALL;  // also NaN and negative ratios
  const int32_t step = static_cast<int32_t>(ratio * kPhaseScale);
  // A filter without taps, or one too long to hold, cannot be designed.
  if (length < 1) return FLF_RATIO_TOO_SMALL;
  if (length > std::numeric_limits<int32_t>::max() / (2 * kFlfPhases)) return FLF_OUT_OF_MEMORY;
  // R is rebuilt from the truncated step so that the integer phase and the floating-point offset u
  // advance at the same rate: 0.91875 becomes 240844 / 2^18, about 0.918747.
  const double r = step / kPhaseScale;
  const double wing = length / r;
  if (2.0 * wing > 1e8) return FLF_OUT_OF_MEMORY;
  const int32_t n = length * kFlfPhases;
  std::vector<float> q;
  try {
    q.resize(static_cast<size_t>(n));
  } catch (...) {
    return FLF_OUT_OF_MEMORY;
  }
  flfDesignSinc(q.data(), n, 0.5f, beta, kFlfPhases);
  auto* table = static_cast<float*>(AlignedCalloc(static_cast<size_t>(n), 2 * sizeof(float), __FILE__, __LINE__));
  if (!table) return FLF_OUT_OF_MEMORY;
  // Stretching the sinc by 1 / R makes its taps sum to about 1 / R; the factor R brings the gain
  // back to about 0.99.
  const double s = 0.99 * r;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double slope = s * kFlfPhases * (static_cast<double>(q[i + 1]) - q[i]);
    // Each segment is stored as a line in u, the distance in zero crossings, with its intercept at
    // u = 0 rather than at the segment's start. At i = 256 the intercept is s q[256] - 0.5 slope.
    table[2 * i] = static_cast<float>(s * q[i] - (static_cast<double>(i) / kFlfPhases) * slope);
    table[2 * i + 1] = static_cast<float>(slope);
  }
  table[2 * (n - 1)] = static_cast<float>(s * q[n - 1]);
  table[2 * (n - 1) + 1] = 0.0f;
  f->time = initialTime - std::floor(initialTime);
  // Rounding can make the fraction exactly 1.0, for instance for a start of -1e-20, and a NaN or
  // infinite start gives NaN; both become 0.
  if (!(f->time >= 0.0 && f->time < 1.0)) f->time = 0.0;
  f->ratio = r;
  f->step = step;
  f->wing = wing;
  // With L = 10 and R = 0.5 the wing is 20, delay 19 and taps 40, so one output sample reads at
  // most x[-19] to x[20]. R <= 1 and L >= 1 keep delay from going negative.
  f->delay = static_cast<int32_t>(wing - 1.0);
  f->taps = static_cast<int32_t>(2.0 * length / r);
  f->table = table;
  f->length = length;
  return FLF_OK;
}

void flfFree(Flexfilt* f) {
  if (!f) return;
  AlignedFree(f->table);
  f->table = nullptr;
}

void flfInterpolateSample(const Flexfilt* f, const float* x, float* output, int32_t stride) {
  const float* table = f->table;
  const int64_t entries = static_cast<int64_t>(f->length) * kFlfPhases;
  const double r = f->ratio;
  const double t = f->time;
  double sum = 0.0;
  // Left wing: x[0], x[-1], ... at u = R (t + k).
  {
    const int32_t count = std::min<int32_t>(static_cast<int32_t>(f->wing - t), f->delay + 1);
    int64_t phase = static_cast<int64_t>(r * t * kPhaseScale);
    // The index picks the segment and u the point on its line. For R = 0.5, t = 0.25 and k = 3, u
    // is 1.625 and phase is 32768 + 3 x 131072 = 425984, giving index 832 = 1.625 x 512.
    for (int32_t k = 0; k < count; ++k, phase += f->step) {
      const int64_t idx = phase >> kPhaseShift;
      if (idx >= entries) break;  // never past the table's last entry
      const double u = r * (t + k);
      const double h = table[2 * idx] + u * table[2 * idx + 1];
      sum += x[-static_cast<int64_t>(k) * stride] * h;
    }
  }
  // Right wing: x[1], x[2], ... at u = R (1 - t + k), within the history's
  // taps samples (x[0] is at delay, so at most taps - delay - 1 of them).
  {
    const int32_t count = std::min<int32_t>(static_cast<int32_t>(f->wing + t), f->taps - f->delay - 1);
    int64_t phase = static_cast<int64_t>(r * (1.0 - t) * kPhaseScale);
    for (int32_t k = 0; k < count; ++k, phase += f->step) {
      const int64_t idx = phase >> kPhaseShift;
      if (idx >= entries) break;
      const double u = r * (1.0 - t + k);
      const double h = table[2 * idx] + u * table[2 * idx + 1];
      sum += x[static_cast<int64_t>(1 + k) * stride] * h;
    }
  }
  *output = static_cast<float>(sum);
}

int32_t flfInterpolate(Flexfilt* f, const float* history, float* output, int32_t space, int32_t channels,
                       int32_t available, int32_t* consumed, int32_t* produced, double factor) {
  if (consumed) *consumed = 0;
  if (produced) *produced = 0;
  if (!(factor > 0.0)) return FLF_BAD_RATE_FACTOR;
  if (!f || !f->table || !history || !output || channels < 1) return FLF_NO_RECORD;
  const double dt = 1.0 / factor;
  // Samples of an incomplete last frame are not counted as consumed, so they remain with the
  // caller.
  const int64_t haveFrames = available / channels;
  const int64_t spaceFrames = space / channels;
  int64_t pos = 0, made = 0;
  for (;;) {
    // A factor of 0.25 adds 4 to time per output sample. If time is 4.5 and only 3 frames are
    // left, all 3 are consumed and 1.5 is carried into the next call.
    if (f->time >= 1.0) {
      // Whole input samples to step over; those not at hand yet stay in time.
      const double whole = std::floor(f->time);
      const int64_t left = haveFrames - pos;
      if (whole > static_cast<double>(left)) {
        pos = haveFrames;
        f->time -= static_cast<double>(left);
        break;
      }
      pos += static_cast<int64_t>(whole);
      f->time -= whole;
    }
    // Tested after the step-over, so that the input passed by the last output sample is reported
    // as consumed even when the output space has run out.
    if (haveFrames - pos < f->taps || made >= spaceFrames) break;
    const float* x = history + (pos + f->delay) * channels;
    for (int32_t c = 0; c < channels; ++c) flfInterpolateSample(f, x + c, output + made * channels + c, channels);
    ++made;
    f->time += dt;
  }
  const int64_t used = pos;
  if (consumed) *consumed = static_cast<int32_t>(used * channels);
  if (produced) *produced = static_cast<int32_t>(made * channels);
  return FLF_OK;
}

int32_t flfChunkBufInit(FlfChunkBuf* b, double factor, int32_t channels, double ratio, double initialTime,
                        int32_t length, float beta, int32_t passThrough) {
  if (!b) return FLF_NO_RECORD;
  std::memset(b, 0, sizeof *b);
  if (channels < 1) return FLF_NO_RECORD;
  b->factor = factor;
  b->channels = channels;
  b->passThrough = passThrough ? 1 : 0;
  if (!passThrough) {
    if (!(factor > 0.0)) return FLF_BAD_RATE_FACTOR;
    const int32_t rc = flfInit(&b->filter, ratio, initialTime, length, beta);
    if (rc != FLF_OK) return rc;
    // Twice the filter's span: once less than a span is unread and moved to the front, more than a
    // span of new samples fits behind it.
    const int64_t cap = 2LL * b->filter.taps * channels;
    if (cap > std::numeric_limits<int32_t>::max() / 2) {
      flfFree(&b->filter);
      return FLF_OUT_OF_MEMORY;
    }
    b->history = static_cast<float*>(AlignedCalloc(static_cast<size_t>(cap), sizeof(float), __FILE__, __LINE__));
    if (!b->history) {
      flfFree(&b->filter);
      return FLF_OUT_OF_MEMORY;
    }
    b->capacity = static_cast<int32_t>(cap);
    b->fill = b->filter.taps * channels;  // starts on silence
  }
  // Set last, so a record whose init failed does not pass the self test. Neither does a bytewise
  // copy at another address, which therefore cannot free the history it shares.
  b->self = b;
  return FLF_OK;
}

void flfChunkBufFree(FlfChunkBuf* b) {
  if (!b || b->self != b) return;
  AlignedFree(b->history);
  if (!b->passThrough) flfFree(&b->filter);
  std::memset(b, 0, sizeof *b);
}

int32_t flfChunkBufLevel(const FlfChunkBuf* b) { return b ? b->outFill : 0; }

int32_t flfChunkBufProcess(FlfChunkBuf* b, const float* input, int32_t inputCount, float* chunk, int32_t chunkSize) {
  if (!b || b->self != b || !chunk || chunkSize < b->channels) return FLF_INPUT_USED;
  // A broken input is no input: nothing is taken and nothing drains.
  if (inputCount < 0 || (inputCount > 0 && !input)) return FLF_INPUT_USED;
  // A level kept from a larger chunk would put writes past this one's end, so filling starts over.
  if (b->outFill > chunkSize) b->outFill = 0;
  if (b->passThrough) {
    // With 1500 input samples and chunks of 1152, the first call copies 1152 and reports a full
    // chunk; the second, given the same input, copies the other 348 and reports it used.
    const int32_t n = std::min(inputCount - b->inPos, chunkSize - b->outFill);
    if (n > 0) std::memcpy(chunk + b->outFill, input + b->inPos, static_cast<size_t>(n) * sizeof(float));
    b->inPos += std::max(n, 0);
    b->outFill += std::max(n, 0);
    if (b->outFill >= chunkSize) {
      b->outFill = 0;
      return FLF_CHUNK_FULL;
    }
    b->inPos = 0;
    return FLF_INPUT_USED;
  }
  const int32_t ch = b->channels;
  const int32_t need = b->filter.taps * ch;
  for (;;) {
    const int32_t unread = b->fill - b->readPos;
    if (unread < need) {
      // While draining, zeros are appended only once; when they too are used up, the loop ends
      // here.
      if (inputCount > 0 ? b->inPos >= inputCount : b->drain) break;
      std::memmove(b->history, b->history + b->readPos, static_cast<size_t>(unread) * sizeof(float));
      b->fill = unread;
      b->readPos = 0;
      if (inputCount > 0) {
        const int32_t n = std::min(b->capacity - b->fill, inputCount - b->inPos);
        std::memcpy(b->history + b->fill, input + b->inPos, static_cast<size_t>(n) * sizeof(float));
        b->fill += n;
        b->inPos += n;
      } else {
        b->drain = 1;
        std::memset(b->history + b->fill, 0, static_cast<size_t>(b->capacity - b->fill) * sizeof(float));
        b->fill = b->capacity;
      }
      continue;
    }
    int32_t consumed = 0, produced = 0;
    const int32_t rc = flfInterpolate(&b->filter, b->history + b->readPos, chunk + b->outFill, chunkSize - b->outFill,
                                      ch, unread, &consumed, &produced, b->factor);
    if (rc != FLF_OK) break;
    b->readPos += consumed;
    b->outFill += produced;
    if (chunkSize - b->outFill < ch) {
      // Room for less than one frame counts as full. inPos and readPos are kept, which lets the
      // next call resume within the same input.
      b->outFill = 0;
      return FLF_CHUNK_FULL;
    }
    if (consumed == 0 && produced == 0) break;  // cannot happen with taps samples at hand; never spin
  }
  // outFill does not move over the zeros, so flfChunkBufLevel still tells data from padding.
  if (b->drain) std::fill(chunk + b->outFill, chunk + chunkSize, 0.0f);
  b->inPos = 0;
  return FLF_INPUT_USED;
}
