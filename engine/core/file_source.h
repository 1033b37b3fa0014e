// The data source from which the recording reads a track file, and its factory.
#pragma once

#include <cstdint>

#include "engine/engine.h"  // the file kinds
#include "platform/kernel.h"

class CFileSource {
 public:
  // Opens path for reading and seeks to startOffset. Throws an MSGVEC*:
  // -108 (argument: a copy of the path) when the file does not open, -112
  // when the seek fails.
  CFileSource(const char* path, int64_t startOffset);
  virtual ~CFileSource();  // closes the handle
  CFileSource(const CFileSource&) = delete;
  CFileSource& operator=(const CFileSource&) = delete;

  // Nonzero when exactly count bytes were read.
  virtual int32_t Read(void* buffer, uint32_t count);
  // 1 when there was no handle, else the close result; the handle is forgotten.
  virtual int32_t Close();
  // Nonzero on success.
  virtual int32_t SeekBegin(int64_t offset);
  virtual int32_t SeekCurrent(int64_t offset);
  virtual int32_t SeekEnd(int64_t offset);
  // The file's size in bytes (-1 when closed).
  virtual int64_t GetSize();

  HANDLE Handle() const { return m_file; }
  const char* Path() const { return m_path; }

 protected:
  HANDLE m_file = nullptr;
  char m_path[260] = {};  // at most 259 characters are kept
};

// File kind 8 makes the MP3 track source (when MP3 support is registered)
// with path, offset and length; any other kind a CFileSource (path, offset).
// Null when memory runs out or no MP3 support is registered; the sources'
// constructors throw their MSGVEC* through.
CFileSource* CreateFileSource(const char* path, uint8_t fileKind, int64_t dataOffset,
                              int64_t dataLength);
