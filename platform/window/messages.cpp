// Thread message queues, windows and timers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/handles.h"
#include "platform/window.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Queue;

// A SendMessage call from another thread, shared by the waiting sender and the receiving queue.
// The registry lock guards result and done.
struct Sent {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

// The input of one thread. Except for arrivals, its fields are guarded by the registry mutex,
// which is also the mutex of every wait on cv. Windows and pending sends hold shared pointers to
// it, so it can outlive its thread.
struct Queue {
  std::condition_variable cv;
  std::deque<std::shared_ptr<Sent>> sent;
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  // Cleared when the thread ends, so that SendMessage does not wait on a queue nobody serves.
  bool alive = true;
  std::function<void()> wake;
  std::atomic<uint64_t> arrivals{0};  // grows with every message or timer change
};

struct Timer {
  UINT elapse;
  SteadyClock::time_point due;
  TIMERPROC proc;
};

struct Window {
  WNDPROC proc;
  void* user;
  std::shared_ptr<Queue> owner;
  std::map<UINT_PTR, Timer> timers;
};

// One mutex covers the windows, their timers and the queues, so a look at several of them is
// consistent. It is not recursive: release it before calling a window procedure or a hook.
struct Registry {
  std::mutex m;
  std::map<HWND, Window> windows;
  HWND next = 0x00010000;
  platform::MessageBoxHook messageBox;
  bool refuseTimers = false;
};

Registry& R() {
  static Registry* r = new Registry;  // outlives every thread's queue
  return *r;
}

// Registry lock held. The sender tests done under the same lock, so it cannot miss the
// notification between its test and its wait.
void Finish(const std::shared_ptr<Sent>& s, LRESULT result) {
  s->result = result;
  s->done = true;
  if (s->sender) s->sender->cv.notify_all();
}

// Answers 0 to every message still waiting for the window. Lock held.
void DropSentFor(Queue& q, HWND h) {
  for (auto it = q.sent.begin(); it != q.sent.end();) {
    if ((*it)->hwnd == h) {
      Finish(*it, 0);
      it = q.sent.erase(it);
    } else {
      ++it;
    }
  }
}

void KillQueue(const std::shared_ptr<Queue>& q);

DWORD NowMs() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
          .count());
}

// Lives as long as its thread. At thread exit the destructor removes the thread's windows and
// answers 0 to senders still waiting.
struct ThreadQueue {
  std::shared_ptr<Queue> q;
  ~ThreadQueue() {
    if (q) KillQueue(q);
  }
};
thread_local ThreadQueue t_queue;

// Makes the queue on first use. Code that reads t_queue.q directly may find it null, which means
// the thread owns no window.
std::shared_ptr<Queue> Mine() {
  if (!t_queue.q) t_queue.q = std::make_shared<Queue>();
  return t_queue.q;
}

void KillQueue(const std::shared_ptr<Queue>& q) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  q->alive = false;
  for (auto it = r.windows.begin(); it != r.windows.end();) {
    if (it->second.owner == q) {
      it = r.windows.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& s : q->sent) Finish(s, 0);
  q->sent.clear();
  q->wake = nullptr;
}

// Tells the queue's waits (GetMessage, MsgWaitForMultipleObjects) that
// something arrived. Registry lock held.
void Arrived(Queue& q) {
  // Counted before the waits are woken, so a wait that compares counts already sees the change.
  q.arrivals.fetch_add(1);
  q.cv.notify_all();
  platform::detail::WakeWaits();
}

void Wake(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Queue>& q) {
  Arrived(*q);
  // The hook is copied and runs unlocked, so it may call back into these functions. q is not used
  // after the unlock, because SetTimer passes a reference into a window entry that could be erased
  // meanwhile.
  std::function<void()> hook = q->wake;
  if (hook) {
    lock.unlock();
    hook();
    lock.lock();
  }
}

// Only the lookup is locked; the procedure itself may send, post or create windows. A window that
// is gone by now answers 0.
LRESULT CallProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.windows.find(h);
    if (it == r.windows.end()) return 0;
    proc = it->second.proc;
  }
  return proc != nullptr ? proc(h, message, wParam, lParam) : 0;
}

