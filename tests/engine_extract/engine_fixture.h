// Records the engine events raised during a test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"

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
