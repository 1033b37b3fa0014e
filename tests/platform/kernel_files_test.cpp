// Files over POSIX: open, create, read, write, seek, size, 64-bit positions.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace {

// Checks the Windows file calls against real files, folders, pipes and devices. Each test gets its
// own temporary folder, made before it and removed with everything in it afterwards. The tests
// build paths inside that folder, open them through one shared helper, and compare results, byte
// counts and error codes. Several use tables whose rows run in order on the same handle or file,
// so a row can depend on the ones before it.
class KernelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/cvkfilesXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Fixes the sharing mode and attributes, so that the tests vary only the access and the
  // disposition.
  static HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFile(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }
  std::string dir_;
};

TEST_F(KernelFiles, WriteReadSeekAndSize) {
  const std::string path = Path("a.bin");
  HANDLE w = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(w, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize64(w), 10);
  EXPECT_TRUE(CloseHandle(w));

  HANDLE r = Open(path, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  struct Seek {
    LONGLONG distance;
    DWORD method;
    LONGLONG position;  // -1: refused, position unchanged
    char next;          // byte read after the seek, 0 at the end
  };
  // The order matters, because each row starts where the read of the previous one ended. Seeking
  // to 3 and reading one byte leaves 4, so 2 from there is 6; that read leaves 7, and -3 gives 4.
  // The refused rows begin at 10, the end, and must stay there. Seeking past the end to 20 is
  // allowed but reads nothing.
  const Seek seeks[] = {
      {3, FILE_BEGIN, 3, '3'},   {2, FILE_CURRENT, 6, '6'}, {-3, FILE_CURRENT, 4, '4'},
      {-1, FILE_END, 9, '9'},    {0, FILE_END, 10, 0},      {-1, FILE_BEGIN, -1, 0},
      {-20, FILE_END, -1, 0},    {5, 7, -1, 0},             {20, FILE_BEGIN, 20, 0},
      {0, FILE_BEGIN, 0, '0'},
  };
  LONGLONG at = 0;
  for (const Seek& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.distance << " from " << s.method);
    const LONGLONG got = SetFilePointer64(r, s.distance, s.method);
    EXPECT_EQ(got, s.position);
    if (got >= 0) at = got;
    // A move by zero reports the position without changing it, which shows that a refused seek
    // left it alone.
    EXPECT_EQ(SetFilePointer64(r, 0, FILE_CURRENT), at);
    char c = 0;
    DWORD read = 99;
    // Reading at or past the end succeeds with a count of 0; the 99 set before shows that the
    // count is written.
    EXPECT_TRUE(ReadFile(r, &c, 1, &read, nullptr));
    EXPECT_EQ(read, s.next ? 1u : 0u);
    if (s.next) {
      EXPECT_EQ(c, s.next);
    }
    at = SetFilePointer64(r, 0, FILE_CURRENT);
  }
  // A short read at the end reports success with the count it got.
  char buffer[16];
  // Three bytes, 7 to 9, remain of the ten, although sixteen are asked for.
  SetFilePointer64(r, 7, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(r, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 3u);
  // Writing through a read-only handle fails.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  // The failed write must reset the count, which still held 3 from the read.
  EXPECT_EQ(n, 0u);
  CloseHandle(r);
}

TEST_F(KernelFiles, SizesBeyondFourGiB) {
  const std::string path = Path("big.bin");
  HANDLE w = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  // 5 * 2^30 + 17 is 5368709137, which does not fit in 32 bits; cut to 32 bits it would be
  // 1073741841. Only one byte is written there, so the file is mostly a hole on file systems that
  // support sparse files.
  const LONGLONG far = (LONGLONG{5} << 30) + 17;
  ASSERT_EQ(SetFilePointer64(w, far, FILE_BEGIN), far);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "z", 1, &n, nullptr));
  EXPECT_EQ(GetFileSize64(w), far + 1);
  EXPECT_EQ(SetFilePointer64(w, -1, FILE_END), far);
  char c = 0;
  EXPECT_TRUE(ReadFile(w, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'z');
  // Truncating at the current position.
  SetFilePointer64(w, 100, FILE_BEGIN);
  // The file ends at the current position, so the seek to 100 has to come first.
  EXPECT_TRUE(SetEndOfFile(w));
  EXPECT_EQ(GetFileSize64(w), 100);
  CloseHandle(w);
  EXPECT_TRUE(DeleteFile(path.c_str()));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(KernelFiles, FileTypesAndRegularFilesForStdio) {
  const std::string file = Path("plain.bin");
  {
    HANDLE w = Open(file, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(w), FILE_TYPE_DISK);
    CloseHandle(w);
  }
  HANDLE device = Open("/dev/null", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(device), FILE_TYPE_CHAR);
  CloseHandle(device);
  EXPECT_EQ(GetFileType(device), FILE_TYPE_UNKNOWN);  // closed

  const std::string fifo = Path("song.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Only a regular file may be opened. An ordinary blocking open of a pipe with no writer would
  // wait forever, so that row would hang the test instead of failing it.
  struct Case {
    const char* name;
    std::string path;
    int error;  // 0: opens
  } cases[] = {
      {"regular file", file, 0},
      {"pipe with no writer", fifo, EINVAL},
      {"null device", "/dev/null", EINVAL},
      {"zero device", "/dev/zero", EINVAL},
      {"folder", dir_, EINVAL},
      {"missing", Path("none"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by an earlier row cannot satisfy the check.
    errno = 0;
    std::FILE* f = platform::OpenRegularFileForRead(c.path.c_str());
    if (c.error == 0) {
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    } else {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST_F(KernelFiles, DispositionsAndFailures) {
  const std::string existing = Path("there.bin");
  {
    HANDLE w = Open(existing, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD n;
    WriteFile(w, "abc", 3, &n, nullptr);
    CloseHandle(w);
  }
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    DWORD access, disposition;
    bool opens;
    DWORD error;           // when it fails
    LONGLONG sizeAfter;    // of the existing file afterwards; -1: not concerned
  };
  // The truncating row must stay last, because the rows before it expect the existing file to keep
  // its three bytes. Failed opens must not change that size either.
  const Case cases[] = {
      {"open missing", Path("none"), GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {"missing folder", Path("no/x"), GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_FILE_NOT_FOUND, -1},
      {"folder for reading", dir_, GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, -1},
      {"folder for writing", dir_, GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_ACCESS_DENIED, -1},
      {"pipe with no writer", fifo, GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, -1},
      {"pipe for writing", fifo, GENERIC_WRITE, OPEN_ALWAYS, false, ERROR_FILE_NOT_FOUND, -1},
      {"empty path", "", GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, -1},
      {"create new over existing", existing, GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS, 3},
      {"bad disposition", existing, GENERIC_READ, 99, false, ERROR_INVALID_PARAMETER, 3},
      {"open always keeps", existing, GENERIC_WRITE, OPEN_ALWAYS, true, 0, 3},
      {"open existing keeps", existing, GENERIC_READ, OPEN_EXISTING, true, 0, 3},
      {"truncate existing", existing, GENERIC_WRITE, TRUNCATE_EXISTING, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = Open(c.path, c.access, c.disposition);
    if (c.opens) {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetFileSize64(h), c.sizeAfter);
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      struct stat st;
      // There is no handle after a failed open, so the size is read through the path.
      if (c.sizeAfter >= 0 && stat(existing.c_str(), &st) == 0) {
        EXPECT_EQ(st.st_size, c.sizeAfter);
      }
    }
  }
  struct stat st;
  EXPECT_EQ(stat(dir_.c_str(), &st), 0);  // the folder survived
  // DeleteFile is for files only and must refuse a folder.
  EXPECT_FALSE(DeleteFile(dir_.c_str()));
  EXPECT_FALSE(DeleteFile(Path("none").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KernelFiles, ClosedOrForeignHandlesAreRefused) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE f = Open(Path("c.bin"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  // In order: a live handle of another kind, a file already closed, the failure value of
  // CreateFile, and null. The same refusals apply to all four.
  for (HANDLE h : {e, f, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    char c;
    DWORD n = 5;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    // The count goes from 5 to 0 even though the handle was refused.
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(SetFilePointer64(h, 0, FILE_BEGIN), -1);
    EXPECT_EQ(GetFileSize64(h), -1);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // Only the event is still open; the file was closed before the loop.
  CloseHandle(e);
}

}  // namespace
