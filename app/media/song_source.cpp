/*
 * Turns a WAV or MPEG audio file into a PcmSource that hands out interleaved 16-bit samples,
 * counted in frames. OpenSongSource judges the first bytes and picks an opener, which returns
 * either a source or null with a message in error, so error must point to a string. WavSource
 * copies samples straight from the data chunk, while MpegSource pulls them through a decoder
 * pipeline that it feeds from the file. Both keep a frame position that Read advances and
 * SeekFrame moves.
 */
#include <cstdio>
#include <cstring>

#include "app/media/media_service.h"
#include "decoding/meminput/mem_input.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "decoding/mp3source/mp3_stream_info.h"
#include "platform/byte_order.h"

namespace media {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int64_t FileSize(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  // Rewinds because OpenWavSource reads the header right after asking for the size.
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return n;
}

class WavSource : public PcmSource {
 public:
  WavSource(File f, uint32_t rate, uint32_t channels, uint64_t dataOffset, uint64_t frames)
      : m_file(std::move(f)), m_nRate(rate), m_nChannels(channels), m_nOffset(dataOffset), m_nFrames(frames) {
    SeekFrame(0);
  }
  uint32_t Rate() const override { return m_nRate; }
  uint32_t Channels() const override { return m_nChannels; }
  // 441000 frames at 44100 Hz give 10000 ms. The rate must not be 0, which OpenWavSource ensures.
  uint64_t LengthMs() const override { return m_nFrames * 1000 / m_nRate; }
  uint32_t Read(int16_t* pcm, uint32_t frames) override {
    const uint64_t left = m_nFrames - m_nPos;
    // Stops at the end of the data chunk, so chunks behind it are not played as sound. With 100
    // frames left, a request for 1152 returns 100 and the next one 0.
    if (frames > left) frames = static_cast<uint32_t>(left);
    const size_t got = std::fread(pcm, 2 * m_nChannels, frames, m_file.get());
    m_nPos += got;
    return static_cast<uint32_t>(got);
  }
  bool SeekFrame(uint64_t frame) override {
    if (frame > m_nFrames) frame = m_nFrames;
    // The offset is in bytes, the position in frames: with data at 44, stereo frame 1000 lies at
    // 44 + 1000 * 4 = 4044.
    if (std::fseek(m_file.get(), static_cast<long>(m_nOffset + frame * 2 * m_nChannels), SEEK_SET) != 0) return false;
    m_nPos = frame;
    return true;
  }

 private:
  File m_file;
  uint32_t m_nRate, m_nChannels;
  uint64_t m_nOffset, m_nFrames, m_nPos = 0;
};

class MpegSource : public PcmSource {
 public:
  MpegSource(const std::string& path, const Mp3StreamInfo& info) : m_strPath(path), m_info(info) {}
  ~MpegSource() override { ClosePipeline(); }
  uint32_t Rate() const override { return static_cast<uint32_t>(m_info.sampleRate); }
  uint32_t Channels() const override { return m_info.channels == 1 ? 1 : 2; }
  uint64_t LengthMs() const override { return m_info.durationMs > 0 ? static_cast<uint64_t>(m_info.durationMs) : 0; }
  // Must succeed before the first Read, since the constructor opens nothing. It also serves as the
  // rewind: file, pipeline, buffer counters and end flags all begin anew.
  bool Start() {
    ClosePipeline();
    m_file.reset(std::fopen(m_strPath.c_str(), "rb"));
    if (!m_file) return false;
    m_pipeline = OpenMp3StreamPipeline();
    m_bInputEnded = m_bExhausted = false;
    m_nHave = m_nUsed = 0;
    m_nPos = 0;
    return m_pipeline != nullptr;
  }
  uint32_t Read(int16_t* pcm, uint32_t frames) override {
    const uint32_t ch = Channels();
    uint32_t done = 0;
    while (done < frames) {
      // What is left of a decoded frame waits in m_out for the next call. Reading 500 at a time
      // from 1152-sample frames uses 500, 500, then the last 152 plus 348 of the next frame.
      if (m_nUsed == m_nHave && !NextFrame()) break;
      uint32_t n = m_nHave - m_nUsed;
      if (n > frames - done) n = frames - done;
      std::memcpy(pcm + done * ch, m_out + m_nUsed * ch, n * ch * 2);
      m_nUsed += n;
      done += n;
    }
    m_nPos += done;
    return done;
  }
  bool SeekFrame(uint64_t frame) override {
    if (!Start()) return false;
    int16_t scratch[1152 * 2];
    // Reaches the target by decoding from the start and throwing the sound away, so late targets
    // cost more. Frame 3000 takes reads of 1152, 1152 and 696; a target past the end stops at the
    // end and still returns true.
    while (m_nPos < frame) {
      const uint64_t want = frame - m_nPos;
      if (Read(scratch, want < 1152 ? static_cast<uint32_t>(want) : 1152) == 0) break;
    }
    return true;
  }

