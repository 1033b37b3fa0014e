// The track layout of a disc: built by the cue-sheet compiler for a disc to
// be recorded, and by AnalyzeDisc from the table of contents of a disc.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/disc/cdtext.h"
#include "engine/disc_limits.h"

class CCdReader;

constexpr int DISC_TRACK_SLOTS = 100;  // 99 tracks and the lead-out entry
constexpr uint8_t LEADOUT_TRACK = 0xAA;

struct TrackInfo {
  int32_t startLba = 0;
  // Compiler: the track's data without its gaps; analysis: the distance to
  // the next track.
  int32_t dataFrames = 0;
  // Two-part pregap: a first part of 75 frames in the previous track's mode.
  int32_t twoPartFrames = 0;
  uint16_t twoPartBlockSize = 0;
  uint8_t twoPartMode = 0;
  int32_t pregapFrames = 0;
  int32_t postgapFrames = 0;
  uint16_t blockSize = 0;
  uint8_t analysed = 0;
  uint8_t trackNumber = 0;  // LEADOUT_TRACK for the lead-out entry
  uint8_t mode = 0;         // 0 audio, 1 Mode 1, 2 Mode 2, 3 CD-I
  uint8_t sectorKind = 0;   // analysis: 0 audio, 1 data
  uint8_t rawMode = 0;
  int32_t dataTrack = 0;
  int32_t dcp = 0;
  int32_t fourChannel = 0;
  int32_t preEmphasis = 0;
  int32_t scms = 0;
  int32_t isrcPresent = 0;
  char isrc[13] = {};  // 12 characters and a closing zero
};

struct DiscLayout {
  DiscLayout() = default;
  DiscLayout(const DiscLayout&) = delete;
  DiscLayout& operator=(const DiscLayout&) = delete;
  // Frees the CD-TEXT packs and texts (the track entries own nothing).
  ~DiscLayout() { FreeCdText(); }
  void FreeCdText() {
    cdTextPacks.reset();
    cdTextPackCount = 0;
    cdText.reset();
  }
  // Back to the zero-filled state of a new layout.
  void Clear();

  uint8_t firstTrack = 0;
  uint8_t lastTrack = 0;
  uint8_t trackCount = 0;
  uint8_t driveLastTrack = 0;  // as the drive's last track number query reports it
  int32_t leadOutLba = 0;
  int32_t catalogPresent = 0;
  char catalog[14] = {};  // 13 characters and a closing zero
  uint16_t cdTextPackCount = 0;
  std::unique_ptr<uint8_t[]> cdTextPacks;  // cdTextPackCount x 18 bytes
  std::unique_ptr<CCdText> cdText;
  // The tracks in order, then the lead-out entry.
  TrackInfo tracks[DISC_TRACK_SLOTS];
};

// Reads the disc's table of contents into `layout` (cleared first). The
// options (first raw sector of each data track for its mode, ISRCs and
// catalog, CD-TEXT) are not provided: asking for one throws -104. A drive
// failure throws -105 through the reader's raising forms; a table of contents
// that cannot describe a disc (no tracks, a track not ending after its start,
// no lead-out) throws -121.
void AnalyzeDisc(DiscLayout* layout, CCdReader* reader, bool readSectorModes = false,
                 bool readIsrcAndCatalog = false, bool readCdText = false);

// Walks READ TOC format 0 data (header and 8-byte descriptors) into the layout:
// at most the descriptors the data length covers and that fit in `length`,
// and at most 99 tracks. 0, or -121 for data that describes no disc.
int32_t ParseTocIntoLayout(DiscLayout* layout, const uint8_t* toc, uint32_t length);
