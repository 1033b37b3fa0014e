/*
 * Wraps the system's file calls so that a failed open is a null handle and a short transfer counts
 * as a failure. Positions and sizes are 64-bit, and a negative one marks failure.
 */
#include "engine/core/file_ops.h"

namespace {

// CreateFile reports failure as INVALID_HANDLE_VALUE, while the callers test for null.
HANDLE OrNull(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

}  // namespace

HANDLE CreateFileForWrite(const char* path) {
  return OrNull(CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

HANDLE OpenFileForRead(const char* path) {
  HANDLE file = OrNull(CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // Files only: a device never ends and a pipe may never deliver.
  if (file != nullptr && GetFileType(file) != FILE_TYPE_DISK) {
    // The refused handle is open already and would leak if only null were returned.
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

BOOL CloseFileHandle(HANDLE file) { return CloseHandle(file); }

BOOL ReadFileExact(HANDLE file, void* buffer, uint32_t count) {
  DWORD read = 0;
  // At the end of a file ReadFile succeeds with fewer bytes, so only the count reveals it.
  return ReadFile(file, buffer, count, &read, nullptr) && read == count;
}

BOOL WriteFileBytes(HANDLE file, const void* buffer, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file, buffer, count, &written, nullptr) && written == count;
}

BOOL SeekFileBegin(HANDLE file, int64_t distance) {
  // The answer is the new position, so 0 is a success.
  return SetFilePointer64(file, distance, FILE_BEGIN) >= 0;
}

BOOL SeekFileCurrent(HANDLE file, int64_t distance) {
  return SetFilePointer64(file, distance, FILE_CURRENT) >= 0;
}

BOOL SeekFileEnd(HANDLE file, int64_t distance) {
  return SetFilePointer64(file, distance, FILE_END) >= 0;
}

int64_t GetFilePosition(HANDLE file) { return SetFilePointer64(file, 0, FILE_CURRENT); }

int64_t GetFileLength(HANDLE file) { return GetFileSize64(file); }
