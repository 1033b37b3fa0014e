// The registration store: a small text file of "key=value" lines.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com.h"

namespace {

// Stores keys and values in a text file that is read again for each operation. Set and DeleteTree
// load the whole file, change the map and write it all back, while Get only loads. The mutex
// covers each such sequence, so threads of this process cannot lose each other's changes. It also
// guards the path and the refused prefix.
std::mutex g_mutex;
std::string g_path;  // empty: the default location
std::string g_refused;

std::string Lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The caller must hold g_mutex. The order is the path set by code, then the environment variable,
// then a file below the home folder or /tmp; empty settings count as unset.
std::string PathLocked() {
  if (!g_path.empty()) return g_path;
  if (const char* env = std::getenv("CORVANE_REGISTRY"); env != nullptr && *env != 0) return env;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != 0 ? home : "/tmp") + "/.corvane/registry";
}

// Keys by their lower-case form; the value keeps the key as written.
typedef std::map<std::string, std::pair<std::string, std::string>> Store;

bool Load(const std::string& path, Store* store) {
  std::ifstream in(path);
  if (!in) {
    struct stat st;
    // A file that exists but cannot be opened is a failure; otherwise the next Set would replace
    // it with a single entry.
    return stat(path.c_str(), &st) != 0;  // a missing file is an empty store
  }
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // Skipped lines never reach the map, so the next Save drops them from the file.
    if (eq == std::string::npos || eq == 0) continue;
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". If a key occurs twice,
    // the last line wins.
    const std::string key = line.substr(0, eq);
    (*store)[Lower(key)] = {key, line.substr(eq + 1)};
  }
  return !in.bad();
}

bool MakeParent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates the missing folders from the top down, as mkdir makes only one level.
  if (!MakeParent(dir)) return false;
  return mkdir(dir.c_str(), 0755) == 0;
}

bool Save(const std::string& path, const Store& store) {
  if (!MakeParent(path)) return false;
  // Written beside the target and then renamed over it, so a reader sees the old file or the new
  // one, never half of one.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    for (const auto& [lower, kv] : store) out << kv.first << '=' << kv.second << '\n';
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool Refused(const std::string& key) {
  // A plain text prefix that ignores case: "Abc" also refuses "abcd". An empty prefix refuses
  // nothing.
  return !g_refused.empty() && Lower(key).rfind(Lower(g_refused), 0) == 0;
}

bool ValidText(const std::string& s) {
  return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

}  // namespace

namespace platform {
void SetRegistryPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_path = path;
}
std::string RegistryPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PathLocked();
}
void SetRegistryRefusedPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_refused = prefix;
}
}  // namespace platform

bool RegStoreSet(const std::string& key, const std::string& value) {
  // An '=' in the key or a line break in either text would be read back as a different entry.
  if (key.empty() || key.find('=') != std::string::npos || !ValidText(key) || !ValidText(value))
    return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Refused(key)) return false;
  const std::string path = PathLocked();
  Store store;
  if (!Load(path, &store)) return false;
  store[Lower(key)] = {key, value};
  return Save(path, store);
}

bool RegStoreGet(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Store store;
  if (!Load(PathLocked(), &store)) return false;
  const auto it = store.find(Lower(key));
  if (it == store.end()) return false;
  if (value != nullptr) *value = it->second.second;
  return true;
}

bool RegStoreDeleteTree(const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Refused(key)) return false;
  const std::string path = PathLocked();
  Store store;
  if (!Load(path, &store)) return false;
  const std::string low = Lower(key);
  bool changed = false;
  for (auto it = store.begin(); it != store.end();) {
    const std::string& k = it->first;
    // The backslash test keeps siblings: deleting "a\b" removes "a\b\c" but not "a\bc".
    if (k == low || (k.size() > low.size() && k.compare(0, low.size(), low) == 0 &&
                     k[low.size()] == '\\')) {
      it = store.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  // Deleting a key that does not exist succeeds without touching the file.
  return changed ? Save(path, store) : true;
}
