// Cue point lists built by hand, for sheets the compiler would not make.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"

namespace rectest {

// Turns a short description of tracks into a cue point list with its matching layout, so that a
// test can choose the exact points. HandList records positions twice, as MSF points in the order
// given and as LBA starts in the layout, and closes both with the lead-out.
struct HandTrack {
  uint8_t mode = TRACK_MODE_AUDIO;
  uint16_t blockSize = 2352;
  std::vector<std::pair<uint8_t, int32_t>> points;  // index, LBA
  uint8_t control = 0;                              // 1 PRE, 2 DCP, 8 4CH
  int scms = 0;
  const char* isrc = nullptr;
};

// Tracks numbered from 1, then the lead-out at `leadOut`.
inline std::unique_ptr<CuePointList> HandList(const std::vector<HandTrack>& tracks, int32_t leadOut,
                                              const char* catalog = nullptr) {
  auto list = std::make_unique<CuePointList>();
  list->layout = std::make_unique<DiscLayout>();
  DiscLayout& l = *list->layout;
  auto add = [&](uint8_t track, uint8_t index, int32_t lba) {
    uint8_t msf[3];
    LbaToMsf(lba, msf);
    list->points[list->count++] = CuePoint{0, track, index, msf[0], msf[1], msf[2]};
  };
  for (size_t i = 0; i < tracks.size(); ++i) {
    const HandTrack& h = tracks[i];
    TrackInfo& t = l.tracks[i];
    t.trackNumber = static_cast<uint8_t>(i + 1);
    t.mode = h.mode;
    t.blockSize = h.blockSize;
    t.dataTrack = h.mode != TRACK_MODE_AUDIO;
    // Control is taken apart bit by bit: 9 sets pre-emphasis and four-channel, while 4 sets none
    // of these flags.
    t.preEmphasis = h.control & 1;
    t.dcp = (h.control >> 1) & 1;
    t.fourChannel = (h.control >> 3) & 1;
    t.scms = h.scms;
    if (h.isrc) {
      t.isrcPresent = 1;
      std::memcpy(t.isrc, h.isrc, 12);
    }
    // The start is the first point, pregap included: {0, 400} and {1, 550} give 400. A track
    // therefore needs at least one point.
    t.startLba = h.points.front().second;
    for (const auto& [index, lba] : h.points) add(t.trackNumber, index, lba);
  }
  add(LEADOUT_TRACK, 1, leadOut);
  l.trackCount = static_cast<uint8_t>(tracks.size());
  l.firstTrack = 1;
  l.lastTrack = static_cast<uint8_t>(tracks.size());
  l.leadOutLba = leadOut;
  // The lead-out takes the slot after the last track and is not counted in trackCount.
  l.tracks[tracks.size()].trackNumber = LEADOUT_TRACK;
  l.tracks[tracks.size()].startLba = leadOut;
  if (catalog) {
    l.catalogPresent = 1;
    std::memcpy(l.catalog, catalog, 13);
  }
  return list;
}

}  // namespace rectest
