// The ASPI loader and bus scan that the engine start and shutdown call.
#pragma once

#include <cstdint>

// Loads the ASPI library (first = 1 at engine start): 0, or -2, -3, -4.
int32_t LoadAspi(int32_t first);
// Builds the host adapter table and the device objects.
void ScanHostAdapters(int32_t allLuns, int32_t wideTargets);
// Destroys every device object and adapter record.
void FreeHostAdapters();
// Unloads the ASPI library if one is loaded and forgets its handle.
void UnloadAspi();
