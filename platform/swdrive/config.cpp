// The configuration file of the software CD drive (INI style; see README).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/swdrive/swdrive.h"

namespace swdrive {
namespace {

// The casts to unsigned char matter: isspace has undefined behaviour for negative values, which a
// plain char above 127 can have. An all-blank string leaves a equal to b and comes back empty.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Empty fields are dropped after trimming, so "a,,b" gives two parts and a trailing separator adds
// none. Callers that need a fixed number of fields check the size of the result.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) {
    cur = Trim(cur);
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

// The whole string must be a number: "12x" leaves end at the x and fails. An overflowing number is
// clamped by strtoll to a value far outside the limits used here, so it fails the range test. v is
// overwritten even on failure, so use it only after a true result.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& v, int base = 10) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, base);
  return end && *end == 0 && v >= lo && v <= hi;
}

bool ParseBool(const std::string& s, bool& v) {
  std::string l = Lower(s);
  if (l == "yes" || l == "on" || l == "true" || l == "1") return v = true, true;
  if (l == "no" || l == "off" || l == "false" || l == "0") return v = false, true;
  return false;
}

// Takes a list such as "5,10-20" with both ends of a range included. A bad part stops the parse,
// but the ranges before it have already been added to out.
bool ParseSectors(const std::string& s, SectorRanges& out) {
  for (const std::string& part : Split(s, ',')) {
    // The search starts at the second character so that a leading minus stays a sign. In
    // "-150--10" the dash is found at 4, giving a = -150 and b = -10.
    size_t dash = part.find('-', 1);
    long long a, b;
    if (dash == std::string::npos) {
      if (!ParseInt(part, -150, 500000, a)) return false;
      b = a;
    } else if (!ParseInt(part.substr(0, dash), -150, 500000, a) || !ParseInt(part.substr(dash + 1), a, a + 100000, b)) {
      return false;
    }
    out.Add(int32_t(a), int32_t(b));
  }
  return true;
}

// Relative paths are taken from the configuration file's directory. An empty dir leaves them as
// written.
std::string Resolve(const std::string& path, const std::string& dir) {
  if (path.empty() || path[0] == '/' || dir.empty()) return path;
  return dir + "/" + path;
}

// A '#' or ';' at the start of the text or after a blank starts a comment
// (so "out/disc#2" keeps its '#').
std::string StripComment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == '#' || line[i] == ';') && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return line.substr(0, i);
  }
  return line;
}

