// The engine's face to its host: start and stop, the progress callback, the
// abort event, the error codes and the thrown error record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/kernel.h"

// ---- Events -------------------------------------------------------------------
enum : int32_t {
  EVENT_ANALYZE_DISC_START = 0,
  EVENT_ANALYZE_DISC_END = 1,
  EVENT_CLOSE_SESSION_START = 2,
  EVENT_CLOSE_SESSION_END = 3,
  EVENT_ERASE_DISC_START = 4,
  EVENT_ERASE_DISC_END = 5,
  EVENT_EXCHANGE_DISC_START = 9,
  EVENT_EXCHANGE_DISC_END = 10,
  EVENT_EXTRACT_AUDIO_START = 11,
  EVENT_EXTRACT_AUDIO_PROGRESS = 12,
  EVENT_EXTRACT_AUDIO_END = 13,
  EVENT_EXTRACT_DATA_START = 14,
  EVENT_EXTRACT_DATA_PROGRESS = 15,
  EVENT_EXTRACT_DATA_END = 16,
  EVENT_ANALYZE_SUBCODE_START = 17,
  EVENT_ANALYZE_SUBCODE_PROGRESS = 18,
  EVENT_ANALYZE_SUBCODE_END = 19,
  EVENT_RECORD_GAP_START = 20,
  EVENT_RECORD_GAP_PROGRESS = 21,
  EVENT_RECORD_GAP_END = 22,
  EVENT_RECORD_USERDATA_START = 23,
  EVENT_RECORD_USERDATA_END = 24,
  EVENT_RECORD_TRACK_START = 25,
  EVENT_RECORD_TRACK_PROGRESS = 26,
  EVENT_RECORD_TRACK_END = 27,
  EVENT_RECORD_LEADIN_START = 28,
  EVENT_RECORD_LEADIN_END = 29,
  EVENT_RECORD_LEADOUT_START = 30,
  EVENT_RECORD_LEADOUT_END = 31,
  EVENT_BUILD_ISO9660_START = 32,
  EVENT_BUILD_ISO9660_PROGRESS = 33,
  EVENT_BUILD_ISO9660_END = 34,
  EVENT_PROCESS_FILE_START = 38,
  EVENT_PROCESS_FILE_END = 39,
  EVENT_IMPORT_SESSION_START = 40,
  EVENT_IMPORT_SESSION_PROGRESS = 41,
  EVENT_IMPORT_SESSION_END = 42,
  EVENT_COMPILE_CUESHEET_START = 43,
  EVENT_COMPILE_CUESHEET_END = 44,
  EVENT_OVERWRITE_FILE_PROMPT = 45,
  EVENT_DEBUG_VALUE = 46,
  EVENT_DEBUG_STRING = 47,
};

// Lives on the raiser's stack, valid only during the callback.
struct EngineEvent {
  int32_t id;
  int32_t argc;
  int32_t args[8];
};

// userData is pointer-sized: hosts pass their object.
typedef int32_t (*EngineEventCallback)(intptr_t userData, const EngineEvent* event);

// ---- Error record -----------------------------------------------------------------
// Thrown by pointer, freed by the catcher with FreeEngineError (or delete).
// Argument words are pointer-sized: a text argument is a const char*. A text
// that must outlive its source (a path) is copied into `text`, and args[0]
// points at that copy; records are handed on by pointer, never copied.
struct MSGVEC {
  int32_t code;
  int32_t argc;
  int32_t innerCode;
  int32_t innerArgc;
  intptr_t args[8];
  intptr_t innerArgs[8];
  char text[260];
};