// Handles the sent messages of q; lock held on entry and exit.
int HandleSent(std::unique_lock<std::mutex>& lock, Queue& q) {
  int n = 0;
  // The queue is examined afresh after each call, since a procedure can let new messages in or
  // destroy a window whose messages are then dropped. On return it is empty and the lock has been
  // held since that was seen.
  while (!q.sent.empty()) {
    std::shared_ptr<Sent> s = q.sent.front();
    q.sent.pop_front();
    lock.unlock();
    const LRESULT result = CallProc(s->hwnd, s->message, s->wParam, s->lParam);
    lock.lock();
    Finish(s, result);
    ++n;
  }
  return n;
}

// The first due timer of q's windows, rescheduled; false when none is due.
bool TakeDueTimer(Registry& r, const std::shared_ptr<Queue>& q, MSG* msg,
                  SteadyClock::time_point* nextDue) {
  const SteadyClock::time_point now = SteadyClock::now();
  bool any = false;
  SteadyClock::time_point earliest = SteadyClock::time_point::max();
  for (auto& [h, w] : r.windows) {
    if (w.owner != q) continue;
    for (auto& [id, t] : w.timers) {
      if (t.due <= now) {
        // Counted from now, not from the old due time, so missed ticks are not made up: a 100 ms
        // timer served 350 ms late fires once, then again 100 ms later.
        t.due = now + std::chrono::milliseconds(t.elapse);
        *msg = MSG{h, WM_TIMER, id, reinterpret_cast<LPARAM>(t.proc), NowMs()};
        return true;
      }
      if (t.due < earliest) earliest = t.due;
      any = true;
    }
  }
  if (nextDue != nullptr) *nextDue = any ? earliest : SteadyClock::time_point::max();
  return false;
}

// One message for the caller of GetMessage or PeekMessage; lock held.
bool TakeMessage(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Queue>& q, MSG* msg,
                 bool remove, SteadyClock::time_point* nextDue) {
  Registry& r = R();
  // The order of the steps is the priority: sent messages, posted ones, quit, timers. Quit is a
  // flag and not a queue entry, so posted messages still waiting are delivered before it. nextDue
  // is filled in only when nothing was found.
  HandleSent(lock, *q);
  if (!q->posted.empty()) {
    *msg = q->posted.front();
    if (remove) q->posted.pop_front();
    return true;
  }
  if (q->quit) {
    *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0};
    if (remove) q->quit = false;
    return true;
  }
  return TakeDueTimer(r, q, msg, nextDue);
}

}  // namespace

extern "C" HWND CreateMessageWindow(WNDPROC proc, void* userData) {
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  // Handles count upwards and wrap from 0xFFFFFFFF to 0x00010000, so a destroyed window's handle
  // is not reused until the count comes round. The limit of 0xFFFF0000 tries is exactly one pass
  // over that range.
  for (uint32_t tries = 0; tries < 0xFFFF0000u; ++tries) {
    HWND h = r.next++;
    if (r.next == 0) r.next = 0x00010000;
    if (h == 0 || r.windows.count(h) != 0) continue;
    r.windows[h] = Window{proc, userData, q, {}};
    return h;
  }
  return 0;
}

extern "C" BOOL DestroyWindow(HWND h) {
  Registry& r = R();
  {
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.windows.find(h);
    if (it == r.windows.end() || it->second.owner != t_queue.q) return FALSE;
  }
  // Called while the window still exists, or the procedure would never see the message. The lock
  // is free during the call, so the window has to be looked up again afterwards.
  CallProc(h, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(r.m);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return TRUE;
  std::shared_ptr<Queue> q = it->second.owner;
  r.windows.erase(it);
  // Releases the waiting senders now, not when this thread next runs its loop.
  DropSentFor(*q, h);
  for (auto p = q->posted.begin(); p != q->posted.end();) {
    p = p->hwnd == h ? q->posted.erase(p) : p + 1;
  }
  return TRUE;
}

extern "C" BOOL IsWindow(HWND h) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  return r.windows.count(h) != 0 ? TRUE : FALSE;
}

