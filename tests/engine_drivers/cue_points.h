// Hand-made cue point lists for the recorder families' sheet builders.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"

// Cue points from (track, index, LBA), with a layout of `tracks` audio
// tracks of 2352-byte blocks numbered from 1; the lead-out point sets the
// layout's lead-out.
inline void MakePoints(CuePointList* points, const std::vector<std::array<int32_t, 3>>& list, int tracks) {
  points->layout = std::make_unique<DiscLayout>();
  DiscLayout& l = *points->layout;
  l.firstTrack = 1;
  l.lastTrack = static_cast<uint8_t>(tracks);
  l.trackCount = static_cast<uint8_t>(tracks);
  for (int t = 0; t < tracks; ++t) {
    l.tracks[t].trackNumber = static_cast<uint8_t>(t + 1);
    l.tracks[t].blockSize = 2352;
  }
  points->count = static_cast<uint16_t>(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    CuePoint& p = points->points[i];
    p.track = static_cast<uint8_t>(list[i][0]);
    p.index = static_cast<uint8_t>(list[i][1]);
    const int32_t frames = list[i][2] + 150;
    p.m = static_cast<uint8_t>(frames / 4500);
    p.s = static_cast<uint8_t>(frames / 75 % 60);
    p.f = static_cast<uint8_t>(frames % 75);
    if (p.track == LEADOUT_TRACK) l.leadOutLba = list[i][2];
  }
}

// The 8-byte entries of a sheet.
inline std::vector<std::vector<uint8_t>> Entries(const std::vector<uint8_t>& sheet) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i + 8 <= sheet.size(); i += 8) out.emplace_back(sheet.begin() + i, sheet.begin() + i + 8);
  return out;
}
