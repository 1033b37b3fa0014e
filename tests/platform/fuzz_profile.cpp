// libFuzzer target: the private-profile functions on arbitrary file
// contents: lists, reads with small buffers, and a write and its re-read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/fuzz_input.h"

// Takes the first section and the first key found in the input and puts them back into the reading
// and writing calls. A returned length that reaches the buffer size, or a value that does not
// survive its write, ends the run with a trap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::FuzzInputFile file("fuzz_profile.ini");
  const char* path = file.path.c_str();
  if (!file.Write(data, size)) return 0;
  std::vector<char> names(512);
  const DWORD n = GetPrivateProfileSectionNames(names.data(), static_cast<DWORD>(names.size()), path);
  if (n >= names.size()) __builtin_trap();
  const std::string section = names.data();
  std::vector<char> keys(64);
  const DWORD k = GetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), static_cast<DWORD>(keys.size()), path);
  if (k >= keys.size()) __builtin_trap();
  const std::string key = keys.data();
  for (DWORD s : {1u, 2u, 7u, 300u}) {
    // The byte past the stated size must keep its X. With s = 1 only the terminator fits, so r has
    // to be 0.
    std::vector<char> v(s + 1, 'X');
    const DWORD r = GetPrivateProfileString(section.c_str(), key.c_str(), "d", v.data(), s, path);
    if (r >= s || v[s] != 'X' || std::strlen(v.data()) != r) __builtin_trap();
  }
  GetPrivateProfileInt(section.c_str(), key.c_str(), 5, path);
  // A ] inside the name would end the section header early on the re-read.
  if (!section.empty() && section.find(']') == std::string::npos && WritePrivateProfileString(section.c_str(), "fz", "v=1", path)) {
    char v[8];
    GetPrivateProfileString(section.c_str(), "fz", "", v, sizeof v, path);
    if (std::strcmp(v, "v=1") != 0) __builtin_trap();
  }
  return 0;
}
