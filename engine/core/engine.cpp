// Engine start and shutdown, the event callback, the abort event and the
// thrown error record.
#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/aspi_seam.h"

namespace {

constexpr uint16_t kDefaultChunk = 65000;

// Process-wide words, set by the host before a job and read by the job thread.
uint16_t g_chunkSize = kDefaultChunk;
EngineEventCallback g_callback = nullptr;
intptr_t g_userData = 0;
HANDLE g_abortEvent = nullptr;

}  // namespace

int32_t EngineInitCore(int32_t first, uint32_t chunk, int32_t allLuns, int32_t wideTargets) {
  const int32_t result = LoadAspi(first);
  if (result != 0) return result;
  ScanHostAdapters(allLuns, wideTargets);
  // A chunk that does not fit the 16-bit word, or none, keeps the default:
  // the read and write loops divide it by the block length.
  if (chunk != 0 && chunk <= 0xFFFFu) g_chunkSize = static_cast<uint16_t>(chunk);
  return 0;
}

int32_t EngineInit(int32_t allLuns, int32_t wideTargets, int32_t raise) {
  const int32_t result = EngineInitCore(1, kDefaultChunk, allLuns, wideTargets);
  if (result != 0 && raise) ThrowEngineError(ERR_ASPI_INIT, 0, result, 0);
  return result;
}

void EngineShutdown() {
  FreeHostAdapters();
  UnloadAspi();
}

uint16_t EngineChunkSize() { return g_chunkSize; }

void SetEventCallback(EngineEventCallback callback, intptr_t userData) {
  g_callback = callback;
  g_userData = userData;
}

int32_t ClearEventCallback() {
  g_callback = nullptr;
  g_userData = 0;
  return 0;
}

void SetAbortEvent(HANDLE event) { g_abortEvent = event; }

HANDLE GetAbortEvent() { return g_abortEvent; }

bool IsAbortRequested() {
  return g_abortEvent != nullptr && WaitForSingleObject(g_abortEvent, 0) == WAIT_OBJECT_0;
}

void ThrowIfAborted() {
  if (IsAbortRequested()) ThrowEngineError(ERR_USER_ABORT, 0, 0, 0);
}

int32_t RaiseEngineEventV(int32_t id, std::initializer_list<int32_t> args) {
  EngineEventCallback callback = g_callback;
  if (callback == nullptr) return 1;
  EngineEvent event;
  std::memset(&event, 0, sizeof event);
  event.id = id;
  const size_t n = std::min<size_t>(args.size(), 8);
  event.argc = static_cast<int32_t>(n);
  std::copy_n(args.begin(), n, event.args);
  return callback(g_userData, &event);
}

namespace engine_detail {

void ThrowEngineErrorWords(int32_t code, int32_t argc, int32_t innerCode, int32_t innerArgc,
                           const intptr_t* words, int count) {
  MSGVEC* record = new MSGVEC();  // zero-filled
  record->code = code;
  record->innerCode = innerCode;
  // Counts are clamped to the eight words of each list and to the words given.
  const int outer = std::clamp(argc, 0, 8);
  const int inner = std::clamp(innerArgc, 0, 8);
  record->argc = outer;
  record->innerArgc = inner;
  for (int i = 0; i < outer && i < count; ++i) record->args[i] = words[i];
  const int innerStart = std::max(argc, 0);
  for (int i = 0; i < inner && innerStart + i < count; ++i) {
    record->innerArgs[i] = words[innerStart + i];
  }
  throw record;
}

}  // namespace engine_detail

void ThrowEngineErrorV(int32_t code, int32_t innerCode, std::initializer_list<intptr_t> args,
                       std::initializer_list<intptr_t> innerArgs) {
  MSGVEC* record = new MSGVEC();
  record->code = code;
  record->innerCode = innerCode;
  record->argc = static_cast<int32_t>(std::min<size_t>(args.size(), 8));
  record->innerArgc = static_cast<int32_t>(std::min<size_t>(innerArgs.size(), 8));
  std::copy_n(args.begin(), record->argc, record->args);
  std::copy_n(innerArgs.begin(), record->innerArgc, record->innerArgs);
  throw record;
}

void ThrowEngineErrorText(int32_t code, const char* text) {
  MSGVEC* record = new MSGVEC();
  record->code = code;
  record->argc = 1;
  if (text != nullptr) {
    std::strncpy(record->text, text, sizeof record->text - 1);
  }
  record->args[0] = reinterpret_cast<intptr_t>(record->text);
  throw record;
}

void FreeEngineError(MSGVEC* record) { delete record; }
