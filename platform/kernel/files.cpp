// Files over POSIX descriptors, with 64-bit sizes and positions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/kernel/handles.h"

using namespace platform::detail;

namespace platform::detail {
// Files are reached by handle: CreateFile opens a descriptor, wraps it in a FileObject and
// registers that, and the other handle calls look the object up and work on its descriptor. The
// descriptor closes with the last reference to the object, so a CloseHandle on another thread
// cannot pull it away in the middle of a transfer. The position belongs to the descriptor and is
// shared by reads, writes, seeks and SetEndOfFile, so threads using one handle must order their
// calls. OpenRegularFileForRead stands apart: it returns a stdio stream and reports through errno.
FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
}
}  // namespace platform::detail

namespace {

std::shared_ptr<FileObject> FindFile(HANDLE handle) {
  return FindHandleOf<FileObject>(handle, ObjectKind::File);
}

// Moves count bytes in as many calls as it takes; a read stops early at the
// end of the file, a write that makes no progress fails as a full disk.
BOOL Transfer(HANDLE handle, void* buffer, DWORD count, DWORD* moved, bool write) {
  // Cleared first, so a bad handle or a null buffer also leaves a count of zero.
  if (moved) *moved = 0;
  auto file = FindFile(handle);
  if (!file) return FALSE;
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  // With 6 bytes left and 10 wanted, the first read gives 6 and the second 0, so the call succeeds
  // with 6 moved. A count of zero skips the loop and succeeds.
  while (done < count) {
    const ssize_t n = write ? ::write(file->fd, p + done, count - done)
                            : ::read(file->fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && write)) {
      // A failure part of the way through still reports the bytes already moved.
      if (moved) *moved = done;
      SetLastError(n < 0 ? ErrnoToWin32(errno) : ERROR_DISK_FULL);
      return FALSE;
    }
    if (n == 0) break;  // end of file
    done += static_cast<DWORD>(n);
  }
  if (moved) *moved = done;
  return TRUE;
}

}  // namespace

extern "C" {

HANDLE CreateFile(const char* path, DWORD access, DWORD /*share*/, void* /*security*/,
                  DWORD disposition, DWORD attributes, HANDLE /*templateFile*/) {
  if (path == nullptr || path[0] == '\0') {
    SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  if (read && write) {
    flags |= O_RDWR;
  } else if (write) {
    flags |= O_WRONLY;
  } else {
    // Access with neither bit set also opens for reading, since open needs one of the three modes.
    flags |= O_RDONLY;
  }
  switch (disposition) {
    // O_EXCL makes the test and the creation one step; an existing file ends as ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Opened without truncation and without blocking first: a folder, a pipe
  // or a socket is refused before anything could change or wait; truncation
  // happens once it is known to be a file.
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK, 0666);
  if (fd < 0) {
    SetLastError(ErrnoToWin32(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
      S_ISSOCK(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const int status = ::fcntl(fd, F_GETFL);
  // Blocking mode comes back here, because Transfer treats EAGAIN as a failure and does not retry
  // it.
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    // Saved because close may change errno.
    const int error = errno;
    ::close(fd);
    SetLastError(ErrnoToWin32(error));
    return INVALID_HANDLE_VALUE;
  }
  if (attributes & FILE_FLAG_SEQUENTIAL_SCAN) {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  SetLastError(ERROR_SUCCESS);
  return AddHandle(std::make_shared<FileObject>(fd));
}

DWORD GetFileType(HANDLE handle) {
  auto file = FindFile(handle);
  struct stat st;
  if (!file || ::fstat(file->fd, &st) != 0) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* /*overlapped*/) {
  return Transfer(handle, buffer, toRead, read, false);
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written,
               void* /*overlapped*/) {
  return Transfer(handle, const_cast<void*>(buffer), toWrite, written, true);
}

LONGLONG SetFilePointer64(HANDLE handle, LONGLONG distance, DWORD method) {
  auto file = FindFile(handle);
  if (!file) return -1;
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  if (whence == SEEK_SET && distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return -1;
  }
  const off_t result = ::lseek(file->fd, static_cast<off_t>(distance), whence);
  if (result < 0) {
    // lseek answers EINVAL when the target falls before the start, such as position 10 with a
    // distance of -30 from FILE_CURRENT.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin32(errno));
    return -1;
  }
  return static_cast<LONGLONG>(result);
}

// The size comes from fstat, so the file position stays where it is; -1 means failure and 0 an
// empty file.
LONGLONG GetFileSize64(HANDLE handle) {
  auto file = FindFile(handle);
  if (!file) return -1;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return -1;
  }
  return static_cast<LONGLONG>(st.st_size);
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = FindFile(handle);
  if (!file) return FALSE;
  // The current position becomes the size: at 300 in a file of 1000 bytes the rest is cut off, at
  // 1500 the file grows with zero bytes.
  const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd, position) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFile(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  // lstat does not follow links, so a link to a folder passes this test and unlink removes only
  // the link.
  if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

std::FILE* platform::OpenRegularFileForRead(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    // A failed fdopen leaves the descriptor with this function; after success, fclose on the
    // stream closes it.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}
