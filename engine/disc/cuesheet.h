// The cue-sheet writer and compiler: a track list becomes cue-sheet lines in
// memory, each line is checked and compiled at once into cue points, the file
// table and the disc layout that the recording reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/file_source.h"
#include "engine/disc/layout.h"

constexpr int CUE_MAX_TRACK_ENTRIES = 100;
constexpr int CUE_MAX_FILES = 100;
constexpr int CUE_POINT_SLOTS = 1850;
constexpr int CUE_MAX_POINTS = 1000;
// Entries of the recorder's cue sheet (8 bytes each); a disc that would need
// more is refused with -421.
constexpr int RECORDER_CUE_SHEET_ENTRIES = 1250;

// Track modes of a TrackEntry (file types are the FILE_KIND_* values).
enum : uint8_t {
  TRACK_MODE_AUDIO = 0,
  TRACK_MODE_MODE1 = 1,
  TRACK_MODE_MODE2 = 2,
  TRACK_MODE_CDI = 3,
};

struct TrackEntry {
  std::string path;
  std::string title;  // empty: none
  int32_t pregapFrames = 0;
  int32_t postgapFrames = 0;
  uint16_t blockSize = 2352;
  uint8_t fileType = FILE_KIND_WAVE;  // FILE_KIND_*
  uint8_t mode = TRACK_MODE_AUDIO;
  int32_t dcp = 0;
  int32_t fourChannel = 0;
  int32_t preEmphasis = 0;
  int32_t scms = 0;
  int32_t titleFromFileName = 0;  // the file's base name when there is no title
  int32_t isrcPresent = 0;
  char isrc[13] = {};  // 12 characters
};

struct DiscTrackList {
  std::string discTitle;  // empty: none
  int32_t catalogPresent = 0;
  char catalog[14] = {};  // 13 characters
  uint8_t firstTrackNumber = 0;  // 0 means 1
  uint8_t trackCount = 0;        // at most CUE_MAX_TRACK_ENTRIES
  TrackEntry entries[CUE_MAX_TRACK_ENTRIES];
};

struct CuePoint {
  uint8_t control = 0;
  uint8_t track = 0;  // LEADOUT_TRACK for the lead-out
  uint8_t index = 0;
  uint8_t m = 0;  // the address plus 150 frames, binary
  uint8_t s = 0;
  uint8_t f = 0;
};

struct CuePointList {
  std::unique_ptr<DiscLayout> layout;
  uint16_t count = 0;
  CuePoint points[CUE_POINT_SLOTS];
};

// Client read: fills `buffer` with `length` bytes of the file's data; nonzero
// on success.
typedef int32_t (*CueClientRead)(intptr_t clientData, uint8_t* buffer, uint32_t length);

struct CueFileEntry {
  int64_t dataLength = 0;  // bytes
  TrackInfo* firstTrack = nullptr;
  uint8_t trackCount = 0;
  std::string path;  // as given: file names keep their case
  int64_t dataOffset = 0;
  uint8_t fileType = 0;
  CueClientRead clientRead = nullptr;  // none from the compiler
  intptr_t clientData = 0;
};

struct CompiledCueSheet {
  std::unique_ptr<CuePointList> cuePoints;
  std::unique_ptr<CueFileEntry[]> files;  // CUE_MAX_FILES entries
  uint16_t fileCount = 0;
  uint16_t trackCount = 0;
  uint16_t cuePointCount = 0;
  int64_t totalDataBytes = 0;
  int32_t leadOutLba = 0;

  DiscLayout* Layout() const { return cuePoints ? cuePoints->layout.get() : nullptr; }
};

// LBA of a cue point (its M:S:F less 150 frames).
int32_t CuePointLba(const CuePoint& point);

// Compiles the track list into `out` (any earlier content is freed). Throws an
// MSGVEC on any failure, leaving `out` empty. With `events` the compile raises
// EVENT_COMPILE_CUESHEET_START and _END. `lines`, when given, receives the
// cue-sheet text lines as written.
void CompileCueSheet(CompiledCueSheet* out, const DiscTrackList& list, bool events,
                     std::vector<std::string>* lines = nullptr);
void FreeCompiledCueSheet(CompiledCueSheet* sheet);

// The compiler's state for one compile. CompileCueSheet writes the lines of a
// track list through it; it also takes cue-sheet lines one at a time.
class CCueCompiler {
 public:
  CCueCompiler();
  ~CCueCompiler();
  CCueCompiler(const CCueCompiler&) = delete;
  CCueCompiler& operator=(const CCueCompiler&) = delete;

  // Compiles one line: 0, a code of -400 to -426, -116 (unknown keyword), or
  // a code of the audio probe. After a failure the compile is over.
  int32_t Line(std::string_view line);
  // The lines of one track entry ("FILE" to "POSTGAP"); 0 or the first
  // failing line's code (-404 and -102 for a type or mode the writer cannot
  // name).
  int32_t EmitTrackLines(const TrackEntry& entry, int trackNumber);
  // Ends the compile: CD-TEXT, lead-out, track lengths; moves the result into
  // `out`. Throws an MSGVEC on failure.
  void Finish(CompiledCueSheet* out);

  // Lines compiled so far (as written, for a record of the sheet).
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  struct State;
  std::unique_ptr<State> m;
  std::vector<std::string> m_lines;
};
