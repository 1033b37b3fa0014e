// Playing time and ID3v1 artist of an audio file, found by walking the MPEG
// audio frame headers from the start of the file to its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CMp3Info {
 public:
  explicit CMp3Info(const std::string& path = "");
  virtual ~CMp3Info() = default;

  // True when the file (a regular file) could be opened for reading,
  // whatever it holds; false with everything reset otherwise.
  bool Parse(const std::string& path);
  std::string GetArtist() const { return m_strArtist; }

  std::string m_strPath;
  bool m_bTagFound = false;
  bool m_bFramesFound = false;
  std::string m_strArtist;
  uint32_t m_nFrames = 0;
  int m_nSeconds = 0;   // playing time, truncated
  int m_nVersion = 0;   // 3 MPEG-1, 2 MPEG-2, 1 MPEG-2.5, 0 reserved
  int m_nLayer = 0;     // 1, 2, 3; 0 reserved
  int m_nSampleRate = 0;

  // The next header word from the file position (after skipping `skip`
  // bytes); false at the end of the file or after 10000 further positions.
  static bool FindFrameSync(std::FILE* file, long skip, uint32_t* header);

 private:
  void Reset();
};
