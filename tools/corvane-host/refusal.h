// Why the host says a file was refused.
#pragma once

#include <string>

// What the host can tell about a file the control refused: missing, not a
// regular file, path too long, not 44.1 kHz 16-bit stereo, shorter than the
// minimum, or the control's check alone.
std::string RefusalReason(const std::string& path);
