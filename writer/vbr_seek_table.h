// Frame positions of a VBR stream: at most 300 evenly spaced byte offsets,
// thinned as the stream grows, with the size of a header frame that could
// hold 200 of them.
#pragma once

#include <cstdint>

class CVbrFramePositions {
 public:
  static int GetCapacity() { return 200; }
  void Add(uint32_t position);
  int Count() const { return count_; }
  int Step() const { return step_; }
  uint32_t Entry(int i) const { return i >= 0 && i < count_ ? positions_[i] : 0; }
  uint32_t Last() const { return last_; }
  uint32_t FramesSeen() const { return seen_; }

 private:
  int count_ = 0;
  int step_ = 1;
  uint32_t positions_[300] = {};
  uint32_t last_ = 0;
  uint32_t seen_ = 0;
};

class CVbrSeekTable {
 public:
  static int GetHeaderReserve() { return 36; }
  int GetHeaderBytes() const { return headerBytes_; }
  const CVbrFramePositions& Positions() const { return positions_; }
  int Delay() const { return delay_; }
  int Quality() const { return quality_; }
  int LastFrameSize() const { return lastSize_; }
  int SamplesPerFrame() const { return samplesPerFrame_; }

 private:
  friend CVbrSeekTable* CreateVbrSeekTable(int, int, int);
  friend void VbrSeekTableSetStreamInfo(CVbrSeekTable*, int, int);
  friend void VbrSeekTableAddFrame(CVbrSeekTable*, uint32_t, int);
  CVbrFramePositions positions_;
  int headerBytes_ = 0;
  int version_ = 0;
  int channels_ = 0;
  int bitrateIndex_ = 0;
  int sfIndex_ = 0;
  int samplesPerFrame_ = 0;
  int delay_ = 0;
  int quality_ = 100;
  int lastSize_ = 0;
};

// Bitrate index 15 picks the smallest frame that holds the header; null for
// a rate outside the nine, channels other than 1 or 2, or index 0 or > 15.
CVbrSeekTable* CreateVbrSeekTable(int bitrateIndex, int sampleRate, int channels);
void DeleteVbrSeekTable(CVbrSeekTable* table);
void VbrSeekTableSetStreamInfo(CVbrSeekTable* table, int delay, int quality);
void VbrSeekTableAddFrame(CVbrSeekTable* table, uint32_t bytePosition, int frameSize);
