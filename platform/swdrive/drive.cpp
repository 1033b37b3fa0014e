/*
 * Emulates a SCSI CD recorder or reader in software. Execute takes one command at a time under the
 * drive's mutex, applies the configured faults, then offers it to a vendor handler and a drive
 * profile before the standard handlers in Dispatch. Handlers return a SenseCode, which Execute
 * turns into status and sense bytes and keeps for REQUEST SENSE. The medium state decides which
 * commands work: reads need a recorded disc, while a write or cue sheet on a blank one opens a
 * Burn. A flush or an eject ends that Burn and leaves a recorded, blank or damaged medium.
 */
#include <unistd.h>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/swdrive/burn.h"
#include "platform/swdrive/disc.h"
#include "platform/swdrive/profile.h"
#include "platform/swdrive/swdrive.h"
#include "platform/swdrive/util.h"

namespace swdrive {

namespace {

// The registry and its mutex are function-local statics, built on first use, so a registration
// that runs during static initialisation of another source file still finds them constructed.
std::mutex& VendorMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, VendorFactory>& Vendors() {
  static std::map<std::string, VendorFactory> v;
  return v;
}

constexpr SenseCode kInvalidOpcode{5, 0x20, 0x00};
constexpr SenseCode kInvalidField{5, 0x24, 0x00};
constexpr SenseCode kInvalidParameter{5, 0x26, 0x00};
constexpr SenseCode kParameterValue{5, 0x26, 0x02};
constexpr SenseCode kSavingUnsupported{5, 0x39, 0x00};
constexpr SenseCode kSequenceError{5, 0x2C, 0x00};
constexpr SenseCode kOutOfRange{5, 0x21, 0x00};
constexpr SenseCode kIllegalMode{5, 0x64, 0x00};
constexpr SenseCode kIncompatibleMedium{5, 0x30, 0x00};
constexpr SenseCode kCannotWriteMedium{5, 0x30, 0x05};
constexpr SenseCode kRemovalPrevented{5, 0x53, 0x02};
constexpr SenseCode kNoMediumClosed{2, 0x3A, 0x01};
constexpr SenseCode kNoMediumOpen{2, 0x3A, 0x02};
constexpr SenseCode kBecomingReady{2, 0x04, 0x01};
constexpr SenseCode kLongWrite{2, 0x04, 0x08};
constexpr SenseCode kReadError{3, 0x11, 0x00};
constexpr SenseCode kWriteError{3, 0x0C, 0x00};
constexpr SenseCode kBlank{8, 0x00, 0x00};

// Counted from LBA 0 at 00:02:00, so 97:26:66 is 438516 frames, less the 450150 frames of 100
// minutes plus two seconds, which gives -11634.
constexpr int32_t kLeadIn = -11634;          // 97:26:66, as blanks of many makers report it
constexpr const char* kRecorderProduct = "CRD-BP1600P";
constexpr const char* kReaderProduct = "CDROM-READER";
// 74 minutes are 333000 frames; the 150 frames before LBA 0 come off, leaving 332850.
constexpr int32_t kLeadOut74 = 332850;       // 74:00:00
constexpr int32_t kLeadOut80 = 359849;       // 79:59:74
constexpr uint32_t kBufferBytes = 2 * 1024 * 1024;

// Rounds 176.4 kB/s per speed step up, so SetSpeed can divide back without losing a step: 4x gives
// 706, and 7060 / 1764 is 4 again, where a truncated 705 would come back as 3.
int SpeedKbps(int factor) { return (factor * 1764 + 9) / 10; }

// Mode pages: current values and which bits a host may change.
struct ModePage {
  // All three include the two header bytes and must be equally long, since ModeSelect indexes the
  // changeable mask by the size of the current page.
  std::vector<uint8_t> current, changeable, defaults;
};

}  // namespace

// Registering the same product again replaces the earlier factory. A drive looks its factory up
// once, in its constructor, so drives that already exist are not affected.
void RegisterVendorCommands(const std::string& product, VendorFactory factory) {
  std::lock_guard<std::mutex> lock(VendorMutex());
  Vendors()[product] = std::move(factory);
}

// Builds 18 bytes of fixed-format sense. Everything is cleared first, the information bytes 3 to 6
// included, so a caller that wants to keep an address there has to save it beforehand, as Execute
// does. Key 0 gives status 0, any other key status 2 (CHECK CONDITION).
void Drive::SetSense(Response& r, uint8_t key, uint8_t asc, uint8_t ascq) {
  std::memset(r.sense, 0, sizeof r.sense);
  r.sense[0] = 0x70;
  r.sense[2] = key;
  r.sense[7] = 10;
  r.sense[12] = asc;
  r.sense[13] = ascq;
  r.senseLength = 18;
  r.status = key ? 2 : 0;
}

struct Drive::Impl {
  explicit Impl(DriveConfig c) : cfg(std::move(c)) {}
  ~Impl() { RemoveTempImage(); }

  // The drive's own copy. Its fault counters are used up in place as commands arrive.
  DriveConfig cfg;
  // Held by Execute for the whole command, any paced sleep included, and released only while a
  // hang fault waits. It is not recursive, so code reached from a handler must not call the
  // locking public methods of the same drive.
  mutable std::mutex mutex;
  std::unique_ptr<VendorCommands> vendor;
  std::unique_ptr<Profile> profile;  // the command set of a pre-MMC drive

  // Medium.
  enum class State { Empty, Blank, Recorded, Damaged } state = State::Empty;
  bool trayOpen = false;
  bool prevent = false;
  int32_t leadOutCapacity = kLeadOut74;
  std::unique_ptr<Disc> disc;
  std::string lastImage, lastError;
  std::string tempBase;  // the image's place in the temporary folder, once used

  // Pages and settings.
  std::map<uint8_t, ModePage> pages;
  uint32_t blockLength = 2048;
  int readKbps = 0, writeKbps = 0;

  // Sense kept for REQUEST SENSE.
  Response pendingSense;
  // Set by a failed command and cleared by the next successful one or by REQUEST SENSE, which
  // hands the stored sense out once.
  bool havePendingSense = false;
  SenseCode failedFlush;  // set when a flush of a burn failed: later flushes fail alike

  // Fault counters.
  std::map<size_t, int> ruleSeen;
  // Runs on across commands, so successive audio reads take successive entries of the configured
  // landing list and wrap at its end.
  size_t landingNext = 0;
  // Readiness checks still to be answered with "long write in progress" after an immediate flush;
  // NotReady counts it down.
  int finishing = 0;

  // Recording.
  std::unique_ptr<Burn> burn;
  // Last sector of the latest successful read. READ SUB-CHANNEL and MECHANISM STATUS report it as
  // the current position.
  int32_t headLba = 0;

  bool Recorder() const { return cfg.kind == DriveKind::Recorder; }

  // Fills the table of mode pages with their defaults. The constructor calls this before it
  // applies a profile, whose pages then replace or remove these.
  void BuildPages() {
    // Byte 1 of a page counts the bytes after the header, so the 52-byte page 05 carries 50. The
    // mask is stretched to the same size and its header bytes zeroed, and the starting values
    // serve as both current and default.
    auto page = [&](uint8_t code, std::vector<uint8_t> cur, std::vector<uint8_t> chg) {
      cur[0] = code;
      cur[1] = uint8_t(cur.size() - 2);
      chg.resize(cur.size());
      chg[0] = chg[1] = 0;
      pages[code] = ModePage{cur, chg, cur};
    };
    std::vector<uint8_t> p1(12, 0), c1(12, 0);
    p1[3] = 5;  // read retry count
    c1[2] = 0xFF;
    c1[3] = 0xFF;
    c1[8] = 0xFF;
    page(0x01, p1, c1);
    if (Recorder()) {
      std::vector<uint8_t> p5(52, 0), c5(52, 0);
      p5[2] = 0x01;  // track at once until the host says otherwise
      p5[3] = 0x04;  // track mode
      p5[4] = 0x08;  // Mode 1 data block
      p5[15] = 150;  // audio pause length
      c5[2] = 0x7F;
      c5[3] = 0xFF;
      c5[4] = 0x0F;
      c5[5] = 0xFF;
      c5[7] = 0x3F;
      c5[8] = 0xFF;
      for (int i = 10; i < 52; ++i) c5[size_t(i)] = 0xFF;
      page(0x05, p5, c5);
    }
    std::vector<uint8_t> pd(8, 0), cd(8, 0);
    // Seconds per minute and frames per second, each the low byte of a 16-bit field.
    pd[5] = 60;
    pd[7] = 75;
    cd[3] = 0x0F;
    page(0x0D, pd, cd);
    std::vector<uint8_t> pe(16, 0), ce(16, 0);
    pe[2] = 0x04;  // immediate
    pe[8] = 1;
    pe[9] = 0xFF;
    pe[10] = 2;
    pe[11] = 0xFF;
    ce[2] = 0x06;
    for (int i = 8; i < 16; ++i) ce[size_t(i)] = 0xFF;
    page(0x0E, pe, ce);
    // An empty placeholder: it makes the all-pages request in ModeSense list the page, whose
    // contents come from CapabilitiesPage because they follow the lock state and the current
    // speeds. ModeSelect refuses this code before it looks at the empty vectors.
    pages[0x2A] = ModePage{};  // built on demand
  }

