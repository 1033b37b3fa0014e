// corvane-host: a command-line host of the Corvane control. It loads the
// library by its module name, registers it, creates the control by class id
// and calls it by dispatch id only, like any automation host.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "control/corvane.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "tools/corvane-host/refusal.h"

namespace {

// Runs one command per start against the control, reaching it only through Call, Prop and Text on
// the shared g_ctrl. main loads and registers the module, creates the control and a message
// window, and hands over to List, Burn or Rip or checks files itself. Burn and Rip start a job
// that goes on after the starting call returns, then FollowJob pumps messages and polls until it
// is over. HostProc and FollowJob both record the outcome in g_watch, while CatchReasons collects
// the control's debug lines for PrintReasons to show after a failure.
void Usage() {
  std::puts(
      "usage: corvane-host [--registry FILE] COMMAND ...\n"
      "  list                              list the drives\n"
      "  check FILE...                     CheckFile for each file\n"
      "  burn [options] FILE...            burn WAV and MP3 songs\n"
      "      --test                        test write (laser off)\n"
      "      --drive N                     drive index (default: the first recorder)\n"
      "      --title TEXT                  disc title\n"
      "      --speed N                     write speed index (default 255, the maximum)\n"
      "      --abort-after N               AbortJob once N sectors are done\n"
      "  rip [--drive N] TRACK OUT.wav     rip a track (0: the whole disc) to WAV\n"
      "  rip-mp3 [options] TRACK OUT.mp3   rip a track to MP3\n"
      "      --drive N                     drive index (default: the first)\n"
      "      --bitrate B                   bit/s (default 0, the writer's choice)\n"
      "      --channels C                  1 or 2 (default 0, as the disc)\n"
      "Exit status: 0 success, 1 the control refused or the job failed, 2 set-up failed.");
}

// Set once by main before any command runs and released at its end; the helpers below use it
// without a null check.
IDispatch* g_ctrl = nullptr;

// Takes over the arguments: they are cleared here after the call, so callers can pass fresh values
// from L and S and forget them. A failed call is reported on stderr and gives 0, which can also be
// a real answer; ok tells the two apart.
LONG Call(DISPID id, std::vector<VARIANT> args, bool* ok = nullptr) {
  VARIANT r;
  VariantInit(&r);
  const HRESULT hr = InvokeById(g_ctrl, id, DISPATCH_METHOD, args, &r);
  for (VARIANT& v : args) VariantClear(&v);
  if (ok != nullptr) *ok = SUCCEEDED(hr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "automation call %d failed: 0x%08X\n", static_cast<int>(id),
                 static_cast<unsigned>(hr));
    return 0;
  }
  VARIANT l;
  VariantInit(&l);
  VariantChangeType(&l, &r, 0, VT_I4);
  VariantClear(&r);
  // A result that did not convert to a 32-bit integer counts as 0.
  return l.vt == VT_I4 ? l.lVal : 0;
}

// Unlike Call, this converts nothing: a property that is not VT_I4 reads as 0, just like a failed
// read.
LONG Prop(DISPID id) {
  VARIANT r;
  VariantInit(&r);
  if (FAILED(InvokeById(g_ctrl, id, DISPATCH_PROPERTYGET, {}, &r))) return 0;
  return r.vt == VT_I4 ? r.lVal : 0;
}

// Methods that answer with text leave it in the control's string buffer property. Read it straight
// after the call that filled it, before another such call replaces it.
std::string Text() {
  VARIANT r;
  VariantInit(&r);
  InvokeById(g_ctrl, DISPID_CV_STRBUF, DISPATCH_PROPERTYGET, {}, &r);
  std::string s = r.vt == VT_BSTR ? Utf8FromBstr(r.bstrVal) : "";
  VariantClear(&r);
  return s;
}

VARIANT L(LONG v) { return VariantFromLong(v); }
VARIANT S(const std::string& s) { return VariantFromUtf8(s); }

const char* StageName(LONG stage) {
  switch (stage) {
    case 0: return "idle";
    case 1: return "lead-in";
    case 2: return "writing";
    case 4: return "reading";
    case 5: return "lead-out";
    // The one negative stage with a name; other negative values are failure codes that end the
    // job.
    case -99: return "aborting";
    default: return "?";
  }
}

// ---- Why a file is refused --------------------------------------------------------

constexpr int kMaxTracks = 99;

