// Error records and memory of the encoder core. Every operation returns an
// ErrorInfo chain (null = success); each level that passes an error up adds
// its module and line with AddErrorTrace; the receiver at the top frees the
// chain. Every block of the core comes from the 16-byte aligned allocator so
// that the vector routines can take their aligned paths.
#pragma once

#include <cstddef>
#include <cstdint>

struct ErrorInfo {
  char* file;       // source module that raised or passed the error (after its last '/')
  int32_t line;     // source line
  char* context;    // the operation, or null
  char* message;    // only the record that raised the error has one
  ErrorInfo* next;  // the next record of the trace (outward), or null
};

// A new record with a message formatted printf-style (cut to 199
// characters). Out of memory: the static out-of-memory record.
ErrorInfo* CreateError(const char* file, int32_t line, const char* context, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends a trace record {file, line, context} at the chain's end and returns
// the chain. No chain stays no chain; out of memory or the static record:
// the chain unchanged.
ErrorInfo* AddErrorTrace(const char* file, int32_t line, const char* context, ErrorInfo* chain);
// Frees every record of the chain; the static out-of-memory record is kept.
void DeleteError(ErrorInfo* chain);
// The record returned when no record can be allocated; never freed.
const ErrorInfo* OutOfMemoryError();

// Reports a program design failure on standard error and ends the process
// with exit code 20.
[[noreturn]] void FatalError(const char* message, const char* file, int32_t line);

// An aligned copy of the text (free with AlignedFree); null for null or out
// of memory.
char* DupString(const char* text);

// A 16-byte aligned block of at least size bytes, or null.
void* AlignedAlloc(size_t size);
// The same; file and line name the caller and are not used.
void* AlignedMalloc(size_t size, const char* file, int32_t line);
// count x size zeroed bytes, or null (also when the product overflows).
void* AlignedCalloc(size_t count, size_t size, const char* file, int32_t line);
// Frees a block of the aligned allocator; null is ignored.
void AlignedFree(void* block);

// Test hook: the aligned allocation after `successes` more ones fails (once);
// a negative count disarms it (the default).
void SetAlignedAllocFailure(int32_t successes);