  // A recorder appends four speed descriptors of 4 bytes, so its page is 48 bytes with a length
  // byte of 46; a reader's is 32 with 30.
  std::vector<uint8_t> CapabilitiesPage() const {
    int speeds = Recorder() ? 4 : 0;
    std::vector<uint8_t> p(32 + 4 * size_t(speeds), 0);
    p[0] = 0x2A;
    p[1] = uint8_t(p.size() - 2);
    p[2] = 0x03;  // reads CD-R and CD-RW
    if (Recorder()) p[3] = uint8_t(0x01 | (cfg.testWrite ? 0x04 : 0));
    p[4] = uint8_t(0x01 | 0x10 | 0x20 | 0x40 | (Recorder() && cfg.underrunProtection ? 0x80 : 0));
    p[5] = uint8_t(0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40);  // CD-DA, accurate, R-W, C2, ISRC, UPC
    p[6] = uint8_t(0x01 | (prevent ? 0x02 : 0) | 0x08 | 0x20);  // lock, eject, tray
    p[7] = 0x03;
    Put16(&p[8], uint32_t(SpeedKbps(cfg.maxReadSpeed)));
    Put16(&p[10], 256);
    Put16(&p[12], kBufferBytes / 1024);
    Put16(&p[14], uint32_t(readKbps));
    if (Recorder()) {
      Put16(&p[18], uint32_t(SpeedKbps(cfg.maxSpeed)));
      Put16(&p[20], uint32_t(writeKbps));
      Put16(&p[28], uint32_t(writeKbps));
      Put16(&p[30], uint32_t(speeds));
      // Full, half, quarter and single speed: a maximum of 16 lists 16, 8, 4 and 1. The floor of 1
      // keeps slow drives from listing speed zero, so a maximum of 2 lists 2, 1, 1 and 1.
      int factors[4] = {cfg.maxSpeed, std::max(1, cfg.maxSpeed / 2), std::max(1, cfg.maxSpeed / 4), 1};
      for (int i = 0; i < speeds; ++i) Put16(&p[size_t(32 + 4 * i + 2)], uint32_t(SpeedKbps(factors[i])));
    }
    return p;
  }

  // Replaces the medium whatever the drive was doing: a running burn is dropped, the flush failure
  // that belonged to the old medium is forgotten and the tray counts as closed unless the new
  // medium says otherwise. The prevent-removal flag is neither checked nor changed.
  void Load(const Medium& m) {
    if (burn) burn.reset();
    failedFlush = SenseCode{};
    disc.reset();
    state = State::Empty;
    trayOpen = false;
    leadOutCapacity = kLeadOut74;
    std::string error;
    switch (m.kind) {
      case Medium::None: break;
      case Medium::TrayOpen: trayOpen = true; break;
      case Medium::Blank74: state = State::Blank; break;
      case Medium::Blank80:
        state = State::Blank;
        leadOutCapacity = kLeadOut80;
        break;
      case Medium::Image:
        disc = LoadCue(m.cue, &error);
        break;
      case Medium::Wavs:
        disc = LoadWavList(m.wavs, m.wavGapFrames, &error);
        break;
    }
    if (m.kind == Medium::Image || m.kind == Medium::Wavs) {
      if (disc) {
        state = State::Recorded;
        leadOutCapacity = kLeadOut80;
      } else {
        // A failed load leaves the drive empty and the reason in lastError. A later success does
        // not clear that text, so it describes the latest failure and not the current medium.
        lastError = error;
      }
    }
    headLba = 0;
  }

  // Answers whether the medium can be used, and uses up the simulated delays as it does. With
  // becomingReady at 2, two checks answer 2/04/01 and the third goes on to the next test. Because
  // each call may consume a count, call it once per command and keep the result.
  SenseCode NotReady() {
    if (trayOpen) return kNoMediumOpen;
    if (state == State::Empty) return kNoMediumClosed;
    if (cfg.faults.becomingReady > 0) {
      --cfg.faults.becomingReady;
      return kBecomingReady;
    }
    if (finishing > 0) {
      --finishing;
      return kLongWrite;
    }
    return SenseCode{};
  }

