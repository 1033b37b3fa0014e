// The engine's data source for an MP3 track: decodes the file through a
// pipeline (streaming memory input and the MPEG codec) and serves 16-bit
// little-endian stereo PCM at 44100 Hz.
#pragma once

#include <cstdint>

#include "decoding/afw/afw.h"
#include "engine/core/file_source.h"

class CMp3FileSource : public CFileSource {
 public:
  // pcmLength: the PCM bytes the engine's probe announced for the track; the
  // source delivers exactly that many (silence pads a short decode, frames
  // past it are dropped). A negative length serves the frames as they come.
  // Throws an MSGVEC*: the base's -108 and -112, -102 when the pipeline
  // cannot be set up.
  CMp3FileSource(const char* path, int64_t startOffset, int64_t pcmLength);
  ~CMp3FileSource() override;

  // 1 when all count bytes were written, 0 on failure; throws -102 when the
  // file ends before an unbounded read is served.
  int32_t Read(void* buffer, uint32_t count) override;
  int32_t SeekBegin(int64_t offset) override;
  int32_t SeekCurrent(int64_t offset) override;
  int32_t SeekEnd(int64_t offset) override;

  static constexpr uint32_t kInputBytes = 4096;
  static constexpr uint32_t kPcmBytes = 4608;

 private:
  int32_t RefuseSeek(int64_t offset);
  // Decodes the next frame into m_pcm as stereo; false on a failure Read reports.
  bool NextFrame();

  afw_pipeline* m_pipeline = nullptr;
  uint8_t m_input[kInputBytes];
  int16_t m_pcm[kPcmBytes / 2];
  uint32_t m_frameBytes = 0;  // PCM bytes of the last frame
  uint32_t m_leftover = 0;    // its bytes not served yet (the last ones)
  uint64_t m_fileBytesLeft = 0;
  int64_t m_pcmLeft = -1;     // announced bytes still to serve, -1 unbounded
  bool m_inputEnded = false;  // the pipeline was told the file is all in
  bool m_exhausted = false;   // the file has no more frames
};

// A started pipeline of the streaming memory input and the MPEG codec, fed
// with MEM_INPUT_WRITE and closed with MEM_INPUT_END; null when it cannot be
// set up. Stop, close and destroy it when done.
afw_pipeline* OpenMp3StreamPipeline();

// Registers the stream probe and this source in the engine's MP3 seam.
void RegisterMp3Decoding();
