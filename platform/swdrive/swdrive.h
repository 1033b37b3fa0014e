// The software CD drive: an emulated MMC CD recorder or CD-ROM reader that
// executes one CDB at a time, with disc images as its media.
//
// The core knows nothing of ASPI or SG_IO: a caller hands it a CDB, the data
// direction and a buffer, and gets back the SCSI status, the sense data and
// the bytes moved (see aspi_provider.cpp and the test interposer for glue).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace swdrive {

enum class Direction : uint8_t { None, In, Out };

struct Command {
  const uint8_t* cdb = nullptr;
  size_t cdbLength = 0;
  Direction direction = Direction::None;
  uint8_t* data = nullptr;  // In: filled by the drive; Out: read by the drive
  uint32_t length = 0;
};

struct Response {
  uint8_t status = 0;  // 0 good, 2 check condition, 8 busy
  uint8_t senseLength = 0;
  uint8_t sense[18] = {};
  uint32_t transferred = 0;
  bool aborted = false;  // the command never completed and the caller gave up
  uint8_t SenseKey() const { return senseLength ? sense[2] & 15 : 0; }
  uint8_t Asc() const { return senseLength > 12 ? sense[12] : 0; }
  uint8_t Ascq() const { return senseLength > 13 ? sense[13] : 0; }
};

// Blocks up to ms milliseconds (0xFFFFFFFF: without limit); true once the
// caller wants the command abandoned.
using AbortWait = std::function<bool(uint32_t ms)>;

enum class DriveKind : uint8_t { Recorder, Reader };

struct Medium {
  enum Kind : uint8_t { None, TrayOpen, Blank74, Blank80, Image, Wavs } kind = Blank74;
  std::string cue;                // Image: the .cue file
  std::vector<std::string> wavs;  // Wavs: one track per file
  int wavGapFrames = 0;           // Wavs: pause before every track after the first
};

// Sectors kept as closed ranges [first, last]; overlapping and adjacent
// ranges are merged as they are added.
class SectorRanges {
 public:
  SectorRanges() = default;
  SectorRanges(std::initializer_list<int32_t> sectors) {
    for (int32_t s : sectors) Add(s, s);
  }
  void Add(int32_t first, int32_t last);  // nothing when last < first
  bool Contains(int32_t sector) const;
  bool Empty() const { return ranges_.empty(); }
  void Clear() { ranges_.clear(); }
  // first -> last, disjoint and not adjacent, in order.
  const std::map<int32_t, int32_t>& Ranges() const { return ranges_; }
  bool operator==(const SectorRanges& o) const { return ranges_ == o.ranges_; }

 private:
  std::map<int32_t, int32_t> ranges_;
};

struct SenseRule {
  uint8_t opcode = 0;
  int nth = 1;  // 1 = the next command of that kind
  uint8_t key = 0, asc = 0, ascq = 0;
};

struct Faults {
  int busy = 0;                    // the next n commands answer BUSY
  std::vector<SenseRule> senses;   // a chosen sense on the n-th command of a kind
  std::set<uint8_t> hang;          // opcodes that never complete
  bool refuseCueSheet = false;     // SEND CUE SHEET answers 5/26/00
  int64_t writeErrorAfter = -1;    // a medium write error once that many sectors are written
  int becomingReady = 0;           // not ready, becoming ready (2/04/01) this many times
  int finishPolls = 2;             // long write in progress (2/04/08) answers after finishing
  std::vector<int> landing;        // per audio read, cyclic: sample frames (4 bytes) late (+) or early (-)
  SectorRanges c2Errors;           // sectors read with C2 errors
  SectorRanges readErrors;         // sectors that cannot be read (3/11/00)
};

struct DriveConfig {
  int adapter = 0, target = 0;
  DriveKind kind = DriveKind::Recorder;
  std::string vendor = "CORVANE";
  // Empty: by kind, a recorder the drive database knows (32x, CD-TEXT, raw,
  // BURN-Proof) or a plain reader.
  std::string product;
  std::string revision = "1.00";
  bool cdText = true, rawWrite = true, underrunProtection = true, testWrite = true;
  int maxSpeed = 32;            // x (1x = 176.4 kB/s)
  int maxReadSpeed = 40;
  Medium medium;
  std::string imageBase;        // a finished burn goes to <base>.bin/.cue/.cdt/.q (empty: a temporary folder)
  bool realTime = false;        // sectors move at the set speed
  Faults faults;
};

// Reads the configuration text (see the README section "The software CD drive").
bool ParseConfig(const std::string& text, std::vector<DriveConfig>& drives, std::string& adapterId,
                 std::string* error);
bool LoadConfigFile(const std::string& path, std::vector<DriveConfig>& drives, std::string& adapterId,
                    std::string* error);

class Drive;

// Vendor command sets plug in by product text; a handler returns true when
// it answered the command itself.
class VendorCommands {
 public:
  virtual ~VendorCommands() = default;
  virtual bool Execute(Drive& drive, const Command& command, Response& response) = 0;
};
using VendorFactory = std::function<std::unique_ptr<VendorCommands>(const DriveConfig&)>;
void RegisterVendorCommands(const std::string& product, VendorFactory factory);

class Drive {
 public:
  explicit Drive(DriveConfig config);
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // Runs one command. Thread-safe; commands are serialised.
  Response Execute(const Command& command, const AbortWait& wait = {});

  const DriveConfig& Config() const;
  // Changes take effect from the next command.
  Faults& MutableFaults();
  void InsertMedium(const Medium& medium);
  // State for tests.
  bool TrayOpen() const;
  bool HasDisc() const;
  bool Blank() const;
  std::string LastImage() const;  // the .cue of the last finished burn
  std::string LastError() const;  // why the medium could not be loaded or written
  // Sense helpers for vendor handlers.
  static void SetSense(Response& r, uint8_t key, uint8_t asc, uint8_t ascq);

  struct Impl;  // opaque

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace swdrive
