// The automation methods of _DCorvane.
#include <cstdio>
#include <string>

#include "control/checkfile.h"
#include "control/ctrl.h"
#include "control/drives.h"
#include "control/job.h"
#include "control/module.h"
#include "control/tracklist.h"
#include "engine/engine.h"

namespace {

// The device of an id, or the code to answer: -1000 without a device,
// -1004 when the running job uses it.
CScsiDevice* Find(int32_t deviceId, int32_t* code) {
  // The id 0x01010200 leads to adapter 1, target 2; the top byte plays no part in the lookup.
  CScsiDevice* d = DeviceFromId(deviceId);
  if (d == nullptr || Control().driveCount == 0) {
    *code = CV_ERR_NO_DRIVE;
    return nullptr;
  }
  // Only the job's own drive is refused; other drives can still be used while it runs.
  CDiscJob& job = TheJob();
  if (job.IsRunning() && job.Device() == d) {
    *code = CV_ERR_JOB_RUNNING;
    return nullptr;
  }
  *code = 0;
  return d;
}

}  // namespace

int32_t CCorvaneCtrl::GetDriveCount() { return Control().driveCount; }

void CCorvaneCtrl::OpenTray(int32_t deviceId) {
  int32_t code;
  // Nothing is returned here, so an unknown or busy drive is silently passed over.
  if (CScsiDevice* d = Find(deviceId, &code)) DriveEject(d);
}

void CCorvaneCtrl::CloseTray(int32_t deviceId) {
  int32_t code;
  if (CScsiDevice* d = Find(deviceId, &code)) DriveLoad(d);
}

int32_t CCorvaneCtrl::IsDiscBlank(int32_t deviceId) {
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  if (d == nullptr) return code;
  // The unit must be ready before the disc is examined, so an unready drive gives its own code and
  // not a verdict on the disc.
  if (DriveTestUnitReady(d) != 0) return CV_ERR_NOT_READY;
  return DriveDiscBlank(d);
}

int32_t CCorvaneCtrl::DriveText(int32_t deviceId, int which) {
  // Cleared first, so that after a failure the host does not read the previous drive's text.
  strBuf.clear();
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  if (d == nullptr) return code;
  strBuf = ::DriveText(d, which);
  // The answer is the text's length, with the text itself left in strBuf; a negative answer is an
  // error code from Find.
  return static_cast<int32_t>(strBuf.size());
}

int32_t CCorvaneCtrl::GetVendorID(int32_t deviceId) { return DriveText(deviceId, 0); }
int32_t CCorvaneCtrl::GetProductID(int32_t deviceId) { return DriveText(deviceId, 1); }
int32_t CCorvaneCtrl::GetFirmwareRev(int32_t deviceId) { return DriveText(deviceId, 2); }

int32_t CCorvaneCtrl::GetDeviceType(int32_t deviceId) {
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  return d != nullptr ? DriveKind(d) : code;
}

int32_t CCorvaneCtrl::DeviceReady(int32_t deviceId) {
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  if (d == nullptr) return code;
  return DriveTestUnitReady(d) == 0 ? 0 : CV_ERR_NOT_READY;
}

int32_t CCorvaneCtrl::LockDrive(int32_t deviceId) {
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  return d != nullptr ? DrivePreventRemoval(d, 1) : code;
}

int32_t CCorvaneCtrl::UnLockDrive(int32_t deviceId) {
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  return d != nullptr ? DrivePreventRemoval(d, 0) : code;
}

int32_t CCorvaneCtrl::GetTopBurnSpeed(int32_t deviceId) {
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  if (d == nullptr) return code;
  const int32_t top = DriveTopWriteSpeed(d);
  // A negative value is passed on as the answer and leaves the TopBurnSpeed property as it was.
  if (top < 0) return top;
  TopBurnSpeed = top;
  return top;
}

