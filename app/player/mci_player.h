// One open song of the player over a media service; every call with no open
// song does nothing (queries answer 0 or false).
#pragma once

#include <memory>
#include <string>

#include "app/media/media_service.h"

namespace player {

class CMciPlayer {
 public:
  // The service is shared with whoever made it (tests keep a fake).
  explicit CMciPlayer(std::shared_ptr<media::MediaService> service);
  virtual ~CMciPlayer();

  // 0 on success, else the service's error code (the device stays closed).
  int Open(const std::string& path);
  void Close();
  void Play();
  void Pause();
  void Resume();
  void Stop();
  // s above 0 and below the length: to s seconds; 0 with a length: the
  // start; otherwise the end.
  void Seek(unsigned s);
  unsigned GetLength();
  unsigned GetPosition();
  bool IsPlaying();
  bool IsOpen() const { return m_nDeviceId != 0; }
  unsigned Length() const { return m_nLength; }

 private:
  std::shared_ptr<media::MediaService> m_service;
  unsigned m_nLength = 0;
  unsigned m_nDeviceId = 0;
};

}  // namespace player
