// The host's operations on drives, track lists, burns and rips.
#include "engine/drive_ops.h"

#include <memory>
#include <new>

#include "engine/core/audio_file.h"
#include "engine/core/file_ops.h"
#include "engine/core/text_util.h"
#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/engine.h"
#include "engine/extract/extract.h"
#include "engine/record/record.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"

namespace {

// Plain functions through which a host queries drives, keeps a track list, burns it and rips
// audio. Functions that need more than a CScsiDevice narrow it through Reader or Recorder, and
// answer with a fallback value, do nothing or throw when the cast gives null. A track list is
// compiled into a cue sheet both to measure it and to burn it, counting sectors from address -150
// so that the total compares with DriveDiscCapacity. Engine failures arrive as a thrown MSGVEC*:
// DriveTrackRange and DiscTrackListSectors turn it into a code and free it, while the two jobs let
// it pass to the caller.
constexpr uint32_t kCdKinds = 0x30;  // recorders and readers
// Extra attempts of each chunk read; unreadable sectors end the rip.
constexpr uint8_t kRipRetries = 3;

CCdReader* Reader(CScsiDevice* d) { return dynamic_cast<CCdReader*>(d); }
// The null test must come first because m_kind is read before the cast. Callers get null for a
// null device, another kind or another class.
CCdRecorder* Recorder(CScsiDevice* d) {
  return d != nullptr && d->m_kind == DEVICE_KIND_RECORDER ? dynamic_cast<CCdRecorder*>(d)
                                                            : nullptr;
}

// A lead-out start outside a CD's time range (or 0) is no answer.
bool MsfIsTime(const uint8_t* msf) {
  return msf[0] != 0 && msf[0] <= 99 && msf[1] <= 59 && msf[2] <= 74;
}
// Frames from 00:00:00, i.e. the sectors from address -150.
int32_t MsfFrames(const uint8_t* msf) { return (msf[0] * 60 + msf[1]) * 75 + msf[2]; }

// Consumes the error: the code is copied out before the object is freed, so the caller must not
// touch the pointer afterwards.
int32_t CodeOf(MSGVEC* error) {
  const int32_t code = error != nullptr ? error->code : ERR_BUGCHECK;
  FreeEngineError(error);
  return code;
}

// After a failed rip the file keeps the audio read so far; its header is
// rewritten to claim exactly that (whole sample frames) and never more.
uint32_t SealPartialWave(HANDLE file) {
  const int64_t length = GetFileLength(file);
  int64_t audio = length > WAVE_HEADER_SIZE ? length - WAVE_HEADER_SIZE : 0;
  // A stereo 16-bit sample frame is 4 bytes, so 10001 bytes past the header are claimed as 10000.
  audio -= audio % 4;
  // The RIFF size field is 32 bits and counts 36 header bytes on top of the audio, so a larger
  // length cannot be expressed.
  if (audio > 0xFFFFFFFFll - 36) audio = 0;
  uint8_t header[WAVE_HEADER_SIZE];
  BuildWaveHeader(header, static_cast<uint32_t>(audio));
  if (SeekFileBegin(file, 0)) WriteFileBytes(file, header, WAVE_HEADER_SIZE);
  return static_cast<uint32_t>(audio);
}

}  // namespace

// ---- Drives -------------------------------------------------------------------------

CScsiDevice* FindCdDrive(uint32_t adapter, uint32_t target) {
  return FindDeviceAt(kCdKinds, adapter, target, 0);
}

int32_t DriveTestUnitReady(CScsiDevice* device) { return device->TestUnitReady(); }

void DriveEject(CScsiDevice* device) {
  if (CCdReader* r = Reader(device)) r->EjectDiscChecked(false);
}

void DriveLoad(CScsiDevice* device) {
  if (CCdReader* r = Reader(device)) r->LoadDisc();
}

int32_t DriveDiscBlank(CScsiDevice* device) {
  CCdRecorder* r = Recorder(device);
  if (r == nullptr) return 0;  // a reader has no writable disc
  int32_t erasable = 0, state = 0, session = 0;
  // A nonzero code is handed on as it is; of the disc states only 1 counts as blank.
  const int32_t code = r->GetDiscStatusChecked(&erasable, &state, &session, false);
  if (code != 0) return code;
  return state == 1 ? 1 : 0;
}

