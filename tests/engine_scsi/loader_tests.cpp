// Loading the ASPI library by its names. The test runs from a folder of its
// own; each case points the module path at a folder of fake libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"

namespace {

TEST(LoadAspi, NamesFallbacksAndSupportStatus) {
  struct Case {
    const char* folder;
    int32_t result;
    uint16_t adapters;
  } cases[] = {
      {"nt", 0, 3},        // WNASPINT first on the NT family
      {"fallback", 0, 2},  // only WNASPI32 present
      {"missing", ERR_ASPI_ENTRY_POINT, 0},
      {"status", ERR_ASPI_SUPPORT_INFO, 0},
  };
  for (const Case& c : cases) {
    setenv("CORVANE_MODULE_PATH", (std::string(ASPI_FAKE_ROOT) + "/" + c.folder).c_str(), 1);
    EXPECT_EQ(LoadAspi(1), c.result) << c.folder;
    EXPECT_EQ(HostAdapterCount(), c.adapters) << c.folder;
    UnloadAspi();
    EXPECT_EQ(HostAdapterCount(), 0) << c.folder;
  }
  unsetenv("CORVANE_MODULE_PATH");
}

TEST(LoadAspi, ALaterLoadKeepsTheEarlierLibrary) {
  setenv("CORVANE_MODULE_PATH", (std::string(ASPI_FAKE_ROOT) + "/nt").c_str(), 1);
  ASSERT_EQ(LoadAspi(1), 0);
  unsetenv("CORVANE_MODULE_PATH");
  EXPECT_EQ(LoadAspi(0), 0);
  EXPECT_EQ(HostAdapterCount(), 3);
  UnloadAspi();
}

}  // namespace
