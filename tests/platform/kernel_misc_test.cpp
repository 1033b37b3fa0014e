// Version, module loading, debug output and the beep hook.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace {

// Checks the version answer, the mapping of Windows module names to this project's libraries, and
// the routing of debug text and beeps. The module tests load small test libraries whose exported
// function returns a number that tells which one was found. Environment variables, the debug sink
// and the beep hook belong to the whole process, so the tests that set them also undo them.
TEST(KernelVersion, AnswersNtFiveZero) {
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  // The size field is still 0 here, and a structure that does not state its size is refused.
  OSVERSIONINFO unsized{};
  EXPECT_FALSE(GetVersionEx(&unsized));
  EXPECT_FALSE(GetVersionEx(nullptr));
}

// Signature of the function exported by the test libraries; it has to match them, since the cast
// from GetProcAddress is unchecked.
typedef int (*AnswerFn)();

TEST(KernelModules, WindowsNamesMapToProjectLibraries) {
  struct Case {
    const char* name;
    int answer;  // 0: not found
  };
  // The folder, the extension and the case of a name do not matter, so the first six rows reach
  // the same library. Names that are empty once the extension is gone, or that hold blanks or dots
  // in odd places, find nothing.
  const Case cases[] = {
      {"CVKMOD", 42},
      {"cvkmod", 42},
      {"CvKMod.DLL", 42},
      {"CVKMOD.OCX", 42},
      {"C:\\WINDOWS\\SYSTEM\\CVKMOD.DLL", 42},
      {"/somewhere/else/cvkmod.dll", 42},
      {"CVKPATH", 0},   // only on CORVANE_MODULE_PATH, which is not set here
      {"WNASPINT", 0},  // no such library: the caller falls back
      {"", 0},
      {".DLL", 0},
      {"CVK MOD", 0},
      {"cvkmod.so/..", 0},
      {"..\\..", 0},
      {"libcvkmod", 0},
  };
  // Cleared in case the caller's environment sets it, which could let CVKPATH be found.
  unsetenv("CORVANE_MODULE_PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE m = LoadLibrary(c.name);
    if (c.answer == 0) {
      EXPECT_EQ(m, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
      continue;
    }
    ASSERT_NE(m, nullptr);
    auto fn = reinterpret_cast<AnswerFn>(GetProcAddress(m, "CvTestModuleAnswer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), c.answer);
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // A small number in place of a name pointer is the Windows way to ask by ordinal, which is
    // refused here.
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<const char*>(uintptr_t{1})), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
  }
  EXPECT_EQ(LoadLibrary(nullptr), nullptr);
}

TEST(KernelModules, ProjectModulesByTheirWindowsNames) {
  struct Case {
    const char* name;
    const char* entry;
  };
  // The null row ends the loop and keeps the array from being empty when the conditional rows are
  // left out.
  const Case cases[] = {
#ifdef CV_HAVE_WNASPI32
      {"WNASPI32", "SendASPI32Command"},
      {"wnaspi32.dll", "GetASPI32SupportInfo"},
#endif
      {nullptr, nullptr},
  };
  for (const Case* c = cases; c->name != nullptr; ++c) {
    SCOPED_TRACE(c->name);
    HMODULE m = LoadLibrary(c->name);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, c->entry), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
  }
  // The NT-only ASPI name has no library here: the loader falls back.
  EXPECT_EQ(LoadLibrary("WNASPINT"), nullptr);
}

TEST(KernelModules, SearchesModulePathFolders) {
  const std::string folder = std::string(CORVANE_BIN_DIR) + "/modpath";
  // The list holds a missing folder and an empty entry before the real one; the search must pass
  // over both.
  setenv("CORVANE_MODULE_PATH", ("/nonexistent::" + folder).c_str(), 1);
  HMODULE m = LoadLibrary("CVKPATH.DLL");
  unsetenv("CORVANE_MODULE_PATH");
  ASSERT_NE(m, nullptr);
  auto fn = reinterpret_cast<AnswerFn>(GetProcAddress(m, "CvTestModuleAnswer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 7);
  EXPECT_TRUE(FreeLibrary(m));
}

// Two spellings give one handle with a count of two, so the library stays loaded after the first
// free. The third free is refused.
TEST(KernelModules, HandlesAreCountedAndCheckedWhenFreed) {
  HMODULE a = LoadLibrary("CVKMOD");
  HMODULE b = LoadLibrary("cvkmod.dll");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_NE(GetProcAddress(b, "CvTestModuleAnswer"), nullptr);  // still loaded once
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_FALSE(FreeLibrary(b));
  EXPECT_EQ(GetProcAddress(b, "CvTestModuleAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  // An address that never came from LoadLibrary is refused too.
  EXPECT_FALSE(FreeLibrary(&local));
  EXPECT_EQ(GetProcAddress(&local, "CvTestModuleAnswer"), nullptr);
}

// The sink gets each text whether or not CORVANE_DEBUG is set; the variable only adds standard
// error. A null text reaches neither.
TEST(KernelDebug, SinkAlwaysAndStandardErrorOnRequest) {
  std::vector<std::string> seen;
  platform::SetDebugSink([&](const std::string& s) { seen.push_back(s); });

  unsetenv("CORVANE_DEBUG");
  testing::internal::CaptureStderr();
  OutputDebugString("quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  setenv("CORVANE_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugString("loud\n");
  OutputDebugString(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
  unsetenv("CORVANE_DEBUG");

  // The sink refers to the local list, so it must be removed before the test returns.
  platform::SetDebugSink(nullptr);
  OutputDebugString("nobody\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"quiet\n", "loud\n"}));
}

TEST(KernelBeep, HookReceivesToneAndDefaultIsSilent) {
  EXPECT_TRUE(Beep(440, 300));  // no hook: nothing happens
  std::vector<std::pair<DWORD, DWORD>> tones;
  platform::SetBeepHook([&](DWORD f, DWORD d) { tones.emplace_back(f, d); });
  EXPECT_TRUE(Beep(880, 250));
  // Removed while tones still exists; the beep after it must not be recorded.
  platform::SetBeepHook(nullptr);
  Beep(100, 100);
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0], std::make_pair(DWORD{880}, DWORD{250}));
}

}  // namespace
