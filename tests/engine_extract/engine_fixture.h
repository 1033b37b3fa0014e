// Records the engine events raised during a test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"

// The code of the engine error that f throws, 0 when it returns.
template <class F>
int32_t ThrownCode(F f, MSGVEC* copy = nullptr) {
  try {
    f();
  } catch (MSGVEC* e) {
    const int32_t code = e->code;
    if (copy) *copy = *e;
    FreeEngineError(e);
    return code;
  }
  return 0;
}

class EngineFixture : public ::testing::Test {
 protected:
  std::vector<EngineEvent> events;

  static int32_t OnEvent(intptr_t user, const EngineEvent* e) {
    reinterpret_cast<EngineFixture*>(user)->events.push_back(*e);
    return 0;
  }
  void SetUp() override { SetEventCallback(OnEvent, reinterpret_cast<intptr_t>(this)); }
  void TearDown() override { ClearEventCallback(); }
};
