// The software drive's image writer, and a burn's image through it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/swdrive/burn.h"
#include "platform/swdrive/image_writer.h"
#include "platform/swdrive/util.h"
#include "support/support.h"

namespace {

using testsupport::TempDir;
const auto ReadAll = testsupport::ReadFileBytes;

// The file size limit for one test; over it a write fails instead of raising
// SIGXFSZ.
class FileSizeLimit {
 public:
  // The constructor changes state of the whole process, so only one limit should be live at a
  // time, and it must end before code that needs to write larger files.
  explicit FileSizeLimit(rlim_t bytes) {
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process. With it ignored, an oversized write returns an error that the writer can report.
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    // Only the soft limit is lowered. The hard limit keeps its old value, since an unprivileged
    // process could not raise that again in the destructor.
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  // Undone in reverse order: the old limit is back before the signal gets its old handler again.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

// A plain i * 7 would repeat after 256 bytes. The i / 251 term shifts the sequence as it goes on:
// byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight bits. Data taken from a nearby
// wrong offset is therefore likely to show.
uint8_t Pattern(size_t i) { return uint8_t(i * 7 + i / 251); }

// One piece: bytes of a source area (from `from`) for a file offset; copied
// or left in place until the flush.
struct Piece {
  size_t from, length;
  // Signed like a file offset. Pieces may leave gaps, step back or overlap, and the later piece
  // wins.
  int64_t at;
  bool copy;
};

struct WriterCase {
  const char* name;
  std::vector<Piece> pieces;
};

// Each case is played twice, once through the writer into a real file and once into a plain
// vector, and the two must be equal in both length and content.
TEST(ImageWriter, FileHoldsEveryPieceWhereItWasPut) {
  // IOV_MAX is the largest number of buffers one vectored write accepts, so ten more force the
  // writer to split the list over several calls.
  const size_t kBig = size_t(IOV_MAX) + 10;
  std::vector<Piece> manyBorrowed, manyCopied, scattered;
  // Pieces that follow in the file but not in memory: one per iovec.
  for (size_t i = 0; i < kBig; ++i) manyBorrowed.push_back({(kBig - i) * 20, 16, int64_t(i * 16), false});
  // More copied bytes than the writer keeps before writing them out.
  for (size_t i = 0; i < 600; ++i) manyCopied.push_back({i * 2352 % 5000, 2352, int64_t(i) * 2352, true});
  // 37 and 50 share no factor, so i * 37 % 50 visits each of the 50 slots once: i = 1 goes to
  // offset 185 and i = 2 to offset 120. The file ends up as 250 bytes with no gap, with copied and
  // borrowed pieces taking turns.
  for (size_t i = 0; i < 50; ++i) scattered.push_back({i * 3, 5, int64_t((i * 37) % 50) * 5, i % 2 == 1});
  const std::vector<WriterCase> cases = {
      {"one run of the source", {{0, 2352, 0, false}, {2352, 2352, 2352, false}, {4704, 100, 4704, false}}},
      {"copies and borrowed bytes mixed", {{0, 10, 0, true}, {10, 10, 10, false}, {500, 10, 20, true}, {20, 5, 30, false}}},
      {"a gap and a step back", {{0, 100, 1000, false}, {100, 100, 1100, true}, {200, 50, 0, false}, {300, 10, 1150, true}}},
      {"the same bytes twice", {{0, 64, 0, false}, {64, 64, 0, true}}},
      {"an empty piece", {{0, 0, 0, false}, {0, 10, 0, true}, {10, 0, 10, true}}},
      {"more pieces than one call takes", manyBorrowed},
      {"more copies than the writer holds", manyCopied},
      {"scattered offsets", scattered},
  };
  std::vector<uint8_t> source(2 << 20);
  for (size_t i = 0; i < source.size(); ++i) source[i] = Pattern(i);
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("image");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Copied pieces come from this second buffer, which is overwritten after each call. Borrowed
    // pieces read `source`, which stays unchanged.
    std::vector<uint8_t> area = source;
    // Keeps what was really handed over for each copied piece. Source ranges overlap, so a piece
    // can hold bytes already set to 0xEE: among the 600 copies, number 3 starts at 7056 % 5000 =
    // 2056, inside the range of number 0.
    std::vector<std::vector<uint8_t>> copied(c.pieces.size());
    swdrive::ImageWriter w;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const Piece& p = c.pieces[i];
      // Borrowed bytes stay as they are until the flush; copied ones may change.
      const uint8_t* from = (p.copy ? area.data() : source.data()) + p.from;
      ASSERT_TRUE(p.copy ? w.AddCopy(fd, from, p.length, p.at) : w.Add(fd, from, p.length, p.at));
      if (!p.copy) continue;
      // A copied piece no longer depends on its source.
      copied[i].assign(from, from + p.length);
      std::memset(area.data() + p.from, 0xEE, p.length);
    }
    ASSERT_TRUE(w.Flush());
    // In order, later pieces over earlier ones.
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const Piece& p = c.pieces[i];
      // Growing the vector fills it with zeros, which is also how an unwritten hole in a file
      // reads. In the case with a gap, bytes 50 to 999 get no piece and must come back as zeros.
      if (expected.size() < size_t(p.at) + p.length) expected.resize(size_t(p.at) + p.length);
      const uint8_t* bytes = p.copy ? copied[i].data() : source.data() + p.from;
      // An empty vector may give a null pointer, which memcpy must not receive even for zero
      // bytes.
      if (p.length) std::memcpy(expected.data() + p.at, bytes, p.length);
    }
    close(fd);
    EXPECT_EQ(ReadAll(path), expected);
  }
}

