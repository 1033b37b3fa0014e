/*
 * Supplies the bytes of a track, either from a plain file positioned at its data or from a source
 * made by the registered MP3 support. The class owns one handle; once Close has given it up, reads
 * and seeks answer 0.
 */
#include "engine/core/file_source.h"

#include <cstring>
#include <new>

#include "engine/core/file_ops.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"

CFileSource::CFileSource(const char* path, int64_t startOffset) {
  // m_path starts zeroed, so leaving its last byte alone keeps it terminated.
  if (path != nullptr) std::strncpy(m_path, path, sizeof m_path - 1);
  m_file = path != nullptr ? OpenFileForRead(path) : nullptr;
  if (m_file == nullptr) ThrowEngineErrorText(ERR_OPEN_FILE, path);
  if (startOffset != 0 && !SeekFileBegin(m_file, startOffset)) {
    // No destructor runs for a constructor that throws, so the handle must be closed here.
    CloseFileHandle(m_file);
    m_file = nullptr;
    ThrowEngineError(ERR_READ_FILE, 0, 0, 0);
  }
}

CFileSource::~CFileSource() { Close(); }

int32_t CFileSource::Read(void* buffer, uint32_t count) {
  return m_file != nullptr && ReadFileExact(m_file, buffer, count);
}

int32_t CFileSource::Close() {
  if (m_file == nullptr) return 1;
  const BOOL result = CloseFileHandle(m_file);
  // Lets the destructor call Close again after an explicit one.
  m_file = nullptr;
  return result;
}

int32_t CFileSource::SeekBegin(int64_t offset) {
  return m_file != nullptr && SeekFileBegin(m_file, offset);
}

int32_t CFileSource::SeekCurrent(int64_t offset) {
  return m_file != nullptr && SeekFileCurrent(m_file, offset);
}

int32_t CFileSource::SeekEnd(int64_t offset) {
  return m_file != nullptr && SeekFileEnd(m_file, offset);
}

int64_t CFileSource::GetSize() { return m_file != nullptr ? GetFileLength(m_file) : -1; }

CFileSource* CreateFileSource(const char* path, uint8_t fileKind, int64_t dataOffset,
                              int64_t dataLength) {
  try {
    if (fileKind == FILE_KIND_MP3) {
      const Mp3Support* mp3 = RegisteredMp3Support();
      if (mp3 == nullptr || mp3->createSource == nullptr) return nullptr;
      return mp3->createSource(path, dataOffset, dataLength);
    }
    // dataLength is not passed on: a plain source reads on to the end of the file, so its reader
    // must count.
    return new CFileSource(path, dataOffset);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
