/*
 * Gives tests their scratch folders, whole-file access, WAV data and shell commands. Failures come
 * back as values: an empty path for a folder that could not be made, empty contents for an
 * unreadable file, false for a failed write, status -1 for a command that could not start. The
 * writers all end in the pointer form of WriteFileBytes, and WriteWav builds the complete file in
 * memory first.
 */
#include "support/support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern then holds the real name. On failure path_
  // stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

Bytes ReadFileBytes(const std::string& path) {
  // A missing file reads as empty, just like a file of no bytes.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes what is still buffered, so the stream is tested afterwards to catch a late
  // write error.
  out.close();
  return static_cast<bool>(out);
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

bool WriteFileText(const std::string& path, const std::string& text) {
  return WriteFileBytes(path, text.data(), text.size());
}

namespace {
// Low byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void PutLe(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
}  // namespace

Bytes WavFileBytes(const Bytes& pcm, uint32_t rate, uint16_t channels, uint16_t bits) {
  Bytes out;
  out.reserve(44 + pcm.size());
  // Bytes per frame across all channels: 2 channels of 16 bits give 4, and 44100 Hz then gives
  // 176400 bytes a second.
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  PutId(out, "RIFF");
  // The RIFF size leaves out its own id and size field: 44 - 8 = 36, plus the audio.
  PutLe(out, static_cast<uint32_t>(36 + pcm.size()), 4);
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);
  PutLe(out, channels, 2);
  PutLe(out, rate, 4);
  PutLe(out, rate * align, 4);
  PutLe(out, align, 2);
  PutLe(out, bits, 2);
  PutId(out, "data");
  PutLe(out, static_cast<uint32_t>(pcm.size()), 4);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

bool WriteWav(const std::string& path, const Bytes& pcm, uint32_t rate, uint16_t channels, uint16_t bits) {
  return WriteFileBytes(path, WavFileBytes(pcm, rate, channels, bits));
}

Bytes RandomPcm(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(bytes);
  // Each byte is the low 8 bits of one draw, so a seed repeats its data.
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

RunResult Run(const std::string& command, bool withStderr) {
  RunResult r;
  // The parentheses make the redirection cover every part of a command such as "a; b", not just
  // the last.
  const std::string full = withStderr ? "(" + command + ") 2>&1" : command;
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  // pclose returns a wait status, from which the exit code must be unpacked.
  r.status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string FindTool(const std::string& name) {
  // A name with a slash is taken as a path and not searched for on PATH.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    // Folders can carry execute permission too, hence the regular file test.
    if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
  }
  return std::string();
}

std::string SharedDir() { return CORVANE_SHARED_DIR; }

std::string SharedPath(const std::string& relative) { return SharedDir() + "/" + relative; }

}  // namespace testsupport
