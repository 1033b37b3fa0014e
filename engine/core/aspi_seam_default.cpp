// PLACEHOLDER for the ASPI loader and bus scan. Delete this file once the
// real LoadAspi, ScanHostAdapters, FreeHostAdapters and UnloadAspi are in the
// tree; until then the engine starts as on a system without ASPI (-2).
// The definitions are weak, so the real ones win whenever they are linked.
#include "engine/core/aspi_seam.h"

#include "engine/engine.h"

__attribute__((weak)) int32_t LoadAspi(int32_t /*first*/) { return ERR_ASPI_NOT_FOUND; }
__attribute__((weak)) void ScanHostAdapters(int32_t /*allLuns*/, int32_t /*wideTargets*/) {}
__attribute__((weak)) void FreeHostAdapters() {}
__attribute__((weak)) void UnloadAspi() {}
