/*
 * Plays one open song on a background thread into an audio sink. Play starts the sink, seeks the
 * source to m_nBase and launches Run, which copies blocks from source to sink. Position is m_nBase
 * plus the frames the sink reports as heard, so Pause, Stop and the seeks go through Halt, which
 * joins the thread and folds the heard frames into m_nBase. Source, mode and base are changed by
 * the controlling thread while the player thread is not running; the two share atomics for quit,
 * done and the written count.
 */
#include "app/media/media_service.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "platform/kernel.h"

namespace media {

// ---- Null sink -----------------------------------------------------------------------

bool NullSink::Start(uint32_t rate, uint32_t channels) {
  // Resets the counters but not the kept PCM, which goes on growing across restarts until TakePcm
  // moves it out.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nRate = rate;
  m_nChannels = channels;
  m_nStartMs = platform::GetClock()->NowMs();
  m_nWritten = 0;
  m_bEnd = false;
  return true;
}

int64_t NullSink::Write(const int16_t* pcm, uint32_t frames) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bKeep) m_pcm.insert(m_pcm.end(), pcm, pcm + static_cast<size_t>(frames) * m_nChannels);
  m_nWritten += frames;
  m_cv.notify_all();
  return frames;
}

uint64_t NullSink::PlayedFrames() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t elapsed = platform::GetClock()->NowMs() - m_nStartMs;
  // At 44100 Hz, 500 ms after Start gives 22050 frames, capped at what was written.
  return std::min<uint64_t>(m_nWritten, elapsed * m_nRate / 1000);
}

void NullSink::Stop() {}

void NullSink::EndOfSong() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bEnd = true;
  m_cv.notify_all();
}

void NullSink::WaitWritten(uint64_t frames) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The end flag releases a caller that waits for more frames than the song delivers.
  m_cv.wait(lock, [&] { return m_bEnd || m_nWritten >= frames; });
}

std::vector<int16_t> NullSink::TakePcm() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::move(m_pcm);
}

uint64_t NullSink::WrittenFrames() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nWritten;
}

// ---- ALSA sink -----------------------------------------------------------------------

namespace {

class AlsaSink : public AudioSink {
 public:
  explicit AlsaSink(std::string device) : m_strDevice(std::move(device)) {}
  ~AlsaSink() override { Stop(); }
  bool Start(uint32_t rate, uint32_t channels) override {
    // Called before locking, because Stop takes the same non-recursive mutex.
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Non-blocking mode keeps snd_pcm_writei from stalling, so Write can check for an interrupt
    // between attempts.
    if (snd_pcm_open(&m_pcm, m_strDevice.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      m_pcm = nullptr;
      return false;
    }
    // Allows ALSA to resample and asks for a latency of 200000 microseconds, that is 0.2 s.
    if (snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                           200000) < 0) {
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
      return false;
    }
    m_nChannels = channels;
    m_nWritten = 0;
    m_bInterrupt = false;
    return true;
  }
  // Repeats until the block is accepted or Interrupt is called. An interrupted call returns the
  // smaller count already taken, so those frames still enter the position.
  int64_t Write(const int16_t* pcm, uint32_t frames) override {
    uint32_t done = 0;
    while (done < frames && !m_bInterrupt) {
      snd_pcm_sframes_t r;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pcm) return -1;
        r = snd_pcm_writei(m_pcm, pcm + static_cast<size_t>(done) * m_nChannels, frames - done);
        // An underrun or a suspend is repaired in place. Success becomes 0, which leads to a retry
        // below; failure keeps the negative code and ends the write.
        if (r == -EPIPE || r == -ESTRPIPE) r = snd_pcm_recover(m_pcm, static_cast<int>(r), 1) < 0 ? r : 0;
      }
      if (r == -EAGAIN || r == 0) {
        // Waits at most 50 ms outside the mutex, so PlayedFrames is not blocked meanwhile. Halt
        // joins the writer before stopping the sink, so the handle stays open here.
        snd_pcm_wait(m_pcm, 50);
        continue;
      }
      if (r < 0) return -1;
      done += static_cast<uint32_t>(r);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_nWritten += static_cast<uint64_t>(r);
    }
    return done;
  }
  void Interrupt() override { m_bInterrupt = true; }
  uint64_t PlayedFrames() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pcm) return m_nWritten;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(m_pcm, &delay) < 0 || delay < 0) delay = 0;
    // The delay is what is still queued in the device: 44100 written with 8820 queued means 35280
    // heard. If ALSA cannot tell, the delay counts as 0.
    const uint64_t d = static_cast<uint64_t>(delay);
    return d < m_nWritten ? m_nWritten - d : 0;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pcm) {
      // Drop discards queued sound at once, where a drain would play it out.
      snd_pcm_drop(m_pcm);
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
    }
  }

 private:
  std::string m_strDevice;
  std::mutex m_mutex;
  snd_pcm_t* m_pcm = nullptr;
  uint32_t m_nChannels = 2;
  uint64_t m_nWritten = 0;
  std::atomic_bool m_bInterrupt{false};
};

}  // namespace

