// What a host does with the engine's drives without knowing their classes:
// find a CD device by address, ask its identity, readiness and disc, keep the
// track list of a disc, burn that list, and rip audio into a WAV file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/disc_limits.h"

class CScsiDevice;
struct DiscTrackList;

// ---- Drives -------------------------------------------------------------------------
// The CD recorder or reader at adapter and target (logical unit 0), or null.
CScsiDevice* FindCdDrive(uint32_t adapter, uint32_t target);

int32_t DriveTestUnitReady(CScsiDevice* device);
void DriveEject(CScsiDevice* device);
void DriveLoad(CScsiDevice* device);
// 1 when the recorder holds a blank disc, 0 for a disc that is not blank or
// of unknown state (and for a reader), or the failure code.
int32_t DriveDiscBlank(CScsiDevice* device);
// which: 0 vendor, 1 product, 2 revision.
std::string DriveText(CScsiDevice* device, int which);
// 4 recorder, 5 reader.
int32_t DriveKind(CScsiDevice* device);
int32_t DrivePreventRemoval(CScsiDevice* device, int32_t prevent);
// The recorder's top write speed index; -1000 for a device that writes nothing.
int32_t DriveTopWriteSpeed(CScsiDevice* device);
bool DriveReadsAudio(CScsiDevice* device);
// First and last LBA of a track (1-99), or of the whole disc for 0.
// 0, -1002 when the number is no track of the disc, or the engine's code
// (then *why, when given, says it in words).
int32_t DriveTrackRange(CScsiDevice* device, int32_t track, int32_t* first, int32_t* last,
                        std::string* why = nullptr);
// The sectors the recorder's disc holds from address -150 to its last
// possible lead-out start (the ATIP's, else the disc information's), or
// `unknown` when neither can be read.
int32_t DriveDiscCapacity(CScsiDevice* device, int32_t unknown);

// ---- Track list of a disc -------------------------------------------------------------
constexpr uint32_t DISC_MAX_PATH = 259;

DiscTrackList* NewDiscTrackList();
void DeleteDiscTrackList(DiscTrackList* list);
// Appends a file of kind 4 (WAV) or 8 (MP3) as an audio track (a 2-second
// pregap but for the first); false when the disc is full (99 tracks) or the
// path is empty or longer than DISC_MAX_PATH bytes.
bool DiscTrackListAdd(DiscTrackList* list, const std::string& path, int32_t kind);
int32_t DiscTrackListCount(const DiscTrackList* list);
const std::string& DiscTrackListPath(const DiscTrackList* list, int32_t index);
// The disc title for CD-TEXT, given in UTF-8 (at most DISC_MAX_PATH bytes kept).
void DiscTrackListSetTitle(DiscTrackList* list, const std::string& utf8Title);
// Compiles the list without events: 0 with the disc's sectors (lead-out
// address + 150), or the engine's code.
int32_t DiscTrackListSectors(const DiscTrackList* list, int32_t* sectors);

// ---- Jobs (failures throw an MSGVEC*) ---------------------------------------------------
// Burns the list disc-at-once (eject at the end, events on). A disc longer
// than `capacity` sectors is not burned: the answer is its sector count.
// 0 when burned. A recorder whose disc is recorded (appendable or complete)
// is refused before anything is written (-300).
int32_t BurnDiscTrackList(CScsiDevice* recorder, const DiscTrackList* list, uint8_t speed,
                          int32_t testWrite, int32_t capacity);
// Rips `count` audio sectors from `first` into a new WAV file at full read
// speed (events on): 0, or -109 when the file cannot be made. A failed rip
// throws after leaving the file with the audio read so far (whole sample
// frames), its header claiming exactly that; *keptBytes says how much.
int32_t RipAudioToWave(CScsiDevice* reader, const char* path, int32_t first, int32_t count,
                       uint32_t* keptBytes);
