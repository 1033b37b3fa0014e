// The software drives of the program's tests with the real control.
#pragma once

#include <string>

#include "platform/com.h"

namespace apptest {

// Two recorders with blank 74-minute discs; their burns go to discA and
// discB in the drive folder.
inline constexpr const char* kDriveConfig =
    "[drive]\naddress = 0:0\nkind = recorder\nproduct = CD-RW CRX1611\nmedium = blank74\nimage = discA\n"
    "[drive]\naddress = 0:1\nkind = recorder\nproduct = MCD-RW16-1040\nmedium = blank74\nimage = discB\n";
extern std::string g_driveFolder;

}  // namespace apptest
