// The control's drive table: DriveIds and the devices they name.
#include "control/drives.h"

#include "engine/engine.h"

void ListDrives(int32_t table[8], int32_t* count) {
  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  const bool newer = GetVersionEx(&version) && version.dwMajorVersion >= 5;
  *count = 0;
  for (uint32_t adapter = 0; adapter < 4; ++adapter) {
    for (uint32_t target = 0; target < 8; ++target) {
      if (*count >= 8) return;
      if (FindCdDrive(adapter, target) == nullptr) continue;
      int32_t id = static_cast<int32_t>((adapter << 16) | (target << 8));
      if (newer) id |= 0x01000000;
      table[(*count)++] = id;
    }
  }
}

CScsiDevice* DeviceFromId(int32_t deviceId) {
  const uint32_t id = static_cast<uint32_t>(deviceId);
  // Adapter 0xFF means "any device" to the lookup; as a drive id (-1 is an
  // unfilled table entry) it names none.
  if (((id >> 16) & 0xFF) == 0xFF) return nullptr;
  return FindCdDrive((id >> 16) & 0xFF, (id >> 8) & 0xFF);
}