  // Sleeps for as long as a real drive would need at this rate: 75 sectors are 176400 bytes, about
  // one second at 177 kB/s. Without real-time mode, or with no rate set, it returns at once.
  void Pace(uint32_t sectors, int kbps) {
    if (!cfg.realTime || kbps <= 0) return;
    double seconds = double(sectors) * kSectorBytes / (double(kbps) * 1000.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

  // ------------------------------------------------------------------ commands

  SenseCode Dispatch(const Command& c, Response& r);
  SenseCode Inquiry(const Command& c, Response& r);
  SenseCode RequestSense(const Command& c, Response& r);
  SenseCode ModeSense(const Command& c, Response& r, bool ten);
  SenseCode ModeSelect(const Command& c, bool ten);
  SenseCode StartStop(const Command& c);
  SenseCode ReadToc(const Command& c, Response& r);
  SenseCode ReadDiscInfo(const Command& c, Response& r);
  SenseCode ReadTrackInfo(const Command& c, Response& r);
  SenseCode ReadCapacity(const Command& c, Response& r);
  SenseCode ReadSubChannel(const Command& c, Response& r);
  SenseCode ReadCd(const Command& c, Response& r, int32_t lba, uint32_t count);
  SenseCode Read10(const Command& c, Response& r, int32_t lba, uint32_t count);
  SenseCode GetConfiguration(const Command& c, Response& r);
  SenseCode EventStatus(const Command& c, Response& r);
  SenseCode SendCueSheet(const Command& c);
  SenseCode Write(const Command& c, int32_t lba, uint32_t count);
  SenseCode Synchronize(const Command& c);
  SenseCode SetSpeed(const Command& c);

  // The commands a profile runs in place of the host's, up to the first failure.
  SenseCode RunProfileCommands(const Command& host, Response& r, std::vector<ProfileCommand>& commands) {
    SenseCode s;
    for (ProfileCommand& k : commands) {
      Command c = host;
      std::vector<uint8_t> cdb = k.cdb;
      // Handlers read fixed offsets without looking at the CDB length, so every CDB is padded to
      // 16 bytes. The local copy must live until Dispatch returns, as the command only points into
      // it.
      cdb.resize(std::max<size_t>(cdb.size(), 16), 0);
      c.cdb = cdb.data();
      c.cdbLength = k.cdb.size();
      if (k.data == ProfileCommand::Out) {
        c.direction = Direction::Out;
        c.data = k.bytes.data();
        c.length = uint32_t(k.bytes.size());
      } else if (k.data == ProfileCommand::None) {
        c.direction = Direction::None;
        c.data = nullptr;
        c.length = 0;
      }
      // Starts each step with a clean response, so the host sees the transfer count of the last
      // step that ran. Steps with neither Out nor None data keep the host's own buffer and
      // direction.
      r = Response{};
      s = Dispatch(c, r);
      if (!s.ok()) break;
    }
    return s;
  }

  // Copies as much of a reply as the CDB's allocation length and the host's buffer both allow. A
  // longer reply is cut without an error, while the length fields inside it still give the full
  // size. Without a buffer for incoming data nothing is transferred.
  void Reply(const Command& c, Response& r, const std::vector<uint8_t>& data, uint32_t allocation) {
    if (c.direction == Direction::Out || !c.data) return;
    uint32_t n = std::min<uint32_t>({uint32_t(data.size()), allocation, c.length});
    std::memcpy(c.data, data.data(), n);
    r.transferred = n;
  }

  // Where a burn goes. Without a configured place, a file of this drive in
  // the process's temporary folder; the files and, with the last drive that
  // used it, the folder go when the drive goes, and the folder at the
  // latest when the process ends.
  std::string ImageBase() {
    if (!cfg.imageBase.empty()) return cfg.imageBase;
    std::lock_guard<std::mutex> lock(TempFolderMutex());
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("corvane-swdrive-" + std::to_string(getpid()));
    // The name is chosen once per drive and the folder's user count goes up once with it, so
    // RemoveTempImage takes off exactly one. The serial keeps two drives with the same adapter and
    // target apart; the first one at adapter 0, target 1 gets disc-0-1-1.
    if (tempBase.empty()) {
      static uint64_t serial = 0;
      // Drives a process keeps to its end (the ASPI layer's) never go: the
      // folder goes at exit (the list is made first, so it outlives the hook).
      static const bool hooked = (TempFolderUsers(), std::atexit(RemoveTempFolders) == 0);
      (void)hooked;
      ++TempFolderUsers()[folder.string()];
      tempBase = (folder / ("disc-" + std::to_string(cfg.adapter) + "-" + std::to_string(cfg.target) + "-" +
                            std::to_string(++serial)))
                     .string();
    }
    std::error_code ec;
    // Runs on every call, not just the first, so a folder that has been deleted in the meantime is
    // made again before a burn opens its files.
    std::filesystem::create_directories(std::filesystem::path(tempBase).parent_path(), ec);
    return tempBase;
  }

  static std::mutex& TempFolderMutex() {
    static std::mutex m;
    return m;
  }
  // Temporary folders in use, with the number of drives using each.
  static std::map<std::string, int>& TempFolderUsers() {
    static std::map<std::string, int> users;
    return users;
  }

  // The exit hook. It deletes the folders whole, whatever their user counts, then empties the
  // list, so a drive destroyed after it finds no entry and skips the counting.
  static void RemoveTempFolders() {
    std::lock_guard<std::mutex> lock(TempFolderMutex());
    std::error_code ec;
    for (const auto& [folder, users] : TempFolderUsers()) std::filesystem::remove_all(folder, ec);
    TempFolderUsers().clear();
  }

  void RemoveTempImage() {
    // No temporary name was ever made, so any image sits in the configured place and stays there.
    if (tempBase.empty()) return;
    burn.reset();  // removes what an unfinished burn wrote
    // The disc owns open descriptors to the image files, so it is dropped before they are deleted.
    disc.reset();
    std::lock_guard<std::mutex> lock(TempFolderMutex());
    std::error_code ec;
    for (const char* ext : {".bin", ".cue", ".cdt", ".q", ".bin.part", ".q.part", ".cue.tmp"})
      std::filesystem::remove(tempBase + ext, ec);
    // Must yield the same string ImageBase used as the key, which holds because tempBase was built
    // directly inside that folder.
    const std::string folder = std::filesystem::path(tempBase).parent_path().string();
    auto it = TempFolderUsers().find(folder);
    if (it != TempFolderUsers().end() && --it->second == 0) {
      std::filesystem::remove(folder, ec);  // only when empty
      TempFolderUsers().erase(it);
    }
    tempBase.clear();
  }

  // The burn ends without a disc: one that wrote anything is ruined.
  void AbandonBurn() {
    if (!burn) return;
    // Read before the burn goes away. A test write, or a burn that never started, leaves the
    // medium blank and usable for another attempt.
    bool ruined = burn->Started() && !burn->TestWrite();
    burn->Abandon();
    burn.reset();
    state = ruined ? State::Damaged : State::Blank;
  }

  // Ends a burn for a flush or an eject. Only a complete, real burn becomes a disc; an incomplete
  // one or a test write goes through AbandonBurn. If the image cannot be finished the medium
  // counts as damaged, and lastError says why.
  void FinishBurn() {
    if (!burn) return;
    if (!burn->Complete() || burn->TestWrite()) {
      AbandonBurn();
      return;
    }
    std::string cue, error;
    std::unique_ptr<Disc> d = burn->Finish(&cue, &error);
    burn.reset();
    if (d) {
      disc = std::move(d);
      state = State::Recorded;
      lastImage = cue;
    } else {
      lastError = error;
      state = State::Damaged;
    }
  }
};

// The order matters: the product name is settled first because it is the key of the vendor lookup,
// and the standard pages exist before the profile edits them. Both maximum speeds must be at least
// 1, or the limits SetSpeed later clamps to would cross.
Drive::Drive(DriveConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
  if (impl_->cfg.product.empty())
    impl_->cfg.product = impl_->cfg.kind == DriveKind::Reader ? kReaderProduct : kRecorderProduct;
  impl_->BuildPages();
  impl_->profile = MakeProfile(impl_->cfg);
  if (impl_->profile) {
    for (ProfilePage& p : impl_->profile->Pages()) {
      // A profile page without contents removes the standard page of that code; any other replaces
      // it, with its values also becoming the defaults.
      if (p.current.empty()) impl_->pages.erase(p.code);
      else impl_->pages[p.code] = ModePage{p.current, p.changeable, p.current};
    }
  }
  impl_->readKbps = SpeedKbps(impl_->cfg.maxReadSpeed);
  impl_->writeKbps = SpeedKbps(impl_->cfg.maxSpeed);
  impl_->Load(impl_->cfg.medium);
  {
    std::lock_guard<std::mutex> lock(VendorMutex());
    auto it = Vendors().find(impl_->cfg.product);
    // The factory runs with the registry locked, so it must not register vendor commands itself:
    // the mutex is not recursive and the thread would block for good.
    if (it != Vendors().end()) impl_->vendor = it->second(impl_->cfg);
  }
}

Drive::~Drive() = default;

const DriveConfig& Drive::Config() const { return impl_->cfg; }
// Gives out the live fault settings, not a copy. Execute counts some of them down, so reading them
// back shows what is left.
Faults& Drive::MutableFaults() { return impl_->cfg.faults; }

void Drive::InsertMedium(const Medium& medium) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Load(medium);
}
bool Drive::TrayOpen() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->trayOpen;
}
bool Drive::HasDisc() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Blank and damaged media count as a disc as well, and so does a disc lying in an open tray,
  // since ejecting leaves the state alone.
  return impl_->state != Impl::State::Empty;
}
bool Drive::Blank() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state == Impl::State::Blank;
}
std::string Drive::LastImage() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lastImage;
}
std::string Drive::LastError() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lastError;
}

// Runs one command from CDB checks to final sense. Faults come first in a fixed order: hang, busy,
// then injected sense. A command stopped by one of them does not reach a handler.
Response Drive::Execute(const Command& command, const AbortWait& wait) {
  Response r;
  if (!command.cdb || command.cdbLength < 6 || command.cdbLength > 16) {
    SetSense(r, 5, 0x24, 0);
    return r;
  }
  // The opcode's group fixes the CDB length; a shorter CDB is refused and
  // the command is decoded from a zero-padded copy.
  uint8_t op = command.cdb[0];
  // Below 20h six bytes, 20h to 5Fh ten, 80h to 9Fh sixteen, A0h to BFh twelve. Opcodes outside
  // these groups, such as D8h, need only the general minimum of six. A READ(10), 28h, sent with 6
  // bytes therefore fails with 5/24/00.
  size_t need = op < 0x20 ? 6 : op < 0x60 ? 10 : op >= 0x80 && op < 0xA0 ? 16 : op >= 0xA0 && op < 0xC0 ? 12 : 6;
  if (command.cdbLength < need) {
    SetSense(r, 5, 0x24, 0);
    return r;
  }
  uint8_t cdb[16] = {};
  std::memcpy(cdb, command.cdb, command.cdbLength);
  Command c = command;
  c.cdb = cdb;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  Faults& f = impl_->cfg.faults;
  if (f.hang.count(op)) {
    // The lock is given up while the command hangs, so other threads can still use the drive or
    // lift the fault.
    lock.unlock();
    if (wait) {
      // The callback is asked again until it reports an abort; any other return just keeps the
      // command hanging.
      while (!wait(0xFFFFFFFFu)) {
      }
      r.aborted = true;
      return r;
    }
    // Without a way to give up the command stays until the fault is lifted.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard<std::mutex> again(impl_->mutex);
      if (!impl_->cfg.faults.hang.count(op)) break;
    }
    lock.lock();
  }
  // REQUEST SENSE gets through even on a busy drive. Busy answers carry no sense and return before
  // the rules below, so they do not count towards a rule's nth command.
  if (f.busy > 0 && op != 0x03) {
    --f.busy;
    r.status = 8;
    return r;
  }
  for (size_t i = 0; i < f.senses.size(); ++i) {
    if (f.senses[i].opcode != op) continue;
    // Counts the commands that matched this rule. It fires just once, when the count equals nth:
    // with nth = 2 the first and third command pass. A rule that fires returns at once, so later
    // rules for the same opcode do not count that command.
    int seen = ++impl_->ruleSeen[i];
    if (seen == f.senses[i].nth) {
      // A flush that fails leaves what was written unreliable: no disc, no
      // image, and no later flush that says otherwise.
      if ((op == 0x35 || op == 0x5B) && impl_->burn) {
        impl_->AbandonBurn();
        impl_->failedFlush = SenseCode{f.senses[i].key, f.senses[i].asc, f.senses[i].ascq};
      }
      SetSense(r, f.senses[i].key, f.senses[i].asc, f.senses[i].ascq);
      impl_->pendingSense = r;
      impl_->havePendingSense = true;
      return r;
    }
  }
  // A handled vendor command returns its response as it stands; the sense kept for REQUEST SENSE
  // is not updated from it. The handler runs with the drive's mutex held.
  if (impl_->vendor && impl_->vendor->Execute(*this, c, r)) return r;
  ProfileStep step;
  if (impl_->profile) step = impl_->profile->Before(c);
  SenseCode s;
  switch (step.kind) {
    case ProfileStep::Standard: s = impl_->Dispatch(c, r); break;
    case ProfileStep::Refuse: s = step.sense; break;
    case ProfileStep::Answer: impl_->Reply(c, r, step.reply, c.length); break;
    case ProfileStep::Rewrite:
      // The profile's own commands replace the host's. If they all succeed, `after` may rework the
      // bytes already in the host's buffer, and afterSense may still turn the success into a
      // failure.
      s = impl_->RunProfileCommands(c, r, step.commands);
      if (s.ok() && step.after) step.after(c.data, r.transferred);
      if (s.ok()) s = step.afterSense;
      break;
  }
  if (!s.ok()) {
    // ReadSectors leaves the address of an unreadable sector in the information bytes. SetSense
    // clears them, so they are saved here and put back with the valid bit, which makes byte 0 F0h
    // instead of 70h.
    uint32_t info = Get32(r.sense + 3);
    bool valid = r.sense[0] & 0x80;
    SetSense(r, s.key, s.asc, s.ascq);
    if (valid) {
      r.sense[0] |= 0x80;
      Put32(r.sense + 3, info);
    }
    impl_->pendingSense = r;
    impl_->havePendingSense = true;
  } else if (op != 0x03) {
    impl_->havePendingSense = false;
  }
  return r;
}

