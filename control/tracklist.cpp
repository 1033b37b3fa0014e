// The control's track list and its compile.
#include "control/tracklist.h"

#include <cstdio>
#include <new>

#include "control/checkfile.h"
#include "control/ctrl.h"
#include "control/job.h"
#include "engine/disc/cuesheet.h"
#include "engine/engine.h"

namespace {
DiscTrackList*& List() { return reinterpret_cast<DiscTrackList*&>(Control().trackList); }
}  // namespace

bool TrackListAdd(const std::string& path, int32_t kind) {
  if (path.empty() || path.size() > kMaxPathLength) return false;
  DiscTrackList*& list = List();
  if (list == nullptr) {
    list = new (std::nothrow) DiscTrackList();
    if (list == nullptr) return false;
  }
  if (list->trackCount >= CUE_MAX_TRACK_ENTRIES) return false;
  TrackEntry& e = list->entries[list->trackCount];
  e = TrackEntry();
  e.path = path;
  e.fileType = static_cast<uint8_t>(kind);
  e.mode = TRACK_MODE_AUDIO;
  e.blockSize = 2352;
  e.pregapFrames = list->trackCount == 0 ? 0 : 150;
  ++list->trackCount;
  return true;
}

bool TrackListExists() { return List() != nullptr; }

int32_t TrackListCount() { return List() != nullptr ? List()->trackCount : 0; }

void TrackListDebug() {
  const DiscTrackList* list = List();
  if (list == nullptr) return;
  for (int i = 0; i < list->trackCount; ++i) {
    char line[400];
    std::snprintf(line, sizeof line, "Track %d filename is %s\n", i,
                  list->entries[i].path.c_str());
    OutputDebugString(line);
  }
  OutputDebugString("\n");
}

void TrackListSetTitle(const std::string& title) {
  if (List() != nullptr && !title.empty()) List()->discTitle = title.substr(0, kMaxPathLength);
}

int32_t TrackListSectors(int32_t* sectors) {
  const DiscTrackList* list = List();
  if (list == nullptr) return CV_ERR_NO_TRACKS;
  CompiledCueSheet sheet;
  try {
    CompileCueSheet(&sheet, *list, false);
  } catch (MSGVEC* error) {
    const int32_t code = error != nullptr ? error->code : ERR_BUGCHECK;
    FreeEngineError(error);
    return code;
  }
  *sectors = sheet.leadOutLba + 150;
  FreeCompiledCueSheet(&sheet);
  return 0;
}

void** TrackListSlot() { return &Control().trackList; }

void FreeTrackList() {
  delete List();
  List() = nullptr;
}
