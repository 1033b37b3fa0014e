/*
 * Sounds the completion tones and provides blocking sleeps, one of which also wakes on the abort
 * event.
 */
#include "engine/core/beep_sleep.h"

#include <algorithm>

#include "engine/engine.h"
#include "platform/kernel.h"

void CompletionBeep() {
  for (int i = 0; i < 4; ++i) {
    Beep(440, 300);
    Beep(880, 300);
  }
}

void SleepSeconds(uint32_t seconds) {
  // In pieces, so that long sleeps neither overflow nor read as INFINITE.
  uint64_t left = uint64_t{seconds} * 1000;
  while (left > 0) {
    // 3000000 seconds take two sleeps: 2147483647 ms, then 852516353 ms.
    const uint64_t piece = std::min<uint64_t>(left, 0x7FFFFFFF);
    Sleep(static_cast<DWORD>(piece));
    left -= piece;
  }
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

bool SleepUnlessStopped(uint32_t milliseconds) {
  return platform::SleepOrSignal(GetAbortEvent(), milliseconds);
}