// Routes a standard command to its handler. Commands that depend on the medium check readiness
// first, which may use up a simulated delay; identification, mode pages and speed setting work
// with an empty drive. Recording commands do not exist for a reader and are refused before the
// medium is looked at.
SenseCode Drive::Impl::Dispatch(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  uint8_t op = b[0];
  auto needMedium = [&]() { return NotReady(); };
  switch (op) {
    case 0x00: return needMedium();  // TEST UNIT READY
    case 0x01: return SenseCode{};   // REZERO UNIT
    case 0x03: return RequestSense(c, r);
    case 0x12: return Inquiry(c, r);
    case 0x15: return ModeSelect(c, false);
    case 0x55: return ModeSelect(c, true);
    case 0x1A: return ModeSense(c, r, false);
    case 0x5A: return ModeSense(c, r, true);
    case 0x1B: return StartStop(c);
    case 0x1E:
      prevent = b[4] & 1;
      return SenseCode{};
    case 0x25: {
      SenseCode s = needMedium();
      return s.ok() ? ReadCapacity(c, r) : s;
    }
    case 0x28:
    case 0xA8: {
      SenseCode s = needMedium();
      if (!s.ok()) return s;
      int32_t lba = int32_t(Get32(b + 2));
      // The 10-byte form has a 16-bit count at byte 7, the 12-byte form a 32-bit count at byte 6.
      uint32_t count = op == 0x28 ? Get16(b + 7) : Get32(b + 6);
      return Read10(c, r, lba, count);
    }
    case 0x2A:
    case 0xAA: {
      if (!Recorder()) return kInvalidOpcode;
      SenseCode s = needMedium();
      if (!s.ok()) return s;
      int32_t lba = int32_t(Get32(b + 2));
      uint32_t count = op == 0x2A ? Get16(b + 7) : Get32(b + 6);
      return Write(c, lba, count);
    }
    case 0x35:
    case 0x5B: {  // SYNCHRONIZE CACHE, CLOSE TRACK/SESSION
      if (op == 0x5B && !Recorder()) return kInvalidOpcode;
      // Only a missing medium stops a flush. NotReady is called just when it will return one of
      // the no-medium codes, so a flush does not use up the becoming-ready or long-write counts.
      if (trayOpen || state == State::Empty) return NotReady();
      return Synchronize(c);
    }
    case 0x42: {
      SenseCode s = needMedium();
      return s.ok() ? ReadSubChannel(c, r) : s;
    }
    case 0x43: {
      SenseCode s = needMedium();
      return s.ok() ? ReadToc(c, r) : s;
    }
    case 0x46: return GetConfiguration(c, r);
    case 0x4A: return EventStatus(c, r);
    case 0x51: {
      if (!Recorder()) return kInvalidOpcode;
      SenseCode s = needMedium();
      return s.ok() ? ReadDiscInfo(c, r) : s;
    }
    case 0x52: {
      if (!Recorder()) return kInvalidOpcode;
      SenseCode s = needMedium();
      return s.ok() ? ReadTrackInfo(c, r) : s;
    }
    case 0x5C: {  // READ BUFFER CAPACITY
      if (!Recorder()) return kInvalidOpcode;
      std::vector<uint8_t> d(12, 0);
      Put16(&d[0], 10);
      // Total and free space are the same: sectors are handed to the burn within the WRITE
      // command, so nothing is ever waiting.
      Put32(&d[4], kBufferBytes);
      Put32(&d[8], kBufferBytes);
      Reply(c, r, d, Get16(b + 7));
      return SenseCode{};
    }
    case 0x5D: {
      if (!Recorder()) return kInvalidOpcode;
      SenseCode s = needMedium();
      return s.ok() ? SendCueSheet(c) : s;
    }
    case 0x54: {  // SEND OPC INFORMATION: the calibration always succeeds
      if (!Recorder()) return kInvalidOpcode;
      return NotReady();
    }
    case 0xA1:  // BLANK: a CD-R cannot be erased
      if (!Recorder()) return kInvalidOpcode;
      if (!NotReady().ok()) return NotReady();
      return kIncompatibleMedium;
    case 0xBB: return SetSpeed(c);
    case 0xBD: {  // MECHANISM STATUS
      std::vector<uint8_t> d(8, 0);
      d[1] = uint8_t(trayOpen ? 0x10 : 0);
      Put24(&d[2], uint32_t(std::max(0, headLba)));
      Reply(c, r, d, Get16(b + 8));
      return SenseCode{};
    }
    case 0xBE: {
      SenseCode s = needMedium();
      if (!s.ok()) return s;
      return ReadCd(c, r, int32_t(Get32(b + 2)), Get24(b + 6));
    }
    case 0xB9: {
      SenseCode s = needMedium();
      if (!s.ok()) return s;
      // The end address is not part of the range: 00:02:00 to 00:02:16 reads 16 sectors, and equal
      // addresses read none, which is no error.
      int32_t first = MsfToLba(b[3], b[4], b[5]), end = MsfToLba(b[6], b[7], b[8]);
      if (b[4] > 59 || b[5] > 74 || b[7] > 59 || b[8] > 74 || end < first) return kInvalidField;
      return ReadCd(c, r, first, uint32_t(end - first));
    }
    default: return kInvalidOpcode;
  }
}

SenseCode Drive::Impl::Inquiry(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  if (b[1] & 1 || b[2]) return kInvalidField;  // no vital product data pages
  std::vector<uint8_t> d(36, 0);
  d[0] = 0x05;  // CD/DVD device
  d[1] = 0x80;  // removable
  d[2] = 0x00;
  d[3] = 0x32;
  d[4] = 31;
  // Pads short strings with spaces and cuts long ones, as the fields have a fixed width and no
  // terminator.
  auto put = [&](size_t at, size_t width, const std::string& s) {
    for (size_t i = 0; i < width; ++i) d[at + i] = uint8_t(i < s.size() ? s[i] : ' ');
  };
  put(8, 8, cfg.vendor);
  put(16, 16, cfg.product);
  put(32, 4, cfg.revision);
  Reply(c, r, d, b[4]);
  return SenseCode{};
}

// Hands out the sense of the last failed command once. With none pending it reports the present
// readiness, so polling with REQUEST SENSE also counts the simulated delays down.
SenseCode Drive::Impl::RequestSense(const Command& c, Response& r) {
  Response s;
  if (havePendingSense) {
    s = pendingSense;
    havePendingSense = false;
  } else {
    SenseCode now = NotReady();
    Drive::SetSense(s, now.key, now.asc, now.ascq);
  }
  std::vector<uint8_t> d(s.sense, s.sense + 18);
  if (d[0] == 0) d[0] = 0x70, d[7] = 10;
  Reply(c, r, d, c.cdb[4]);
  return SenseCode{};
}

// Builds the header, an optional block descriptor and the pages. The top two bits of CDB byte 2
// choose current values, the changeable mask or defaults; saved values do not exist here.
SenseCode Drive::Impl::ModeSense(const Command& c, Response& r, bool ten) {
  const uint8_t* b = c.cdb;
  bool dbd = b[1] & 0x08;
  uint8_t code = b[2] & 0x3F, control = b[2] >> 6;
  uint32_t allocation = ten ? Get16(b + 7) : b[4];
  if (control == 3) return kSavingUnsupported;
  std::vector<uint8_t> body;
  auto add = [&](uint8_t pc) {
    if (pc == 0x2A) {
      std::vector<uint8_t> p = CapabilitiesPage();
      // A mask of zeros: the host can change nothing in this page.
      if (control == 1) std::fill(p.begin() + 2, p.end(), 0);
      body.insert(body.end(), p.begin(), p.end());
      return true;
    }
    auto it = pages.find(pc);
    if (it == pages.end()) return false;
    const std::vector<uint8_t>& p = control == 1 ? it->second.changeable
                                    : control == 2 ? it->second.defaults : it->second.current;
    std::vector<uint8_t> q = p;
    // The header is written again because the stored changeable masks have zeros there.
    q[0] = pc;
    q[1] = uint8_t(p.size() - 2);
    body.insert(body.end(), q.begin(), q.end());
    return true;
  };
  if (code == 0x3F) {
    // The map is ordered, so the pages come out with ascending codes.
    for (auto& [pc, page] : pages) add(pc);
  } else if (!add(code)) {
    return kInvalidField;
  }
  std::vector<uint8_t> bd;
  if (!dbd) {
    bd.assign(8, 0);
    Put24(&bd[5], control == 1 ? 0xFFFFFFu : blockLength);
  }
  std::vector<uint8_t> d;
  if (ten) {
    d.assign(8, 0);
    Put16(&d[6], uint32_t(bd.size()));
  } else {
    d.assign(4, 0);
    d[3] = uint8_t(bd.size());
  }
  d.insert(d.end(), bd.begin(), bd.end());
  d.insert(d.end(), body.begin(), body.end());
  // The length field does not count itself: page 01 with a block descriptor makes 8 + 8 + 12 = 28
  // bytes and reports 26. The 6-byte form has a single byte for it and stops at 255.
  if (ten) Put16(&d[0], uint32_t(d.size() - 2));
  else d[0] = uint8_t(std::min<size_t>(255, d.size() - 1));
  Reply(c, r, d, allocation);
  return SenseCode{};
}

