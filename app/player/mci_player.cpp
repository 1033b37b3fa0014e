/*
 * Passes transport calls to the media service only while m_nDeviceId marks a song as open, and
 * turns the service's milliseconds into whole seconds.
 */
#include "app/player/mci_player.h"

namespace player {

CMciPlayer::CMciPlayer(std::shared_ptr<media::MediaService> service) : m_service(std::move(service)) {}

CMciPlayer::~CMciPlayer() { Close(); }

int CMciPlayer::Open(const std::string& path) {
  if (m_nDeviceId) Close();
  const int error = m_service->Open(path);
  if (error != 0) {
    m_nDeviceId = 0;
    m_nLength = 0;
    return error;
  }
  m_nDeviceId = 1;
  // The device must already be marked open here, as GetLength answers 0 otherwise. The stored
  // value is what Seek compares against.
  m_nLength = GetLength();
  return 0;
}

void CMciPlayer::Close() {
  if (!m_nDeviceId) return;
  m_service->Close();
  m_nDeviceId = 0;
}

void CMciPlayer::Play() {
  if (m_nDeviceId) m_service->Play();
}
void CMciPlayer::Pause() {
  if (m_nDeviceId) m_service->Pause();
}
void CMciPlayer::Resume() {
  if (m_nDeviceId) m_service->Resume();
}
void CMciPlayer::Stop() {
  if (m_nDeviceId) m_service->Stop();
}

void CMciPlayer::Seek(unsigned s) {
  if (!m_nDeviceId) return;
  // With a length of 200, 199 seeks to 199000 ms and 200 goes to the end. With length 0 even 0
  // goes to the end.
  if (s > 0 && s < m_nLength)
    m_service->SeekMs(static_cast<uint64_t>(s) * 1000);
  else if (s == 0 && m_nLength != 0)
    m_service->SeekToStart();
  else
    m_service->SeekToEnd();
}

unsigned CMciPlayer::GetLength() {
  uint64_t ms = 0;
  if (!m_nDeviceId || !m_service->LengthMs(&ms)) return 0;
  // Fractions are cut off: 200900 ms is 200 seconds.
  return static_cast<unsigned>(ms / 1000);
}

unsigned CMciPlayer::GetPosition() {
  uint64_t ms = 0;
  if (!m_nDeviceId || !m_service->PositionMs(&ms)) return 0;
  return static_cast<unsigned>(ms / 1000);
}

bool CMciPlayer::IsPlaying() {
  media::Mode mode = media::Mode::NotReady;
  return m_nDeviceId && m_service->GetMode(&mode) && mode == media::Mode::Playing;
}

}  // namespace player
