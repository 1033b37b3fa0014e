// Progress: the engine's callback, Status, AbortJob and the progress timer.
#include <cstdio>

#include "control/ctrl.h"
#include "control/job.h"
#include "engine/engine.h"

namespace {

// Turns engine events into shared progress state, window messages for the host and timed events
// for the container. OnEngineEvent writes the track, the sector counters and the stage in
// Control() and sends WM_JOB_NOTIFY. Status copies those counters into the control's properties
// and caches a percentage, which OnTimer fires as PercentDone and uses to estimate TimeLeft.
// AbortJob overwrites the stage; while the stage is negative, OnEngineEvent passes it to the host
// and returns 0 instead of handling the event.
const char* EventName(int32_t id) {
  // Indexed directly by event id, so the order is fixed and the UNKNOWN entries must stay:
  // dropping one would shift the names after it.
  static const char* const names[48] = {
      "EVENT_ANALYZE_DISC_START",      "EVENT_ANALYZE_DISC_END",
      "EVENT_CLOSE_SESSION_START",     "EVENT_CLOSE_SESSION_END",
      "EVENT_ERASE_DISC_START",        "EVENT_ERASE_DISC_END",
      "UNKNOWN",                       "UNKNOWN",
      "UNKNOWN",                       "EVENT_EXCHANGE_DISC_START",
      "EVENT_EXCHANGE_DISC_END",       "EVENT_EXTRACT_AUDIO_START",
      "EVENT_EXTRACT_AUDIO_PROGRESS",  "EVENT_EXTRACT_AUDIO_END",
      "EVENT_EXTRACT_DATA_START",      "EVENT_EXTRACT_DATA_PROGRESS",
      "EVENT_EXTRACT_DATA_END",        "EVENT_ANALYZE_SUBCODE_START",
      "EVENT_ANALYZE_SUBCODE_PROGRESS", "EVENT_ANALYZE_SUBCODE_END",
      "EVENT_RECORD_GAP_START",        "EVENT_RECORD_GAP_PROGRESS",
      "EVENT_RECORD_GAP_END",          "EVENT_RECORD_USERDATA_START",
      "EVENT_RECORD_USERDATA_END",     "EVENT_RECORD_TRACK_START",
      "EVENT_RECORD_TRACK_PROGRESS",   "EVENT_RECORD_TRACK_END",
      "EVENT_RECORD_LEADIN_START",     "EVENT_RECORD_LEADIN_END",
      "EVENT_RECORD_LEADOUT_START",    "EVENT_RECORD_LEADOUT_END",
      "EVENT_BUILD_ISO9660_START",     "EVENT_BUILD_ISO9660_PROGRESS",
      "EVENT_BUILD_ISO9660_END",       "UNKNOWN",
      "UNKNOWN",                       "UNKNOWN",
      "EVENT_PROCESS_FILE_START",      "EVENT_PROCESS_FILE_END",
      "EVENT_IMPORT_SESSION_START",    "EVENT_IMPORT_SESSION_PROGRESS",
      "EVENT_IMPORT_SESSION_END",      "EVENT_COMPILE_CUESHEET_START",
      "EVENT_COMPILE_CUESHEET_END",    "EVENT_OVERWRITE_FILE_PROMPT",
      "EVENT_DEBUG_VALUE",             "EVENT_DEBUG_STRING",
  };
  return id >= 0 && id < 48 ? names[id] : "UNKNOWN";
}

// SendMessage returns only after the host has handled the message, so the calling event handler
// waits here. Nothing is sent without a host window or once closing is set.
void Send(WPARAM stage, LPARAM data) {
  ControlState& s = Control();
  const HWND host = s.hostWindow.load();
  if (host != 0 && !s.closing.load()) SendMessage(host, WM_JOB_NOTIFY, stage, data);
}

// Keeps the sign: -1 becomes an all-ones WPARAM, which casts back to -1.
WPARAM Code(int32_t value) { return static_cast<WPARAM>(static_cast<intptr_t>(value)); }

// Points at the live shared counters, not at a snapshot.
LPARAM ProgressAddress() { return reinterpret_cast<LPARAM>(&Control().progress); }

}  // namespace

void CCorvaneCtrl::ResetProgress() {
  JobProgress& p = Control().progress;
  p.track = 0;
  p.sectorsDone = 0;
  p.sectorsTotal = 0;
  Control().stage = 0;
}

