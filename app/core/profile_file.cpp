/*
 * Reads and writes INI values by passing each call on to the private-profile functions together
 * with the path, so nothing is cached here. Integers travel as decimal text: WriteInt goes through
 * WriteString, and GetInt through GetString and ReadDecimal. The free functions serve callers that
 * hold just a path.
 */
#include "app/core/profile_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/profile.h"

int ReadDecimal(const char* text) {
  // strtol's reading clamped to int: atoi's reading without its overflow.
  const long v = std::strtol(text, nullptr, 10);
  // Where long has 64 bits, "3000000000" arrives intact and is cut to 2147483647 here.
  if (v > 2147483647L) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int before the minus applies.
  if (v < -2147483647L - 1) return -2147483647 - 1;
  return static_cast<int>(v);
}

bool CProfileFile::WriteString(const std::string& section, const std::string& key,
                               const std::string& value) const {
  return WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), m_strPath.c_str()) != FALSE;
}

bool CProfileFile::WriteInt(const std::string& section, const std::string& key, int number) const {
  char text[16];
  std::snprintf(text, sizeof text, "%d", number);
  return WriteString(section, key, text);
}

std::string CProfileFile::GetString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
  char buffer[1024];
  GetPrivateProfileString(section.c_str(), key.c_str(), def.c_str(), buffer, sizeof buffer, m_strPath.c_str());
  return buffer;
}

int CProfileFile::GetInt(const std::string& section, const std::string& key, int def) const {
  // With an empty default, a missing key and an empty value look alike and both give def; "abc" is
  // not empty and reads as 0.
  const std::string text = GetString(section, key, "");
  if (text.empty()) return def;
  return ReadDecimal(text.c_str());
}

std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& def) {
  char buffer[2048];
  GetPrivateProfileString(section.c_str(), key.c_str(), def.c_str(), buffer, sizeof buffer, path.c_str());
  return buffer;
}

bool GetSectionKeys(const std::string& path, const std::string& section, std::vector<std::string>& keys) {
  keys.clear();
  std::vector<char> buffer(16384);
  const DWORD n = GetPrivateProfileString(section.c_str(), nullptr, "", buffer.data(),
                                          static_cast<DWORD>(buffer.size()), path.c_str());
  // The names lie one after another, each ended by a null: after "ab" at 0 the next starts at 3.
  // An empty name ends the list.
  for (DWORD at = 0; at < n && buffer[at] != '\0';) {
    const size_t len = std::strlen(buffer.data() + at);
    keys.emplace_back(buffer.data() + at, len);
    at += static_cast<DWORD>(len) + 1;
  }
  return !keys.empty();
}
