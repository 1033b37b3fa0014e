// The event callback, the abort event, the thrown record and the message table.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

// Covers the engine's reports to its host: the event callback, polling and throwing on an abort
// event, error records thrown by pointer, and the message table. Record stores a copy of each
// event in the Seen whose address travels as user data, and the checks run on those copies after
// the raises return. The callback and the abort event stay set in the engine between calls, so the
// tests that use them clear them at the end. A caught record belongs to the catcher, which frees
// it once the checks are done.
struct Seen {
  intptr_t user = 0;
  std::vector<EngineEvent> events;
};

// The returned 77 only has to be recognisable, so the test can see that RaiseEngineEvent hands
// back the callback's own result. The event is copied, so the pointer is used only during the
// call.
int32_t Record(intptr_t user, const EngineEvent* event) {
  auto* seen = reinterpret_cast<Seen*>(user);
  seen->user = user;
  seen->events.push_back(*event);
  return 77;
}

TEST(EngineEvents, CallbackGetsZeroFilledRecordAndPointerUserData) {
  ClearEventCallback();
  EXPECT_EQ(RaiseEngineEvent(EVENT_RECORD_TRACK_START, 2, 1, 2), 1);  // nobody listens

  Seen seen;
  SetEventCallback(Record, reinterpret_cast<intptr_t>(&seen));
  EXPECT_EQ(RaiseEngineEvent(EVENT_EXTRACT_AUDIO_END, 0), 77);
  EXPECT_EQ(RaiseEngineEvent(EVENT_EXTRACT_AUDIO_PROGRESS, 5, 1000, 27, 0, 1, -3), 77);
  EXPECT_EQ(RaiseEngineEvent(EVENT_RECORD_GAP_START, 2, 0, 150), 77);
  EXPECT_EQ(seen.user, reinterpret_cast<intptr_t>(&seen));

  struct Expect {
    int32_t id, argc;
    int32_t args[8];
  };
  // Elements not listed are zero, and all eight words are compared, so the six unused words of the
  // two-argument event must not show values left from the five-argument one before it.
  const Expect expected[] = {
      {EVENT_EXTRACT_AUDIO_END, 0, {}},
      {EVENT_EXTRACT_AUDIO_PROGRESS, 5, {1000, 27, 0, 1, -3}},
      {EVENT_RECORD_GAP_START, 2, {0, 150}},
  };
  ASSERT_EQ(seen.events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen.events[i].id, expected[i].id);
    EXPECT_EQ(seen.events[i].argc, expected[i].argc);
    EXPECT_EQ(std::memcmp(seen.events[i].args, expected[i].args, sizeof expected[i].args), 0);
  }

  // Registering again replaces the pair; clearing silences it.
  Seen other;
  SetEventCallback(Record, reinterpret_cast<intptr_t>(&other));
  RaiseEngineEvent(EVENT_RECORD_TRACK_END, 1, 3);
  EXPECT_EQ(seen.events.size(), 3u);
  EXPECT_EQ(other.events.size(), 1u);
  EXPECT_EQ(ClearEventCallback(), 0);
  EXPECT_EQ(RaiseEngineEvent(EVENT_RECORD_TRACK_END, 1, 3), 1);
  EXPECT_EQ(other.events.size(), 1u);
}

TEST(EngineAbort, FollowsTheHostsManualResetEvent) {
  SetAbortEvent(nullptr);
  EXPECT_FALSE(IsAbortRequested());
  EXPECT_NO_THROW(ThrowIfAborted());

  // TRUE asks for manual reset. An auto-reset event would fall back after one successful wait, and
  // the second poll would miss the request.
  HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  SetAbortEvent(abort);
  EXPECT_FALSE(IsAbortRequested());
  SetEvent(abort);
  // Polling never consumes the request.
  EXPECT_TRUE(IsAbortRequested());
  EXPECT_TRUE(IsAbortRequested());
  try {
    ThrowIfAborted();
    ADD_FAILURE() << "no throw";
  } catch (MSGVEC* e) {
    EXPECT_EQ(e->code, ERR_USER_ABORT);
    EXPECT_EQ(e->argc, 0);
    EXPECT_EQ(e->innerCode, 0);
    FreeEngineError(e);
  }
  ResetEvent(abort);
  EXPECT_FALSE(IsAbortRequested());
  // A handle that was closed under the engine reads as no request.
  SetEvent(abort);
  CloseHandle(abort);
  EXPECT_FALSE(IsAbortRequested());
  // The handle is closed by now, so the engine is made to forget it before another test polls.
  SetAbortEvent(nullptr);
}

// A lambda without captures converts to this function pointer. The caller owns the record
// returned; null means that nothing was thrown.
MSGVEC* Catch(void (*thrower)()) {
  try {
    thrower();
  } catch (MSGVEC* e) {
    return e;
  }
  return nullptr;
}

const char kInquiry[] = "INQUIRY";

