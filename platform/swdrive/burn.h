// A recording in progress on the software CD drive: the cue sheet (session
// at once) or the raw P-Q stream, the written sectors going straight to the
// image file, and the finished disc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/swdrive/disc.h"
#include "platform/swdrive/image_writer.h"

namespace swdrive {

struct SenseCode {
  uint8_t key = 0, asc = 0, ascq = 0;
  bool ok() const { return key == 0; }
};

// A run of addresses with one data form of the cue sheet.
struct WriteRegion {
  int32_t first = 0, end = 0;  // [first, end)
  uint32_t blockSize = 0;      // host bytes per sector; 0 when the drive makes the sectors
  uint32_t mainBytes = 0;      // of which main channel data (2352, 2336, 2048 or 0)
  uint8_t form = 0;
  bool leadIn = false;
};

class Burn {
 public:
  // Session at once from a cue sheet; the cue sheet is checked first.
  static std::unique_ptr<Burn> FromCueSheet(const uint8_t* sheet, size_t length, int32_t leadInStart,
                                            int32_t capacity, bool cdTextAllowed, SenseCode& error);
  // Raw writing of 2368-byte (P-Q) or 2448-byte (raw P-W) blocks from the lead-in on.
  static std::unique_ptr<Burn> Raw(uint32_t blockSize, int32_t leadInStart, int32_t capacity);

  ~Burn();

  // Opens the image file; test writes keep nothing.
  bool Open(const std::string& imageBase, bool testWrite, std::string* error);

  int32_t NextWritable() const { return nwa_; }
  bool Complete() const;         // everything up to the lead-out (and for raw, the lead-out begun) is in
  bool Started() const { return programSectors_ > 0 || leadInSectors_ > 0; }
  bool TestWrite() const { return test_; }
  bool RawMode() const { return raw_; }
  int64_t SectorsWritten() const { return programSectors_ + leadInSectors_; }
  int32_t LeadOut() const { return leadout_; }

  // One WRITE: address, block count, data. Checks order and sizes.
  SenseCode Write(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length);

  // Writes the image files; the disc is then loaded from them.
  std::unique_ptr<Disc> Finish(std::string* cuePath, std::string* error);
  // Throws away what was written.
  void Abandon();

 private:
  Burn() = default;
  const WriteRegion* RegionAt(int32_t lba) const;
  void SkipGenerated();
  // Four CD-TEXT packs of a lead-in block (six-bit symbols in the low bits);
  // `checkCrc` drops packs whose CRC is wrong.
  void TakeLeadInBlock(const uint8_t* block96, bool checkCrc);
  void TakeRawBlock(int32_t lba, const uint8_t* block);

  bool raw_ = false, test_ = false;
  uint32_t rawBlockSize_ = 0;
  int32_t leadInStart_ = 0, capacity_ = 0, leadout_ = 0;
  int32_t nwa_ = 0;
  std::vector<WriteRegion> regions_;
  std::vector<DiscTrack> tracks_;
  std::string catalog_;
  int64_t programSectors_ = 0, leadInSectors_ = 0;
  // CD-TEXT packs as received, one cycle.
  std::vector<uint8_t> packs_;
  bool packsDone_ = false;
  // Raw: the table of contents read from the lead-in Q, indexes from the program Q.
  struct TocPoint {
    bool seen = false;
    uint8_t control = 0;
    int32_t lba = 0;
    uint8_t pmin = 0, psec = 0;
  };
  TocPoint toc_[256];
  int32_t firstIndex0_[100] = {}, rawIsrcTrack_ = 0;
  bool seenIndex0_[100] = {};
  std::vector<std::vector<int32_t>> rawIndexes_;
  std::string rawIsrc_[100];
  uint8_t rawMode_[100] = {};  // header mode byte of each data track's first sector
  int32_t rawLeadout_ = -1;
  // Files.
  std::string base_, binPart_, qPart_;
  int binFd_ = -1, qFd_ = -1;
  // Each WRITE's sectors go out together at the end of the command.
  ImageWriter binOut_, qOut_;
};

}  // namespace swdrive
