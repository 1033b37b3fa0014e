// The control's track list and its compile.
#include "control/tracklist.h"

#include <cstdio>
#include <new>

#include "control/checkfile.h"
#include "control/ctrl.h"
#include "control/job.h"
#include "engine/engine.h"

namespace {
// Keeps one track list for the control, created by the first add and held as an untyped pointer in
// Control(). This helper returns a typed reference to that slot, so assigning to it changes the
// pointer that TrackListSlot hands out.
DiscTrackList*& List() { return reinterpret_cast<DiscTrackList*&>(Control().trackList); }
}  // namespace

bool TrackListAdd(const std::string& path, int32_t kind) {
  if (path.empty() || path.size() > kMaxPathLength) return false;
  DiscTrackList*& list = List();
  // The new list stays in place even if the add below fails, so TrackListExists can be true with
  // no tracks.
  if (list == nullptr) {
    list = NewDiscTrackList();
    if (list == nullptr) return false;
  }
  return DiscTrackListAdd(list, path, kind);
}

bool TrackListExists() { return List() != nullptr; }

int32_t TrackListCount() { return DiscTrackListCount(List()); }

void TrackListDebug() {
  const DiscTrackList* list = List();
  if (list == nullptr) return;
  const int32_t count = DiscTrackListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    char line[400];
    std::snprintf(line, sizeof line, "Track %d filename is %s\n", static_cast<int>(i),
                  DiscTrackListPath(list, i).c_str());
    OutputDebugString(line);
  }
  OutputDebugString("\n");
}

void TrackListSetTitle(const std::string& title) {
  DiscTrackListSetTitle(List(), title);
}

int32_t TrackListSectors(int32_t* sectors) {
  const DiscTrackList* list = List();
  if (list == nullptr) return CV_ERR_NO_TRACKS;
  return DiscTrackListSectors(list, sectors);
}

void** TrackListSlot() { return &Control().trackList; }

void FreeTrackList() {
  DeleteDiscTrackList(List());
  // Clearing the slot lets the next add build a fresh list instead of using the deleted one.
  List() = nullptr;
}