// Reads line by line: a [drive] header starts a new drive and the keys after it apply to that
// drive. The first bad line ends the parse with its number in the error, and drives then still
// holds what was read so far. adapterId keeps the caller's value when its key is absent.
bool Parse(const std::string& text, const std::string& dir, std::vector<DriveConfig>& drives,
           std::string& adapterId, std::string* error) {
  drives.clear();
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  // Points into drives, whose growth can move the elements, so it is set again after each
  // emplace_back. Null means no section has begun yet.
  DriveConfig* d = nullptr;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = Trim(StripComment(line));
    if (t.empty()) continue;
    if (t[0] == '[') {
      // A comment may follow the header's ']' directly.
      size_t close = t.find(']');
      // StripComment needs a blank before the '#', so "[drive]#first" reaches this point whole and
      // is cut here to "[drive]".
      if (close != std::string::npos && close + 1 < t.size() && (t[close + 1] == '#' || t[close + 1] == ';'))
        t.erase(close + 1);
      if (Lower(t) != "[drive]") return fail("unknown section " + t);
      drives.emplace_back();
      d = &drives.back();
      // Without an address key a drive gets its position in the file as target: the third section
      // gets target 2.
      d->target = int(drives.size()) - 1;
      continue;
    }
    // The line is split at its first '=', so a value may itself contain that character.
    size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    std::string key = Lower(Trim(t.substr(0, eq))), value = Trim(t.substr(eq + 1));
    long long n;
    bool flag;
    if (!d) {
      if (key == "adapter-id") {
        adapterId = value;
        continue;
      }
      return fail("key " + key + " outside a [drive] section");
    }
    if (key == "address") {
      size_t colon = value.find(':');
      long long a, tg;
      if (colon == std::string::npos || !ParseInt(value.substr(0, colon), 0, 7, a) ||
          !ParseInt(value.substr(colon + 1), 0, 7, tg))
        return fail("address must be adapter:target (0-7 each)");
      d->adapter = int(a);
      d->target = int(tg);
    } else if (key == "kind") {
      std::string k = Lower(value);
      if (k == "recorder") d->kind = DriveKind::Recorder;
      else if (k == "reader") d->kind = DriveKind::Reader;
      else return fail("kind must be recorder or reader");
    } else if (key == "vendor" || key == "product" || key == "revision") {
      // These are the widths of the SCSI INQUIRY identification fields, so a longer text could not
      // be reported in full.
      size_t width = key == "vendor" ? 8 : key == "product" ? 16 : 4;
      if (value.size() > width) return fail(key + " is longer than " + std::to_string(width) + " characters");
      (key == "vendor" ? d->vendor : key == "product" ? d->product : d->revision) = value;
    } else if (key == "cd-text" || key == "raw" || key == "underrun-protection" || key == "test-write" ||
               key == "real-time" || key == "refuse-cue-sheet") {
      if (!ParseBool(value, flag)) return fail(key + " must be yes or no");
      if (key == "cd-text") d->cdText = flag;
      else if (key == "raw") d->rawWrite = flag;
      else if (key == "underrun-protection") d->underrunProtection = flag;
      else if (key == "test-write") d->testWrite = flag;
      else if (key == "real-time") d->realTime = flag;
      else d->faults.refuseCueSheet = flag;
    } else if (key == "speed" || key == "read-speed") {
      if (!ParseInt(value, 1, 72, n)) return fail(key + " must be 1 to 72");
      (key == "speed" ? d->maxSpeed : d->maxReadSpeed) = int(n);
    } else if (key == "medium") {
      std::string l = Lower(value);
      if (l == "none") d->medium.kind = Medium::None;
      else if (l == "tray-open") d->medium.kind = Medium::TrayOpen;
      else if (l == "blank74" || l == "blank") d->medium.kind = Medium::Blank74;
      else if (l == "blank80") d->medium.kind = Medium::Blank80;
      else if (l.rfind("image:", 0) == 0) {
        // The keyword is matched in lower case, but the path is cut from value, since file names
        // may depend on case.
        d->medium.kind = Medium::Image;
        d->medium.cue = Resolve(Trim(value.substr(6)), dir);
      } else if (l.rfind("wav:", 0) == 0) {
        d->medium.kind = Medium::Wavs;
        // A later medium line replaces the list of an earlier one instead of adding to it.
        d->medium.wavs.clear();
        for (const std::string& f : Split(value.substr(4), ',')) d->medium.wavs.push_back(Resolve(f, dir));
        if (d->medium.wavs.empty()) return fail("wav: needs at least one file");
      } else {
        return fail("unknown medium " + value);
      }
    } else if (key == "wav-gap") {
      // At 75 frames a second the upper limit is one minute.
      if (!ParseInt(value, 0, 75 * 60, n)) return fail("wav-gap must be 0 to 4500 frames");
      d->medium.wavGapFrames = int(n);
    } else if (key == "image") {
      d->imageBase = Resolve(value, dir);
    } else if (key == "busy" || key == "becoming-ready" || key == "finish-polls") {
      if (!ParseInt(value, 0, 1000000, n)) return fail(key + " must be a count");
      (key == "busy" ? d->faults.busy : key == "becoming-ready" ? d->faults.becomingReady : d->faults.finishPolls) = int(n);
    } else if (key == "write-error-after") {
      if (!ParseInt(value, 0, 1000000, n)) return fail("write-error-after must be a sector count");
      d->faults.writeErrorAfter = n;
    } else if (key == "sense") {
      // opcode:nth:key/asc/ascq, hexadecimal but for nth
      std::vector<std::string> p = Split(value, ':');
      // p[2] exists only when there are three parts, so s stays empty otherwise and the size test
      // below fails. "2A:3:5/24/0" gives op 42, nth 3, key 5, asc 36 and ascq 0.
      std::vector<std::string> s = p.size() == 3 ? Split(p[2], '/') : std::vector<std::string>{};
      long long op, nth, k, asc, ascq;
      if (p.size() != 3 || s.size() != 3 || !ParseInt(p[0], 0, 255, op, 16) || !ParseInt(p[1], 1, 1000000, nth) ||
          !ParseInt(s[0], 1, 15, k, 16) || !ParseInt(s[1], 0, 255, asc, 16) || !ParseInt(s[2], 0, 255, ascq, 16))
        return fail("sense must be opcode:n:key/asc/ascq");
      d->faults.senses.push_back(SenseRule{uint8_t(op), int(nth), uint8_t(k), uint8_t(asc), uint8_t(ascq)});
    } else if (key == "hang") {
      // Opcodes from several hang lines add up, while a landing line clears the list left by an
      // earlier one.
      for (const std::string& o : Split(value, ',')) {
        if (!ParseInt(o, 0, 255, n, 16)) return fail("hang takes opcodes in hexadecimal");
        d->faults.hang.insert(uint8_t(n));
      }
    } else if (key == "landing") {
      d->faults.landing.clear();
      for (const std::string& o : Split(value, ',')) {
        if (!ParseInt(o, -100000, 100000, n)) return fail("landing takes sample-frame offsets");
        d->faults.landing.push_back(int(n));
      }
    } else if (key == "c2-errors" || key == "read-errors") {
      if (!ParseSectors(value, key == "c2-errors" ? d->faults.c2Errors : d->faults.readErrors))
        return fail(key + " takes sectors and ranges a-b");
    } else {
      return fail("unknown key " + key);
    }
  }
  // Done after the last line because an address key can come anywhere in its section. Default
  // targets count too: an explicit address can clash with a drive that has none.
  for (size_t i = 0; i < drives.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (drives[i].adapter == drives[j].adapter && drives[i].target == drives[j].target) {
        if (error) *error = "two drives at one address";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Keeps ranges_, a map from first to last sector (inclusive), free of overlapping and touching
// entries; Contains depends on this. With 0-5 and 10-12 stored, adding 6-9 absorbs both and leaves
// the single range 0-12.
void SectorRanges::Add(int32_t first, int32_t last) {
  if (last < first) return;
  // Join every range that overlaps [first, last] or touches it.
  auto it = ranges_.upper_bound(first);
  // upper_bound gives the first range that starts after first, so the one before it may still
  // reach into the new range or end right beside it. The 64-bit sums keep + 1 from overflowing at
  // the largest sector.
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (int64_t(prev->second) + 1 >= first) it = prev;
  }
  while (it != ranges_.end() && int64_t(it->first) <= int64_t(last) + 1) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(first, last);
}

bool SectorRanges::Contains(int32_t sector) const {
  // As the ranges are disjoint, only the last one starting at or before the sector can hold it, so
  // one comparison decides.
  auto it = ranges_.upper_bound(sector);
  if (it == ranges_.begin()) return false;
  return std::prev(it)->second >= sector;
}

bool ParseConfig(const std::string& text, std::vector<DriveConfig>& drives, std::string& adapterId,
                 std::string* error) {
  return Parse(text, "", drives, adapterId, error);
}

bool LoadConfigFile(const std::string& path, std::vector<DriveConfig>& drives, std::string& adapterId,
                    std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  size_t slash = path.rfind('/');
  // A bare file name has no slash and uses the current directory.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  return Parse(text.str(), dir, drives, adapterId, error);
}

}  // namespace swdrive