extern "C" void* GetWindowUserData(HWND h) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  auto it = r.windows.find(h);
  return it == r.windows.end() ? nullptr : it->second.user;
}

extern "C" LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

extern "C" LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& r = R();
  std::unique_lock<std::mutex> lock(r.m);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return 0;
  std::shared_ptr<Queue> owner = it->second.owner;
  std::shared_ptr<Queue> me = t_queue.q;
  // A thread without a queue has a null pointer here, which matches no owner, and takes the
  // waiting path.
  if (owner == me) {
    lock.unlock();
    return CallProc(h, message, wParam, lParam);
  }
  lock.unlock();
  me = Mine();  // the reply arrives on the sender's own queue
  lock.lock();
  // The lock was released, so the window may be gone or its thread ended; queuing then would leave
  // the sender without a reply.
  it = r.windows.find(h);
  if (it == r.windows.end() || !owner->alive) return 0;
  auto s = std::make_shared<Sent>();
  s->hwnd = h;
  s->message = message;
  s->wParam = wParam;
  s->lParam = lParam;
  s->sender = me;
  owner->sent.push_back(s);
  Wake(lock, owner);
  // Serving its own sent messages here avoids a deadlock when the receiver's procedure sends back
  // to this thread. The one cv wakes for both events: Arrived for a new message, Finish for the
  // reply.
  while (!s->done) {
    HandleSent(lock, *me);
    // The reply may have come while HandleSent had the lock released; waiting now would miss it.
    if (s->done) break;
    me->cv.wait(lock);
  }
  return s->result;
}

extern "C" BOOL PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& r = R();
  std::unique_lock<std::mutex> lock(r.m);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return FALSE;
  std::shared_ptr<Queue> owner = it->second.owner;
  // Sets the flag instead of queuing, so a second WM_QUIT before the first is taken just replaces
  // the exit code.
  if (message == WM_QUIT) {
    owner->quit = true;
    owner->quitCode = static_cast<int>(wParam);
  } else {
    owner->posted.push_back(MSG{h, message, wParam, lParam, NowMs()});
  }
  Wake(lock, owner);
  return TRUE;
}

extern "C" void PostQuitMessage(int exitCode) {
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  q->quit = true;
  q->quitCode = exitCode;
  Arrived(*q);
}

extern "C" BOOL GetMessage(MSG* msg, HWND, UINT, UINT) {
  if (msg == nullptr) return FALSE;
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::unique_lock<std::mutex> lock(r.m);
  for (;;) {
    SteadyClock::time_point nextDue;
    if (TakeMessage(lock, q, msg, true, &nextDue)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // The lock is held from the last look at the queue until the wait gives it up, so no arrival
    // falls in between. A wake-up with nothing to take simply goes round again.
    if (nextDue == SteadyClock::time_point::max()) {
      q->cv.wait(lock);
    } else {
      q->cv.wait_until(lock, nextDue);
    }
  }
}

extern "C" BOOL PeekMessage(MSG* msg, HWND, UINT, UINT, UINT remove) {
  if (msg == nullptr) return FALSE;
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::unique_lock<std::mutex> lock(r.m);
  return TakeMessage(lock, q, msg, (remove & PM_REMOVE) != 0, nullptr) ? TRUE : FALSE;
}

namespace {

// Input of the mask's kinds in q; *nextDue: the earliest timer not yet due.
// Registry lock held.
bool HasInput(Registry& r, const std::shared_ptr<Queue>& q, DWORD mask,
              SteadyClock::time_point* nextDue) {
  *nextDue = SteadyClock::time_point::max();
  if ((mask & QS_SENDMESSAGE) && !q->sent.empty()) return true;
  if ((mask & QS_POSTMESSAGE) && (!q->posted.empty() || q->quit)) return true;
  // Without QS_TIMER, nextDue keeps its maximum, meaning that no timer limits the wait.
  if ((mask & QS_TIMER) == 0) return false;
  const SteadyClock::time_point now = SteadyClock::now();
  for (auto& [h, w] : r.windows) {
    if (w.owner != q) continue;
    for (auto& [id, t] : w.timers) {
      if (t.due <= now) return true;
      *nextDue = std::min(*nextDue, t.due);
    }
  }
  return false;
}

}  // namespace

extern "C" DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds, DWORD wakeMask) {
  if (waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<Queue> q = Mine();
  // Read first: what arrives after the look below changes the count.
  const uint64_t seen = q->arrivals.load();
  // Handles take precedence over input: they are polled without waiting, and any answer but a
  // timeout, a failure included, goes straight back.
  if (count > 0) {
    const DWORD now = WaitForMultipleObjects(count, handles, FALSE, 0);
    if (now != WAIT_TIMEOUT) return now;
  }
  SteadyClock::time_point nextDue;
  {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    if (HasInput(r, q, wakeMask, &nextDue)) return WAIT_OBJECT_0 + count;
  }
  // q keeps the queue alive while the predicate uses the plain pointer. The count changes for
  // input of any kind, even one that wakeMask leaves out.
  Queue* queue = q.get();
  return platform::detail::WaitForObjectsOr(
      count, handles, milliseconds, [queue, seen] { return queue->arrivals.load() != seen; },
      nextDue);
}

extern "C" BOOL TranslateMessage(const MSG*) { return FALSE; }

extern "C" LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr) return 0;
  // TakeDueTimer puts the timer's procedure in lParam; when there is one, the window procedure is
  // bypassed.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

