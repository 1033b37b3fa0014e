// The control object: its dispatch table, file tests, track list and
// progress reporting, driven without a drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "control/ctrl.h"
#include "control/job.h"
#include "engine/disc/cuesheet.h"
#include "engine/engine.h"
#include "support/event_sink.h"
#include "control/fixtures.h"
#include "platform/window.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;

// These tests see no drive at all, whatever the machine has.
const bool g_noDrives = [] { return setenv("CORVANE_ASPI_PROVIDERS", "none", 1) == 0; }();

// Owns one reference to a control and gives it back at the end of the test. Progress, track list
// and host window are reached through Control() or static calls, so they outlive this object and
// the tests must restore them.
struct Ctrl {
  Ctrl() : c(new CCorvaneCtrl) {}
  ~Ctrl() { c->Release(); }
  CCorvaneCtrl* operator->() { return c; }
  // Goes through the dispatch table as a script host would. The arguments are consumed, so callers
  // can build them in place, but a returned string belongs to the caller and needs VariantClear.
  VARIANT Call(DISPID id, std::vector<VARIANT> args, HRESULT* hr = nullptr,
               WORD flags = DISPATCH_METHOD) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT h = InvokeById(c, id, flags, args, &r);
    // Frees any strings among the arguments, whether or not the call succeeded.
    for (VARIANT& v : args) VariantClear(&v);
    if (hr != nullptr) *hr = h;
    return r;
  }
  // For methods that answer with a number. A control error such as CV_ERR_NO_DRIVE is such a
  // number and arrives with S_OK, unlike an automation error, which shows in the HRESULT.
  LONG Long(DISPID id, std::vector<VARIANT> args) {
    HRESULT hr = E_FAIL;
    VARIANT r = Call(id, std::move(args), &hr);
    EXPECT_EQ(hr, S_OK) << "dispatch id " << id;
    EXPECT_EQ(r.vt, VT_I4) << "dispatch id " << id;
    return r.lVal;
  }
  CCorvaneCtrl* c;
};

VARIANT L(LONG v) { return VariantFromLong(v); }
VARIANT S(const std::string& v) { return VariantFromUtf8(v); }