// What the codes a method answers before any job mean.
const char* RefusalText(LONG code) {
  switch (code) {
    case 0: return "the job thread could not be started";
    case CV_ERR_NO_DRIVE: return "no such drive, or a drive that records nothing";
    case CV_ERR_NOT_FOUND: return "no such track on the disc";
    case CV_ERR_TOO_LONG: return "the songs do not fit on the disc in the recorder";
    case CV_ERR_JOB_RUNNING: return "a job is running";
    case CV_ERR_NO_TRACKS: return "no songs were added";
    case CV_ERR_NOT_READY: return "the drive is not ready (no disc, or the tray is open)";
    case -106: return "the drive cannot read audio";
    case -109: return "the output file cannot be made";
    default: return "the control refused";
  }
}

// ---- The job as the host window sees it ------------------------------------------

struct JobWatch {
  // Set by the end message, by a failure code in a message, or by a negative status that FollowJob
  // polls. Stage -99 does not set it, because the job is still stopping.
  bool ended = false;
  LONG result = 0;          // 0 or the failure code
  LONG endStage = 0;        // 4 extraction, 5 lead-out
  JobProgressView last{};
  LONG lastStage = 0;
  // A negative value means no abort was asked for; 0 aborts at the first poll.
  LONG abortAfter = -1;
  // Keeps AbortJob from being called again at every later poll.
  bool aborted = false;
  int messages = 0;
};
// Never reset, which is enough because one run of the program follows at most one job.
JobWatch g_watch;

LRESULT HostProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_JOB_NOTIFY) return 0;
  // WPARAM is unsigned, so a failure code such as -100 arrives as a huge number; going through the
  // signed type of the same width brings the sign back.
  const LONG stage = static_cast<LONG>(static_cast<intptr_t>(wParam));
  ++g_watch.messages;
  if (stage == 255) {
    // 4: the extraction ended, 5: the lead-out is written.
    g_watch.endStage = static_cast<LONG>(lParam);
    g_watch.ended = true;
    if (lParam == 5) std::printf("  lead-out written\n");
  } else if (stage < 0) {
    // -99 only says that an abort is under way. Ending here would lose the final code, such as
    // -100 for a job stopped by AbortJob.
    if (stage != -99) {
      g_watch.result = stage;
      g_watch.ended = true;
    }
  } else {
    if (lParam != 0) {
      const JobProgressView p = *reinterpret_cast<const JobProgressView*>(lParam);
      // Must run before last is overwritten, since the change of track is found by comparing the
      // two.
      if (stage == 2 && p.track != g_watch.last.track && p.track > 0)
        std::printf("  writing track %d\n", p.track);
      g_watch.last = p;
    }
    g_watch.lastStage = stage;
  }
  return 0;
}

// The control's debug lines that say why a job failed.
std::mutex g_reasonMutex;
// Filled through the debug sink and emptied by PrintReasons, both under the mutex, so a line may
// arrive from another thread.
std::vector<std::string> g_reasons;

void CatchReasons(const std::string& text) {
  // rfind with position 0 can only match at the start, so this is a prefix test; all other debug
  // lines are dropped.
  if (text.rfind("Job failed", 0) != 0 && text.rfind("Rip failed", 0) != 0 &&
      text.rfind("RipWave failed", 0) != 0)
    return;
  std::lock_guard<std::mutex> lock(g_reasonMutex);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  g_reasons.push_back(line);
}

void PrintReasons() {
  std::lock_guard<std::mutex> lock(g_reasonMutex);
  for (const std::string& r : g_reasons) std::printf("  %s\n", r.c_str());
  // Emptied so that a later call does not print the same lines again.
  g_reasons.clear();
}