 private:
  void ClosePipeline() {
    if (m_pipeline) {
      if (m_pipeline->input.state == 1) afw_input_stop(m_pipeline);
      afw_input_close(m_pipeline);
      afw_pipeline_destroy(m_pipeline);
      m_pipeline = nullptr;
    }
  }
  // Decodes the next frame into m_out in the source's channel count.
  bool NextFrame() {
    if (!m_pipeline || m_bExhausted) return false;
    // Alternates decoding with feeding blocks of up to 4096 bytes until a frame comes out, the
    // input ends or an error stops it.
    for (;;) {
      const int32_t r = afw_decode_frame(m_pipeline, m_pcm, sizeof m_pcm);
      const afw_output_format& f = m_pipeline->format;
      // A damaged frame still counts as a frame, but filled with zeros, so playback goes on
      // through a short silence.
      if (r == AFW_OK || r == AFW_ERR_BITSTREAM) {
        uint32_t samples = f.samples;
        const uint32_t inCh = f.channels == 1 ? 1 : 2;
        if (samples == 0 || samples * inCh > kPcm) samples = kPcm / inCh;
        const uint32_t outCh = Channels();
        for (uint32_t i = 0; i < samples; ++i) {
          for (uint32_t c = 0; c < outCh; ++c) {
            // A mono frame goes to each output channel; a stereo frame in a mono source gives its
            // first channel only.
            const int16_t v = r == AFW_ERR_BITSTREAM ? 0 : m_pcm[i * inCh + (inCh == 1 ? 0 : c)];
            m_out[i * outCh + c] = v;
          }
        }
        m_nHave = samples;
        m_nUsed = 0;
        return true;
      }
      if (r == AFW_ERR_END_OF_INPUT) {
        m_bExhausted = true;
        return false;
      }
      if (r != AFW_ERR_NEED_DATA) return false;
      const size_t n = std::fread(m_input, 1, sizeof m_input, m_file.get());
      if (n == 0) {
        // The first empty read announces the end and decodes once more, so that data still held by
        // the pipeline can come out. If the decoder asks for data again after that, there is none
        // to give.
        if (m_bInputEnded) return false;
        afw_input_control(m_pipeline, MEM_INPUT_END, nullptr, 0);
        m_bInputEnded = true;
        continue;
      }
      afw_input_control(m_pipeline, MEM_INPUT_WRITE, m_input, static_cast<uint32_t>(n));
    }
  }

  static constexpr uint32_t kPcm = 1152 * 2;
  std::string m_strPath;
  Mp3StreamInfo m_info;
  File m_file;
  afw_pipeline* m_pipeline = nullptr;
  uint8_t m_input[4096];
  int16_t m_pcm[kPcm];
  int16_t m_out[kPcm];
  // Both count frames, not single samples; equal values mean that m_out is used up.
  uint32_t m_nHave = 0, m_nUsed = 0;
  uint64_t m_nPos = 0;
  bool m_bInputEnded = false, m_bExhausted = false;
};

}  // namespace