std::string DriveText(CScsiDevice* device, int which) {
  switch (which) {
    case 0: return device->m_vendor;
    case 1: return device->m_product;
    default: return device->m_revision;
  }
}

int32_t DriveKind(CScsiDevice* device) { return device->m_kind; }

int32_t DrivePreventRemoval(CScsiDevice* device, int32_t prevent) {
  return device->PreventMediumRemovalChecked(prevent != 0, false);
}

int32_t DriveTopWriteSpeed(CScsiDevice* device) {
  CCdRecorder* r = Recorder(device);
  return r != nullptr ? r->m_topWriteSpeed : -1000;
}

bool DriveReadsAudio(CScsiDevice* device) {
  CCdReader* r = Reader(device);
  return r != nullptr && (r->m_capabilities & 0x01) != 0;
}

int32_t DriveTrackRange(CScsiDevice* device, int32_t track, int32_t* first, int32_t* last,
                        std::string* why) {
  CCdReader* r = Reader(device);
  if (r == nullptr) return -1000;
  if (track < 0 || track > DISC_MAX_TRACKS) return -1002;
  try {
    if (track == 0) {
      *first = 0;
      *last = r->FindLastReadableSector();
      // A negative sector from the reader is its failure code and becomes the result; otherwise
      // the range is 0 to that sector.
      return *last < 0 ? *last : 0;
    }
    auto layout = std::make_unique<DiscLayout>();
    AnalyzeDisc(layout.get(), r);
    const int n = layout->trackCount;
    // A track's end is taken from the start of the entry after it, hence the bound on i + 1. With
    // starts at 0 and 15000, the first track runs from 0 to 14999.
    for (int i = 0; i < n && i + 1 < DISC_TRACK_SLOTS; ++i) {
      if (layout->tracks[i].trackNumber != track) continue;
      *first = layout->tracks[i].startLba;
      *last = layout->tracks[i + 1].startLba - 1;
      return *last >= *first ? 0 : -1002;
    }
    return -1002;
  } catch (MSGVEC* error) {
    // The text must be taken before CodeOf, which frees the error.
    if (why != nullptr) *why = EngineErrorText(error);
    return CodeOf(error);
  }
}

int32_t DriveDiscCapacity(CScsiDevice* device, int32_t unknown) {
  CCdRecorder* r = Recorder(device);
  if (r == nullptr) return unknown;
  uint8_t msf[3] = {};
  if (r->GetAtipLeadOutStart(msf) == 0 && MsfIsTime(msf)) return MsfFrames(msf);
  // Else the disc information's last possible lead-out start (MMC).
  if (auto* mmc = dynamic_cast<CMmcRecorder*>(r)) {
    uint8_t info[42] = {};
    // The three bytes at offset 21 are minute, second and frame. A field filled with 0xFF fails
    // MsfIsTime, so the answer falls through to `unknown`.
    if (mmc->ReadDiscInformation(info) == 0 && MsfIsTime(info + 21)) return MsfFrames(info + 21);
  }
  return unknown;
}

// ---- Track list ---------------------------------------------------------------------------

DiscTrackList* NewDiscTrackList() { return new (std::nothrow) DiscTrackList(); }

void DeleteDiscTrackList(DiscTrackList* list) { delete list; }

bool DiscTrackListAdd(DiscTrackList* list, const std::string& path, int32_t kind) {
  // All checks come before the first change, so a refused file leaves the list as it was.
  if (list == nullptr || path.empty() || path.size() > DISC_MAX_PATH) return false;
  if (list->trackCount >= DISC_MAX_TRACKS) return false;
  TrackEntry& e = list->entries[list->trackCount];
  // Resets the slot, so fields not set below hold their defaults.
  e = TrackEntry();
  e.path = path;
  e.fileType = static_cast<uint8_t>(kind);
  e.mode = TRACK_MODE_AUDIO;
  e.blockSize = 2352;
  // 150 frames are 2 seconds at 75 frames a second.
  e.pregapFrames = list->trackCount == 0 ? 0 : 150;
  ++list->trackCount;
  return true;
}

int32_t DiscTrackListCount(const DiscTrackList* list) {
  return list != nullptr ? list->trackCount : 0;
}