// Shows the progress every 100 ms, as the program's Burn Now dialog does,
// and handles the window's messages the moment they arrive. The job is over
// once its end was heard (the last stage or a failure code) and the control
// no longer holds the drive for it.
LONG FollowJob(bool burn, LONG driveId) {
  // Returns 0 for success, the failure code, or -1 when the time limit is reached; callers treat
  // anything but 0 as failed.
  const DWORD start = GetTickCount();
  DWORD lastPrint = 0, nextPoll = GetTickCount();
  // Neither value is a real stage or sector count, so the first poll prints a line whatever the
  // status is.
  LONG lastShown = -1000, lastDone = -1;
  LONG cdMax = Prop(DISPID_CV_CDMAXSECTORS);
  for (;;) {
    platform::ProcessPendingMessages();
    // The order matters: DeviceReady is asked only after the end is known, and the loop goes on
    // while it still answers that a job is running.
    if (g_watch.ended &&
        Call(DISPID_CV_DEVICEREADY, {L(driveId)}) != CV_ERR_JOB_RUNNING)
      break;
    const DWORD now = GetTickCount();
    // The signed difference survives the wrap of the tick count. With now at 0xFFFFFFF0 and
    // nextPoll at 0x54 it is -100, so the loop waits, where a plain comparison would call the poll
    // overdue.
    if (static_cast<int32_t>(now - nextPoll) < 0) {
      // Sleeps until the next poll is due or a message comes in; going back to the top then
      // handles the message at once.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, nextPoll - now, QS_ALLINPUT);
      continue;
    }
    // Counted from now rather than from the last due time, so a slow call is not followed by a
    // burst of polls.
    nextPoll = now + 100;
    const LONG status = Call(DISPID_CV_STATUS, {L(0), L(0), L(0)});
    const LONG track = Prop(DISPID_CV_PTRACK);
    const LONG done = Prop(DISPID_CV_SECTOR);
    const LONG total = Prop(DISPID_CV_SECTORS);
    // Checked once per poll, so the job may pass the mark first: with a mark of 1000 and polls
    // that see 900 and then 1075, the abort goes out at 1075.
    if (g_watch.abortAfter >= 0 && !g_watch.aborted && done >= g_watch.abortAfter) {
      std::printf("  stopping the job (AbortJob) at %d sectors\n", done);
      Call(DISPID_CV_ABORTJOB, {});
      g_watch.aborted = true;
    }
    // The status can show a failure as well as a message can, and whichever is seen first ends the
    // watch. -99 is left out, as in HostProc.
    if (status < 0 && status != -99) {
      g_watch.result = status;
      g_watch.ended = true;
    }
    // Nothing more is printed after the end, but the loop must still go round until the drive is
    // released.
    if (g_watch.ended) continue;
    // A line when the stage changes, at most two a second while sectors move,
    // and one every five seconds while nothing moves.
    const bool moved = done != lastDone && now - lastPrint >= 500;
    if (status != lastShown || moved || now - lastPrint >= 5000) {
      // The total can be 0, and then no division is made.
      const double pct = total > 0 ? 100.0 * done / total : 0.0;
      if (burn) {
        std::printf("  %-8s track %2d  sector %6d of %6d (%5.1f%%, disc limit %d)\n",
                    StageName(status), track, done, total, pct, cdMax);
      } else {
        std::printf("  %-8s sector %6d of %6d (%5.1f%%)\n", StageName(status), done, total, pct);
      }
      std::fflush(stdout);
      lastShown = status;
      lastDone = done;
      lastPrint = now;
    }
    // Unsigned subtraction gives the right elapsed time even if the tick count wraps during the
    // job.
    if (now - start > 30u * 60u * 1000u) {
      std::puts("  giving up after 30 minutes");
      return -1;
    }
  }
  return g_watch.result;
}

// ---- Commands ------------------------------------------------------------------------

LONG DriveAt(int index) { return Call(DISPID_CV_GETDRIVEID, {L(index)}); }

int List() {
  const LONG n = Call(DISPID_CV_GETDRIVECOUNT, {});
  std::printf("%d drive(s)\n", n);
  for (int i = 0; i < n; ++i) {
    const LONG id = DriveAt(i);
    // Each of these calls refills the same text buffer, so every string is copied out before the
    // next call.
    Call(DISPID_CV_GETVENDORID, {L(id)});
    const std::string vendor = Text();
    Call(DISPID_CV_GETPRODUCTID, {L(id)});
    const std::string product = Text();
    Call(DISPID_CV_GETFIRMWAREREV, {L(id)});
    const std::string rev = Text();
    const LONG kind = Call(DISPID_CV_GETDEVICETYPE, {L(id)});
    std::printf("  [%d] id 0x%08X  %-8s %-16s %-4s  %s\n", i, static_cast<unsigned>(id),
                vendor.c_str(), product.c_str(), rev.c_str(),
                kind == 4 ? "recorder" : kind == 5 ? "reader" : "other");
  }
  return 0;
}

int FindRecorder(int wanted) {
  const LONG n = Call(DISPID_CV_GETDRIVECOUNT, {});
  // A given index is checked for range alone, not for being a recorder; SendToBurner has the last
  // word on that drive. Only a negative index starts the search for the first drive of type 4.
  if (wanted >= 0) return wanted < n ? wanted : -1;
  for (int i = 0; i < n; ++i)
    if (Call(DISPID_CV_GETDEVICETYPE, {L(DriveAt(i))}) == 4) return i;
  return -1;
}

