/*
 * Serves PCM on demand: Read copies out of the decoded frame in m_pcm and calls NextFrame once
 * that is used up, and NextFrame pushes another piece of the file into the pipeline only when the
 * decoder reports missing data. Three counters steer this: m_leftover for the current frame,
 * m_pcmLeft for the announced length and m_fileBytesLeft for the file.
 */
#include "decoding/mp3source/mp3_file_source.h"

#include <cstring>
#include <new>

#include "decoding/meminput/mem_input.h"
#include "decoding/mp3source/mp3_stream_info.h"
#include "decoding/mpeg_codec/mpeg_codec.h"
#include "engine/core/file_ops.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"

afw_pipeline* OpenMp3StreamPipeline() {
  afw_pipeline* p = nullptr;
  if (afw_pipeline_create(&p) != AFW_OK) return nullptr;
  codec_module_desc codec;
  mpeg_codec_describe(&codec);
  afw_register_codec_module(p, &codec);
  input_module_desc input;
  mem_input_describe(&input);
  afw_register_input_module(p, &input);
  // Start runs only after a successful open; a failure of either takes the same way out, close
  // before destroy.
  if (afw_input_open(p, nullptr, -1) != AFW_OK || afw_input_start(p) != AFW_OK) {
    afw_input_close(p);
    afw_pipeline_destroy(p);
    return nullptr;
  }
  return p;
}

CMp3FileSource::CMp3FileSource(const char* path, int64_t startOffset, int64_t pcmLength)
    : CFileSource(path, startOffset) {
  m_pipeline = OpenMp3StreamPipeline();
  // A throwing constructor skips this class's destructor, but the pipeline is null here, so it
  // leaves none behind.
  if (!m_pipeline) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  const int64_t size = GetSize();
  const int64_t left = size - startOffset;
  m_fileBytesLeft = left > 0 ? static_cast<uint64_t>(left) : 0;
  m_pcmLeft = pcmLength < 0 ? -1 : pcmLength;
}

CMp3FileSource::~CMp3FileSource() {
  if (m_pipeline) {
    if (m_pipeline->input.state == 1) afw_input_stop(m_pipeline);
    afw_input_close(m_pipeline);
    afw_pipeline_destroy(m_pipeline);
  }
}

// PCM is produced front to back only, so a seek changes nothing and reports 0.
int32_t CMp3FileSource::RefuseSeek(int64_t) { return 0; }
int32_t CMp3FileSource::SeekBegin(int64_t offset) { return RefuseSeek(offset); }
int32_t CMp3FileSource::SeekCurrent(int64_t offset) { return RefuseSeek(offset); }
int32_t CMp3FileSource::SeekEnd(int64_t offset) { return RefuseSeek(offset); }

bool CMp3FileSource::NextFrame() {
  for (;;) {
    const int32_t r = afw_decode_frame(m_pipeline, m_pcm, sizeof m_pcm);
    const afw_output_format& f = m_pipeline->format;
    if (r == AFW_OK || r == AFW_ERR_BITSTREAM) {
      uint32_t samples = f.samples;
      // A stereo sample takes 4 bytes, so m_pcm holds 4608 / 4 = 1152. A count of 0 or above that
      // becomes 1152, which keeps the writes below inside the buffer.
      if (samples == 0 || samples > kPcmBytes / 4) samples = kPcmBytes / 4;
      if (r == AFW_ERR_BITSTREAM) {
        // The lost frame keeps its place in time as silence.
        std::memset(m_pcm, 0, samples * 4);
      } else if (f.channels == 1) {
        // Spreads mono in place from the last sample down: sample 1 goes to slots 2 and 3, then
        // sample 0 to 0 and 1. Going upwards, sample 0 would overwrite sample 1 before it was
        // read.
        for (uint32_t i = samples; i-- > 0;) {
          m_pcm[2 * i] = m_pcm[i];
          m_pcm[2 * i + 1] = m_pcm[i];
        }
      }
      m_frameBytes = samples * 4;
      m_leftover = m_frameBytes;
      return true;
    }
    if (r == AFW_ERR_END_OF_INPUT) {
      // m_leftover is 0 here, so Read goes on to its m_exhausted branch.
      m_exhausted = true;
      return true;
    }
    if (r != AFW_ERR_NEED_DATA) return false;
    // The end is announced once; a decoder that still wants data after that is a failure, which
    // keeps this loop from spinning.
    if (m_fileBytesLeft == 0) {
      // The whole file is in: the last frame needs no successor to count.
      if (m_inputEnded) return false;
      afw_input_control(m_pipeline, MEM_INPUT_END, nullptr, 0);
      m_inputEnded = true;
      continue;
    }
    const uint32_t n = m_fileBytesLeft < kInputBytes ? static_cast<uint32_t>(m_fileBytesLeft)
                                                     : kInputBytes;
    if (!ReadFileExact(m_file, m_input, n)) return false;
    m_fileBytesLeft -= n;
    afw_input_control(m_pipeline, MEM_INPUT_WRITE, m_input, n);
  }
}

int32_t CMp3FileSource::Read(void* buffer, uint32_t count) {
  if (!buffer && count) return 0;
  if (m_pcmLeft >= 0 && count > m_pcmLeft) return 0;  // past the announced length
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (m_leftover > 0) {
      const uint32_t n = m_leftover < count ? m_leftover : count;
      // The unserved bytes lie at the frame's end: with 1608 of 4608 left, copying starts at
      // offset 3000.
      std::memcpy(out, reinterpret_cast<const uint8_t*>(m_pcm) + (m_frameBytes - m_leftover), n);
      out += n;
      count -= n;
      m_leftover -= n;
      if (m_pcmLeft >= 0) m_pcmLeft -= n;
      continue;
    }
    if (m_exhausted) {
      // The announced length runs past the decodable frames: silence.
      if (m_pcmLeft < 0) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
      std::memset(out, 0, count);
      // Cannot fall below 0: count was checked against m_pcmLeft on entry, and both shrink
      // together.
      m_pcmLeft -= count;
      return 1;
    }
    if (!NextFrame()) return 0;
  }
  return 1;
}

namespace {

CFileSource* CreateMp3FileSource(const char* path, int64_t dataOffset, int64_t dataLength) {
  return new (std::nothrow) CMp3FileSource(path, dataOffset, dataLength);
}

}  // namespace

void RegisterMp3Decoding() {
  const Mp3Support support{GetMp3StreamInfo, CreateMp3FileSource};
  RegisterMp3Support(&support);
}
