// The player's media service: one open song (a WAV file or an MPEG audio
// stream, told apart by content), played in the background into an audio
// sink, with pause, resume, stop, seeks, length, position and mode in
// milliseconds. The sink is ALSA in real use and a null sink on the
// platform clock in tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace media {

// Interleaved 16-bit PCM from a song file.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  virtual uint32_t Rate() const = 0;
  virtual uint32_t Channels() const = 0;
  virtual uint64_t LengthMs() const = 0;
  // Up to `frames` frames into pcm; 0 at the end or on a read failure.
  virtual uint32_t Read(int16_t* pcm, uint32_t frames) = 0;
  // Moves to the given frame (past the end: the end); false on failure.
  virtual bool SeekFrame(uint64_t frame) = 0;
};

enum class SongKind { Unknown, Wav, Mpeg };
// The kind of a file by its first bytes: "RIFF....WAVE", or an ID3v2 tag or
// an MPEG audio frame sync.
SongKind SniffSongKind(const std::string& path);
// The source of a song file, or null with the reason in `error`.
std::unique_ptr<PcmSource> OpenWavSource(const std::string& path, std::string* error);
std::unique_ptr<PcmSource> OpenMpegSource(const std::string& path, std::string* error);
std::unique_ptr<PcmSource> OpenSongSource(const std::string& path, std::string* error);

// Where the PCM goes. Write may block (a real device); PlayedFrames is what
// has been heard since Start.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual bool Start(uint32_t rate, uint32_t channels) = 0;
  // Frames written, or -1 on failure.
  virtual int64_t Write(const int16_t* pcm, uint32_t frames) = 0;
  // Wakes a Write that blocks; Stop follows.
  virtual void Interrupt() {}
  // The writer has written the song's last frame.
  virtual void EndOfSong() {}
  virtual uint64_t PlayedFrames() = 0;
  // Ends the output at once, dropping what is not heard yet.
  virtual void Stop() = 0;
};

// Takes every frame at once and counts as heard the frames the platform
// clock's time covers since Start. Optionally keeps what was written.
class NullSink : public AudioSink {
 public:
  explicit NullSink(bool keepPcm = false) : m_bKeep(keepPcm) {}
  bool Start(uint32_t rate, uint32_t channels) override;
  int64_t Write(const int16_t* pcm, uint32_t frames) override;
  uint64_t PlayedFrames() override;
  void Stop() override;
  // Waits until at least `frames` frames were written since Start, or the
  // writer reported the song's end.
  void WaitWritten(uint64_t frames);
  void EndOfSong() override;
  std::vector<int16_t> TakePcm();
  uint64_t WrittenFrames();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bKeep;
  bool m_bEnd = false;
  uint32_t m_nRate = 0, m_nChannels = 0;
  uint64_t m_nStartMs = 0;
  uint64_t m_nWritten = 0;
  std::vector<int16_t> m_pcm;
};

// An ALSA playback device ("default" for the system's choice).
std::unique_ptr<AudioSink> CreateAlsaSink(const std::string& device = "default");

enum class Mode { NotReady, Stopped, Playing, Paused };

class MediaService {
 public:
  virtual ~MediaService() = default;
  // 0 on success, otherwise a non-zero error code (the text in LastError).
  virtual int Open(const std::string& path) = 0;
  virtual void Close() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void SeekMs(uint64_t ms) = 0;
  virtual void SeekToStart() = 0;
  virtual void SeekToEnd() = 0;
  // Every query answers false (and leaves ms alone) with no open song.
  virtual bool LengthMs(uint64_t* ms) = 0;
  virtual bool PositionMs(uint64_t* ms) = 0;
  virtual bool GetMode(Mode* mode) = 0;
};

// Error codes of Open.
constexpr int MEDIA_ERR_OPEN = 1;      // the file cannot be read
constexpr int MEDIA_ERR_FORMAT = 2;    // neither WAV nor MPEG audio, or a bad header
constexpr int MEDIA_ERR_DEVICE = 3;    // the output cannot be started (at Play)

// The service over a source and a sink, with its player thread.
class SinkMediaService : public MediaService {
 public:
  explicit SinkMediaService(std::unique_ptr<AudioSink> sink);
  ~SinkMediaService() override;
  int Open(const std::string& path) override;
  void Close() override;
  void Play() override;
  void Pause() override;
  void Resume() override;
  void Stop() override;
  void SeekMs(uint64_t ms) override;
  void SeekToStart() override;
  void SeekToEnd() override;
  bool LengthMs(uint64_t* ms) override;
  bool PositionMs(uint64_t* ms) override;
  bool GetMode(Mode* mode) override;
  const std::string& LastError() const { return m_strError; }
  AudioSink* Sink() { return m_sink.get(); }

 private:
  // Ends the player thread and keeps the position heard so far.
  void Halt();
  void Run(uint64_t fromFrame);
  uint64_t FramesToMs(uint64_t frames) const;
  uint64_t Heard();

  std::unique_ptr<AudioSink> m_sink;
  std::unique_ptr<PcmSource> m_source;
  std::string m_strError;
  std::thread m_thread;
  std::atomic_bool m_bQuit{false};
  std::atomic_bool m_bDone{false};      // the thread wrote the last frame
  std::atomic_uint64_t m_nWritten{0};   // frames the thread wrote since Start
  uint64_t m_nBase = 0;                 // frame where the output started
  uint64_t m_nEndFrame = 0;             // frames of the song (from its length)
  bool m_bRunning = false;
  Mode m_mode = Mode::NotReady;
};

// The service the program plays through: ALSA's default device.
std::shared_ptr<MediaService> CreateAlsaMediaService();

}  // namespace media