// Takes a parameter list of header, optional block descriptor and pages. Every value is checked
// before one is stored, so a refused list leaves all pages and the block length as they were. An
// empty list is accepted and changes nothing.
SenseCode Drive::Impl::ModeSelect(const Command& c, bool ten) {
  const uint8_t* b = c.cdb;
  uint32_t length = ten ? Get16(b + 7) : b[4];
  if (b[1] & 1) return kInvalidField;  // saving pages
  if (length == 0) return SenseCode{};
  if (c.direction != Direction::Out || !c.data || c.length < length) return kInvalidField;
  const uint8_t* d = c.data;
  size_t header = ten ? 8 : 4;
  if (length < header) return kInvalidParameter;
  size_t bdl = ten ? Get16(d + 6) : d[3];
  if (bdl != 0 && bdl != 8) return kInvalidParameter;
  if (header + bdl > length) return kInvalidParameter;
  uint32_t newBlock = blockLength;
  if (bdl == 8) {
    newBlock = Get24(d + header + 5);
    if (newBlock != 2048 && newBlock != 2336 && newBlock != 2340 && newBlock != 2352 && newBlock != 512)
      return kParameterValue;
  }
  // Check every page before changing anything.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> updates;
  size_t at = header + bdl;
  while (at < length) {
    if (at + 2 > length) return kInvalidParameter;
    // Drops the top two bits, so a page read with MODE SENSE can be sent back even with the
    // savable flag set.
    uint8_t pc = d[at] & 0x3F;
    size_t plen = size_t(d[at + 1]) + 2;
    if (at + plen > length) return kInvalidParameter;
    if (pc == 0x2A) return kInvalidParameter;  // read-only
    auto it = pages.find(pc);
    if (it == pages.end()) return kInvalidParameter;
    const ModePage& page = it->second;
    if (plen != page.current.size()) return kInvalidParameter;
    std::vector<uint8_t> next = page.current;
    for (size_t i = 2; i < plen; ++i) {
      uint8_t want = d[at + i], mask = page.changeable[i];
      // A bit the host may not change has to arrive with its present value. With mask 0Fh and
      // current 41h, 43h is accepted but 51h refuses the whole list.
      if ((want ^ page.current[i]) & ~mask) return kInvalidParameter;
      next[i] = uint8_t((page.current[i] & ~mask) | (want & mask));
    }
    if (pc == 0x05) {
      uint8_t type = next[2] & 15, block = next[4] & 15;
      bool test = next[2] & 0x10, bufe = next[2] & 0x40;
      // Write types run from 0 to 3. SendCueSheet works only under type 2 and Write opens a raw
      // burn only under type 3, whose block types 1 to 3 are those Write has a sector size for.
      if (type > 3) return kParameterValue;
      if (type == 3 && (!cfg.rawWrite || (block != 1 && block != 2 && block != 3))) return kParameterValue;
      if (test && !cfg.testWrite) return kParameterValue;
      if (bufe && !cfg.underrunProtection) return kParameterValue;
      // The write parameters stay fixed while a burn is open.
      if (burn) return kSequenceError;
    }
    // Each copy is a full page checked against the stored one, so if the list holds a page twice,
    // the later copy wins.
    updates.emplace_back(pc, std::move(next));
    at += plen;
  }
  for (auto& [pc, page] : updates) pages[pc].current = std::move(page);
  blockLength = newBlock;
  return SenseCode{};
}

// Without the load/eject bit this only reports an open tray. Loading closes the tray on whatever
// medium was there. Ejecting is refused while removal is prevented; otherwise it ends a running
// burn first, so the medium's fate is settled before the tray opens.
SenseCode Drive::Impl::StartStop(const Command& c) {
  const uint8_t* b = c.cdb;
  bool start = b[4] & 1, loej = b[4] & 2;
  if (!loej) {
    if (trayOpen) return kNoMediumOpen;
    return SenseCode{};
  }
  if (start) {
    trayOpen = false;
    return SenseCode{};
  }
  if (prevent) return kRemovalPrevented;
  if (burn) FinishBurn();
  trayOpen = true;
  return SenseCode{};
}

// FFFFh asks for the maximum; other values are clamped between 176 kB/s and the drive's limit. The
// read rate is kept as clamped, while the write rate drops to a whole speed: 1000 kB/s gives 10000
// / 1764 = 5, stored as 882.
SenseCode Drive::Impl::SetSpeed(const Command& c) {
  uint32_t rd = Get16(c.cdb + 2), wr = Get16(c.cdb + 4);
  readKbps = rd == 0xFFFF ? SpeedKbps(cfg.maxReadSpeed) : std::clamp<int>(int(rd), 176, SpeedKbps(cfg.maxReadSpeed));
  if (Recorder()) {
    int max = SpeedKbps(cfg.maxSpeed);
    int want = wr == 0xFFFF ? max : std::clamp<int>(int(wr), 176, max);
    // The drive writes at whole multiples of 1x.
    int factor = std::max(1, int(want * 10 / 1764));
    writeKbps = SpeedKbps(factor);
  }
  return SenseCode{};
}


SenseCode Drive::Impl::ReadCapacity(const Command& c, Response& r) {
  std::vector<uint8_t> d(8, 0);
  // The address of the last sector, one below the lead-out. Other media report 0. The block size
  // given is 2048 whatever MODE SELECT has set.
  if (state == State::Recorded) Put32(&d[0], uint32_t(disc->leadout - 1));
  Put32(&d[4], 2048);
  Reply(c, r, d, 8);
  return SenseCode{};
}

namespace {

// Writes a 4-byte address field, either as zero, minute, second, frame or as a big-endian sector
// number. A negative number goes out in two's complement.
void PutAddress(uint8_t* p, int32_t lba, bool msf) {
  if (msf) {
    Msf m = LbaToMsf(lba);
    p[0] = 0;
    p[1] = uint8_t(m.m);
    p[2] = uint8_t(m.s);
    p[3] = uint8_t(m.f);
  } else {
    Put32(p, uint32_t(lba));
  }
}

void PutMsf3(uint8_t* p, int32_t lba) {
  Msf m = LbaToMsf(lba);
  p[0] = uint8_t(m.m);
  p[1] = uint8_t(m.s);
  p[2] = uint8_t(m.f);
}

}  // namespace

