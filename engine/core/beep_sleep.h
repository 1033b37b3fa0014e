// The completion beep and the engine's sleeps (through the platform clock).
#pragma once

#include <cstdint>

// Four times a 440 Hz tone of 300 ms followed by an 880 Hz tone of 300 ms.
void CompletionBeep();
void SleepSeconds(uint32_t seconds);
void SleepMilliseconds(uint32_t milliseconds);
// A sleep that a stop (the engine's abort event) ends at once: true when the
// stop ended it or had been asked for already.
bool SleepUnlessStopped(uint32_t milliseconds);