// The index is not checked: it must be at least 0 and below DiscTrackListCount. The reference is
// good only while the list lives and the entry is unchanged.
const std::string& DiscTrackListPath(const DiscTrackList* list, int32_t index) {
  return list->entries[index].path;
}

void DiscTrackListSetTitle(DiscTrackList* list, const std::string& utf8Title) {
  if (list == nullptr || utf8Title.empty()) return;
  // The cut follows the conversion, so the limit counts Latin-1 bytes, one per character, and
  // cannot split a UTF-8 sequence.
  list->discTitle = Latin1FromUtf8(utf8Title).substr(0, DISC_MAX_PATH);
}

int32_t DiscTrackListSectors(const DiscTrackList* list, int32_t* sectors) {
  CompiledCueSheet sheet;
  try {
    CompileCueSheet(&sheet, *list, false);
  } catch (MSGVEC* error) {
    return CodeOf(error);
  }
  *sectors = sheet.leadOutLba + 150;
  FreeCompiledCueSheet(&sheet);
  return 0;
}

// ---- Jobs -----------------------------------------------------------------------------------

int32_t BurnDiscTrackList(CScsiDevice* device, const DiscTrackList* list, uint8_t speed,
                          int32_t testWrite, int32_t capacity) {
  CCdRecorder* recorder = Recorder(device);
  if (recorder == nullptr || list == nullptr) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  CompiledCueSheet sheet;
  CompileCueSheet(&sheet, *list, false);
  const int32_t sectors = sheet.leadOutLba + 150;
  // Tested before the drive is asked anything. With a lead-out at 20000 the disc needs 20150
  // sectors; a capacity of 20000 returns 20150 and nothing is burned.
  if (sectors > capacity) {
    FreeCompiledCueSheet(&sheet);
    return sectors;
  }
  // A recorded disc (appendable or complete) takes no disc-at-once session:
  // refused while it is untouched. A recorder that cannot tell goes on.
  int32_t erasable = 0, state = 0, session = 0;
  // A nonzero code skips the state test, so a failed status query does not stop the burn.
  if (recorder->GetDiscStatusChecked(&erasable, &state, &session, false) == 0 &&
      (state == 2 || state == 3)) {
    FreeCompiledCueSheet(&sheet);
    ThrowEngineError(ERR_DISC_NOT_WRITABLE, 0, 0, 0);
  }
  RecordOptions options;
  // The options only borrow the sheet's arrays, so the sheet must stay alive until RecordDisc has
  // returned or thrown.
  options.cuePoints = sheet.cuePoints.get();
  options.files = sheet.files.get();
  options.fileCount = sheet.fileCount;
  options.writeSpeed = speed;
  options.testWrite = testWrite != 0 ? 1 : 0;
  options.eject = 1;
  options.events = 1;
  try {
    RecordDisc(recorder, &options);
  } catch (...) {
    // Frees the sheet on any exception, then passes the same one on.
    FreeCompiledCueSheet(&sheet);
    throw;
  }
  FreeCompiledCueSheet(&sheet);
  return 0;
}

int32_t RipAudioToWave(CScsiDevice* device, const char* path, int32_t first, int32_t count,
                       uint32_t* keptBytes) {
  *keptBytes = 0;
  CCdReader* reader = Reader(device);
  if (reader == nullptr || count < 0) return ERR_BUGCHECK;
  HANDLE file = CreateFileForWrite(path);
  if (file == nullptr) return ERR_CREATE_FILE;
  uint8_t header[WAVE_HEADER_SIZE];
  // The header first claims the full length, computed in 64 bits: 4500 sectors, one minute, give
  // 10584000 bytes. A complete rip leaves it as written here; only a failed one has it rewritten.
  BuildWaveHeader(header, static_cast<uint32_t>(static_cast<int64_t>(count) * 2352));
  WriteFileBytes(file, header, WAVE_HEADER_SIZE);
  try {
    reader->SetReadSpeed(255, 0);
    ExtractToFile(reader, file, 0, 2352, first, count, JITTER_BY_READER, kRipRetries, 0, 0, 1);
  } catch (MSGVEC*) {
    *keptBytes = SealPartialWave(file);
    // Closed after sealing, which still needs the handle to measure, seek and write; the rethrow
    // then hands the error to the caller.
    CloseFileHandle(file);
    throw;
  }
  CloseFileHandle(file);
  return 0;
}
