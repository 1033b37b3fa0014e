// Helpers of the compact-encoder tests: signals and whole-stream encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/cenc/cenc.h"

namespace writertest {

struct Encoded {
  int createResult = -1;
  int encodeError = 0;               // first non-zero result of CencEncodeGranule
  std::vector<uint8_t> bytes;
  std::vector<int> frameSizes;       // from CencEmittedFrames
  int maxLoopSteps = 0;              // largest per-call gain-loop count
  CencInfo info{};
};

CencParams Params(int rate, int channels, int bitrate);
// Encodes interleaved samples (params.inputChannels per frame) and drains.
Encoded EncodeAll(const CencParams& params, const std::vector<float>& samples);

std::vector<float> Sine(int rate, int channels, double seconds, double hz, double amplitude);
std::vector<float> Noise(int rate, int channels, double seconds, double amplitude, uint32_t seed);
// A piece of music-like test signal: chords, a sweep and some noise, with
// a different mix in the two channels.
std::vector<float> Program(int rate, int channels, double seconds);

// Runs the three outside decoders on the files; returns an empty text when
// every one is content, else what they said.
std::string OracleComplaints(const std::vector<std::string>& paths);
// Decodes an MP3 file with ffmpeg into interleaved floats at the stream's
// rate and channels.
std::vector<float> DecodeWithFfmpeg(const std::string& path, int channels);

}  // namespace writertest