TEST(EngineErrors, ThrownRecordsSplitTheirWords) {
  // The first count assigns four of the words to the outer error, and the six after them go to the
  // inner one.
  MSGVEC* e = Catch([] { ThrowEngineError(ERR_COMMAND_FAILED, 4, -42, 6, kInquiry, 1, 2, 0,
                                          0x04, 0x00, 0x02, 0x05, 0x24, 0x00); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, -105);
  EXPECT_EQ(e->argc, 4);
  EXPECT_EQ(e->innerCode, -42);
  EXPECT_EQ(e->innerArgc, 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(e->args[0]), "INQUIRY");
  const intptr_t args[8] = {reinterpret_cast<intptr_t>(kInquiry), 1, 2, 0};
  const intptr_t inner[8] = {0x04, 0x00, 0x02, 0x05, 0x24, 0x00};
  EXPECT_EQ(std::memcmp(e->args, args, sizeof args), 0);
  EXPECT_EQ(std::memcmp(e->innerArgs, inner, sizeof inner), 0);
  FreeEngineError(e);

  // Counts beyond the eight words or beyond the words given stay in bounds.
  e = Catch([] { ThrowEngineError(-1, 12, -2, 9, 1, 2, 3); });
  ASSERT_NE(e, nullptr);
  // Both counts are capped at eight. Three words do not fill the outer eight, so the inner error
  // gets none and its first word reads as zero.
  EXPECT_EQ(e->argc, 8);
  EXPECT_EQ(e->innerArgc, 8);
  EXPECT_EQ(e->args[2], 3);
  EXPECT_EQ(e->args[3], 0);
  EXPECT_EQ(e->innerArgs[0], 0);
  FreeEngineError(e);
  e = Catch([] { ThrowEngineError(-1, -3, 0, 1, 5); });
  ASSERT_NE(e, nullptr);
  // A count of -3 becomes 0, so the first word, 5, already belongs to the inner error.
  EXPECT_EQ(e->argc, 0);
  EXPECT_EQ(e->innerArgs[0], 5);
  delete e;  // plain delete frees a record too
}

TEST(EngineErrors, TextArgumentIsOwnedByTheRecord) {
  std::string path = "/music/song.wav";
  MSGVEC* e = nullptr;
  try {
    ThrowEngineErrorText(ERR_OPEN_FILE, path.c_str());
  } catch (MSGVEC* caught) {
    e = caught;
  }
  ASSERT_NE(e, nullptr);
  path.assign("overwritten");
  EXPECT_EQ(e->argc, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(e->args[0]), "/music/song.wav");
  FreeEngineError(e);

  const std::string longPath(400, 'x');
  try {
    ThrowEngineErrorText(ERR_OPEN_FILE, longPath.c_str());
  } catch (MSGVEC* caught) {
    // A text longer than the record's room is cut, not refused: 400 characters become 259.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(caught->args[0])), 259u);
    FreeEngineError(caught);
  }
}

TEST(EngineMessages, TableRowsCountsAndTexts) {
  int count = 0;
  const EngineMessage* table = EngineMessages(&count);
  ASSERT_EQ(count, 162);
  EXPECT_EQ(table[0].code, 0);
  EXPECT_EQ(table[161].code, -426);

  struct Row {
    int32_t code, argc;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, "Success!"},
      {1, 0, "Failure!"},
      {-100, 0, "User aborted operation!"},
      {-5, 0, "ASPI request aborted (%02lXh %02lXh %02lXh)"},
      {-39, 0, "Device contains no disc or is not ready (%02lXh %02lXh %02lXh %02lXh %02lXh %02lXh)"},
      {-101, 1, "%s"},
      {-105, 4, "'%s' command failed on device %lu:%lu:%lu"},
      {-106, 5, "Unable to read AUDIO sectors %lu to %lu on device %lu:%lu:%lu"},
      {-107, 5, "Unable to read DATA sectors %lu to %lu on device %lu:%lu:%lu"},
      {-108, 1, "Unable to open file \"%s\""},
      {-109, 1, "Unable to create file \"%s\""},
      {-110, 0, "Unable to find or open file"},
      {-114, 1, "Unexpected end-of-file reading \"%s\""},
      {-116, 1, "Invalid CUE SHEET command at line %lu"},
      {-119, 0, "MP3 file is invalid or not CDROM compatible"},
      {-143, 0, "Bugcheck - Invalid block length specified"},
      {-149, 0, "Filename is too long for ISO9660 directory record..."},
      {-316, 0, "Disc is incompatible with discs in other recorders"},
      {-426, 0, "No starting INDEX was defined for the last track in the cuesheet"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const char* text = EngineMessageText(r.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, r.text);
    // Stops at the first match, because -110 and -143 occur twice and the lookup by code returns
    // the first row's text.
    for (int i = 0; i < count; ++i) {
      if (table[i].code == r.code) {
        EXPECT_EQ(table[i].argc, r.argc);
        break;
      }
    }
  }
  // Only -110 and -143 appear twice; the second rows keep their own texts.
  std::multiset<int32_t> codes;
  std::vector<std::string> second;
  for (int i = 0; i < count; ++i) {
    // Counted before the insert, so the first row with a code passes and only a repeat is kept.
    if (codes.count(table[i].code)) second.push_back(table[i].text);
    codes.insert(table[i].code);
  }
  EXPECT_EQ(second, (std::vector<std::string>{"Unexpected jitter correction failure",
                                              "Cuesheet contains an illegal block length"}));
  // Argument counts: only the rows that name their arguments have any.
  int withArgs = 0;
  for (int i = 0; i < count; ++i) withArgs += table[i].argc != 0;
  // These are the eight rows above with a non-zero count; -5 and -39 have placeholders in their
  // text and still a count of 0.
  EXPECT_EQ(withArgs, 8);
  for (int32_t unknown : {2, -50, -99, -120, -134, -137, -155, -207, -221, -299, -317, -427}) {
    EXPECT_EQ(EngineMessageText(unknown), nullptr) << unknown;
  }
}

}  // namespace
