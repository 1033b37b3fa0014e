// Helpers shared by every test folder: temporary folders, whole-file reads
// and writes, WAV files, outside tools and the reference data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the temporary folder, removed with all it holds when
// the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }

 private:
  std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
// True when every byte was written.
bool WriteFileBytes(const std::string& path, const void* data, size_t size);
bool WriteFileBytes(const std::string& path, const Bytes& bytes);
bool WriteFileText(const std::string& path, const std::string& text);

// The 44-byte canonical header of a PCM WAVE file followed by `pcm`.
Bytes WavFileBytes(const Bytes& pcm, uint32_t rate = 44100, uint16_t channels = 2, uint16_t bits = 16);
bool WriteWav(const std::string& path, const Bytes& pcm, uint32_t rate = 44100, uint16_t channels = 2,
              uint16_t bits = 16);
// `bytes` bytes of reproducible pseudo-random audio.
Bytes RandomPcm(size_t bytes, uint32_t seed);

// The text quoted for the shell (single quotes, embedded ones escaped).
std::string ShellQuote(const std::string& text);

struct RunResult {
  int status = -1;     // exit status; -1 when the command did not run or died by a signal
  std::string output;  // standard output, with standard error when asked for
};
// Runs `command` through /bin/sh, capturing its standard output (and its
// standard error when `withStderr`).
RunResult Run(const std::string& command, bool withStderr = true);

// Full path of an outside tool found on PATH, or empty.
std::string FindTool(const std::string& name);

// The reference data folder (standard tables, compliance streams) this
// build was configured with, and a path below it.
std::string SharedDir();
std::string SharedPath(const std::string& relative);

}  // namespace testsupport

// Fails the current test (never skips it) when a tool the project's scripts
// install is not on PATH.
#define REQUIRE_TOOL(name) \
  ASSERT_FALSE(::testsupport::FindTool(name).empty()) << "outside tool '" << (name) << "' is not installed"
