/*
 * Keeps a bounded list of frame offsets for a VBR stream and sizes the header frame that precedes
 * the audio. Creation fixes that frame's bitrate index and byte size. Each frame added later is
 * shifted by this size and passed to Add, which thins the list when it fills.
 */
#include "writer/vbr_seek_table.h"

#include <new>

#include "decoding/tables/mpa_tables.h"

void CVbrFramePositions::Add(uint32_t position) {
  last_ = position;
  if (seen_ % static_cast<uint32_t>(step_) == 0) {
    positions_[count_++] = position;
    if (count_ == 200 && step_ == 1) {
      // From here every second frame is stored, so entries 200..299 already have the spacing the
      // first 200 get when halved. Frame 398 fills the list, which becomes frames 0, 2, ..., 398;
      // step 4 then goes on at 400.
      step_ = 2;
    } else if (count_ == 300) {
      for (int i = 0; i < 100; ++i) positions_[i] = positions_[2 * i];
      for (int i = 0; i < 100; ++i) positions_[100 + i] = positions_[200 + i];
      count_ = 200;
      step_ *= 2;
    }
  }
  ++seen_;
}

CVbrSeekTable* CreateVbrSeekTable(int bitrateIndex, int sampleRate, int channels) {
  if (bitrateIndex < 1 || bitrateIndex > 15 || channels < 1 || channels > 2) return nullptr;
  static const int kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  bool known = false;
  for (int r : kRates) known |= r == sampleRate;
  if (!known) return nullptr;
  CVbrSeekTable* t = new (std::nothrow) CVbrSeekTable();
  if (!t) return nullptr;
  t->version_ = sampleRate >= 32000 ? 0 : sampleRate >= 16000 ? 1 : 2;
  // Halving takes each rate to the lowest of its family: 44100 to 11025, 48000 to 12000, 32000 to
  // 8000.
  int r = sampleRate;
  while (r >= 16000) r /= 2;
  t->sfIndex_ = r == 11025 ? 0 : r == 12000 ? 1 : 2;
  t->channels_ = channels;
  t->samplesPerFrame_ = t->version_ == 0 ? 1152 : 576;
  const uint16_t* table = mpa_bitrate_table[t->version_ == 0 ? 0 : 1][2];
  auto frameBytes = [&](int i) { return static_cast<int>(table[i] * 1000 / 8 * t->samplesPerFrame_ / sampleRate); };
  const int need = CVbrSeekTable::GetHeaderReserve() + 2 * CVbrFramePositions::GetCapacity() + 22;
  int index = bitrateIndex;
  // need is 36 + 400 + 22 = 458 bytes. At 44100 Hz, 128 kbit/s gives 417 and 160 kbit/s gives 522,
  // so 160 is taken.
  if (bitrateIndex == 15) {
    index = 14;
    for (int i = 1; i <= 14; ++i)
      if (frameBytes(i) > need) {
        index = i;
        break;
      }
  }
  t->bitrateIndex_ = index;
  t->headerBytes_ = frameBytes(index);
  t->delay_ = t->samplesPerFrame_;
  return t;
}

void DeleteVbrSeekTable(CVbrSeekTable* table) { delete table; }

void VbrSeekTableSetStreamInfo(CVbrSeekTable* table, int delay, int quality) {
  if (!table) return;
  table->delay_ = delay + table->samplesPerFrame_;
  table->quality_ = quality;
}

void VbrSeekTableAddFrame(CVbrSeekTable* table, uint32_t bytePosition, int frameSize) {
  if (!table) return;
  // The first call also records the header frame at offset 0, so FramesSeen is one more than the
  // frames added.
  if (table->positions_.FramesSeen() == 0) table->positions_.Add(0);
  table->positions_.Add(bytePosition + static_cast<uint32_t>(table->headerBytes_));
  table->lastSize_ = frameSize;
}