// The error has to stick to the writer: once a flush has failed, adding or flushing again must
// report failure too.
TEST(ImageWriter, AFailedWriteFailsEveryLaterCall) {
  TempDir dir;
  std::string path = dir.File("image");
  std::vector<uint8_t> data(3 * 2352);
  for (size_t i = 0; i < data.size(); ++i) data[i] = Pattern(i);
  struct Case {
    const char* name;
    bool readOnly;
    rlim_t limit;  // 0: none
  };
  const Case cases[] = {
      {"a file opened for reading", true, 0},
      // The first call writes part of the run, the next one fails.
      {"a file that fills up mid-run", false, 2 * 2352 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = open(path.c_str(), (c.readOnly ? O_RDONLY : O_RDWR) | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    swdrive::ImageWriter w;
    {
      // The limit lives only in this block. When the calls below it fail in the second case, the
      // reason is the remembered error, as the file could grow again by then.
      std::unique_ptr<FileSizeLimit> limit(c.limit ? new FileSizeLimit(c.limit) : nullptr);
      // The three additions succeed even on a read-only descriptor, so the failure first appears
      // in Flush. Together they form one run of 7056 bytes in the file, with the copied middle
      // sector elsewhere in memory.
      ASSERT_TRUE(w.Add(fd, data.data(), 2352, 0));
      ASSERT_TRUE(w.AddCopy(fd, data.data() + 2352, 2352, 2352));
      ASSERT_TRUE(w.Add(fd, data.data() + 4704, 2352, 4704));
      EXPECT_FALSE(w.Flush());
    }
    EXPECT_FALSE(w.Add(fd, data.data(), 10, 0));
    EXPECT_FALSE(w.AddCopy(fd, data.data(), 10, 0));
    EXPECT_FALSE(w.Flush());
    close(fd);
    std::vector<uint8_t> got = ReadAll(path);
    if (c.limit) {
      // The part that fitted must be there: 2 * 2352 + 100 = 4804 bytes, equal to the start of the
      // data.
      ASSERT_EQ(got.size(), c.limit);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
  }
}

// A disc-at-once sheet with one track: pause from 00:00:00, index 1 at
// 00:02:00, the lead-out `length` sectors later.
std::vector<uint8_t> OneTrackSheet(uint8_t control, uint8_t form, int32_t length) {
  // At 75 sectors a second, a length of 300 puts the lead-out at 00:06:00, four seconds after
  // index 1.
  swdrive::Msf out = swdrive::LbaToMsf(length);
  uint8_t c = uint8_t(control << 4 | 1);
  // Four entries of eight bytes: lead-in, pause, index 1 and lead-out (track 0xAA). Byte 0 holds
  // control and address, then come track, index and data form, and the last three bytes are the
  // time in plain binary, not BCD.
  return {uint8_t(control << 4 | 1), 0, 0, 0x01, 0, 0, 0, 0,
          c, 1, 0, form, 0, 0, 0, 0,
          c, 1, 1, form, 0, 0, 2, 0,
          c, 0xAA, 1, 0x01, 0, uint8_t(out.m), uint8_t(out.s), uint8_t(out.f)};
}

// Whole commands of different sizes make the image a sector at a time would
// make; a write that fails partway leaves no image behind.
TEST(BurnImage, CommandsOfAnySizeAndAFailedWrite) {
  struct Case {
    const char* name;
    uint8_t control, form;
    // What the host sends per sector. The image holds 2352 bytes per sector in either case, so for
    // 2048 the drive has to add the rest.
    uint32_t hostBytes;
    rlim_t limit;  // 0: none
  };
  // The full-disk limit leaves room for 100 sectors and 5 bytes, so the image breaks off inside a
  // sector.
  const Case cases[] = {
      {"audio", 0, 0x00, 2352, 0},
      {"mode 1 user data", 4, 0x10, 2048, 0},
      {"audio onto a full disk", 0, 0x00, 2352, 100 * 2352 + 5},
      {"mode 1 onto a full disk", 4, 0x10, 2048, 100 * 2352 + 5},
  };
  const int32_t kLength = 300;
  // One round of sizes moves 130 sectors. Three rounds and then 1, 27 and 2 bring the address from
  // -150 to 270, where the next size, 64, is cut to the 30 sectors left.
  const uint32_t sizes[] = {1, 27, 2, 64, 5, 31};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<uint8_t> sheet = OneTrackSheet(c.control, c.form, kLength);
    swdrive::SenseCode error;
    auto burn = swdrive::Burn::FromCueSheet(sheet.data(), sheet.size(), -11634, 333000, false, error);
    ASSERT_TRUE(burn) << int(error.key) << " " << int(error.asc);
    const std::string base = dir.File("disc");
    ASSERT_TRUE(burn->Open(base, false, nullptr));
    // The host also sends the 150 sectors of pause, so its buffer covers 450 sectors and address
    // -150 lies at offset 0.
    std::vector<uint8_t> host(size_t(kLength + 150) * c.hostBytes);
    for (size_t i = 0; i < host.size(); ++i) host[i] = Pattern(i);
    std::unique_ptr<FileSizeLimit> limit(c.limit ? new FileSizeLimit(c.limit) : nullptr);
    swdrive::SenseCode last;
    int32_t lba = -150;
    for (size_t k = 0; lba < kLength && last.ok(); ++k) {
      uint32_t n = std::min<uint32_t>(sizes[k % std::size(sizes)], uint32_t(kLength - lba));
      ASSERT_EQ(burn->NextWritable(), lba);
      last = burn->Write(lba, n, host.data() + size_t(lba + 150) * c.hostBytes, n * c.hostBytes);
      lba += int32_t(n);
    }
    // Lifted before the cleanup or the finish, so that the limit affects nothing but the writes.
    limit.reset();
    if (c.limit) {
      // Sense key 3 is a medium error and additional code 0x0C a write error, the answer a host
      // knows from a real recorder.
      EXPECT_EQ(last.key, 3);
      EXPECT_EQ(last.asc, 0x0C);
      burn->Abandon();
      EXPECT_TRUE(std::filesystem::is_empty(dir.File("")));
      continue;
    }
    ASSERT_TRUE(last.ok());
    std::string cue, why;
    ASSERT_TRUE(burn->Finish(&cue, &why)) << why;
    std::vector<uint8_t> image = ReadAll(base + ".bin");
    // The pause is checked on the way in but is not part of the image: 300 sectors come out of the
    // 450 sent, so image sector a matches host sector a + 150.
    ASSERT_EQ(image.size(), size_t(kLength) * 2352);
    for (int32_t a = 0; a < kLength; ++a) {
      const uint8_t* sector = image.data() + size_t(a) * 2352;
      const uint8_t* sent = host.data() + size_t(a + 150) * c.hostBytes;
      if (c.hostBytes == 2352) {
        ASSERT_EQ(std::memcmp(sector, sent, 2352), 0) << "sector " << a;
        continue;
      }
      // A mode 1 sector starts with 12 sync bytes, its absolute time in BCD and the mode byte.
      // Sector 0 therefore carries 00:02:00. The 288 bytes after the user data are not compared
      // here.
      swdrive::Msf m = swdrive::LbaToMsf(a);
      const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                  swdrive::ToBcd(m.m), swdrive::ToBcd(m.s), swdrive::ToBcd(m.f), 1};
      ASSERT_EQ(std::memcmp(sector, header, 16), 0) << "sector " << a;
      ASSERT_EQ(std::memcmp(sector + 16, sent, 2048), 0) << "sector " << a;
    }
  }
}

}  // namespace
