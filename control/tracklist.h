// The control's track list (the engine's DiscTrackList) and its compile.
#pragma once

#include <cstdint>
#include <string>

// Appends a file of kind 4 (WAV) or 8 (MP3); false when the list is full
// or the path is too long.
bool TrackListAdd(const std::string& path, int32_t kind);
bool TrackListExists();
int32_t TrackListCount();
// Writes "Track %d filename is %s\n" for every entry, then "\n".
void TrackListDebug();
// A non-empty title replaces the list's disc title.
void TrackListSetTitle(const std::string& title);
// Compiles the list: 0 with the disc's sectors (lead-out + 150), or the
// engine's code.
int32_t TrackListSectors(int32_t* sectors);
// The address of the control's list pointer, handed to the burn job.
void** TrackListSlot();