extern "C" UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  Registry& r = R();
  std::unique_lock<std::mutex> lock(r.m);
  if (r.refuseTimers) return 0;
  auto it = r.windows.find(h);
  // An id of 0 is refused because 0 is the answer for failure.
  if (it == r.windows.end() || id == 0) return 0;
  if (elapse == 0) elapse = 1;
  it->second.timers[id] = Timer{elapse, SteadyClock::now() + std::chrono::milliseconds(elapse), proc};
  // A loop already asleep must work out its wait again: sleeping towards a timer 500 ms away, it
  // would otherwise serve a new 10 ms timer far too late.
  Wake(lock, it->second.owner);
  return id;
}

// Needs no wake-up: a GetMessage sleeping towards the removed timer wakes at the old time, finds
// nothing and waits again.
extern "C" BOOL KillTimer(HWND h, UINT_PTR id) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return FALSE;
  return it->second.timers.erase(id) != 0 ? TRUE : FALSE;
}

extern "C" int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  platform::MessageBoxHook hook;
  {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    // Copied so that it runs unlocked and may itself use windows and messages.
    hook = r.messageBox;
  }
  const std::string t = text != nullptr ? text : "";
  const std::string c = caption != nullptr ? caption : "";
  if (hook) return hook(owner, t, c, type);
  std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
  return IDOK;
}

namespace platform {

void SetMessageBoxHook(MessageBoxHook hook) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  r.messageBox = std::move(hook);
}

void SetTimerRefusal(bool refuse) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  r.refuseTimers = refuse;
}

void SetWakeHook(std::function<void()> hook) {
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  q->wake = std::move(hook);
}

// Stops as soon as quit is taken, leaving timers that are due unhandled. exitCode is written only
// in that case.
bool ProcessPendingMessages(int* exitCode) {
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (exitCode != nullptr) *exitCode = static_cast<int>(msg.wParam);
      return false;
    }
    DispatchMessage(&msg);
  }
  return true;
}

int ProcessSentMessages() {
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::unique_lock<std::mutex> lock(r.m);
  return HandleSent(lock, *q);
}

int64_t NextTimerDelayMs() {
  std::shared_ptr<Queue> q = Mine();
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.m);
  int64_t best = -1;
  const SteadyClock::time_point now = SteadyClock::now();
  for (auto& [h, w] : r.windows) {
    if (w.owner != q) continue;
    for (auto& [id, t] : w.timers) {
      // An overdue timer gives 0, which keeps -1 for having none. Fractions are cut off, so 0.6 ms
      // left also gives 0.
      const int64_t d = std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count());
      if (best < 0 || d < best) best = d;
    }
  }
  return best;
}

int RunMessageLoop() {
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // GetMessage fills msg even when it answers FALSE, so wParam holds the exit code here.
  return static_cast<int>(msg.wParam);
}

}  // namespace platform
