// Private-profile functions: one small INI engine that keeps a file's lines
// as they are and changes only the lines a write is about.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Removes spaces and tabs at both ends; a string of blanks alone becomes empty.
std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Names of the file (trimmed) against a caller's name, trimmed the same way.
bool SameName(const std::string& a, const char* name) {
  const char* b = name;
  size_t n = std::strlen(b);
  while (n > 0 && IsBlank(*b)) ++b, --n;
  while (n > 0 && IsBlank(b[n - 1])) --n;
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Folding just A to Z keeps the comparison independent of the locale; bytes above 127 must
    // match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// kOther covers empty lines, comments and text before the first section: lookups pass over them,
// but Save writes them back.
enum class Kind { kOther, kSection, kKey };

// raw is what Save writes; the other fields serve lookups. An edit that changes name or value
// without raw would not reach the file.
struct Line {
  std::string raw;
  Kind kind = Kind::kOther;
  std::string name;   // section name or key
  std::string value;  // key lines: value as read (trimmed, quotes dropped)
};

// The meaning of a line depends on whether a section header came before it, so Load must classify
// lines in file order.
Line Classify(const std::string& raw, bool inSection) {
  Line l;
  l.raw = raw;
  // A zero byte ends what a line says.
  const std::string t = Trim(raw.substr(0, raw.find('\0')));
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    l.kind = Kind::kSection;
    // Text after the bracket is ignored, and without a closing bracket the rest of the line is the
    // name: "[ Main ] x" and "[Main" both give "Main".
    l.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return l;
  }
  if (!inSection) return l;
  l.kind = Kind::kKey;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) {
    l.name = t;
    return l;
  }
  l.name = Trim(t.substr(0, eq));
  std::string v = Trim(t.substr(eq + 1));
  // Trimming came first, so blanks inside the quotes survive. The length check keeps a lone quote
  // as it is, and one pair goes at most: ""x"" becomes "x" with its inner quotes.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  l.value = v;
  return l;
}

struct Profile {
  bool exists = false;
  std::vector<Line> lines;
};

// A file that cannot be read gives an empty profile, so lookups find nothing and a write starts
// from no lines.
Profile Load(const char* path) {
  Profile p;
  // Only regular files are read: a pipe or a device would block or never end.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return p;
  std::ifstream in(path, std::ios::binary);
  if (!in) return p;
  p.exists = true;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  bool inSection = false;
  size_t start = 0;
  // A last line without LF still counts, while a final LF adds no empty line: "a\r\nb" gives two
  // lines and "a\r\n" gives one.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    // Save puts CR LF after every raw line, so a CR left here would be doubled on the next write.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line l = Classify(raw, inSection);
    if (l.kind == Kind::kSection) inSection = true;
    p.lines.push_back(std::move(l));
    start = next;
  }
  return p;
}

// [begin, end) of the first section named `section`: begin is its header.
bool FindSection(const Profile& p, const char* section, size_t* begin, size_t* end) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (p.lines[i].kind != Kind::kSection || !SameName(p.lines[i].name, section)) continue;
    // The section runs up to the next header of whatever name, so its comments and empty lines
    // belong to it and go when it is deleted.
    size_t j = i + 1;
    while (j < p.lines.size() && p.lines[j].kind != Kind::kSection) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

// Starts after the header at begin. The index returned points into p.lines and holds until lines
// are inserted or erased.
std::optional<size_t> FindKey(const Profile& p, size_t begin, size_t end, const char* key) {
  for (size_t i = begin + 1; i < end; ++i) {
    if (p.lines[i].kind == Kind::kKey && SameName(p.lines[i].name, key)) return i;
  }
  return std::nullopt;
}

// Copies a list of names in the zero-separated form.
DWORD CopyList(const std::vector<std::string>& names, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string all;
  for (const std::string& n : names) {
    all += n;
    all.push_back('\0');
  }
  // Every name already brings its zero, so one more byte is needed for the closing empty name. "A"
  // and "BC" make 5 bytes, need a buffer of 6 and return 5.
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    // An empty list also ends in two zeros, so a caller scanning for the double zero stops.
    if (all.empty() && size >= 2) buffer[1] = '\0';
    return static_cast<DWORD>(all.size());
  }
  // With the names "A" and "BC" and size 5, three bytes are copied, leaving "A" and "B", then two
  // zeros; the result is 3.
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