int32_t CCorvaneCtrl::GetDriveID(int32_t deviceIndex) {
  if (deviceIndex < 0 || deviceIndex > 7) return CV_ERR_NOT_FOUND;
  // An entry that ListDrives did not fill still holds -1, which DeviceFromId maps to no device.
  return Control().driveTable[deviceIndex];
}

int32_t CCorvaneCtrl::CheckFile(const std::string& fileName) {
  // The answer is 0 for a recognised file and 1 for any other, the reverse of AddAudioFile, where
  // 0 means that nothing was added.
  return AudioFileKind(fileName) != 0 ? 0 : 1;
}

int32_t CCorvaneCtrl::AddAudioFile(const std::string& fileName) {
  CDiscJob& job = TheJob();
  // The burn job owns the list while it runs.
  if (job.IsRunning() && Control().jobKind == 1) return CV_ERR_JOB_RUNNING;
  const int32_t kind = AudioFileKind(fileName);
  // Narrower than CheckFile, which accepts every nonzero kind: a file can pass there and still be
  // refused here.
  if (kind != 4 && kind != 8) return 0;
  if (!TrackListAdd(fileName, kind)) return 0;
  TrackListDebug();
  return kind;
}

int32_t CCorvaneCtrl::SendToBurner(int32_t deviceId, const std::string& discTitle, int32_t speed,
                                   int32_t flags, int32_t cbAddress) {
  CDiscJob& job = TheJob();
  // Tested before any shared state is written, since the running job and its progress reports use
  // that state.
  if (job.IsRunning()) return CV_ERR_JOB_RUNNING;
  ControlState& s = Control();
  s.hostWindow = static_cast<HWND>(cbAddress);
  s.jobKind = 1;
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  if (d == nullptr) return code;
  if (DriveTopWriteSpeed(d) < 0) return CV_ERR_NO_DRIVE;  // a reader records nothing
  if (!TrackListExists()) return CV_ERR_NO_TRACKS;
  ResetProgress();
  TrackListSetTitle(discTitle);
  int32_t sectors = 0;
  // From here a failure to measure the list, or a list that is too long, frees it, and the host
  // must add its files again. The earlier refusals leave the list in place.
  code = TrackListSectors(&sectors);
  if (code != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "Exception thrown. Exception #%d.\n", code);
    OutputDebugString(line);
    FreeTrackList();
    return code;
  }
  // The limit is what the disc in the recorder holds (74 minutes when it
  // cannot be read).
  const int32_t capacity = DriveDiscCapacity(d, CV_MAX_SECTORS);
  // Both properties are set before the comparison, so after CV_ERR_TOO_LONG the host can read how
  // far the list exceeds the disc.
  Sectors = sectors;
  CDMaxSectors = capacity;
  if (sectors > capacity) {
    FreeTrackList();  // so that a shorter list can be burned next
    return CV_ERR_TOO_LONG;
  }
  job.SetTestWrite(flags);
  // The job gets the address of the control's list pointer. Once the job has run, its Reset frees
  // the list; if it never starts, StartJob only drops the address and the list remains for another
  // try.
  job.SetTrackList(TrackListSlot());
  // Speed indices are bytes; a value that is none reads as the maximum (255).
  job.SetSpeed(speed >= 0 && speed <= 255 ? static_cast<uint8_t>(speed) : 255);
  // The host window also hears a failed burn's code, so that a host can
  // tell a failed burn from one still running.
  job.SetWindow(static_cast<HWND>(cbAddress));
  // An abort signalled earlier must not carry over into the new job.
  ResetEvent(s.abortEvent);
  StartProgressTimer();
  const int32_t started = job.StartJob(d, JOB_BURN);
  // The timer was started ahead of the job, so it has to be taken back when no job runs: no
  // WM_CV_JOB_ENDED would arrive to stop it.
  if (started != 1) {
    KillTimer(window_, CV_TIMER_ID);
    s.timerRunning = false;
  }
  return started;
}

