// Polyphase synthesis: 32 subband samples per slot in, 32 >> r signed
// 16-bit PCM samples out, written straight into the caller's buffer.
#pragma once

#include <cstdint>

// Matrixed values of the last 16 slots, 64 per slot, each slot stored twice
// (at offset and offset + 16) so the window runs over contiguous memory.
constexpr int SYNTH_HISTORY = 32 * 64;

struct synth_state {
  float* history;       // SYNTH_HISTORY floats, owned
  const float* input;   // 32 subband samples of the next slot
  float* gains;         // 32 equalizer gains, owned, or none
  int32_t rate_reduction;  // 0 full, 1 half, 2 quarter
  int32_t offset;          // 0..15, slot of the newest values
  int16_t* out;            // next PCM sample
  int32_t stride;          // 1 one channel, 2 interleaved
};

synth_state* synth_create();
void synth_free(synth_state* s);
// Clears the history; gains, rate reduction and output position stay.
void synth_reset(synth_state* s);
// Consumes s->input and writes 32 >> r samples.
void synth_slot(synth_state* s);
// synth_slot(left) then synth_slot(right), in one pass when both write
// full-rate samples interleaved into the same buffer.
void synth_slot_pair(synth_state* left, synth_state* right);
// Writes 32 >> r zeros; a null state does nothing.
void synth_silence_slot(synth_state* s);
// Multiplies 32 samples in place by the state's gains.
void synth_equalize(const synth_state* s, float* samples);

// 64 signed bytes (left subbands 0..31, right 0..31) into gains; null
// removes the gains. AFW_ERR_NO_MEMORY when allocation fails.
int32_t synth_set_equalizer(synth_state* left, synth_state* right, const int8_t* bytes64);
// Gains back into 64 bytes; a channel without gains reads as zeros and the
// result is AFW_ERR_FAIL unless both channels have gains.
int32_t synth_get_equalizer(const synth_state* left, const synth_state* right, int8_t* bytes64);
