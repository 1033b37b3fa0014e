// A recorded disc as the software CD drive sees it: its table of contents,
// its sectors (read from image or WAV files on demand, never held in memory)
// and its Q sub-channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace swdrive {

struct DiscTrack {
  int number = 1;
  uint8_t control = 0;      // Q control nibble (4 data, 2 copy permitted, 8 four channels, 1 pre-emphasis)
  uint8_t mode = 0;         // 0 audio, 1 Mode 1, 2 Mode 2
  int32_t pregapStart = 0;  // first sector of index 0 (equal to start without a pregap)
  int32_t start = 0;        // index 1
  std::vector<int32_t> moreIndexes;  // index 2, 3, ...
  std::string isrc;         // 12 characters or empty
  std::string title, performer;
};

// A file that serves the sectors of a run of addresses.
struct Extent {
  int32_t lba = 0;      // first sector
  int32_t count = 0;    // sectors
  int fd = -1;          // shared by extents of one file (owned by the disc)
  int64_t offset = 0;   // byte offset of the first sector in the file
  int64_t bytes = 0;    // bytes available from offset; the rest reads as zeros
};

class Disc {
 public:
  Disc() = default;
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;
  ~Disc();

  std::vector<DiscTrack> tracks;
  int32_t leadout = 0;
  std::string catalog;             // 13 digits or empty
  std::vector<uint8_t> cdtextPacks;  // 18-byte packs as recorded
  std::string discTitle, discPerformer;
  std::vector<Extent> extents;
  std::vector<int> fds;            // files owned
  int qFd = -1;                    // Q sub-channel per sector from LBA 0, 16 bytes each
  int32_t qCount = 0;
  std::string cuePath;             // where it was loaded from (may be empty)

  // The track holding an address (index 0 included); null outside the program area.
  const DiscTrack* TrackAt(int32_t lba) const;
  // 2352 bytes of main data; false when the file cannot be read.
  bool ReadMain(int32_t lba, uint8_t* out) const;
  // Formatted Q (12 bytes with CRC) of a sector.
  void MakeQ(int32_t lba, uint8_t* q) const;
  // Current-position Q content for an address: track, index, relative time.
  void Position(int32_t lba, int& track, int& index, int32_t& relative, uint8_t& control) const;
  // Disc type byte of the table of contents (0x00 CD-DA/CD-ROM, 0x20 XA).
  uint8_t DiscType() const;
  // Sanity of the layout: ascending addresses, numbers 1..99 in a row.
  bool Valid(std::string* why) const;
};

// Loaders; on failure they return null and say why.
std::unique_ptr<Disc> LoadCue(const std::string& path, std::string* error);
std::unique_ptr<Disc> LoadWavList(const std::vector<std::string>& files, int gapFrames,
                                  std::string* error);

// Writes the .cue describing a disc whose program area is in `binName`
// (beside the cue, from LBA 0). Texts from the disc's title fields.
bool WriteCue(const Disc& disc, const std::string& cuePath, const std::string& binName,
              std::string* error);

// CD-TEXT packs: decoding of block 0 titles and performers (index 0 the disc).
struct CdTextStrings {
  std::vector<std::string> titles, performers;  // index 0 disc, then tracks
};
bool DecodeCdTextPacks(const std::vector<uint8_t>& packs, CdTextStrings& out);
// 24 six-bit symbols (low bits of each byte) back into an 18-byte pack.
void SymbolsToPack(const uint8_t* symbols24, uint8_t* pack18);

}  // namespace swdrive
