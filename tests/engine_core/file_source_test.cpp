// The file source, its factory and the file operations.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/file_ops.h"
#include "engine/core/file_source.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"
#include "audio_test_util.h"

namespace {

using namespace audio_test;

// Drives the file source, the factory that picks a source by file kind, and the handle-based file
// operations, using small files in a temporary directory. A failed constructor throws a MSGVEC
// record, which Construct turns into a return value that its caller releases with FreeEngineError;
// null means the file opened. Reads, seeks and handle calls report failure through their results
// instead. The MP3 registration outlives a single call, so the test that sets it clears it again.
MSGVEC* Construct(const char* path, int64_t offset) {
  try {
    CFileSource source(path, offset);
  } catch (MSGVEC* e) {
    return e;
  }
  return nullptr;
}

TEST(CFileSource, ReadSeekSizeClose) {
  TempDir dir;
  const std::string path = dir.Write("t.bin", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  CFileSource source(path.c_str(), 4);
  EXPECT_STREQ(source.Path(), path.c_str());
  EXPECT_EQ(source.GetSize(), 10);
  char b[8] = {};
  EXPECT_TRUE(source.Read(b, 3));
  EXPECT_EQ(std::string(b, 3), "456");
  EXPECT_FALSE(source.Read(b, 4));  // only three left: not exact
  // An absolute seek, so nothing here depends on where the failed read left the position.
  EXPECT_TRUE(source.SeekBegin(1));
  EXPECT_TRUE(source.Read(b, 1));
  EXPECT_EQ(b[0], '1');
  // Reading '1' left the position at 2, and two further on is byte 4.
  EXPECT_TRUE(source.SeekCurrent(2));
  EXPECT_TRUE(source.Read(b, 1));
  EXPECT_EQ(b[0], '4');
  // Counted from the end: 10 - 2 = 8, so the next two bytes are "89".
  EXPECT_TRUE(source.SeekEnd(-2));
  EXPECT_TRUE(source.Read(b, 2));
  EXPECT_EQ(std::string(b, 2), "89");
  EXPECT_FALSE(source.SeekBegin(-1));
  EXPECT_FALSE(source.SeekCurrent(-100));
  EXPECT_EQ(source.Close(), TRUE);
  EXPECT_EQ(source.Close(), 1);  // no handle any more
  // A closed source can still be called: reads and seeks fail, and the size becomes -1 instead of
  // a length.
  EXPECT_FALSE(source.Read(b, 1));
  EXPECT_FALSE(source.SeekBegin(0));
  EXPECT_EQ(source.GetSize(), -1);
}

TEST(CFileSource, ConstructionFailuresThrow) {
  TempDir dir;
  const std::string path = dir.Write("t.bin", Samples(16));
  const std::string missing = dir.File("none.wav");
  // The 300 letters push the path past 259 characters, so the case below shows that the record
  // keeps the first 259 of a longer path.
  const std::string longMissing = dir.File(std::string(300, 'x'));
  const std::string folder = dir.File("");
  struct Case {
    const char* name;
    const char* path;
    int64_t offset;
    int32_t code;  // 0: opens
    std::string argument;
  };
  // The table holds bare c_str() pointers, so the strings above must outlive it. Offsets at or
  // past the end still open; a negative one fails as a read error, after the file itself was
  // found.
  const Case cases[] = {
      {"missing", missing.c_str(), 0, ERR_OPEN_FILE, missing},
      {"folder", folder.c_str(), 0, ERR_OPEN_FILE, folder},
      {"null path", nullptr, 0, ERR_OPEN_FILE, ""},
      {"long missing path", longMissing.c_str(), 0, ERR_OPEN_FILE, longMissing.substr(0, 259)},
      {"negative offset", path.c_str(), -1, ERR_READ_FILE, ""},
      {"offset at the end", path.c_str(), 16, 0, ""},
      {"offset beyond the end", path.c_str(), 1000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MSGVEC* e = Construct(c.path, c.offset);
    if (c.code == 0) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, c.code);
    // A failed open names the path as its one argument; a failed seek to the offset carries none.
    if (c.code == ERR_OPEN_FILE) {
      ASSERT_EQ(e->argc, 1);
      // The argument slot is an integer holding a text pointer. It is compared here, before the
      // record is freed.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->args[0])), c.argument);
    } else {
      EXPECT_EQ(e->argc, 0);
    }
    FreeEngineError(e);
  }
}

// Opens the file through the base at offset 0 and merely keeps the offset and length it was given,
// so a test can see what the factory passed on. SeekBegin refuses even position 0, which tells it
// from a plain source.
struct FakeMp3Source : CFileSource {
  FakeMp3Source(const char* path, int64_t offset, int64_t length)
      : CFileSource(path, 0), offset(offset), length(length) {}
  int32_t SeekBegin(int64_t) override { return 0; }
  int64_t offset, length;
};

CFileSource* MakeFake(const char* path, int64_t offset, int64_t length) {
  return new FakeMp3Source(path, offset, length);
}

TEST(CreateFileSource, KindsAndMp3Registration) {
  TempDir dir;
  const std::string path = dir.Write("t.bin", Bytes{'a', 'b', 'c', 'd'});
  for (uint8_t kind : {FILE_KIND_BINARY, FILE_KIND_MOTOROLA, FILE_KIND_WAVE, FILE_KIND_AIFF}) {
    SCOPED_TRACE(int(kind));
    CFileSource* source = CreateFileSource(path.c_str(), kind, 2, 2);
    ASSERT_NE(source, nullptr);
    char b[2];
    EXPECT_TRUE(source->Read(b, 2));
    EXPECT_EQ(std::string(b, 2), "cd");  // started at the data offset
    delete source;
  }
  // No MP3 support: no source.
  EXPECT_EQ(CreateFileSource(path.c_str(), FILE_KIND_MP3, 0, 4608), nullptr);

  // Registered by address, so the registration has to be cleared while this local record still
  // exists.
  const Mp3Support support{nullptr, MakeFake};
  RegisterMp3Support(&support);
  CFileSource* mp3 = CreateFileSource(path.c_str(), FILE_KIND_MP3, 0, 4608);
  ASSERT_NE(mp3, nullptr);
  // The cast succeeds just for an object made by MakeFake, which proves the factory went through
  // the registered callback.
  auto* fake = dynamic_cast<FakeMp3Source*>(mp3);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->length, 4608);
  EXPECT_FALSE(mp3->SeekBegin(0));
  delete mp3;
  RegisterMp3Support(nullptr);

  // The constructor's error passes through the factory.
  try {
    CreateFileSource(dir.File("none").c_str(), FILE_KIND_WAVE, 44, 100);
    ADD_FAILURE() << "no throw";
  } catch (MSGVEC* e) {
    EXPECT_EQ(e->code, ERR_OPEN_FILE);
    FreeEngineError(e);
  }
}

TEST(FileOperations, OverSystemHandles) {
  TempDir dir;
  const std::string path = dir.File("w.bin");
  HANDLE w = CreateFileForWrite(path.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(WriteFileBytes(w, "hello world", 11));
  EXPECT_EQ(GetFilePosition(w), 11);
  EXPECT_EQ(GetFileLength(w), 11);
  EXPECT_TRUE(CloseFileHandle(w));
  // Created anew: an existing file loses its old bytes.
  w = CreateFileForWrite(path.c_str());
  EXPECT_TRUE(WriteFileBytes(w, "HELLO", 5));
  CloseFileHandle(w);

  HANDLE r = OpenFileForRead(path.c_str());
  ASSERT_NE(r, nullptr);
  // Five, not eleven: nothing of "hello world" remains behind the shorter text.
  EXPECT_EQ(GetFileLength(r), 5);
  char b[8];
  EXPECT_TRUE(SeekFileEnd(r, -3));
  EXPECT_TRUE(ReadFileExact(r, b, 3));
  EXPECT_EQ(std::string(b, 3), "LLO");
  EXPECT_FALSE(ReadFileExact(r, b, 1));
  EXPECT_TRUE(SeekFileBegin(r, 1));
  EXPECT_TRUE(SeekFileCurrent(r, 1));
  EXPECT_EQ(GetFilePosition(r), 2);
  // 2 - 3 would land before the start; the refused seek leaves the position at 2.
  EXPECT_FALSE(SeekFileCurrent(r, -3));
  EXPECT_EQ(GetFilePosition(r), 2);
  EXPECT_FALSE(WriteFileBytes(r, "x", 1));  // read-only
  CloseFileHandle(r);

  // Failed opens give a null handle, and the operations below take null as a plain failure: false,
  // or -1 for the length.
  EXPECT_EQ(OpenFileForRead(dir.File("none").c_str()), nullptr);
  EXPECT_EQ(OpenFileForRead(dir.File("").c_str()), nullptr);
  EXPECT_EQ(CreateFileForWrite(dir.File("no/such/folder").c_str()), nullptr);
  EXPECT_EQ(CreateFileForWrite(dir.File("").c_str()), nullptr);
  EXPECT_FALSE(CloseFileHandle(nullptr));
  EXPECT_FALSE(ReadFileExact(nullptr, b, 1));
  EXPECT_EQ(GetFileLength(nullptr), -1);
}

}  // namespace