std::unique_ptr<AudioSink> CreateAlsaSink(const std::string& device) {
  return std::make_unique<AlsaSink>(device);
}

// ---- Service ---------------------------------------------------------------------------

std::shared_ptr<MediaService> CreateAlsaMediaService() {
  return std::make_shared<SinkMediaService>(CreateAlsaSink());
}

SinkMediaService::SinkMediaService(std::unique_ptr<AudioSink> sink) : m_sink(std::move(sink)) {}

SinkMediaService::~SinkMediaService() { Close(); }

int SinkMediaService::Open(const std::string& path) {
  Close();
  const SongKind kind = SniffSongKind(path);
  if (kind == SongKind::Unknown) {
    // An unknown kind may just be an unreadable file, so a trial open separates MEDIA_ERR_OPEN
    // from MEDIA_ERR_FORMAT.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      m_strError = "cannot open " + path;
      return MEDIA_ERR_OPEN;
    }
    std::fclose(f);
  }
  m_source = OpenSongSource(path, &m_strError);
  if (!m_source) return MEDIA_ERR_FORMAT;
  m_strError.clear();
  m_nBase = 0;
  // 2500 ms at 44100 Hz gives 110250 frames. Run stops there even if the source could deliver
  // more.
  m_nEndFrame = m_source->LengthMs() * m_source->Rate() / 1000;
  m_mode = Mode::Stopped;
  return 0;
}

void SinkMediaService::Close() {
  // Must come first: the thread reads from m_source, and Halt sets m_nBase, which is cleared
  // below.
  Halt();
  m_source.reset();
  m_nBase = 0;
  m_nEndFrame = 0;
  m_mode = Mode::NotReady;
}

// Adding half the rate does the rounding: 100 frames at 44100 Hz give 122050 / 44100, so 2 ms.
uint64_t SinkMediaService::FramesToMs(uint64_t frames) const {
  if (!m_source) return 0;
  // Rounded to the nearest millisecond, never past the length.
  const uint64_t ms = (frames * 1000 + m_source->Rate() / 2) / m_source->Rate();
  return std::min(ms, m_source->LengthMs());
}

uint64_t SinkMediaService::Heard() {
  // The sink may already count frames whose Write has not returned, so the result is held to the
  // frames Run has recorded.
  const uint64_t played = std::min<uint64_t>(m_sink->PlayedFrames(), m_nWritten.load());
  return std::min(m_nBase + played, m_nEndFrame);
}

