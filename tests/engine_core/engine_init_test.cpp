// Engine start and shutdown over a scripted ASPI loader.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/aspi_seam.h"
#include "engine/engine.h"

namespace {
// Starts and stops the engine over fake loader functions and checks the calls it makes, the code
// it returns or throws, and the chunk size it keeps. The fakes have external linkage, so the
// engine's calls land in them; each adds a line to g_calls, and LoadAspi answers with
// g_loadResult. Both are shared by the tests, so they are set before the starts that depend on
// them.
int32_t g_loadResult = 0;
std::vector<std::string> g_calls;
}  // namespace

int32_t LoadAspi(int32_t first) {
  g_calls.push_back("load " + std::to_string(first));
  return g_loadResult;
}
void ScanHostAdapters(int32_t allLuns, int32_t wideTargets) {
  g_calls.push_back("scan " + std::to_string(allLuns) + " " + std::to_string(wideTargets));
}
void FreeHostAdapters() { g_calls.push_back("free"); }
void UnloadAspi() { g_calls.push_back("unload"); }

namespace {

TEST(EngineInit, LoaderResultsAndRaising) {
  struct Case {
    int32_t load;
    int32_t raise;
    int32_t result;  // returned, or the inner code of the thrown -1
    bool throws;
    std::vector<std::string> calls;
  };
  // The scan follows only a load that gave 0. With raise set, a failed load is thrown as
  // ERR_ASPI_INIT with the load's code inside; otherwise that code is returned.
  const Case cases[] = {
      {0, 0, 0, false, {"load 1", "scan 1 0"}},
      {0, 1, 0, false, {"load 1", "scan 1 0"}},
      {ERR_ASPI_NOT_FOUND, 0, ERR_ASPI_NOT_FOUND, false, {"load 1"}},
      {ERR_ASPI_ENTRY_POINT, 0, ERR_ASPI_ENTRY_POINT, false, {"load 1"}},
      {ERR_ASPI_SUPPORT_INFO, 0, ERR_ASPI_SUPPORT_INFO, false, {"load 1"}},
      {ERR_ASPI_NOT_FOUND, 1, ERR_ASPI_NOT_FOUND, true, {"load 1"}},
      {ERR_ASPI_SUPPORT_INFO, 1, ERR_ASPI_SUPPORT_INFO, true, {"load 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "load " << c.load << " raise " << c.raise);
    g_loadResult = c.load;
    g_calls.clear();
    if (c.throws) {
      try {
        EngineInit(1, 0, c.raise);
        ADD_FAILURE() << "no throw";
      } catch (MSGVEC* e) {
        EXPECT_EQ(e->code, ERR_ASPI_INIT);
        EXPECT_EQ(e->innerCode, c.result);
        EXPECT_EQ(e->argc, 0);
        EXPECT_EQ(e->innerArgc, 0);
        FreeEngineError(e);
      }
    } else {
      EXPECT_EQ(EngineInit(1, 0, c.raise), c.result);
    }
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(EngineChunkSize(), 65000);
  }
  g_calls.clear();
  EngineShutdown();
  // The adapters are freed while the loader is still in place.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"free", "unload"}));
}

TEST(EngineInit, CoreTakesItsChunkSize) {
  g_loadResult = 0;
  g_calls.clear();
  // The second argument is the chunk size; the first goes to the load and the last two to the
  // scan.
  EXPECT_EQ(EngineInitCore(0, 32768, 0, 1), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"load 0", "scan 0 1"}));
  EXPECT_EQ(EngineChunkSize(), 32768);
  // A chunk that fits no 16-bit word, or none, keeps what was set.
  EXPECT_EQ(EngineInitCore(1, 0x10000, 0, 0), 0);
  // 0x10000 is one past the largest 16-bit value, 65535. The start still succeeds and the size
  // stays at 32768.
  EXPECT_EQ(EngineChunkSize(), 32768);
  EXPECT_EQ(EngineInitCore(1, 0, 0, 0), 0);
  EXPECT_EQ(EngineChunkSize(), 32768);
  // A failing load changes nothing.
  g_loadResult = ERR_ASPI_NOT_FOUND;
  EXPECT_EQ(EngineInitCore(1, 1000, 0, 0), ERR_ASPI_NOT_FOUND);
  EXPECT_EQ(EngineChunkSize(), 32768);
  g_loadResult = 0;
  EXPECT_EQ(EngineInit(0, 0, 0), 0);
  EXPECT_EQ(EngineChunkSize(), 65000);
  EngineShutdown();
}

}  // namespace
