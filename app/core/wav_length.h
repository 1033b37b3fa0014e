// Playing time of a RIFF WAVE file from its "fmt " and "data" chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Seconds (truncated) of the bytes from a file's start; false when they are
// not a WAVE file with a byte rate and a data chunk. `fileSize` bounds a
// data chunk that claims more than the file holds.
bool WavSecondsFromBytes(const uint8_t* data, size_t size, uint64_t fileSize, int* seconds);
// The same for a file (reads at most its first 64 KiB).
bool WavSeconds(const std::string& path, int* seconds);