void SinkMediaService::Run(uint64_t fromFrame) {
  std::vector<int16_t> block(4096 * m_source->Channels());
  uint64_t at = fromFrame;
  while (!m_bQuit && at < m_nEndFrame) {
    uint64_t want = std::min<uint64_t>(4096, m_nEndFrame - at);
    const uint32_t got = m_source->Read(block.data(), static_cast<uint32_t>(want));
    if (got == 0) break;
    const int64_t w = m_sink->Write(block.data(), got);
    if (w <= 0) break;
    at += static_cast<uint64_t>(w);
    m_nWritten += static_cast<uint64_t>(w);
  }
  // Also set after a quit, a read failure or a failed write, so it means the thread will write no
  // more, not that the song was complete.
  m_bDone = true;
  m_sink->EndOfSong();
}

// The order matters: the flag ends Run's loop, Interrupt frees a waiting Write, and after the join
// the written count is final. Heard is read before the sink stops, because a closed ALSA sink
// reports everything written as heard.
void SinkMediaService::Halt() {
  if (!m_bRunning) return;
  m_bQuit = true;
  m_sink->Interrupt();
  if (m_thread.joinable()) m_thread.join();
  m_nBase = Heard();
  m_sink->Stop();
  m_bRunning = false;
}

// Starts from m_nBase, wherever Halt or a seek left it; at m_nEndFrame the thread has nothing to
// write. A failure leaves the mode unchanged.
void SinkMediaService::Play() {
  if (!m_source || m_bRunning) return;
  if (!m_sink->Start(m_source->Rate(), m_source->Channels())) {
    m_strError = "the audio output cannot be started";
    return;
  }
  if (!m_source->SeekFrame(m_nBase)) {
    m_sink->Stop();
    m_strError = "the song cannot be read";
    return;
  }
  m_bQuit = false;
  m_bDone = false;
  // The count is relative to m_nBase, so it restarts at zero before the thread begins.
  m_nWritten = 0;
  m_bRunning = true;
  m_mode = Mode::Playing;
  const uint64_t from = m_nBase;
  m_thread = std::thread([this, from] { Run(from); });
}

void SinkMediaService::Pause() {
  if (!m_source || m_mode != Mode::Playing) return;
  Halt();
  m_mode = Mode::Paused;
}

void SinkMediaService::Resume() {
  if (m_source && m_mode == Mode::Paused) Play();
}

// Keeps the position reached, so a later Play goes on from there unless a seek comes between.
void SinkMediaService::Stop() {
  if (!m_source) return;
  Halt();
  m_mode = Mode::Stopped;
}

void SinkMediaService::SeekMs(uint64_t ms) {
  if (!m_source) return;
  Halt();
  // Assigned after Halt, which would overwrite it. 1500 ms at 44100 Hz is frame 66150. Playback
  // does not restart by itself.
  m_nBase = std::min(ms * m_source->Rate() / 1000, m_nEndFrame);
  m_mode = Mode::Stopped;
}

void SinkMediaService::SeekToStart() { SeekMs(0); }

void SinkMediaService::SeekToEnd() {
  if (!m_source) return;
  Halt();
  m_nBase = m_nEndFrame;
  m_mode = Mode::Stopped;
}

bool SinkMediaService::LengthMs(uint64_t* ms) {
  if (!m_source) return false;
  *ms = m_source->LengthMs();
  return true;
}

bool SinkMediaService::PositionMs(uint64_t* ms) {
  if (!m_source) return false;
  *ms = FramesToMs(m_bRunning ? Heard() : m_nBase);
  return true;
}

// More than a query: the end of a song is noticed here, so the mode stays Playing until someone
// asks.
bool SinkMediaService::GetMode(Mode* mode) {
  if (!m_source) return false;
  // m_bDone is tested first, since the written count is final once it is set. The sink may still
  // be playing queued frames after that.
  if (m_mode == Mode::Playing && m_bDone && m_nBase + m_sink->PlayedFrames() >= m_nBase + m_nWritten) {
    // Everything written has been heard: the song is over.
    Halt();
    m_mode = Mode::Stopped;
  }
  *mode = m_mode;
  return true;
}

}  // namespace media
