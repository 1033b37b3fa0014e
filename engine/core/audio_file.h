// Audio files: the probe of a cue sheet's FILE, WAVE and AIFF parsing, the
// 44-byte WAV header of the rips and sample byte swapping.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

constexpr uint32_t WAVE_HEADER_SIZE = 44;
// PCM bytes one MP3 frame stands for: 1152 stereo 16-bit samples.
constexpr int64_t MP3_FRAME_PCM_BYTES = 4608;

struct Mp3StreamInfo;

// The PCM bytes an MP3 track stands for: every audio frame of the scan (the
// Xing/Info frame is none) at 1152 stereo 16-bit samples, 384 for Layer I.
// The probe's length, hence the cue sheet's and the track source's.
int64_t Mp3PcmLength(const Mp3StreamInfo& info);

// Finds the audio data of a file of the given kind (FILE_KIND_*): 0, or
// -110 (does not open), -117 (WAVE), -118 (AIFF), -119 (MP3: not 44100 Hz
// stereo, not scanned, no frame, or no MP3 support registered).
// Raw and unknown kinds: the whole file. The file is closed in every case.
int32_t ProbeAudioFile(const char* path, uint8_t fileKind, int64_t* dataOffset,
                       int64_t* dataLength);

// 44100 Hz, 2 channels, 16-bit PCM only. 1 with the position and size of the
// "data" (WAVE) or sound data (AIFF) bytes, else 0. The file position moves.
int32_t ParseWaveFile(HANDLE file, int64_t* dataOffset, int64_t* dataLength);
int32_t ParseAiffFile(HANDLE file, int64_t* dataOffset, int64_t* dataLength);

// The canonical 44-byte header of 44100 Hz stereo 16-bit PCM.
void BuildWaveHeader(uint8_t* header, uint32_t dataSize);

// Swaps the two bytes of every 16-bit word (length / 2 words).
void SwapSampleBytes(void* buffer, uint32_t length);