SenseCode Drive::Impl::ReadToc(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  bool msf = b[1] & 2;
  uint8_t format = b[2] & 15;
  // Some hosts put the format in the top two bits of the last CDB byte; it is used only when the
  // regular field is zero.
  if (format == 0 && (b[9] >> 6)) format = b[9] >> 6;
  uint8_t number = b[6];
  uint32_t allocation = Get16(b + 7);
  std::vector<uint8_t> d(4, 0);
  // Describes the blank itself and so is answered before the check for a recorded disc: a recorder
  // needs it to size a burn.
  if (format == 4) {
    if (!Recorder()) return kInvalidField;
    d.resize(28, 0);
    d[4] = 0x80 | 0x50 | 0x02;  // indicative target writing power, reference speed
    d[6] = 0x80 | 0x04;         // CD-R, A1 values valid
    PutMsf3(&d[8], kLeadIn);
    PutMsf3(&d[12], leadOutCapacity);
    d[16] = 0x42;
    Put16(&d[0], uint32_t(d.size() - 2));
    Reply(c, r, d, allocation);
    return SenseCode{};
  }
  if (state != State::Recorded) return kInvalidField;
  const Disc& dk = *disc;
  // The disc must have at least one track here, and the tracks must be in ascending order, since
  // first and last are taken from the ends of the list.
  uint8_t first = uint8_t(dk.tracks.front().number), last = uint8_t(dk.tracks.back().number);
  switch (format) {
    case 0: {
      // The number is the first track wanted: 0 lists all, AAh just the lead-out. The lead-out
      // entry closes the list in either case.
      if (number > last && number != 0xAA) return kInvalidField;
      d[2] = first;
      d[3] = last;
      for (const DiscTrack& t : dk.tracks) {
        if (t.number < number || number == 0xAA) continue;
        uint8_t e[8] = {0, uint8_t(0x10 | t.control), uint8_t(t.number), 0};
        PutAddress(e + 4, t.start, msf);
        d.insert(d.end(), e, e + 8);
      }
      uint8_t e[8] = {0, uint8_t(0x10 | dk.tracks.back().control), 0xAA, 0};
      PutAddress(e + 4, dk.leadout, msf);
      d.insert(d.end(), e, e + 8);
      break;
    }
    case 1: {
      d[2] = 1;
      d[3] = 1;
      uint8_t e[8] = {0, uint8_t(0x10 | dk.tracks.front().control), first, 0};
      PutAddress(e + 4, dk.tracks.front().start, msf);
      d.insert(d.end(), e, e + 8);
      break;
    }
    case 2: {
      d[2] = 1;
      d[3] = 1;
      auto entry = [&](uint8_t control, uint8_t point, uint8_t pm, uint8_t ps, uint8_t pf) {
        // Full TOC entries are 11 bytes: session, Q control, point and the address in the last
        // three. Points A0h, A1h and A2h (first track, last track, lead-out) come before the
        // tracks.
        uint8_t e[11] = {1, uint8_t(0x10 | control), 0, point, 0, 0, 0, 0, pm, ps, pf};
        d.insert(d.end(), e, e + 11);
      };
      entry(dk.tracks.front().control, 0xA0, first, dk.DiscType(), 0);
      entry(dk.tracks.back().control, 0xA1, last, 0, 0);
      Msf lo = LbaToMsf(dk.leadout);
      entry(dk.tracks.back().control, 0xA2, uint8_t(lo.m), uint8_t(lo.s), uint8_t(lo.f));
      for (const DiscTrack& t : dk.tracks) {
        Msf m = LbaToMsf(t.start);
        entry(t.control, uint8_t(t.number), uint8_t(m.m), uint8_t(m.s), uint8_t(m.f));
      }
      break;
    }
    case 5:
      // The packs go out as recorded. A disc without CD-TEXT gives just the 4-byte header with
      // length 2.
      d.insert(d.end(), dk.cdtextPacks.begin(), dk.cdtextPacks.end());
      break;
    default:
      return kInvalidField;
  }
  // Two tracks in format 0 make 4 + 3 * 8 = 28 bytes and a length of 26.
  Put16(&d[0], uint32_t(d.size() - 2));
  Reply(c, r, d, allocation);
  return SenseCode{};
}

SenseCode Drive::Impl::ReadDiscInfo(const Command& c, Response& r) {
  if (c.cdb[1] & 7) return kInvalidField;
  std::vector<uint8_t> d(34, 0);
  Put16(&d[0], 32);
  // One session holding track 1, which is right for a blank and is overwritten for a recorded
  // disc.
  d[3] = 1;
  d[4] = 1;
  d[5] = 1;
  d[6] = 1;
  d[7] = 0x20;  // unrestricted use
  if (state == State::Recorded) {
    d[2] = 0x02 | 0x0C;  // complete, last session complete
    d[3] = uint8_t(disc->tracks.front().number);
    d[5] = d[3];
    d[6] = uint8_t(disc->tracks.back().number);
    d[8] = disc->DiscType();
    // All ones mean that there is no further session and no room for one.
    std::memset(&d[16], 0xFF, 8);
  } else if (state == State::Damaged) {
    d[2] = 0x01 | 0x08;  // incomplete disc, damaged session
    std::memset(&d[16], 0xFF, 8);
  } else {
    d[2] = 0x00;  // blank, empty session
    // A blank reports where its lead-in starts and the latest possible lead-out, from the same
    // values the burn is limited to.
    PutMsf3(&d[17], kLeadIn);
    PutMsf3(&d[21], leadOutCapacity);
  }
  Reply(c, r, d, Get16(c.cdb + 7));
  return SenseCode{};
}

// Finds the track by address, number or session according to the two low bits of byte 1. A damaged
// medium has no tracks to describe and is refused.
SenseCode Drive::Impl::ReadTrackInfo(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  uint8_t type = b[1] & 3;
  uint32_t value = Get32(b + 2);
  std::vector<uint8_t> d(36, 0);
  Put16(&d[0], 34);
  d[3] = 1;
  if (state == State::Blank) {
    // Only the invisible first track.
    if (!((type == 1 && (value == 1 || value == 0xFF)) || (type == 0 && value == 0) || (type == 2 && value == 1)))
      return kInvalidField;
    d[2] = 1;
    d[5] = 0x04;
    d[6] = 0x40 | 0x0F;  // blank, data mode unknown
    d[7] = 0x01;         // next writable address valid
    Put32(&d[12], 0);
    // Free space and track size are both the full capacity, as nothing has been written.
    Put32(&d[16], uint32_t(leadOutCapacity));
    Put32(&d[24], uint32_t(leadOutCapacity));
    Reply(c, r, d, Get16(b + 7));
    return SenseCode{};
  }
  if (state != State::Recorded) return kInvalidField;
  const Disc& dk = *disc;
  const DiscTrack* t = nullptr;
  if (type == 0) {
    t = dk.TrackAt(int32_t(value));
  } else if (type == 1) {
    for (const DiscTrack& x : dk.tracks) {
      if (uint32_t(x.number) == value) t = &x;
    }
  } else if (type == 2 && value == 1) {
    t = &dk.tracks.front();
  }
  if (!t) return kInvalidField;
  size_t i = size_t(t - dk.tracks.data());
  // A track runs up to the pregap of the next one, so the pause counts as part of the track after
  // it. A first pregap below LBA 0 is cut off: from -150 with the next pregap at 15000, the track
  // starts at 0, has 15000 sectors and ends at 14999.
  int32_t end = i + 1 < dk.tracks.size() ? dk.tracks[i + 1].pregapStart : dk.leadout;
  int32_t start = std::max(0, t->pregapStart);
  d[2] = uint8_t(t->number);
  d[5] = t->control;
  // Audio has no data mode and reports 0Fh; data tracks give 1 or 2.
  d[6] = uint8_t(t->mode == 0 ? 0x0F : t->mode);
  Put32(&d[8], uint32_t(start));
  Put32(&d[24], uint32_t(end - start));
  Put32(&d[28], uint32_t(end - 1));
  d[7] = 0x02;  // last recorded address valid
  Reply(c, r, d, Get16(b + 7));
  return SenseCode{};
}

SenseCode Drive::Impl::ReadSubChannel(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  bool msf = b[1] & 2, subQ = b[2] & 0x40;
  uint8_t format = b[3];
  std::vector<uint8_t> d(4, 0);
  d[1] = 0x15;  // no current audio status
  // Without the SubQ bit the answer is only the header, with a data length of zero.
  if (subQ) {
    if (format < 1 || format > 3) return kInvalidField;
    bool recorded = state == State::Recorded;
    if (format == 1) {
      d.resize(16, 0);
      d[4] = 1;
      if (recorded) {
        int track, index;
        int32_t rel;
        uint8_t control;
        disc->Position(headLba, track, index, rel, control);
        d[5] = uint8_t(0x10 | control);
        d[6] = uint8_t(track);
        d[7] = uint8_t(index);
        PutAddress(&d[8], headLba, msf);
        if (msf) {
          Msf m = FramesToMsf(rel);
          d[13] = uint8_t(m.m), d[14] = uint8_t(m.s), d[15] = uint8_t(m.f);
        } else {
          // In a pause the relative time becomes a negative sector offset: 0 turns into -1 and 149
          // into -150.
          Put32(&d[12], uint32_t(index == 0 ? -(rel + 1) : rel));
        }
      }
    } else if (format == 2) {
      d.resize(24, 0);
      d[4] = 2;
      if (recorded && !disc->catalog.empty()) {
        // The valid bit is set only along with a number, and the copy relies on the catalog having
        // its full 13 digits. The ISRC below works the same way with 12 characters.
        d[8] = 0x80;
        std::memcpy(&d[9], disc->catalog.data(), 13);
      }
    } else {
      d.resize(24, 0);
      d[4] = 3;
      if (recorded) {
        const DiscTrack* t = nullptr;
        for (const DiscTrack& x : disc->tracks) {
          if (x.number == b[6]) t = &x;
        }
        if (!t) return kInvalidField;
        d[5] = uint8_t(0x10 | t->control);
        d[6] = b[6];
        if (!t->isrc.empty()) {
          d[8] = 0x80;
          std::memcpy(&d[9], t->isrc.data(), 12);
        }
      }
    }
    Put16(&d[2], uint32_t(d.size() - 4));
  }
  Reply(c, r, d, Get16(b + 7));
  return SenseCode{};
}

