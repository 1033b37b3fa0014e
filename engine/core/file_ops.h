// File operations over system file handles. None of them throws; failures
// answer 0 (or -1 for positions and sizes).
#pragma once

#include <cstdint>

#include "platform/kernel.h"

// Write access, no sharing, always created anew; null on failure.
HANDLE CreateFileForWrite(const char* path);
// Read access, shared reading, an existing file; null on failure.
HANDLE OpenFileForRead(const char* path);
BOOL CloseFileHandle(HANDLE file);
// Nonzero when exactly count bytes were read.
BOOL ReadFileExact(HANDLE file, void* buffer, uint32_t count);
// Nonzero when all count bytes were written.
BOOL WriteFileBytes(HANDLE file, const void* buffer, uint32_t count);
BOOL SeekFileBegin(HANDLE file, int64_t distance);
BOOL SeekFileCurrent(HANDLE file, int64_t distance);
BOOL SeekFileEnd(HANDLE file, int64_t distance);
int64_t GetFilePosition(HANDLE file);
int64_t GetFileLength(HANDLE file);