int Burn(const std::vector<std::string>& files, bool test, int driveIndex,
         const std::string& title, LONG speed, HWND host) {
  const int index = FindRecorder(driveIndex);
  if (index < 0) {
    std::puts("No recorder found.");
    return 1;
  }
  const LONG id = DriveAt(index);
  Call(DISPID_CV_GETPRODUCTID, {L(id)});
  std::printf("%s %zu song(s) on drive [%d] %s\n", test ? "Test-writing" : "Burning",
              files.size(), index, Text().c_str());
  int added = 0;
  for (const std::string& f : files) {
    // CheckFile answers 0 for an acceptable file. One refused song stops the run before anything
    // is sent to the drive, and RefusalReason looks at the file itself to explain why.
    if (Call(DISPID_CV_CHECKFILE, {S(f)}) != 0) {
      std::printf("  refused: %s (%s)\n", f.c_str(), RefusalReason(f).c_str());
      return 1;
    }
    const LONG kind = Call(DISPID_CV_ADDAUDIOFILE, {S(f)});
    if (kind == 0) {
      // The file has just passed CheckFile, so with 99 songs already added the full list explains
      // the refusal; the 100th file meets added == 99.
      std::printf("  refused: %s (%s)\n", f.c_str(),
                  added >= kMaxTracks ? "a CD holds 99 tracks" : "the control refused it");
      return 1;
    }
    ++added;
    std::printf("  added %s (%s)\n", f.c_str(), kind == 4 ? "WAV" : kind == 8 ? "MP3" : "?");
  }
  std::printf("  disc blank check: %d\n", Call(DISPID_CV_ISDISCBLANK, {L(id)}));
  const LONG top = Call(DISPID_CV_GETTOPBURNSPEED, {L(id)});
  std::printf("  top write speed index: %d\n", top);
  Call(DISPID_CV_LOCKDRIVE, {L(id)});
  // Returns as soon as the job is started, with 1; any other value is a code for RefusalText. The
  // window handle travels as a LONG and tells the control where to send its WM_JOB_NOTIFY
  // messages.
  const LONG started = Call(DISPID_CV_SENDTOBURNER,
                            {L(id), S(title), L(speed), L(test ? 1 : 0), L(static_cast<LONG>(host))});
  std::printf("  SendToBurner: %d; the disc takes %d of %d sectors\n", started,
              Prop(DISPID_CV_SECTORS), Prop(DISPID_CV_CDMAXSECTORS));
  if (started != 1) {
    std::printf("  refused: %s\n", RefusalText(started));
    return 1;
  }
  const LONG result = FollowJob(true, id);
  // Comes after FollowJob, which waits until the control has let go of the drive unless the time
  // limit cuts it short.
  Call(DISPID_CV_UNLOCKDRIVE, {L(id)});
  if (result != 0) {
    std::printf("Burn failed with code %d%s.\n", result,
                result == -100 ? " (stopped by AbortJob)" : "");
    PrintReasons();
    return 1;
  }
  std::printf("Burn finished: %d WM_JOB_NOTIFY messages.\n", g_watch.messages);
  return 0;
}