namespace {

// What one sector of a read delivers.
struct ReadLayout {
  int expected = 0;       // READ CD expected sector type; 8 = any data sector
  uint8_t flags = 0x10;   // sync, headers, user data, EDC/ECC, C2
  uint8_t sub = 0;        // 0 none, 1 raw P-W, 2 Q, 4 R-W
};

// Bytes of the main channel part of one sector of the given mode.
void MainPart(const uint8_t* raw, uint8_t mode, uint8_t flags, std::vector<uint8_t>& out) {
  if (mode == 0) {
    if (flags & 0xF8) out.insert(out.end(), raw, raw + kSectorBytes);
    return;
  }
  uint8_t headers = flags >> 5 & 3;
  if (flags & 0x80) out.insert(out.end(), raw, raw + 12);
  if (headers & 1) out.insert(out.end(), raw + 12, raw + 16);
  if (mode == 1) {
    if (flags & 0x10) out.insert(out.end(), raw + 16, raw + 2064);
    if (flags & 0x08) out.insert(out.end(), raw + 2064, raw + kSectorBytes);
  } else {
    if (flags & 0x10) out.insert(out.end(), raw + 16, raw + kSectorBytes);
  }
}

}  // namespace

static SenseCode ReadSectors(Drive::Impl& d, const Command& c, Response& r, int32_t lba, uint32_t count,
                             const ReadLayout& how);

// Decodes the sector type, main-channel flags and sub-channel choice and refuses the combinations
// ReadSectors has no layout for. That function relies on these checks and does not repeat them.
SenseCode Drive::Impl::ReadCd(const Command& c, Response& r, int32_t lba, uint32_t count) {
  const uint8_t* b = c.cdb;
  ReadLayout how;
  how.expected = b[1] >> 2 & 7;
  how.flags = b[9];
  how.sub = b[10] & 7;
  if (how.expected > 5 || ((how.flags >> 1) & 3) == 3) return kInvalidField;
  if (how.sub != 0 && how.sub != 1 && how.sub != 2 && how.sub != 4) return kInvalidField;
  if ((how.flags & 0x80) && !(how.flags & 0x20) && how.expected != 1) return kInvalidField;  // sync needs the header
  return ReadSectors(*this, c, r, lba, count, how);
}

// READ(10) and READ(12) have no layout flags of their own; the block length set by MODE SELECT
// picks one. For a Mode 1 sector 2048 delivers user data alone, 2340 adds header and check bytes,
// 2352 the whole sector. A length without a layout, such as 512, fails with 5/64/00.
SenseCode Drive::Impl::Read10(const Command& c, Response& r, int32_t lba, uint32_t count) {
  ReadLayout how;
  switch (blockLength) {
    case 2048: how.expected = 8; how.flags = 0x10; break;
    case 2336: how.expected = 3; how.flags = 0x10; break;
    case 2340: how.expected = 8; how.flags = 0x78; break;
    case 2352: how.expected = 0; how.flags = 0xF8; break;
    default: return kIllegalMode;
  }
  return ReadSectors(*this, c, r, lba, count, how);
}

static SenseCode ReadSectors(Drive::Impl& d, const Command& c, Response& r, int32_t lba, uint32_t count,
                             const ReadLayout& how) {
  if (d.state == Drive::Impl::State::Blank) return kBlank;
  if (d.state != Drive::Impl::State::Recorded) return kReadError;
  const Disc& disc = *d.disc;
  // Added in 64 bits, so a huge count cannot wrap round and pass the test.
  if (lba < 0 || int64_t(lba) + count > disc.leadout) return kOutOfRange;
  if (c.direction == Direction::Out) return kInvalidField;
  // First pass: settles how many sectors match the wanted type before data moves. A read of 10
  // sectors whose sixth changes from data to audio delivers 5 and still succeeds; a wrong first
  // sector fails the command.
  int landing = 0;
  bool audioMain = false;
  for (uint32_t i = 0; i < count; ++i) {
    const DiscTrack* t = disc.TrackAt(lba + int32_t(i));
    uint8_t mode = t ? t->mode : 0;
    bool ok = mode == 0 ? (how.expected == 0 || how.expected == 1)
                        : how.expected == 0 || how.expected == 8 || (mode == 1 && how.expected == 2) ||
                              (mode == 2 && how.expected >= 3 && how.expected <= 5);
    if (!ok) {
      // The sectors before the first one of the wrong kind are delivered.
      count = i;
      if (i == 0) return kIllegalMode;
      break;
    }
    if (mode == 0 && (how.flags & 0xF8)) audioMain = true;
  }
  if (audioMain && !d.cfg.faults.landing.empty()) {
    // One landing offset is drawn per command and holds for all its sectors, so the audio within a
    // command is continuous and only separate reads disagree.
    landing = d.cfg.faults.landing[d.landingNext++ % d.cfg.faults.landing.size()];
  }
  std::vector<uint8_t> raw(kSectorBytes), next(kSectorBytes), out;
  out.reserve(2352 + 296 + 96);
  uint32_t at = 0;
  int32_t cachedLba = INT32_MIN;
  std::vector<uint8_t> cached(kSectorBytes);
  // Reads one raw sector, giving zeros beyond either end of the disc. It remembers the last one
  // read: a shifted read needs two neighbours per sector, and the second is the first of the next,
  // so each is fetched from the file once.
  auto sectorData = [&](int32_t s, uint8_t* dst) {
    if (s < 0 || s >= disc.leadout) {
      std::memset(dst, 0, kSectorBytes);
      return true;
    }
    if (s == cachedLba) {
      std::memcpy(dst, cached.data(), kSectorBytes);
      return true;
    }
    if (!disc.ReadMain(s, dst)) return false;
    std::memcpy(cached.data(), dst, kSectorBytes);
    cachedLba = s;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (c.data && at >= c.length) break;  // nothing more fits the host's buffer
    int32_t s = lba + int32_t(i);
    if (d.cfg.faults.readErrors.Contains(s)) {
      // The sectors before the bad one stay delivered. The address goes into the sense bytes with
      // the valid bit, from where Execute carries it into the final sense.
      r.transferred = at;
      r.sense[0] = 0x80;
      Put32(r.sense + 3, uint32_t(s));
      return kReadError;
    }
    const DiscTrack* t = disc.TrackAt(s);
    uint8_t mode = t ? t->mode : 0;
    bool c2 = d.cfg.faults.c2Errors.Contains(s);
    out.clear();
    if (mode == 0 && landing != 0) {
      // The drive landed elsewhere: the audio stream is shifted by whole sample frames.
      int64_t byte = int64_t(s) * kSectorBytes + int64_t(landing) * 4;
      // Division rounded down, also below zero. Sector 100 with landing 10 starts at byte 235240:
      // first is 100, off 40. Sector 0 with landing -10 starts at -40: first is -1, off 2312, so
      // 40 bytes of silence precede the first 2312 of sector 0.
      int64_t first = byte >= 0 ? byte / kSectorBytes : -((-byte + kSectorBytes - 1) / kSectorBytes);
      size_t off = size_t(byte - first * kSectorBytes);
      if (!sectorData(int32_t(first), raw.data())) return kReadError;
      if (off) {
        if (!sectorData(int32_t(first + 1), next.data())) return kReadError;
        // Joins the tail of one sector to the head of the next. The move overlaps itself, hence
        // memmove.
        std::memmove(raw.data(), raw.data() + off, kSectorBytes - off);
        std::memcpy(raw.data() + kSectorBytes - off, next.data(), off);
      }
    } else if (!sectorData(s, raw.data())) {
      return kReadError;
    }
    if (c2) {
      // Damages every seventh byte whether or not the host asked for C2 data, so the fault shows
      // in the audio too.
      for (size_t j = 0; j < size_t(kSectorBytes); j += 7) raw[j] ^= 0x5A;
    }
    MainPart(raw.data(), mode, how.flags, out);
    uint8_t c2code = how.flags >> 1 & 3;
    if (c2code) {
      std::vector<uint8_t> bits(294, 0);
      if (c2) {
        // One bit per byte of the raw sector, highest bit first, 294 * 8 = 2352. The positions
        // match the damage above: byte 7 sets 01h in the first byte, byte 14 sets 02h in the
        // second.
        for (size_t j = 0; j < size_t(kSectorBytes); j += 7) bits[j / 8] |= uint8_t(0x80 >> (j % 8));
      }
      out.insert(out.end(), bits.begin(), bits.end());
      // The 296-byte form adds a summary byte and a pad byte.
      if (c2code == 2) {
        out.push_back(c2 ? 0xFF : 0);
        out.push_back(0);
      }
    }
    if (how.sub) {
      uint8_t q[12];
      // Q describes the sector that was asked for, even when the audio was shifted by a landing
      // offset.
      disc.MakeQ(s, q);
      int track, index;
      int32_t rel;
      uint8_t control;
      disc.Position(s, track, index, rel, control);
      bool p = index == 0;
      if (how.sub == 2) {
        out.insert(out.end(), q, q + 12);
        // The formatted form is 16 bytes: Q, three zeros and the P flag, which is set during index
        // 0.
        uint8_t tail[4] = {0, 0, 0, uint8_t(p ? 0x80 : 0)};
        out.insert(out.end(), tail, tail + 4);
      } else if (how.sub == 1) {
        for (int k = 0; k < 96; ++k) {
          // One byte per sub-channel symbol, P in bit 7 and Q in bit 6, taken from the highest bit
          // of each Q byte on: symbol 9 carries bit 6 of q[1]. R to W stay zero.
          uint8_t v = uint8_t((p ? 0x80 : 0) | ((q[k / 8] >> (7 - k % 8) & 1) << 6));
          out.push_back(v);
        }
      } else {
        out.insert(out.end(), 96, 0);
      }
    }
    if (c.data) {
      // The last sector is cut to the space that is left.
      uint32_t room = c.length > at ? c.length - at : 0;
      uint32_t n = std::min<uint32_t>(room, uint32_t(out.size()));
      std::memcpy(c.data + at, out.data(), n);
      at += n;
    }
  }
  r.transferred = at;
  if (count) d.headLba = lba + int32_t(count) - 1;
  d.Pace(count, d.readKbps);
  return SenseCode{};
}

