// INI access of the program: one file's path and the reads and writes of
// its strings through the platform's private-profile functions.
#pragma once

#include <string>
#include <vector>

class CProfileFile {
 public:
  CProfileFile() = default;
  explicit CProfileFile(std::string path) : m_strPath(std::move(path)) {}
  virtual ~CProfileFile() = default;

  void SetPath(const std::string& path) { m_strPath = path; }
  const std::string& GetPath() const { return m_strPath; }

  // The file is created when missing; false when the write failed or was
  // refused (a line break in the section, key or value).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;
  bool WriteInt(const std::string& section, const std::string& key, int number) const;
  // At most 1023 characters; the default for a missing key.
  std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
  // The default for a missing or empty value, else the leading decimal
  // digits (none give 0).
  int GetInt(const std::string& section, const std::string& key, int def) const;

 private:
  std::string m_strPath;
};

// The C library's decimal reading (leading blanks, a sign, digits; none
// give 0), held within the int range.
int ReadDecimal(const char* text);

// One value of the file at `path`, at most 2047 characters.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& def);
// Empties `keys`, appends the section's key names in file order (at most
// 16384 bytes of names) and answers whether there was one.
bool GetSectionKeys(const std::string& path, const std::string& section, std::vector<std::string>& keys);
