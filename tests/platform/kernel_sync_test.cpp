// Events, waits, threads and the replaceable clock.
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace {

// Installs the given clock for one scope. The destructor passes nullptr, so a test that leaves
// early through a failed ASSERT does not leave the platform pointing at a clock on its dead stack
// frame. The clock must therefore be declared before the guard, because locals are destroyed in
// reverse order.
struct ClockGuard {
  explicit ClockGuard(platform::Clock* c) { platform::SetClock(c); }
  ~ClockGuard() { platform::SetClock(nullptr); }
};

TEST(KernelEvents, ResetKindsAndInitialState) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    bool setFirst;
    DWORD first, second;  // two zero-time waits in a row
  };
  // The second of the two waits tells the kinds apart: a set manual event answers WAIT_OBJECT_0
  // twice, while an auto event is cleared by the first wait and times out on the second.
  const Case cases[] = {
      {"manual, initially clear", TRUE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, initially set", TRUE, TRUE, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"manual, set", TRUE, FALSE, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, initially set", FALSE, TRUE, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"auto, set", FALSE, FALSE, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE e = CreateEvent(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    if (c.setFirst) {
      EXPECT_TRUE(SetEvent(e));
    }
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    // ResetEvent must report success even where the event is already clear, as in the first row
    // and after an auto event has been consumed.
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(KernelEvents, WaitOnSeveral) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);  // auto reset
  HANDLE b = CreateEvent(nullptr, TRUE, FALSE, nullptr);   // manual
  HANDLE c = CreateEvent(nullptr, FALSE, FALSE, nullptr);  // auto reset
  const HANDLE all[] = {a, b, c};

  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
  // The events are set in the opposite order to their place in the array, so an answer of index 1
  // shows that position decides, not which was signalled first.
  SetEvent(c);
  SetEvent(b);
  // The lowest signalled index answers; only that object is consumed.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The manual event b is still set and answers again. The auto event c was signalled through both
  // waits but not chosen, so it is still there to answer with index 2 once b is reset.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);

  // Wait-all: an unmet wait consumes nothing; a met one resets the auto events.
  SetEvent(a);
  SetEvent(b);
  // Here a and b are set but c is clear, so wait-all fails. The wait on a that follows finds it
  // still signalled and consumes it, which is why a has to be set again before the successful
  // wait-all.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(a);
  SetEvent(c);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);

  for (HANDLE h : all) CloseHandle(h);
}

// Tries handles that cannot be waited on: one already closed, a made-up value, null,
// INVALID_HANDLE_VALUE, and a file handle that is open but of the wrong kind.
TEST(KernelEvents, BadHandlesAndArgumentsFail) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xdead0));
  HANDLE file = CreateFile("/proc/self/exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE live = CreateEvent(nullptr, TRUE, TRUE, nullptr);

  const HANDLE bad[] = {e, bogus, nullptr, INVALID_HANDLE_VALUE, file};
  for (HANDLE h : bad) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_FALSE(ResetEvent(h));
    // The first handle is signalled and would satisfy the wait by itself. WAIT_FAILED therefore
    // requires the whole array to be checked before any object is allowed to answer.
    const HANDLE pair[] = {live, h};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
  }
  EXPECT_FALSE(CloseHandle(e));  // already closed
  EXPECT_FALSE(CloseHandle(nullptr));

  // One element more than the limit, all naming the same set manual event. Counts of 0 and of the
  // limit plus one fail, and exactly the limit works. Repeats are refused for wait-all but
  // accepted for wait-any, which answers index 0.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, live);
  EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, many.data(), TRUE, 0), WAIT_FAILED);  // same object twice
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);

  CloseHandle(live);
  CloseHandle(file);
}

DWORD SetFromThread(void* p) {
  SetEvent(static_cast<HANDLE>(p));
  return 0;
}

// The thread may set the event before or after the main thread starts to wait. Both orders pass,
// because a set event stays signalled until a wait takes it.
TEST(KernelEvents, InfiniteWaitWakesWhenAnotherThreadSets) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, SetFromThread, e, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(e);
}

TEST(KernelClock, RealWaitTimesOutAfterItsTime) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  // The unsigned subtraction gives the right elapsed time even if the tick count wraps between the
  // two readings.
  EXPECT_GE(GetTickCount() - before, 30u);
  CloseHandle(e);
}

TEST(KernelClock, ManualClockEndsLongTimeOutsAtOnce) {
  platform::ManualClock clock;
  ClockGuard guard(&clock);
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const HANDLE both[] = {e, t};

  const DWORD start = GetTickCount();
  // Under the manual clock, a wait that nothing satisfies moves the time forward by its whole
  // time-out instead of blocking. The two waits of 480000 ms add up to 960000.
  EXPECT_EQ(WaitForSingleObject(e, 480000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - start, 480000u);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 480000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - start, 960000u);

  // A signalled object still answers at once, without moving the clock.
  SetEvent(t);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 480000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(GetTickCount() - start, 960000u);

  // A 5 s polling loop: sleeps move the clock and are counted.
  int polls = 0;
  const DWORD loopStart = GetTickCount();
  // Each pass adds 100 ms, so the body runs at 0, 100, up to 4900 and stops at 5000: 50 passes.
  while (GetTickCount() - loopStart < 5000) {
    Sleep(100);
    ++polls;
  }
  EXPECT_EQ(polls, 50);
  // Only the sleeps are counted here, not the 960000 ms that the timed-out waits added. Advance
  // then moves the time without a sleep: 5000 + 7 = 5007.
  EXPECT_EQ(clock.SleptMs(), 5000u);
  EXPECT_EQ(clock.SleepCount(), 50u);
  clock.Advance(7);
  EXPECT_EQ(GetTickCount() - loopStart, 5007u);

  CloseHandle(e);
  CloseHandle(t);
}

