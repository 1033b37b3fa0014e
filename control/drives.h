// The control's drive table: DriveIds and the devices they name.
#pragma once

#include <cstdint>

class CScsiDevice;

// Fills the table with the CD devices on adapters 0-3, targets 0-7
// (logical unit 0), at most eight.
void ListDrives(int32_t table[8], int32_t* count);
// The device of a DriveId, or null (the Windows 2000 flag drops out).
CScsiDevice* DeviceFromId(int32_t deviceId);
