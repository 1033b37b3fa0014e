// RIFF chunk reading: descending into forms and chunks, bounds of truncated files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mmio.h"
#include "support/support.h"

namespace {

// Builds one RIFF chunk: four id bytes, the body length as 32 bits with the low byte first, then
// the body. An odd body gets a zero pad byte that the length does not count: "INFOabc" is stored
// with length 7 and takes 8 + 7 + 1 = 16 bytes.
std::string Chunk(const char* id, const std::string& body) {
  std::string out(id, 4);
  const uint32_t n = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out += body;
  if (n & 1) out.push_back('\0');
  return out;
}

// A new file in the test's folder (removed when the process ends).
std::string Write(const std::string& bytes) {
  static testsupport::TempDir dir("cvmmio");
  static int files = 0;
  const std::string path = dir / ("f" + std::to_string(++files));
  EXPECT_TRUE(testsupport::WriteFileText(path, bytes));
  return path;
}

TEST(Mmio, DescendsIntoFormAndSkipsOtherChunksWithPadding) {
  const std::string body = std::string("WAVE") + Chunk("LIST", "INFOabc") +
                           Chunk("fmt ", std::string(16, 'f')) + Chunk("data", "1234");
  const std::string path = Write(Chunk("RIFF", body));
  HMMIO h = mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  // The offset points just past the id and length, at the form type "WAVE", not behind it.
  EXPECT_EQ(riff.dwDataOffset, 8u);
  MMCKINFO fmt{};
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  // The LIST chunk starts at 12 and takes 16 bytes with its padding, so "fmt " is at 28. A reader
  // that ignored the pad byte would look at 27 and miss it.
  ASSERT_EQ(mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(fmt.cksize, 16u);
  char buf[16];
  EXPECT_EQ(mmioRead(h, buf, 16), 16);
  EXPECT_EQ(buf[0], 'f');
  // Leaves the "fmt " chunk so that the next search starts at the chunk after it.
  ASSERT_EQ(mmioAscend(h, &fmt, 0), MMSYSERR_NOERROR);
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(data.cksize, 4u);
  EXPECT_EQ(mmioRead(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "1234");
  EXPECT_EQ(mmioRead(h, buf, 4), 0);  // end of file
  mmioClose(h, 0);
  unlink(path.c_str());
}

TEST(Mmio, MissingAndCutOffChunksAreNotFound) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no form", Chunk("JUNK", "abcd")},
      {"other form", Chunk("RIFF", "AVI " + Chunk("data", "xx"))},
      {"header cut", std::string("RIFF\x10\x00\x00\x00WAV", 11)},
  };
  // The last case holds 11 bytes, so its form type has three of its four letters. Each file opens
  // without error; it is the descent that reports the missing form.
  for (const Case& c : cases) {
    const std::string path = Write(c.bytes);
    HMMIO h = mmioOpen(path.c_str(), nullptr, MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMIOERR_CHUNKNOTFOUND) << c.name;
    mmioClose(h, 0);
    unlink(path.c_str());
  }
  // A chunk that the parent does not cover is not found inside it.
  const std::string path =
      Write(Chunk("RIFF", "WAVE" + Chunk("fmt ", std::string(16, 'f'))) + Chunk("data", "zz"));
  HMMIO h = mmioOpen(path.c_str(), nullptr, MMIO_READ);
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  // The form's length is 4 + 8 + 16 = 28, so it ends at offset 36, exactly where the "data" chunk
  // begins. The search must stop at the parent's end although the file goes on.
  EXPECT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);
  unlink(path.c_str());
  EXPECT_EQ(mmioOpen("/no/such/file.wav", nullptr, MMIO_READ), nullptr);
}

// Opening a FIFO for reading normally blocks until a writer appears, and this one has no writer,
// so an open that did not guard against that would hang the test.
TEST(Mmio, OpensRegularFilesOnlyAndNeverWaitsOnAPipe) {
  // A writable array, because mkdtemp puts the real name over the X characters.
  char dir[] = "/tmp/corvane-mmio-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/song.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero"),
                                  std::string(dir)}) {
    EXPECT_EQ(mmioOpen(path.c_str(), nullptr, MMIO_READ), nullptr) << path;
  }
  // The FIFO goes first, since rmdir removes only empty folders.
  unlink(fifo.c_str());
  rmdir(dir);
}

}  // namespace