// A sleep a handle may end: it passes and is counted as any sleep, unless
// the handle is signalled; held, it waits for the handle or for Advance.
TEST(KernelClock, SleepOrSignalEndsOnItsHandle) {
  platform::ManualClock clock;
  ClockGuard guard(&clock);
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE held = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The clock signals this event when a sleep is being held, which lets the test know that the
  // other thread has really gone to sleep.
  clock.SetSleepHeldEvent(held);

  DWORD start = GetTickCount();
  EXPECT_FALSE(platform::SleepOrSignal(e, 5000));
  EXPECT_FALSE(platform::SleepOrSignal(nullptr, 100));
  // Created signalled on purpose: if the closed handle were still looked at as an event, the sleep
  // would end early and return true.
  HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  EXPECT_FALSE(platform::SleepOrSignal(closed, 200));  // a closed handle: a plain sleep
  // The three unsignalled sleeps add up: 5000 + 100 + 200 = 5300. The signalled one below returns
  // true and leaves the time as it is.
  EXPECT_EQ(GetTickCount() - start, 5300u);
  EXPECT_EQ(clock.SleepCount(), 3u);
  SetEvent(e);
  EXPECT_TRUE(platform::SleepOrSignal(e, 5000));
  EXPECT_EQ(GetTickCount() - start, 5300u);
  ResetEvent(e);

  // Held: another thread's SetEvent ends the sleep with no time passing, and
  // Advance past its end ends the next one.
  clock.HoldSleeps(true);
  for (bool bySignal : {true, false}) {
    // The event is manual reset, so the first round's signal would let the second round go on
    // before its sleeper is held.
    ResetEvent(held);
    // Starts as the opposite of the expected answer, so the check fails if the sleeper's result is
    // never stored.
    std::atomic<bool> result{!bySignal};
    std::thread sleeper([&] { result = platform::SleepOrSignal(e, 5000); });
    // Must come before Advance. If the clock moved before the sleeper had taken its end time, that
    // sleep would still need 5000 ms more and join would never return.
    ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
    start = GetTickCount();
    if (bySignal) {
      SetEvent(e);
    } else {
      clock.Advance(5000);
    }
    sleeper.join();
    EXPECT_EQ(result.load(), bySignal);
    EXPECT_EQ(GetTickCount() - start, bySignal ? 0u : 5000u);
    // A signal left over from the first round would end the second sleep at once, and Advance
    // would not be what ended it.
    ResetEvent(e);
  }
  // Detaches the event before its handle is closed, so the clock does not keep a dead handle.
  clock.SetSleepHeldEvent(nullptr);
  CloseHandle(e);
  CloseHandle(held);
}

// Shared between the test and its thread. It lives on the test's stack, so the thread has to be
// finished before it goes out of scope.
struct ThreadProbe {
  HANDLE go;
  std::atomic<DWORD> seenId{0};
  std::atomic<size_t> stackSize{0};
};

DWORD ProbeThread(void* p) {
  auto* probe = static_cast<ThreadProbe*>(p);
  probe->seenId = GetCurrentThreadId();
  pthread_attr_t attr;
  // If the attributes cannot be read, stackSize stays 0 and the test's lower bound fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    probe->stackSize = size;
    pthread_attr_destroy(&attr);
  }
  // Keeps the thread alive until the test has seen STILL_ACTIVE and a timed-out wait on its
  // handle.
  WaitForSingleObject(probe->go, INFINITE);
  return 1234;
}

TEST(KernelThreads, ExitCodeIdStackAndSignalledHandle) {
  for (size_t hint : {size_t{0}, size_t{4096}, size_t{16384}, size_t{3} << 20}) {
    SCOPED_TRACE(hint);
    ThreadProbe probe;
    probe.go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, hint, ProbeThread, &probe, 0, &id);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(probe.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 1234u);
    EXPECT_EQ(probe.seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    // The requested size is only a hint with a floor of 1 MiB: 4096 must still give at least
    // 1048576 bytes, while 3 MiB must give at least 3145728.
    EXPECT_GE(probe.stackSize.load(), std::max(hint, size_t{1} << 20));
    CloseHandle(t);
    CloseHandle(probe.go);
  }
}

DWORD DeepStack(void* p) {
  // Half a megabyte of locals: far beyond the small sizes callers pass.
  volatile unsigned char buffer[512 * 1024];
  // Writes one byte in each 4096-byte step, 128 in all, so the stack is really touched over its
  // depth and not merely reserved.
  for (size_t i = 0; i < sizeof(buffer); i += 4096) buffer[i] = static_cast<unsigned char>(i);
  SetEvent(static_cast<HANDLE>(p));
  return buffer[4096];
}

TEST(KernelThreads, ClosedHandleLeavesThreadRunning) {
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Asks for only 4096 bytes although the routine needs over 512 KiB. The done event can be set
  // only if the thread got a larger stack and kept running after its handle was closed.
  HANDLE t = CreateThread(nullptr, 4096, DeepStack, done, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  CloseHandle(done);
}

TEST(KernelThreads, RefusesMissingStartRoutine) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