// ---- Error codes that several modules name ---------------------------------------------
enum : int32_t {
  ENGINE_OK = 0,
  ERR_ASPI_INIT = -1,
  ERR_ASPI_NOT_FOUND = -2,
  ERR_ASPI_ENTRY_POINT = -3,
  ERR_ASPI_SUPPORT_INFO = -4,
  ERR_ASPI_BUFFER_TOO_BIG = -16,
  ERR_ASPI_TIMEOUT = -21,
  ERR_ASPI_WAIT_FAILED = -22,
  ERR_ASPI_QUEUE_FAILED = -23,
  ERR_NOT_READY = -39,
  ERR_USER_ABORT = -100,
  ERR_TEXT = -101,
  ERR_BUGCHECK = -102,
  ERR_NO_MEMORY = -103,
  ERR_NOT_IMPLEMENTED = -104,
  ERR_COMMAND_FAILED = -105,
  ERR_READ_AUDIO = -106,
  ERR_READ_DATA = -107,
  ERR_OPEN_FILE = -108,
  ERR_CREATE_FILE = -109,
  ERR_FIND_FILE = -110,
  ERR_FILE_EMPTY = -111,
  ERR_READ_FILE = -112,
  ERR_WRITE_FILE = -113,
  ERR_FILE_EOF = -114,
  ERR_WAVE_INVALID = -117,
  ERR_AIFF_INVALID = -118,
  ERR_MP3_INVALID = -119,
  ERR_JITTER = -110,
  ERR_ANALYZE_DISC = -121,
  ERR_DISC_NOT_WRITABLE = -300,
};

// ---- Engine start, events, abort ------------------------------------------------------
int32_t EngineInit(int32_t allLuns, int32_t wideTargets, int32_t raise);
int32_t EngineInitCore(int32_t first, uint32_t chunk, int32_t allLuns, int32_t wideTargets);
void EngineShutdown();

// Bytes one read or write command moves at most (65000 after start).
uint16_t EngineChunkSize();

void SetEventCallback(EngineEventCallback callback, intptr_t userData);
int32_t ClearEventCallback();
void SetAbortEvent(HANDLE event);
// The event SetAbortEvent gave (null when none).
HANDLE GetAbortEvent();
bool IsAbortRequested();
// Throws -100 when the abort event is signalled.
void ThrowIfAborted();

int32_t RaiseEngineEventV(int32_t id, std::initializer_list<int32_t> args);
template <class... A>
int32_t RaiseEngineEvent(int32_t id, int32_t argc, A... words) {
  (void)argc;  // the count is the number of words given
  return RaiseEngineEventV(id, {static_cast<int32_t>(words)...});
}

[[noreturn]] void ThrowEngineErrorV(int32_t code, int32_t innerCode,
                                    std::initializer_list<intptr_t> args,
                                    std::initializer_list<intptr_t> innerArgs);
// ThrowEngineError(code, argc, innerCode, innerArgc, argc words, innerArgc words)
template <class... A>
[[noreturn]] void ThrowEngineError(int32_t code, int32_t argc, int32_t innerCode, int32_t innerArgc,
                                   A... words);
// Throws code with one text argument, a copy of text (at most 259 bytes) kept
// in the record itself.
[[noreturn]] void ThrowEngineErrorText(int32_t code, const char* text);
void FreeEngineError(MSGVEC* record);

// The message table: text and argument count of a code (nullptr when unknown).
struct EngineMessage {
  int32_t code;
  int32_t argc;
  const char* text;
};
const EngineMessage* EngineMessages(int* count);
const char* EngineMessageText(int32_t code);
// A thrown record in words: the code's message with its arguments, and for
// a failed drive command the drive's answer, its sense spelled out.
std::string EngineErrorText(const MSGVEC* error);
// "sense K/AA/QQ: <key>, <what ASC and ASCQ say>".
std::string SenseInWords(uint8_t key, uint8_t asc, uint8_t ascq);

// ---- Audio files ------------------------------------------------------------------------
// File kinds of a cue sheet's FILE command.
enum : uint8_t {
  FILE_KIND_BINARY = 2,    // raw little-endian samples
  FILE_KIND_MOTOROLA = 3,  // raw big-endian samples
  FILE_KIND_WAVE = 4,
  FILE_KIND_AIFF = 6,
  FILE_KIND_MP3 = 8,
};

struct Mp3StreamInfo;  // engine/core/mp3_seam.h

// The cue-sheet compile's probe of a FILE, for a host that judges a file
// before it lists it: a file this accepts, the compile accepts. 0 with the
// audio data's place (for MP3 the PCM bytes the track stands for), or -110
// (not a regular file that opens), -117 (WAVE), -118 (AIFF), -119 (MP3).
// For MP3, *mp3 (when given) receives what the stream probe found.
int32_t ProbeAudioFileDetails(const char* path, uint8_t fileKind, int64_t* dataOffset,
                              int64_t* dataLength, Mp3StreamInfo* mp3);

#include "engine/engine_throw.inl"
#include "engine/drive_ops.h"