int32_t CCorvaneCtrl::PrepareRip(int32_t deviceId, const std::string& outfilname, int32_t track,
                                 int32_t cbAddress, CScsiDevice** device) {
  CDiscJob& job = TheJob();
  if (job.IsRunning()) return CV_ERR_JOB_RUNNING;
  ControlState& s = Control();
  s.hostWindow = static_cast<HWND>(cbAddress);
  // With kind 0, AddAudioFile still accepts files during the rip, which does not use the track
  // list.
  s.jobKind = 0;
  s.percent = 0.0;
  int32_t code;
  CScsiDevice* d = Find(deviceId, &code);
  if (d == nullptr) return code;
  if (!DriveReadsAudio(d)) {
    std::fputs("Error: CDROM drive does not support the reading of CDDA (audio)!\n", stderr);
    return ERR_READ_AUDIO;
  }
  if (DriveTestUnitReady(d) != 0) return CV_ERR_NOT_READY;
  int32_t first = 0, last = 0;
  // The whole number is checked: 257 is no track, not track 1.
  std::string why;
  code = DriveTrackRange(d, track, &first, &last, &why);
  if (code != 0) {
    if (!why.empty())
      OutputDebugString(("RipWave failed (" + std::to_string(code) + "): " + why + "\n").c_str());
    return code;
  }
  // An empty path is refused, as is one that does not fit with its terminator: 259 bytes is the
  // longest accepted.
  if (!job.SetOutputPath(outfilname.c_str())) return ERR_CREATE_FILE;
  // Both ends are included: first 0 and last 14999 make 15000 sectors. The sum is done in 64 bits
  // so that it cannot overflow.
  const int64_t total64 = static_cast<int64_t>(last) - first + 1;
  // The WAV header counts the audio in 32 bits.
  if (first < 0 || total64 <= 0 || total64 > (0xFFFFFFFFll - 36) / 2352) return CV_ERR_NOT_FOUND;
  const int32_t total = static_cast<int32_t>(total64);
  ResetProgress();
  // Set after ResetProgress, so that the reset cannot wipe the new total.
  s.progress.sectorsTotal = total;
  job.SetRange(first, total, 2352);
  // Bitrate and Channels are read now, so changing the properties during a rip does not affect it.
  job.SetMp3Output(Bitrate, Channels);
  *device = d;
  return 0;
}

int32_t CCorvaneCtrl::RipWave(int32_t deviceId, const std::string& outfilname, int32_t track,
                              int32_t cbAddress) {
  CScsiDevice* d = nullptr;
  const int32_t code = PrepareRip(deviceId, outfilname, track, cbAddress, &d);
  // PrepareRip's 0 is never the host's answer: a started rip answers 1, from StartJob.
  if (code != 0) return code;
  return StartRip(d, cbAddress, JOB_RIP_WAVE);
}

// Call it only after PrepareRip has returned 0, because the path and range that the job uses were
// stored there. The window is set anew for each rip, as the job clears it when it ends or fails to
// start.
int32_t CCorvaneCtrl::StartRip(CScsiDevice* d, int32_t cbAddress, int32_t op) {
  CDiscJob& job = TheJob();
  job.SetWindow(static_cast<HWND>(cbAddress));
  ResetEvent(Control().abortEvent);
  StartProgressTimer();
  const int32_t started = job.StartJob(d, op);
  if (started != 1) {
    KillTimer(window_, CV_TIMER_ID);
    Control().timerRunning = false;
  }
  return started;
}

int32_t CCorvaneCtrl::RipMP3(int32_t deviceId, const std::string& outfilname, int32_t track,
                             int32_t cbAddress) {
  CScsiDevice* d = nullptr;
  const int32_t code = PrepareRip(deviceId, outfilname, track, cbAddress, &d);
  if (code != 0) return code;
  // The host window hears a failed MP3 rip's code too, as for a WAV rip.
  return StartRip(d, cbAddress, JOB_RIP_MP3);
}

void CCorvaneCtrl::AboutBox() {
  MessageBox(window_, "Corvane Control, Version 1.0\nCopyright (C) Dunmere",
             "About Corvane Control", MB_OK | MB_ICONINFORMATION);
}