int32_t CCorvaneCtrl::OnEngineEvent(intptr_t, const EngineEvent* event) {
  ControlState& s = Control();
  JobProgress& p = s.progress;
  const int32_t stage = s.stage.load();
  // Tested before the null check, so even a null event reports a negative stage to the host.
  if (stage < 0) {
    Send(Code(stage), 0);
    return 0;
  }
  if (event == nullptr) return 0;
  const int32_t id = event->id;
  const int32_t* a = event->args;
  // An AbortJob that lands while this event is handled keeps its stage: the
  // stage only moves on from the value seen above.
  auto moveStage = [&s, stage](int32_t to) {
    int32_t from = stage;
    s.stage.compare_exchange_strong(from, to);
  };
  // With sectorsTotal at 0 the next Status that finds no result code computes 100 percent, which
  // lets OnTimer stop the timer.
  auto endOfJob = [&p, &moveStage] {
    p.track = 0;
    p.sectorsDone = 0;
    p.sectorsTotal = 0;
    moveStage(0);
  };
  char line[128];
  // Audio extraction progress matches none of these branches, so it leaves no debug output.
  if (id == EVENT_RECORD_GAP_PROGRESS) {
    OutputDebugString("EVENT_RECORD_GAP_PROGRESS event called.");
  } else if (id == EVENT_RECORD_TRACK_PROGRESS) {
    OutputDebugString("EVENT_RECORD_TRACK_PROGRESS event called.  ");
  } else if (id != EVENT_EXTRACT_AUDIO_PROGRESS) {
    std::snprintf(line, sizeof line, "%s event called.\n", EventName(id));
    OutputDebugString(line);
  }
  switch (id) {
    case EVENT_EXTRACT_AUDIO_START:
      moveStage(4);
      p.track = 0;
      p.sectorsDone = 0;
      // Both ends count: sectors 0 to 299 give 299 - 0 + 1 = 300.
      p.sectorsTotal = a[1] - a[0] + 1;
      Send(4, ProgressAddress());
      break;
    case EVENT_EXTRACT_AUDIO_PROGRESS:
      p.sectorsDone += a[1];
      Send(4, ProgressAddress());
      break;
    case EVENT_EXTRACT_AUDIO_END:
      // Here the counters are cleared before the host hears of the end; the lead-out case sends
      // first, so its handler can still read the final counts.
      endOfJob();
      Send(255, 4);
      break;
    case EVENT_RECORD_GAP_START:
      // Only an idle job enters stage 1; a gap that starts during stage 2 leaves the stage alone.
      if (stage == 0) moveStage(1);
      break;
    case EVENT_RECORD_GAP_PROGRESS:
      // Gap sectors count only once user data recording has set stage 2.
      if (s.stage.load() == 2) {
        p.sectorsDone += a[1];
        Send(2, ProgressAddress());
      }
      break;
    case EVENT_RECORD_USERDATA_START:
      moveStage(2);
      Send(2, ProgressAddress());
      break;
    case EVENT_RECORD_TRACK_START:
      p.track = a[0];
      Send(2, ProgressAddress());
      break;
    case EVENT_RECORD_TRACK_PROGRESS:
      // The event carries an increment, and a new track does not reset the sum, so it runs on
      // across tracks.
      p.sectorsDone += a[1];
      Send(2, ProgressAddress());
      std::snprintf(line, sizeof line, "Track #%d - %d sectors remaining.\n", a[0],
                    p.sectorsTotal.load() - p.sectorsDone.load());
      OutputDebugString(line);
      break;
    case EVENT_RECORD_LEADOUT_START:
      moveStage(5);
      Send(5, 0);
      break;
    case EVENT_RECORD_LEADOUT_END:
      Send(255, 5);
      endOfJob();
      break;
    default:
      break;
  }
  return 1;
}

int32_t CCorvaneCtrl::Status(int32_t, int32_t, int32_t) {
  ControlState& s = Control();
  // A nonzero result word is returned at once, leaving the properties and percent as they were.
  const int32_t code = TheJob().ResultWord();
  if (code != 0) return code;
  PTrack = s.progress.track.load();
  Sector = s.progress.sectorsDone.load();
  const int32_t total = s.progress.sectorsTotal.load();
  if (s.jobKind == 0) Sectors = total;
  // The cast comes before the division to keep the fraction: 150 of 600 sectors gives 25.0. A
  // total of 0 counts as finished and avoids dividing by zero.
  s.percent = total > 0 ? static_cast<double>(Sector) / total * 100.0 : 100.0;
  return s.stage.load();
}

void CCorvaneCtrl::AbortJob() {
  ControlState& s = Control();
  if (s.abortEvent != nullptr) SetEvent(s.abortEvent);
  // A plain store, unlike moveStage, so it replaces whatever stage the engine has reached.
  s.stage = JOB_STAGE_ABORTED;
}

int32_t CCorvaneCtrl::StartProgressTimer() {
  Control().controlWindow = window_;  // hears the end of the job it starts
  Control().jobStart = GetTickCount();
  if (SetTimer(window_, CV_TIMER_ID, CV_TIMER_MS, nullptr) == 0) {
    Control().timerRunning = false;
    MessageBox(0, "Encoder Control error: SetTimer failed.", "Corvane Control",
               MB_OK | MB_ICONERROR);
    return 0;
  }
  Control().timerRunning = true;
  return 1;
}

void CCorvaneCtrl::OnTimer(UINT_PTR timerId) {
  if (timerId != CV_TIMER_ID) return;
  ControlState& s = Control();
  // This is the percentage an earlier Status call cached; the call at the end of the tick
  // refreshes it for the next one.
  const double p = s.percent;
  if (p > 1.0) {
    const double elapsed = static_cast<double>(GetTickCount() - s.jobStart);
    // Scales the elapsed time to a full job: 10000 ms at 25 percent gives 40000 - 10000 = 30000
    // ms, stored as 30 seconds.
    s.timeLeft = (elapsed * 100.0 / p - elapsed) * 0.001;
    if (p == 100.0) {
      KillTimer(window_, CV_TIMER_ID);
      s.timerRunning = false;
    }
    FireEvent(DISPID_CV_PERCENTDONE, p);
    if (p > 5.0) FireEvent(DISPID_CV_TIMELEFT, s.timeLeft);
  }
  if (p < 100.0) Status(0, 0, 0);
}

void CCorvaneCtrl::OnJobEnded(int32_t serial) {
  ControlState& s = Control();
  if (serial != s.jobSerial.load() || TheJob().IsRunning()) return;  // a newer job runs
  if (s.timerRunning.load()) {
    // The last tick reports where the job ended, then the timer stops.
    Status(0, 0, 0);
    // Reports the percent cached by the Status call above. KillTimer still has to follow, since
    // OnTimer stops the timer only at exactly 100.
    OnTimer(CV_TIMER_ID);
    KillTimer(window_, CV_TIMER_ID);
    s.timerRunning = false;
  }
}