DWORD CopyValue(const std::string& value, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  // size is at least 1 here, so size - 1 cannot wrap. "hello" into 4 bytes gives "hel" and 3.
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// No value means the file, section or key is missing; an empty string means the key is there with
// nothing after it. Callers treat the two differently. The file is loaded anew on each call.
std::optional<std::string> Lookup(const char* section, const char* key, const char* fileName) {
  if (section == nullptr || key == nullptr || fileName == nullptr) return std::nullopt;
  const Profile p = Load(fileName);
  size_t b = 0;
  size_t e = 0;
  if (!FindSection(p, section, &b, &e)) return std::nullopt;
  const std::optional<size_t> k = FindKey(p, b, e, key);
  if (!k) return std::nullopt;
  return p.lines[*k].value;
}

// Null counts as free of line breaks, because a null key or value is a valid request to delete.
bool HasLineBreak(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

// Writes all lines to a temporary file and renames it over the target. Every line gets CR LF, so a
// file that had bare LF endings is converted by its first write.
bool Save(const char* path, const Profile& p) {
  std::string text;
  for (const Line& l : p.lines) {
    text += l.raw;
    text += "\r\n";
  }
  const std::string target = path;
  // The temporary name extends the target path, which keeps both in one directory; rename cannot
  // move a file across file systems. mkstemp replaces the six X in place, hence the writable copy.
  std::string tmp = target + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  struct stat st;
  if (stat(path, &st) == 0) {
    // mkstemp creates the file for its owner alone, so the old file's mode is carried over before
    // the rename.
    fchmod(fd, st.st_mode & 07777);
  } else {
    // The mask can be read only by setting it, so it is put back at once and then applied to a new
    // file's 0666 mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    // A write may be interrupted or take part of the data; the loop goes on from done until all
    // bytes are out.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // close can report a write error that came late, so its result counts before the old file is
  // replaced.
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), path) != 0) ok = false;
  if (!ok) {
    std::remove(name.data());
    SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
  }
  return ok;
}

}  // namespace

// A null section lists sections and a null key lists the keys of one section, both through
// CopyList; with both given, Lookup and CopyValue do the work.
extern "C" DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                         char* buffer, DWORD size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  if (fileName == nullptr) return CopyValue("", buffer, size);
  if (section == nullptr || key == nullptr) {
    const Profile p = Load(fileName);
    std::vector<std::string> names;
    if (section == nullptr) {
      for (const Line& l : p.lines) {
        if (l.kind == Kind::kSection) names.push_back(l.name);
      }
    } else {
      size_t b = 0;
      size_t e = 0;
      if (FindSection(p, section, &b, &e)) {
        for (size_t i = b + 1; i < e; ++i) {
          if (p.lines[i].kind == Kind::kKey) names.push_back(p.lines[i].name);
        }
      }
    }
    return CopyList(names, buffer, size);
  }
  const std::optional<std::string> v = Lookup(section, key, fileName);
  // A key with an empty value gives an empty string here, not the default.
  if (v) return CopyValue(*v, buffer, size);
  std::string d = defaultValue != nullptr ? defaultValue : "";
  while (!d.empty() && IsBlank(d.back())) d.pop_back();
  return CopyValue(d, buffer, size);
}

extern "C" UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                     const char* fileName) {
  const std::optional<std::string> v = Lookup(section, key, fileName);
  // Unlike the string function, an empty value gives the default as well. Text without leading
  // digits, such as "abc", gives 0.
  if (!v || v->empty()) return static_cast<UINT>(defaultValue);
  const char* s = v->c_str();
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  // Unsigned arithmetic wraps on long numbers instead of overflowing. "-5" returns 0xFFFFFFFB,
  // which reads as -5 once converted to int.
  uint32_t n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10u + static_cast<uint32_t>(*s++ - '0');
  return negative ? 0u - n : n;
}

extern "C" DWORD GetPrivateProfileSectionNames(char* buffer, DWORD size, const char* fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, fileName);
}

extern "C" BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                                          const char* fileName) {
  if (section == nullptr || fileName == nullptr || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || std::strchr(section, ']') != nullptr ||
      (key != nullptr && (std::strchr(key, '=') != nullptr || key[0] == '[' || key[0] == ';'))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Profile p = Load(fileName);
  size_t b = 0;
  size_t e = 0;
  const bool haveSection = FindSection(p, section, &b, &e);
  if (key == nullptr) {
    // Deleting something that is not there succeeds without touching the file.
    if (!haveSection) return TRUE;
    p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(b), p.lines.begin() + static_cast<std::ptrdiff_t>(e));
    return Save(fileName, p) ? TRUE : FALSE;
  }
  if (value == nullptr) {
    if (!haveSection) return TRUE;
    const std::optional<size_t> k = FindKey(p, b, e, key);
    if (!k) return TRUE;
    p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(*k));
    return Save(fileName, p) ? TRUE : FALSE;
  }
  // value stays unset because the profile is dropped after Save, which needs raw alone.
  Line line;
  line.raw = std::string(key) + "=" + value;
  line.kind = Kind::kKey;
  line.name = Trim(key);
  if (!haveSection) {
    Line header;
    header.raw = std::string("[") + section + "]";
    header.kind = Kind::kSection;
    header.name = Trim(section);
    p.lines.push_back(header);
    p.lines.push_back(line);
  } else if (const std::optional<size_t> k = FindKey(p, b, e, key)) {
    p.lines[*k] = line;
  } else {
    size_t at = b + 1;
    for (size_t i = b + 1; i < e; ++i) {
      if (p.lines[i].kind == Kind::kKey) at = i + 1;
    }
    p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  }
  return Save(fileName, p) ? TRUE : FALSE;
}
