// The control's calls into the engine's device objects.
#pragma once

#include <cstdint>
#include <string>

class CScsiDevice;

// Fills the table with the CD devices on adapters 0-3, targets 0-7
// (logical unit 0), at most eight.
void ListDrives(int32_t table[8], int32_t* count);
// The device of a DriveId, or null (the Windows 2000 flag drops out).
CScsiDevice* DeviceFromId(int32_t deviceId);

int32_t DriveTestUnitReady(CScsiDevice* device);
void DriveEject(CScsiDevice* device);
void DriveLoad(CScsiDevice* device);
// 1 known disc state, 0 unknown, or the failure code.
int32_t DriveDiscKnown(CScsiDevice* device);
// which: 0 vendor, 1 product, 2 revision.
std::string DriveText(CScsiDevice* device, int which);
int32_t DriveKind(CScsiDevice* device);
int32_t DrivePreventRemoval(CScsiDevice* device, int32_t prevent);
// The recorder's top write speed index; -1000 for a device that writes nothing.
int32_t DriveTopWriteSpeed(CScsiDevice* device);
bool DriveReadsAudio(CScsiDevice* device);
// First and last LBA of a track (1-99), or of the whole disc for 0.
// 0, -1002 when the track is not on the disc, or the engine's code.
int32_t DriveTrackRange(CScsiDevice* device, int32_t track, int32_t* first, int32_t* last);