// Lists the features in ascending code order. Request type 0 gives all from the starting code on,
// 1 only the current ones, 2 just the one named. If none fits, the answer is the 8-byte header
// alone, which is no error.
SenseCode Drive::Impl::GetConfiguration(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  uint8_t rt = b[1] & 3;
  uint16_t startAt = uint16_t(Get16(b + 2));
  if (rt == 3) return kInvalidField;
  bool present = !trayOpen && state != State::Empty;
  uint16_t profile = !present ? 0 : (Recorder() && state != State::Recorded) ? 0x0009 : 0x0008;
  if (present && Recorder() && state == State::Recorded) profile = 0x0009;
  std::vector<uint8_t> d(8, 0);
  Put16(&d[6], profile);
  struct Feature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> body;
  };
  std::vector<Feature> features;
  std::vector<uint8_t> profiles;
  if (Recorder()) {
    uint8_t p[4] = {0x00, 0x09, uint8_t(profile == 0x0009 ? 1 : 0), 0};
    profiles.insert(profiles.end(), p, p + 4);
  }
  uint8_t rom[4] = {0x00, 0x08, uint8_t(profile == 0x0008 ? 1 : 0), 0};
  profiles.insert(profiles.end(), rom, rom + 4);
  features.push_back({0x0000, true, profiles});
  features.push_back({0x0001, true, {0, 0, 0, 2}});   // ATAPI
  features.push_back({0x0002, true, {0, 0, 0, 0}});
  features.push_back({0x0003, true, {uint8_t(0x20 | 0x08 | 0x01), 0, 0, 0}});  // tray, eject, lock
  features.push_back({0x001E, present, {0x03, 0, 0, 0}});                      // CD-TEXT, C2
  if (Recorder()) {
    uint8_t m = uint8_t(0x20 | (cfg.underrunProtection ? 0x40 : 0) | (cfg.rawWrite ? 0x08 : 0) |
                        (cfg.testWrite ? 0x04 : 0) | 0x01);
    features.push_back({0x002E, present && state == State::Blank, {m, 0x00, 0x27, 0x10}});  // cue sheet up to 10000 bytes
  }
  for (const Feature& f : features) {
    if (f.code < startAt) continue;
    if (rt == 2 && f.code != startAt) continue;
    if (rt == 1 && !f.current) continue;
    // Codes up to 3 are marked persistent; the lowest bit says whether the feature applies at the
    // moment.
    uint8_t h[4] = {uint8_t(f.code >> 8), uint8_t(f.code), uint8_t((f.code <= 3 ? 0x02 : 0) | (f.current ? 1 : 0)),
                    uint8_t(f.body.size())};
    d.insert(d.end(), h, h + 4);
    d.insert(d.end(), f.body.begin(), f.body.end());
  }
  Put32(&d[0], uint32_t(d.size() - 4));
  Reply(c, r, d, Get16(b + 7));
  return SenseCode{};
}

// Reports the present media state with event code 0, so hosts see tray and disc presence but no
// change events. A request without the media class gets the header alone with its no-event bit
// set.
SenseCode Drive::Impl::EventStatus(const Command& c, Response& r) {
  const uint8_t* b = c.cdb;
  if (!(b[1] & 1)) return kInvalidField;  // only polled operation
  std::vector<uint8_t> d(4, 0);
  d[3] = 0x10;  // media class supported
  if (b[4] & 0x10) {
    d[2] = 4;
    uint8_t e[4] = {0, uint8_t((trayOpen ? 1 : 0) | (state != State::Empty && !trayOpen ? 2 : 0)), 0, 0};
    d.insert(d.end(), e, e + 4);
  } else {
    d[2] = 0x80;
  }
  Put16(&d[0], uint32_t(d.size() - 2));
  Reply(c, r, d, Get16(b + 7));
  return SenseCode{};
}

// Opens a session-at-once burn. The medium must be blank and the write type 2, set through MODE
// SELECT beforehand. The sheet is checked against the lead-in and lead-out limits of this medium.
SenseCode Drive::Impl::SendCueSheet(const Command& c) {
  uint32_t length = Get24(c.cdb + 6);
  if (state == State::Recorded) return kCannotWriteMedium;
  if (state == State::Damaged) return kIncompatibleMedium;
  if ((pages[0x05].current[2] & 15) != 2) return kSequenceError;
  if (c.direction != Direction::Out || !c.data || c.length < length) return kInvalidField;
  if (cfg.faults.refuseCueSheet) return kInvalidParameter;
  SenseCode error;
  std::unique_ptr<Burn> b = Burn::FromCueSheet(c.data, length, kLeadIn, leadOutCapacity, cfg.cdText, error);
  if (!b) return error;
  std::string why;
  bool test = pages[0x05].current[2] & 0x10;
  // The burn becomes the drive's only once its files are open; a failure here leaves the medium
  // blank.
  if (!b->Open(ImageBase(), test, &why)) {
    lastError = why;
    return kWriteError;
  }
  burn = std::move(b);
  return SenseCode{};
}

// Passes sectors to the open burn. Without one, the first write opens a raw burn, if write type 3
// is set.
SenseCode Drive::Impl::Write(const Command& c, int32_t lba, uint32_t count) {
  if (state == State::Recorded) return kCannotWriteMedium;
  if (state == State::Damaged) return kIncompatibleMedium;
  if (c.direction != Direction::Out || (count && !c.data)) return kInvalidField;
  const std::vector<uint8_t>& p5 = pages[0x05].current;
  if (!burn) {
    if ((p5[2] & 15) != 3) return kSequenceError;  // session at once needs its cue sheet first
    // Data block types: 1 raw with P-Q (2368 bytes), 2 and 3 raw with P-W (2448 bytes).
    uint32_t block = p5[4] & 15;
    uint32_t bs = block == 1 ? 2368 : block == 2 || block == 3 ? 2448 : 0;
    if (!bs) return kParameterValue;
    std::unique_ptr<Burn> b = Burn::Raw(bs, kLeadIn, leadOutCapacity);
    std::string why;
    if (!b->Open(ImageBase(), p5[2] & 0x10, &why)) {
      lastError = why;
      return kWriteError;
    }
    burn = std::move(b);
  }
  Faults& f = cfg.faults;
  // A negative limit turns the fault off. The command that would cross the limit fails whole: with
  // a limit of 1000 and 980 sectors written, a write of 27 stores nothing.
  if (f.writeErrorAfter >= 0 && burn->SectorsWritten() + int64_t(count) > f.writeErrorAfter) {
    bool test = burn->TestWrite();
    burn->Abandon();
    burn.reset();
    state = test ? State::Blank : State::Damaged;
    return kWriteError;
  }
  SenseCode s = burn->Write(lba, count, c.data, c.length);
  // A medium error ends the burn and ruins the disc. Any other failure leaves the burn open, so
  // the host can send a corrected command.
  if (s.key == 3) {
    burn->Abandon();
    burn.reset();
    state = State::Damaged;
    return s;
  }
  if (s.ok()) Pace(count, writeKbps);
  return s;
}

// Ends the burn for SYNCHRONIZE CACHE and CLOSE TRACK/SESSION. Once it has closed a complete burn,
// a second flush finds none and simply succeeds, so a host may send both commands. After an
// injected flush failure the same sense comes back until another medium is loaded.
SenseCode Drive::Impl::Synchronize(const Command& c) {
  if (!failedFlush.ok()) return failedFlush;
  if (!burn) return SenseCode{};
  // Taken before FinishBurn, which discards the burn these answers come from.
  bool complete = burn->Complete() && !burn->TestWrite();
  // The immediate flag is bit 1 of byte 1 in SYNCHRONIZE CACHE but bit 0 in CLOSE TRACK/SESSION.
  bool immediate = c.cdb[0] == 0x35 ? (c.cdb[1] & 2) : (c.cdb[1] & 1);
  bool wasTest = burn->TestWrite() && burn->Complete();
  FinishBurn();
  if (complete && state != State::Recorded) return kWriteError;  // the image could not be kept
  // A host that did not want to wait has to poll: with finishPolls at 3, the next three readiness
  // checks answer 2/04/08. Otherwise the work counts as done when this command returns.
  if ((complete || wasTest) && immediate) finishing = cfg.faults.finishPolls;
  return SenseCode{};
}

}  // namespace swdrive
