// The stream probe that the engine's audio probe calls for MP3 files.
#pragma once

#include <cstdint>

#include "engine/core/mp3_seam.h"

// Scans the file; 1 when it could be scanned (info filled when given), 0
// when it could not be read or its format (version, layer, sample rate)
// changes between frames.
int32_t GetMp3StreamInfo(const char* path, Mp3StreamInfo* info);