TEST(ControlDispatch, EveryIdAnswersWithoutADrive) {
  std::string boxText;
  // The hook takes the place of a real message box, which would wait for a click. It keeps the
  // text and answers OK.
  platform::SetMessageBoxHook([&](HWND, const std::string& t, const std::string&, UINT) {
    boxText = t;
    return IDOK;
  });
  Ctrl c;
  ASSERT_EQ(c->GetDriveCount(), 0) << "the tests run without any drive configured";
  // An arbitrary drive id. With no drives present it cannot match one, so the drive methods must
  // return their error without touching a device.
  const LONG someId = 0x01000100;
  struct Case {
    DISPID id;
    std::vector<VARIANT> args;
    LONG expected;
  };
  // The GETDRIVEID rows mark out the range: 0 and 7 are valid positions without a drive and give
  // -1, while 8 and -1 lie outside it and give CV_ERR_NOT_FOUND.
  std::vector<Case> cases = {
      {DISPID_CV_GETDRIVECOUNT, {}, 0},
      {DISPID_CV_ISDISCBLANK, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETVENDORID, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETPRODUCTID, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETFIRMWAREREV, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETDEVICETYPE, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_DEVICEREADY, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_SENDTOBURNER, {L(someId), S("Title"), L(0), L(0), L(0)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_STATUS, {L(0), L(0), L(0)}, 0},
      {DISPID_CV_LOCKDRIVE, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_UNLOCKDRIVE, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETTOPBURNSPEED, {L(someId)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_CHECKFILE, {S("/no/such/file.wav")}, 1},
      {DISPID_CV_ADDAUDIOFILE, {S("/no/such/file.wav")}, 0},
      {DISPID_CV_RIPWAVE, {L(someId), S("/tmp/x.wav"), L(1), L(0)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_RIPMP3, {L(someId), S("/tmp/x.mp3"), L(1), L(0)}, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETDRIVEID, {L(0)}, -1},
      {DISPID_CV_GETDRIVEID, {L(7)}, -1},
      {DISPID_CV_GETDRIVEID, {L(8)}, CV_ERR_NOT_FOUND},
      {DISPID_CV_GETDRIVEID, {L(-1)}, CV_ERR_NOT_FOUND},
      // Numbers given as text are converted like any automation host expects.
      {DISPID_CV_GETDRIVEID, {S("9")}, CV_ERR_NOT_FOUND},
  };
  // The arguments are moved out of the table, so each case can run only once.
  for (Case& k : cases) EXPECT_EQ(c.Long(k.id, std::move(k.args)), k.expected) << k.id;

  // Methods without a result.
  for (DISPID id : {DISPID_CV_OPENTRAY, DISPID_CV_CLOSETRAY}) {
    HRESULT hr = E_FAIL;
    VARIANT r = c.Call(id, {L(someId)}, &hr);
    EXPECT_EQ(hr, S_OK);
    // A method without a result must leave the result variant empty, not return a zero.
    EXPECT_EQ(r.vt, VT_EMPTY);
  }
  HRESULT hr = E_FAIL;
  c.Call(DISPID_ABOUTBOX, {}, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(boxText.find("Corvane Control, Version 1.0"), std::string::npos);
  // An abort is accepted with no job running, and Status then reports the aborted stage.
  c.Call(DISPID_CV_ABORTJOB, {}, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(c.Long(DISPID_CV_STATUS, {L(0), L(0), L(0)}), JOB_STAGE_ABORTED);
  // The stage is shared by all control objects, so the abort would otherwise still be seen by the
  // next test.
  CCorvaneCtrl::ResetProgress();

  // Unknown ids and wrong argument counts are automation errors, not crashes.
  c.Call(30, {}, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  c.Call(DISPID_CV_SENDTOBURNER, {L(1)}, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  c.Call(DISPID_CV_CHECKFILE, {S("x"), S("y")}, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  // The hook refers to the local `boxText` and must be gone before the function returns.
  platform::SetMessageBoxHook(nullptr);
}

TEST(ControlDispatch, PropertiesReadAndWriteByIdAndMarkModified) {
  Ctrl c;
  EXPECT_FALSE(c->IsModified());
  // Each id gets its own value, for example 1009 for Channels with id 9, so a read that reached
  // the property before it would show.
  for (DISPID id = DISPID_CV_SPEED; id <= DISPID_CV_CHANNELS; ++id) {
    HRESULT hr = E_FAIL;
    c.Call(id, {L(1000 + id)}, &hr, DISPATCH_PROPERTYPUT);
    ASSERT_EQ(hr, S_OK) << id;
    VARIANT r = c.Call(id, {}, &hr, DISPATCH_PROPERTYGET);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 1000 + id) << id;
  }
  // One check after the loop: the writes together must have set the flag, which was clear on the
  // new control.
  EXPECT_TRUE(c->IsModified());
  HRESULT hr = E_FAIL;
  VARIANT r = c.Call(DISPID_CV_STRBUF, {}, &hr, DISPATCH_PROPERTYGET);
  EXPECT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(Utf8FromBstr(r.bstrVal), "");  // empty before any text query
  // The string returned by a property read is the caller's to free, here and after each read
  // below.
  VariantClear(&r);
  c.Call(DISPID_CV_STRBUF, {S("Plextor")}, &hr, DISPATCH_PROPERTYPUT);
  r = c.Call(DISPID_CV_STRBUF, {}, &hr, DISPATCH_PROPERTYGET);
  EXPECT_EQ(Utf8FromBstr(r.bstrVal), "Plextor");
  VariantClear(&r);
  // A failed text query clears the text first.
  EXPECT_EQ(c.Long(DISPID_CV_GETVENDORID, {L(0x0300)}), CV_ERR_NO_DRIVE);
  r = c.Call(DISPID_CV_STRBUF, {}, &hr, DISPATCH_PROPERTYGET);
  EXPECT_EQ(Utf8FromBstr(r.bstrVal), "");
  VariantClear(&r);
}

TEST(ControlDispatch, TypeInformationAndNames) {
  Ctrl c;
  UINT n = 0;
  EXPECT_EQ(c->GetTypeInfoCount(&n), S_OK);
  // One type description is offered, at index 0, which is why index 1 is refused at the end.
  EXPECT_EQ(n, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(c->GetTypeInfo(0, 0, &info), S_OK);
  UINT members = 0;
  info->GetMemberCount(&members);
  EXPECT_EQ(members, 30u);  // nine properties, twenty methods and AboutBox
  // A sample from both ends and the middle of the table, to pin ids that compiled clients may
  // hold. -552 is the standard id of AboutBox.
  const std::pair<const char16_t*, DISPID> names[] = {
      {u"strBuf", 1},        {u"CDMaxSectors", 6},  {u"Channels", 9},
      {u"GetDriveCount", 10}, {u"SendToBurner", 19}, {u"Status", 20},
      {u"CheckFile", 24},    {u"RipMP3", 28},       {u"GetDriveID", 29},
      {u"AboutBox", -552},
  };
  for (const auto& [name, id] : names) {
    // GetIDsOfNames takes pointers to writable text, so each literal is copied first.
    std::u16string text(name);
    LPOLESTR q[1] = {text.data()};
    DISPID got = 0;
    EXPECT_EQ(c->GetIDsOfNames(IID_NULL, q, 1, 0, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  BSTR parts[6] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetNames(DISPID_CV_RIPWAVE, parts, 6, &count), S_OK);
  // The name of the method comes first and its parameters follow, so five names mean four
  // parameters, and parts[2] is the second one. Its spelling is part of the interface, since
  // callers can use parameter names.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(Utf8FromBstr(parts[0]), "RipWave");
  EXPECT_EQ(Utf8FromBstr(parts[2]), "outfilname");
  // Each returned name is a separate string owned by the caller.
  for (UINT i = 0; i < count; ++i) SysFreeString(parts[i]);
  info->Release();
  EXPECT_EQ(c->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
}

// Each file differs from an acceptable one in a single respect where possible, so that a refusal
// points to one rule. Accepted files are then run through the burn's compile as well, because both
// must agree.
TEST(ControlFiles, CheckFileAppliesTheWaveAndMp3Rules) {
  using fixtures::Wave;
  const std::string dir = fixtures::TempDir();
  auto wave = [&](const char* name, Wave w) {
    return fixtures::WriteFile(dir + "/" + name, fixtures::WaveBytes(w));
  };
  // `frames` frames: 77 at 44100 Hz last 2.01 s, 76 only 1.99 s.
  auto mp3 = [&](const char* name, uint8_t b1, uint8_t b2, uint8_t b3, size_t frames) {
    // The three bytes follow the 0xFF of the frame header: version and layer, then bitrate and
    // sample rate, then channel mode. 0xFB 0x90 is MPEG-1 Layer III at 128 kbit/s and 44100 Hz.
    // 0x94 keeps the bitrate but means 48000 Hz.
    return fixtures::WriteFile(dir + "/" + name, fixtures::Mp3Frames(b1, b2, b3, frames));
  };
  // The accepted base from which the wave files below are derived.
  Wave twoSeconds;
  Wave short19 = twoSeconds;
  // 44100 frames of four bytes are 176400 bytes a second, so this is 335160 bytes or 1.9 seconds,
  // just under the limit.
  short19.dataBytes = 176400 * 19 / 10;
  Wave r22050 = twoSeconds;
  r22050.rate = 22050;
  Wave mono = twoSeconds;
  mono.channels = 1;
  // Mono has half the byte rate and gets twice the data, so the file is far from short and only
  // the channel count can fail it. The 8-bit file below works the same way.
  mono.dataBytes *= 2;
  Wave eightBit = twoSeconds;
  eightBit.bits = 8;
  eightBit.dataBytes *= 2;
  Wave floatFormat = twoSeconds;
  // Format 3 is floating-point samples, where 1 would be plain PCM.
  floatFormat.format = 3;
  Wave ext18 = twoSeconds;
  // Makes the format chunk 18 bytes long instead of 16, which is accepted. The 84 extra bytes
  // below make it 100, which is not.
  ext18.fmtExtra = 2;
  Wave ext100 = twoSeconds;
  ext100.fmtExtra = 84;
  Wave withList = twoSeconds;
  // Puts another chunk ahead of the audio, so the reader has to walk the chunks and cannot rely on
  // fixed offsets.
  withList.listFirst = true;
  Wave overclaims = twoSeconds;
  // The header promises ten seconds, 1764000 bytes.
  overclaims.claimData = 176400 * 10;  // more audio than the file holds
  Wave twoFormats = twoSeconds;
  twoFormats.secondFmtRate = 44100;
  Wave secondFormatBad = twoSeconds;
  secondFormatBad.secondFmtRate = 22050;  // the compile judges by the second
  const std::string fifo = dir + "/song.wav";
  // The name ends in .wav, so the extension alone does not rule it out. Opening a pipe for reading
  // normally blocks until a writer appears, which would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string lameTagged = dir + "/lame-tagged.mp3";
  {
    const std::string wav = wave("lame.wav", twoSeconds);
    // A file from a real encoder, tag included, besides the synthetic frames. The test needs the
    // lame program to be installed.
    ASSERT_EQ(testsupport::Run("lame --quiet -b 128 --add-id3v2 --tt Song " +
                               testsupport::ShellQuote(wav) + " " +
                               testsupport::ShellQuote(lameTagged))
                  .status,
              0);
  }
  struct Case {
    std::string path;
    LONG expected;
  } cases[] = {
      {wave("two.wav", twoSeconds), 0},
      {wave("short.wav", short19), 1},
      {wave("22050.wav", r22050), 1},
      {wave("mono.wav", mono), 1},
      {wave("8bit.wav", eightBit), 1},
      {wave("float.wav", floatFormat), 1},
      {wave("fmt18.wav", ext18), 0},
      {wave("fmt100.wav", ext100), 1},
      {wave("list.wav", withList), 0},
      {wave("overclaim.wav", overclaims), 1},
      {fixtures::WriteFile(dir + "/cut.wav", fixtures::WaveBytes(twoSeconds).substr(0, 30)), 1},
      // The compile's parser decides: a second "fmt " chunk is judged too.
      {wave("twofmt.wav", twoFormats), 0},
      {wave("twofmt-bad.wav", secondFormatBad), 1},
      // MPEG-1 Layer III, 44100 Hz.
      {mp3("128js.mp3", 0xFB, 0x90, 0x40, 77), 0},
      {mp3("128st.mp3", 0xFB, 0x90, 0x00, 77), 0},
      {mp3("96.mp3", 0xFB, 0x70, 0x00, 77), 0},
      {mp3("64.mp3", 0xFB, 0x50, 0x40, 200), 1},
      {mp3("short.mp3", 0xFB, 0x90, 0x40, 76), 1},
      {mp3("dual.mp3", 0xFB, 0x90, 0x80, 200), 1},
      {mp3("mono.mp3", 0xFB, 0x90, 0xC0, 200), 1},
      {mp3("48k.mp3", 0xFB, 0x94, 0x00, 200), 1},
      {mp3("mpeg2.mp3", 0xF3, 0x90, 0x00, 400), 1},
      {mp3("free.mp3", 0xFB, 0x00, 0x00, 200), 1},  // bitrate index 0
      {mp3("badidx.mp3", 0xFB, 0xF0, 0x00, 200), 1},
      {mp3("reserved.mp3", 0xF9, 0x90, 0x00, 200), 1},  // reserved layer
      // An ID3v2 tag is passed over; a frame sync is required.
      {fixtures::WriteFile(dir + "/tag.mp3",
                           fixtures::Id3v2Tag(1000) + fixtures::Mp3Frames(0xFB, 0x90, 0x40, 77)),
       0},
      {lameTagged, 0},
      // A first word without the sync but good fields otherwise.
      {fixtures::WriteFile(dir + "/nosync.mp3", "\x7F" + fixtures::Mp3Bytes(0xFB, 0x90, 0x40, 64000).substr(1)),
       1},
      {fixtures::WriteFile(dir + "/garbage.mp3", fixtures::Mp3Bytes(0xFB, 0x90, 0x40, 64000)), 1},
      {fixtures::WriteFile(dir + "/tiny.mp3", "\xFF\xFB"), 1},
      // Pipes and devices are refused without waiting on them.
      {fifo, 1},
      {"/dev/null", 1},
      {"/dev/zero", 1},
      {dir, 1},                      // a folder
      {"", 1},
      {std::string(300, 'a'), 1},    // longer than a path may be
  };
  Ctrl c;
  for (const Case& k : cases) {
    EXPECT_EQ(c.Long(DISPID_CV_CHECKFILE, {S(k.path)}), k.expected) << k.path;
    // The compile is tried only for accepted files. Nothing is claimed about what it does with
    // refused ones.
    if (k.expected != 0) continue;
    // What CheckFile accepts, the burn's compile accepts.
    auto list = std::make_unique<DiscTrackList>();
    // A list of one track built by hand, with just the path and the type filled in.
    list->trackCount = 1;
    list->entries[0].path = k.path;
    // AddAudioFile returns the type number the compile expects, but it also appends the file to
    // the control's own list. That list is dropped right after, so it does not grow from case to
    // case.
    list->entries[0].fileType = static_cast<uint8_t>(c.Long(DISPID_CV_ADDAUDIOFILE, {S(k.path)}));
    FreeTrackList();
    CompiledCueSheet sheet;
    int32_t code = 0;
    // The compile reports an error by throwing a pointer. Its code is read before the error is
    // freed, and the sheet is released only when compiling succeeded. A code still at 0 means
    // success.
    try {
      CompileCueSheet(&sheet, *list, false);
      FreeCompiledCueSheet(&sheet);
    } catch (MSGVEC* e) {
      code = e->code;
      FreeEngineError(e);
    }
    EXPECT_EQ(code, 0) << k.path;
  }
}

// The control stores the list as an untyped pointer, null when there is no list.
const DiscTrackList* TheList() { return static_cast<const DiscTrackList*>(Control().trackList); }

TEST(ControlFiles, AddAudioFileBuildsTheTrackList) {
  const std::string dir = fixtures::TempDir();
  const std::string wav = fixtures::WriteFile(dir + "/a.wav", fixtures::WaveBytes({}));
  const std::string mp3 =
      fixtures::WriteFile(dir + "/b.mp3", fixtures::Mp3Frames(0xFB, 0x90, 0x40, 150));
  Ctrl c;
  // The list is shared by all controls, so one left by an earlier test would spoil the count.
  FreeTrackList();
  // The result is the file type, 4 for wave and 8 for MP3, and 0 when the file was not added.
  EXPECT_EQ(c.Long(DISPID_CV_ADDAUDIOFILE, {S(wav)}), 4);
  EXPECT_EQ(c.Long(DISPID_CV_ADDAUDIOFILE, {S(mp3)}), 8);
  EXPECT_EQ(c.Long(DISPID_CV_ADDAUDIOFILE, {S(dir + "/missing.wav")}), 0);
  EXPECT_EQ(c.Long(DISPID_CV_ADDAUDIOFILE, {S(wav)}), 4);
  const DiscTrackList* list = TheList();
  ASSERT_NE(list, nullptr);
  // Four calls but three tracks: the missing file took no entry, and the next file moved up into
  // its place.
  ASSERT_EQ(list->trackCount, 3);
  // The first track has no pregap here, and later ones get 150 frames, two seconds at 75 frames a
  // second.
  const int32_t pregaps[3] = {0, 150, 150};
  const uint8_t kinds[3] = {4, 8, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->entries[i].pregapFrames, pregaps[i]);
    EXPECT_EQ(list->entries[i].fileType, kinds[i]);
    // 2352 bytes is a whole audio sector. It applies to the MP3 too, as the entry describes the
    // disc and not the file.
    EXPECT_EQ(list->entries[i].blockSize, 2352);
    EXPECT_EQ(list->entries[i].mode, TRACK_MODE_AUDIO);
  }
  EXPECT_EQ(list->entries[1].path, mp3);
  // A CD holds 99 tracks: the 100th file is refused when it is added.
  for (int i = 3; i < 99; ++i) ASSERT_EQ(c.Long(DISPID_CV_ADDAUDIOFILE, {S(wav)}), 4);
  EXPECT_EQ(c.Long(DISPID_CV_ADDAUDIOFILE, {S(wav)}), 0);
  // The refused file must leave the list as it was.
  EXPECT_EQ(TheList()->trackCount, 99);
  FreeTrackList();
  EXPECT_EQ(TheList(), nullptr);
}

// ---- Progress ----------------------------------------------------------------------

struct Note {
  // The two message parameters as they arrived, followed by a snapshot of the counters when the
  // message pointed to them.
  intptr_t stage;
  intptr_t data;
  JobProgressView progress;
};

// The window procedure adds notes on the host's thread while a test reads them on its own, so both
// take this lock.
std::mutex g_notesMutex;
std::vector<Note> g_notes;

LRESULT HostProc(HWND, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_JOB_NOTIFY) return 0;
  // The snapshot stays at zero for messages whose second parameter is a plain number or zero,
  // because only the address of the control's progress block is followed.
  Note n{static_cast<intptr_t>(w), l, {}};
  // The block lives in the control; read it during the message as a host does.
  if (l == reinterpret_cast<LPARAM>(&Control().progress))
    n.progress = *reinterpret_cast<const JobProgressView*>(l);
  std::lock_guard<std::mutex> lock(g_notesMutex);
  g_notes.push_back(n);
  return 0;
}

// A host window on its own thread; the events are raised from the test thread
// as the job thread would.
class Host {
 public:
  // The old notes are cleared before the window exists, so no message can arrive in between.
  Host() {
    {
      std::lock_guard<std::mutex> lock(g_notesMutex);
      g_notes.clear();
    }
    std::promise<HWND> made;
    auto f = made.get_future();
    // The window is created on the thread that runs the loop, since a window's messages are
    // delivered to the thread that made it. `made` is captured by reference, which holds because
    // the constructor waits for its value.
    thread_ = std::thread([&made] {
      made.set_value(CreateMessageWindow(&HostProc, nullptr));
      platform::RunMessageLoop();
    });
    // Waits until the window exists, so tests never see an empty handle.
    window = f.get();
  }
  // The quit message ends the loop, and joining ensures that no further note is written
  // afterwards.
  ~Host() {
    PostMessage(window, WM_QUIT, 0, 0);
    thread_.join();
  }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> lock(g_notesMutex);
    return g_notes;
  }
  HWND window;

 private:
  std::thread thread_;
};

// Calls the engine callback directly on the current thread. Its effects can be checked as soon as
// this returns, and arguments not given are 0.
void Raise(int32_t id, std::initializer_list<int32_t> args) {
  EngineEvent e{};
  e.id = id;
  e.argc = static_cast<int32_t>(args.size());
  int i = 0;
  for (int32_t a : args) e.args[i++] = a;
  CCorvaneCtrl::OnEngineEvent(0, &e);
}

TEST(ControlProgress, RipOfAThousandSectors) {
  Ctrl c;
  Host host;
  Control().hostWindow = host.window;
  Control().jobKind = 0;
  CCorvaneCtrl::ResetProgress();
  // The two numbers are the first and last sector, both included: 1499 - 500 + 1 = 1000.
  Raise(EVENT_EXTRACT_AUDIO_START, {500, 1499});
  EXPECT_EQ(c.Long(DISPID_CV_STATUS, {L(0), L(0), L(0)}), JOB_STAGE_EXTRACT);
  // 37 chunks of 27 give 999 sectors, so the rip stops one short of the total and the percentage
  // at 99.9.
  for (int chunk = 1; chunk <= 37; ++chunk) {
    Raise(EVENT_EXTRACT_AUDIO_PROGRESS, {500 + 27 * (chunk - 1), 27, 0, 0, 0});
    // Status brings the control's percentage and sector properties up to date from the shared
    // counters, so it has to run before they are compared.
    c->Status(0, 0, 0);
    EXPECT_DOUBLE_EQ(Control().percent, 27.0 * chunk / 10.0);
    EXPECT_EQ(c->Sector, 27 * chunk);
    EXPECT_EQ(c->Sectors, 1000);
  }
  Raise(EVENT_EXTRACT_AUDIO_END, {});
  EXPECT_EQ(c.Long(DISPID_CV_STATUS, {L(0), L(0), L(0)}), JOB_STAGE_IDLE);
  const std::vector<Note> notes = host.Notes();
  // One note for the start, 37 for the chunks and one for the end.
  ASSERT_EQ(notes.size(), 39u);
  EXPECT_EQ(notes[0].stage, 4);
  EXPECT_EQ(notes[0].progress.sectorsTotal, 1000);
  EXPECT_EQ(notes[37].progress.sectorsDone, 999);
  // 255 marks the end of a stage, and the second parameter tells which one ended, here 4.
  EXPECT_EQ(notes[38].stage, 255);
  EXPECT_EQ(notes[38].data, 4);
  // Cleared while the window still exists, so a later test cannot send to a window that is gone.
  Control().hostWindow = 0;
}

TEST(ControlProgress, BurnStagesMessagesAndAbort) {
  Ctrl c;
  Host host;
  Control().hostWindow = host.window;
  Control().jobKind = 1;
  CCorvaneCtrl::ResetProgress();
  c->Sectors = 40000;  // as SendToBurner sets it
  // One whole burn in order. The stage is checked after every event, so a wrong change shows at
  // the event that caused it.
  struct Step {
    int32_t id;
    std::initializer_list<int32_t> args;
    int32_t stageAfter;
  } steps[] = {
      {EVENT_RECORD_GAP_START, {2, 100}, 1},   // lead-in side
      {EVENT_RECORD_GAP_PROGRESS, {2, 27}, 1},  // not counted before the data
      {EVENT_RECORD_USERDATA_START, {40000}, 2},
      {EVENT_RECORD_TRACK_START, {1, 20000}, 2},
      {EVENT_RECORD_TRACK_PROGRESS, {1, 27}, 2},
      {EVENT_RECORD_GAP_START, {0, 150}, 2},
      {EVENT_RECORD_GAP_PROGRESS, {0, 27}, 2},
      {EVENT_RECORD_TRACK_START, {2, 20000}, 2},
      {EVENT_RECORD_TRACK_PROGRESS, {2, 27}, 2},
      {EVENT_RECORD_LEADOUT_START, {}, 5},
      {EVENT_RECORD_LEADOUT_END, {}, 0},
  };
  for (const Step& s : steps) {
    Raise(s.id, s.args);
    EXPECT_EQ(Control().stage.load(), s.stageAfter) << s.id;
    if (s.id == EVENT_RECORD_TRACK_PROGRESS && s.args.begin()[0] == 2) {
      EXPECT_EQ(c.Long(DISPID_CV_STATUS, {L(0), L(0), L(0)}), 2);
      EXPECT_EQ(c->PTrack, 2);
      // Three chunks of 27: one of track 1, one of the gap between the tracks and one of track 2.
      // The earlier gap chunk, sent before the user data began, is left out.
      EXPECT_EQ(c->Sector, 81);
      EXPECT_EQ(c->Sectors, 40000);             // a burn keeps the method's value
      EXPECT_DOUBLE_EQ(Control().percent, 100.0);  // the burn's total word is 0
    }
  }
  const std::vector<Note> notes = host.Notes();
  std::vector<std::pair<intptr_t, bool>> seen;
  // The data is reduced to zero or not, because for progress notes it is an address that differs
  // between runs.
  for (const Note& n : notes) seen.push_back({n.stage, n.data != 0});
  // No note carries stage 1, so the host hears nothing of the gap before the user data. The
  // lead-out starts with no data and ends as 255, with 5 as the stage that ended.
  const std::vector<std::pair<intptr_t, bool>> expected = {
      {2, true}, {2, true}, {2, true}, {2, true}, {2, true}, {2, true}, {5, false}, {255, true}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(notes.back().data, 5);

  // After AbortJob every event sends the stage -99 and changes nothing else.
  CCorvaneCtrl::ResetProgress();
  Raise(EVENT_RECORD_USERDATA_START, {40000});
  c->AbortJob();
  Raise(EVENT_RECORD_TRACK_PROGRESS, {1, 27});
  EXPECT_EQ(c.Long(DISPID_CV_STATUS, {L(0), L(0), L(0)}), JOB_STAGE_ABORTED);
  // The 27 sectors that came after the abort must not be counted.
  EXPECT_EQ(Control().progress.sectorsDone.load(), 0);
  EXPECT_EQ(host.Notes().back().stage, -99);
  EXPECT_EQ(host.Notes().back().data, 0);
  CCorvaneCtrl::ResetProgress();
  // The abort event is reset apart from the progress. Left set, it would reach whatever test runs
  // next.
  ResetEvent(Control().abortEvent);
  Control().hostWindow = 0;
}

TEST(ControlProgress, DestroyedHostWindowDoesNotHangTheCallback) {
  Ctrl c;
  HWND gone = 0;
  {
    // The inner block ends the host's loop and joins its thread, so what remains is the handle of
    // a window nobody serves.
    Host host;
    gone = host.window;
  }
  Control().hostWindow = gone;
  // Each callback returns (a message to a gone window answers 0 at once).
  Raise(EVENT_EXTRACT_AUDIO_START, {0, 99});
  Raise(EVENT_EXTRACT_AUDIO_PROGRESS, {0, 27, 0, 0, 0});
  CCorvaneCtrl::ResetProgress();
  Control().hostWindow = 0;
}

TEST(ControlProgress, TimerFiresPercentDoneAndTimeLeftThroughTheConnectionPoint) {
  Ctrl c;
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(c->FindConnectionPoint(DIID__DCorvaneEvents, &cp), S_OK);
  RecordingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
  IConnectionPoint* none = nullptr;
  // The control has a connection point for its event interface only, so asking with its main
  // interface must fail.
  EXPECT_EQ(c->FindConnectionPoint(DIID__DCorvane, &none), CONNECT_E_NOCONNECTION);

  Control().jobKind = 0;
  CCorvaneCtrl::ResetProgress();
  Raise(EVENT_EXTRACT_AUDIO_START, {0, 999});
  // Starts from a known percentage, whatever an earlier test left behind.
  Control().percent = 0.0;
  c->OnTimer(CV_TIMER_ID);  // 0 %: nothing fired, Status refreshes
  EXPECT_TRUE(sink.calls.empty());
  // 30 of 1000 sectors. The timer works from the stored percentage, so Status is called before
  // each tick to bring it up to date.
  Raise(EVENT_EXTRACT_AUDIO_PROGRESS, {0, 30, 0, 0, 0});
  c->Status(0, 0, 0);
  c->OnTimer(CV_TIMER_ID);  // 3 %: PercentDone only
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].first, DISPID_CV_PERCENTDONE);
  EXPECT_DOUBLE_EQ(sink.calls[0].second, 3.0);
  Raise(EVENT_EXTRACT_AUDIO_PROGRESS, {30, 30, 0, 0, 0});
  c->Status(0, 0, 0);
  c->OnTimer(CV_TIMER_ID);  // 6 %: both
  // One call from the tick at 3 % and two from the tick at 6 %, with PercentDone ahead of
  // TimeLeft.
  ASSERT_EQ(sink.calls.size(), 3u);
  EXPECT_EQ(sink.calls[2].first, DISPID_CV_TIMELEFT);
  // The estimate depends on how fast the test runs, so only its sign can be checked.
  EXPECT_GE(sink.calls[2].second, 0.0);
  c->OnTimer(999);  // other timers are not handled
  EXPECT_EQ(sink.calls.size(), 3u);

  // A burn's Status reads 100 %: one PercentDone (100) and TimeLeft (0).
  Control().jobKind = 1;
  CCorvaneCtrl::ResetProgress();
  c->Status(0, 0, 0);
  sink.calls.clear();
  c->OnTimer(CV_TIMER_ID);
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_DOUBLE_EQ(sink.calls[0].second, 100.0);
  EXPECT_DOUBLE_EQ(sink.calls[1].second, 0.0);
  // The sink lives on the stack, so it has to be disconnected before the test returns.
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
  cp->Release();
}

TEST(ControlProgress, DebugLinesOfTheEngineEvents) {
  Ctrl c;
  // With no host window, the debug lines are the only output to follow.
  Control().hostWindow = 0;
  Control().jobKind = 1;
  std::string text;
  platform::SetDebugSink([&text](const std::string& t) { text += t; });
  struct Case {
    int32_t id;
    std::initializer_list<int32_t> args;
    const char* expected;
  } cases[] = {
      {EVENT_EXTRACT_AUDIO_START, {0, 99}, "EVENT_EXTRACT_AUDIO_START event called.\n"},
      {EVENT_EXTRACT_AUDIO_PROGRESS, {0, 27, 0, 0, 0}, ""},
      {EVENT_RECORD_GAP_PROGRESS, {0, 27}, "EVENT_RECORD_GAP_PROGRESS event called."},
      {EVENT_RECORD_TRACK_PROGRESS,
       {3, 27},
       "EVENT_RECORD_TRACK_PROGRESS event called.  Track #3 - -27 sectors remaining.\n"},
      {EVENT_RECORD_LEADIN_END, {}, "EVENT_RECORD_LEADIN_END event called.\n"},
      {EVENT_DEBUG_STRING, {}, "EVENT_DEBUG_STRING event called.\n"},
      {48, {}, "UNKNOWN event called.\n"},
  };
  for (const Case& k : cases) {
    // The counters start from zero in every case. Track progress of 27 with no track start before
    // it therefore counts down from 0, which gives the -27 in the expected line.
    CCorvaneCtrl::ResetProgress();
    text.clear();
    Raise(k.id, k.args);
    EXPECT_EQ(text, k.expected) << k.id;
  }
  // After AbortJob an event only reports the stage: no line.
  c->AbortJob();
  text.clear();
  Raise(EVENT_RECORD_TRACK_START, {1, 100});
  // An event after an abort must return before it reaches the code that writes its line.
  EXPECT_EQ(text, "");
  // The sink refers to the local `text`, so it is removed before that goes away.
  platform::SetDebugSink(nullptr);
  CCorvaneCtrl::ResetProgress();
  ResetEvent(Control().abortEvent);
}

// Uses the debug sink as a way into the middle of the callback, which gives the same order of
// steps on every run without a second thread.
TEST(ControlProgress, AnAbortWhileAnEventIsHandledKeepsItsStage) {
  Ctrl c;
  Control().hostWindow = 0;
  // The abort lands between the event's stage check and its stage change
  // (the debug line is written in between, on the job thread).
  struct Case {
    int32_t before;  // the event that sets the stage first, or -1
    int32_t id;
    std::initializer_list<int32_t> args;
  } cases[] = {
      {-1, EVENT_EXTRACT_AUDIO_START, {0, 99}},
      {EVENT_EXTRACT_AUDIO_START, EVENT_EXTRACT_AUDIO_END, {}},
      {-1, EVENT_RECORD_GAP_START, {2, 100}},
      {-1, EVENT_RECORD_USERDATA_START, {40000}},
      {EVENT_RECORD_USERDATA_START, EVENT_RECORD_LEADOUT_START, {}},
      {EVENT_RECORD_LEADOUT_START, EVENT_RECORD_LEADOUT_END, {}},
  };
  for (const Case& k : cases) {
    CCorvaneCtrl::ResetProgress();
    // The preparing event is raised before the sink is installed, so it completes normally and the
    // abort hits only the event under test.
    if (k.before == EVENT_EXTRACT_AUDIO_START) Raise(k.before, {0, 99});
    if (k.before == EVENT_RECORD_USERDATA_START) Raise(k.before, {40000});
    if (k.before == EVENT_RECORD_LEADOUT_START) Raise(k.before, {});
    bool armed = true;
    platform::SetDebugSink([&](const std::string&) {
      // Only the first line triggers the abort. Any further lines of the same event pass without
      // effect.
      if (armed) c->AbortJob();
      armed = false;
    });
    Raise(k.id, k.args);
    platform::SetDebugSink(nullptr);
    // The event's own stage change comes after the abort and must not replace it, or a cancelled
    // job would look as if it were still running or had ended normally.
    EXPECT_EQ(c->Status(0, 0, 0), JOB_STAGE_ABORTED) << k.id;
  }
  CCorvaneCtrl::ResetProgress();
  ResetEvent(Control().abortEvent);
}

// ---- Job thread ----------------------------------------------------------------------

TEST(JobThread, AJobWithoutADeviceStillEnds) {
  CDiscJob job;
  // The thread is started without StartJob, so it has neither a device nor a job to work on.
  ASSERT_EQ(job.Start(), 1);
  job.Join(false);  // the thread ends by itself
  EXPECT_FALSE(job.IsRunning());
  // Having nothing to do counts as success with a result of 0.
  EXPECT_TRUE(job.Succeeded());
  EXPECT_EQ(job.ResultWord(), 0);
  // StartJob checks the device first and reports the error to its caller. The Join that follows
  // must still return.
  EXPECT_EQ(job.StartJob(nullptr, JOB_RIP_WAVE), CV_ERR_NO_DRIVE);
  job.Join(false);
}

}  // namespace