SongKind SniffSongKind(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return SongKind::Unknown;
  uint8_t b[12] = {};
  const size_t n = std::fread(b, 1, sizeof b, f.get());
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) return SongKind::Wav;
  if (n >= 3 && std::memcmp(b, "ID3", 3) == 0) return SongKind::Mpeg;
  // Tests for eleven set bits, the MPEG frame sync: FF FB passes because FB & E0 is E0.
  if (n >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return SongKind::Mpeg;
  return SongKind::Unknown;
}

std::unique_ptr<PcmSource> OpenWavSource(const std::string& path, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot open " + path;
    return nullptr;
  }
  const int64_t size = FileSize(f.get());
  uint8_t head[12];
  if (size < 12 || std::fread(head, 1, 12, f.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    *error = "not a WAV file";
    return nullptr;
  }
  uint64_t at = 12;
  bool haveFormat = false;
  uint32_t rate = 0, channels = 0;
  // Room for a whole chunk header also means that body never exceeds size, so the subtraction for
  // avail cannot wrap.
  while (at + 8 <= static_cast<uint64_t>(size)) {
    uint8_t ck[8];
    if (std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0 || std::fread(ck, 1, 8, f.get()) != 8) break;
    const uint64_t len = GetLe32(ck + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(ck, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (len < 16 || std::fread(fmt, 1, 16, f.get()) != 16) break;
      const uint16_t tag = GetLe16(fmt), ch = GetLe16(fmt + 2), bits = GetLe16(fmt + 14);
      rate = GetLe32(fmt + 4);
      if ((tag != 1 && tag != 0xFFFE) || bits != 16 || ch < 1 || ch > 2 || rate < 1000 || rate > 192000) {
        *error = "unsupported WAV format (16-bit PCM, one or two channels only)";
        return nullptr;
      }
      channels = ch;
      haveFormat = true;
    } else if (std::memcmp(ck, "data", 4) == 0) {
      if (!haveFormat) break;
      // A length beyond the file (or the streaming 0xFFFFFFFF) ends at the file's end.
      const uint64_t avail = static_cast<uint64_t>(size) - body;
      const uint64_t bytes = len < avail ? len : avail;
      // The division drops an incomplete last frame: 10 bytes of stereo make 2 frames. The open
      // file now belongs to the source.
      return std::make_unique<WavSource>(std::move(f), rate, channels, body, bytes / (2 * channels));
    }
    // Chunks are padded to even length. A 16-byte "fmt " chunk at 12 leads to 36; a length of 5
    // would advance by 6 after the header.
    at = body + len + (len & 1);
  }
  *error = "WAV file without a usable format and data chunk";
  return nullptr;
}

std::unique_ptr<PcmSource> OpenMpegSource(const std::string& path, std::string* error) {
  Mp3StreamInfo info{};
  if (GetMp3StreamInfo(path.c_str(), &info) != 1 || info.sampleRate <= 0) {
    *error = "not a readable MPEG audio stream";
    return nullptr;
  }
  auto source = std::make_unique<MpegSource>(path, info);
  if (!source->Start()) {
    *error = "cannot start the decoder for " + path;
    return nullptr;
  }
  return source;
}

std::unique_ptr<PcmSource> OpenSongSource(const std::string& path, std::string* error) {
  switch (SniffSongKind(path)) {
    case SongKind::Wav:
      return OpenWavSource(path, error);
    case SongKind::Mpeg:
      return OpenMpegSource(path, error);
    case SongKind::Unknown:
      break;
  }
  // Frames after leading bytes of another kind: the scanner decides.
  if (auto source = OpenMpegSource(path, error)) return source;
  *error = "neither a WAV file nor an MPEG audio stream: " + path;
  return nullptr;
}

}  // namespace media