// RipWave, or RipMP3 with the Bitrate and Channels properties set first.
int Rip(int driveIndex, LONG track, const std::string& out, HWND host, bool mp3 = false, LONG bitrate = 0,
        LONG channels = 0) {
  const LONG n = Call(DISPID_CV_GETDRIVECOUNT, {});
  // Without --drive this takes drive 0, not the first recorder as Burn does, since a plain reader
  // can rip too.
  const int index = driveIndex >= 0 ? driveIndex : 0;
  if (index >= n) {
    std::puts("No such drive.");
    return 1;
  }
  const LONG id = DriveAt(index);
  std::printf("Ripping track %d of drive [%d] to %s\n", track, index, out.c_str());
  // RipMP3 takes the same arguments as RipWave, so bit rate and channels can only reach it as
  // properties, and they must be set before the call.
  if (mp3) {
    std::vector<VARIANT> b{L(bitrate)}, c{L(channels)};
    VARIANT r;
    VariantInit(&r);
    InvokeById(g_ctrl, DISPID_CV_BITRATE, DISPATCH_PROPERTYPUT, b, &r);
    InvokeById(g_ctrl, DISPID_CV_CHANNELS, DISPATCH_PROPERTYPUT, c, &r);
  }
  const LONG started =
      Call(mp3 ? DISPID_CV_RIPMP3 : DISPID_CV_RIPWAVE, {L(id), S(out), L(track), L(static_cast<LONG>(host))});
  if (started != 1) {
    std::printf("%s refused: %d (%s)\n", mp3 ? "RipMP3" : "RipWave", started, RefusalText(started));
    PrintReasons();
    return 1;
  }
  const LONG result = FollowJob(false, id);
  if (result != 0) {
    std::printf("Rip failed with code %d.\n", result);
    PrintReasons();
    return 1;
  }
  std::printf("Rip finished.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Accepted only as the first argument, and handled before the module is loaded so that the
  // registration below already goes to the chosen registry file.
  if (args.size() >= 2 && args[0] == "--registry") {
    platform::SetRegistryPath(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    Usage();
    return args.empty() ? 2 : 0;
  }

  HMODULE module = LoadLibrary(CORVANE_MODULE);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", CORVANE_MODULE);
    return 2;
  }
  // Registering on every run, before CoCreateInstance, lets the class id be found even in a new
  // registry file.
  auto reg = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer"));
  if (reg == nullptr || FAILED(reg())) {
    std::fprintf(stderr, "registration of %s failed\n", CORVANE_MODULE);
    return 2;
  }
  CoInitialize(nullptr);
  HRESULT hr = CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&g_ctrl));
  if (FAILED(hr)) {
    std::fprintf(stderr, "cannot create the control: 0x%08X\n", static_cast<unsigned>(hr));
    return 2;
  }
  // Made before any command runs, because Burn and Rip pass this window to the job as the target
  // of its messages.
  const HWND host = CreateMessageWindow(&HostProc, nullptr);
  platform::SetDebugSink(&CatchReasons);

  // Stays 2 when the command or its options are not understood and only the usage text is shown.
  int rc = 2;
  const std::string cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  int drive = -1;
  auto intArg = [](const std::string& s, long* out) {
    char* end = nullptr;
    errno = 0;
    *out = std::strtol(s.c_str(), &end, 0);
    // The whole string must be a number within range. Base 0 also takes other notations: 0x10 is
    // 16 and 010 is 8.
    return errno == 0 && end != s.c_str() && *end == 0;
  };
  if (cmd == "list") {
    rc = List();
  } else if (cmd == "check") {
    rc = 0;
    for (const std::string& f : rest) {
      const LONG r = Call(DISPID_CV_CHECKFILE, {S(f)});
      std::printf("%s: %s\n", f.c_str(), r == 0 ? "acceptable" : "refused");
      if (r != 0) rc = 1;
    }
  } else if (cmd == "burn") {
    bool test = false;
    std::string title;
    long speed = 255, value = 0;
    std::vector<std::string> files;
    bool bad = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& a = rest[i];
      const bool hasValue = i + 1 < rest.size();
      if (a == "--test") {
        test = true;
      } else if (a == "--drive" && hasValue && intArg(rest[i + 1], &value)) {
        drive = static_cast<int>(value), ++i;
      } else if (a == "--title" && hasValue) {
        title = rest[++i];
      } else if (a == "--speed" && hasValue && intArg(rest[i + 1], &speed)) {
        ++i;
      } else if (a == "--abort-after" && hasValue && intArg(rest[i + 1], &value)) {
        g_watch.abortAfter = static_cast<LONG>(value), ++i;
      } else if (a.rfind("--", 0) == 0) {
        // An option with a missing or malformed value also ends up here, because its own branch
        // above did not match.
        bad = true;
      } else {
        files.push_back(a);
      }
    }
    if (bad || files.empty()) {
      Usage();
    } else {
      rc = Burn(files, test, drive, title, static_cast<LONG>(speed), host);
    }
  } else if (cmd == "rip" || cmd == "rip-mp3") {
    const bool mp3 = cmd == "rip-mp3";
    long value = 0, track = -1, bitrate = 0, channels = 0;
    std::vector<std::string> plain;
    bool bad = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      const bool hasValue = i + 1 < rest.size();
      if (rest[i] == "--drive" && hasValue && intArg(rest[i + 1], &value)) {
        drive = static_cast<int>(value), ++i;
      } else if (mp3 && rest[i] == "--bitrate" && hasValue && intArg(rest[i + 1], &bitrate)) {
        ++i;
      } else if (mp3 && rest[i] == "--channels" && hasValue && intArg(rest[i + 1], &channels)) {
        ++i;
      } else if (mp3 && rest[i].rfind("--", 0) == 0) {
        bad = true;
      } else {
        // For plain rip an unknown option lands here too: with --foo 1 out.wav there are three
        // entries, so the test for exactly two fails and the usage is shown.
        plain.push_back(rest[i]);
      }
    }
    if (!bad && plain.size() == 2 && intArg(plain[0], &track)) {
      rc = Rip(drive, static_cast<LONG>(track), plain[1], host, mp3, static_cast<LONG>(bitrate),
               static_cast<LONG>(channels));
    } else {
      Usage();
    }
  } else {
    Usage();
  }
  // The control goes first, while the debug sink and the window it may still use are in place.
  g_ctrl->Release();
  platform::SetDebugSink(nullptr);
  DestroyWindow(host);
  return rc;
}
