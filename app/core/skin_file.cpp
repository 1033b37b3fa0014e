/*
 * Turns a skin's INI file into a SkinDescription, and separately a mask picture into opaque
 * rectangles. ReadSkinDescription gets each section's lines from SectionLines and peels fields off
 * them with NextToken, which shortens the string it is given, so the order of the calls is the
 * field order of the format. TakeRect refuses lines with unusable coordinates, and these are
 * reported through SkinDebug. The debug sink is the one piece of shared state and is guarded by a
 * mutex.
 */
#include "app/core/skin_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/core/profile_file.h"

namespace {

// Needs no locale and accepts negative char values, for which the C library's isspace is
// undefined.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::mutex g_debugLock;
std::function<void(const std::string&)> g_debugSink;

// A field that the C library reads as a number: blanks, a sign, a digit.
bool IsNumber(const std::string& field) {
  // Text after the first digit is not looked at: "12px" passes and reads as 12, while "" and "-"
  // fail.
  size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) ++i;
  return i < field.size() && field[i] >= '0' && field[i] <= '9';
}

int Number(const std::string& field) { return ReadDecimal(field.c_str()); }

char First(const std::string& field) { return field.empty() ? '\0' : field[0]; }

// Takes the four rectangle fields; false when one is not a number.
bool TakeRect(std::string& value, SkinRect* rect) {
  std::string f[4];
  bool ok = true;
  for (std::string& s : f) {
    // Goes on after a bad field, so that all four are taken off the value whatever the result.
    s = NextToken(value);
    ok = ok && IsNumber(s);
  }
  const long x = Number(f[0]), y = Number(f[1]), w = Number(f[2]), h = Number(f[3]);
  // Added as long: where that has 64 bits, x = 2147483647 with w = 1 gives 2147483648, which the
  // next check refuses instead of letting an int overflow.
  const long right = x + w, bottom = y + h;
  if (right > 2147483647L || right < -2147483647L || bottom > 2147483647L || bottom < -2147483647L) ok = false;
  *rect = SkinRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(right), static_cast<int>(bottom)};
  return ok;
}

// The values of keys "1".."n" of the section, n its key count; empty ones
// are left out.
std::vector<std::pair<int, std::string>> SectionLines(const std::string& path, const char* section) {
  std::vector<std::string> keys;
  GetSectionKeys(path, section, keys);
  std::vector<std::pair<int, std::string>> lines;
  // Counts instead of using the key names: with keys 1, 2 and 5 the count is 3, so 1 to 3 are
  // looked up and 5 is not. The number stays with the value for the skip message.
  for (size_t k = 1; k <= keys.size(); ++k) {
    std::string value = ReadProfileString(path, section, std::to_string(k), "");
    if (!value.empty()) lines.emplace_back(static_cast<int>(k), std::move(value));
  }
  return lines;
}

void SkipLine(const char* section, int key, const std::string& why) {
  SkinDebug(std::string("skin: [") + section + "] " + std::to_string(key) + " skipped: " + why);
}

}  // namespace

// "Play, 10 ,20" gives "Play" and leaves "10 ,20"; the next call gives "10 " with its blank and
// leaves "20". Every further call gives "20" again, so a line with too few fields repeats its last
// one in the remaining places.
std::string NextToken(std::string& value) {
  const size_t pos = value.find(',');
  std::string field = pos == std::string::npos ? value : value.substr(0, pos);
  if (pos != std::string::npos) {
    value.erase(0, pos + 1);
    size_t b = 0;
    while (b < value.size() && IsSpace(value[b])) ++b;
    size_t e = value.size();
    while (e > b && IsSpace(value[e - 1])) --e;
    value = value.substr(b, e - b);
  }
  // Comes after the value has moved on, so the excess of a long field is dropped and does not turn
  // up in the next one.
  if (field.size() > 255) field.resize(255);
  return field;
}

// Each call shortens the value, so the four reads must stay in this order. Unlike TakeRect it
// refuses no field: "a,5,10,20" gives left 0, top 5, right 10, bottom 25.
SkinRect ParseRect(std::string& value) {
  const int x = Number(NextToken(value));
  const int y = Number(NextToken(value));
  const int w = Number(NextToken(value));
  const int h = Number(NextToken(value));
  return SkinRect{x, y, x + w, y + h};
}

std::string GetPathFolder(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      // Dropping the slash matters in the root folder, where the join would otherwise start with
      // two.
      std::string base = cwd;
      while (!base.empty() && base.back() == '/') base.pop_back();
      full = base + "/" + full;
    }
  }
  const size_t slash = full.rfind('/');
  // "/home/skins/a.ini" gives "/home/skins", while "/a.ini" gives an empty folder that becomes "/"
  // below. Parts such as ".." are kept as written.
  std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/";
}

void SkinDebug(const std::string& line) {
  // The sink is copied under the lock and called after its release, so a sink may itself call
  // SkinDebug or SetSkinDebugSink without a deadlock.
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(g_debugLock);
    sink = g_debugSink;
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// An empty function brings back the output to standard error.
void SetSkinDebugSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_debugLock);
  g_debugSink = std::move(sink);
}

SkinDescription ReadSkinDescription(const std::string& skinPath) {
  SkinDescription d;
  d.folder = GetPathFolder(skinPath);
  // The name of the main image is the default for the other four, so a skin that names only this
  // one uses it for all states and as the mask.
  const std::string main = ReadProfileString(skinPath, "Screen", "Main", "");
  d.main = d.folder + main;
  d.mask = d.folder + ReadProfileString(skinPath, "Screen", "Mask", main);
  d.over = d.folder + ReadProfileString(skinPath, "Screen", "Over", main);
  d.down = d.folder + ReadProfileString(skinPath, "Screen", "Down", main);
  d.disabled = d.folder + ReadProfileString(skinPath, "Screen", "Disabled", main);

  // The loop keeps the returned vector alive, and value refers into it, so NextToken may use the
  // text up in place.
  for (auto& [key, value] : SectionLines(skinPath, "BUTTONINFO")) {
    SkinButtonLine b;
    b.name = NextToken(value);
    // "Play,10,20,30,40,Start,T" gives the rectangle 10, 20, 40, 60, then the tooltip "Start" and
    // a fixed look. A refused line drops the local object, so no half-filled entry reaches the
    // list.
    if (!TakeRect(value, &b.rect)) {
      SkipLine("BUTTONINFO", key, "coordinates are not numbers");
      continue;
    }
    b.tooltip = NextToken(value);
    b.fixedLook = First(NextToken(value)) == 'T';
    d.buttons.push_back(std::move(b));
  }
  for (auto& [key, value] : SectionLines(skinPath, "TEXTINFO")) {
    SkinTextLine t;
    t.name = NextToken(value);
    t.fontFace = NextToken(value).substr(0, 31);
    t.bold = First(NextToken(value)) == 'T';
    t.italic = First(NextToken(value)) == 'F';
    t.size = Number(NextToken(value));
    // The colour is a decimal number with red in the lowest byte: 255 is pure red and 16711680
    // pure blue.
    t.colour = static_cast<uint32_t>(Number(NextToken(value)));
    if (!TakeRect(value, &t.rect)) {
      SkipLine("TEXTINFO", key, "coordinates are not numbers");
      continue;
    }
    t.text = NextToken(value);
    NextToken(value);
    d.texts.push_back(std::move(t));
  }
  for (auto& [key, value] : SectionLines(skinPath, "TRACKBARINFO")) {
    SkinTrackbarLine t;
    t.name = NextToken(value);
    t.thumb = d.folder + NextToken(value);
    t.thumbPressed = d.folder + NextToken(value);
    if (!TakeRect(value, &t.rect)) {
      SkipLine("TRACKBARINFO", key, "coordinates are not numbers");
      continue;
    }
    t.horizontal = First(NextToken(value)) == 'H';
    t.position = Number(NextToken(value));
    NextToken(value);
    d.trackbars.push_back(std::move(t));
  }
  for (auto& [key, value] : SectionLines(skinPath, "PROGRESSINFO")) {
    SkinProgressLine p;
    p.name = NextToken(value);
    p.tooltip = NextToken(value);
    if (!TakeRect(value, &p.rect)) {
      SkipLine("PROGRESSINFO", key, "coordinates are not numbers");
      continue;
    }
    p.fillAlongHeight = First(NextToken(value)) == 'H';
    d.progressBars.push_back(std::move(p));
  }
  return d;
}

bool RectInside(const SkinRect& r, int width, int height) {
  // Right and bottom are exclusive, so a rectangle may end exactly at the width or height, and an
  // empty one within the bounds passes.
  return r.left >= 0 && r.top >= 0 && r.right >= r.left && r.bottom >= r.top && r.right <= width &&
         r.bottom <= height;
}

bool SkinRegion::Contains(int x, int y) const {
  for (const SkinRect& r : rects) {
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

std::optional<SkinRegion> RegionFromBitmap(const SkinImage& bitmap, uint32_t keyColour, uint32_t tolerance) {
  // SkinImage::At checks no bounds, so a pixel vector too short for the size is refused before the
  // scan. The product is formed in size_t, as it could overflow an int.
  if (bitmap.IsNull() || bitmap.pixels.size() < static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height)) {
    return std::nullopt;
  }
  unsigned low[3], high[3];  // red, green, blue
  for (int c = 0; c < 3; ++c) {
    // The tolerance reaches upward only: a key channel of 250 with tolerance 10 matches 250 to
    // 255.
    low[c] = (keyColour >> (8 * c)) & 0xFF;
    const unsigned t = (tolerance >> (8 * c)) & 0xFF;
    high[c] = low[c] + t > 255 ? 255 : low[c] + t;
  }
  const auto transparent = [&](uint32_t argb) {
    // Pixels hold red in bits 16 to 23 but the key colour holds it in the lowest byte; this order
    // lines the channels up. Alpha is ignored.
    const unsigned ch[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
    for (int c = 0; c < 3; ++c) {
      if (ch[c] < low[c] || ch[c] > high[c]) return false;
    }
    return true;
  };
  SkinRegion result;
  result.room = 100;
  std::vector<SkinRect> batch;
  const auto flush = [&] {
    result.rects.insert(result.rects.end(), batch.begin(), batch.end());
    batch.clear();
    ++result.flushes;
  };
  for (int y = 0; y < bitmap.height; ++y) {
    int x = 0;
    while (x < bitmap.width) {
      // In a row six wide with opaque pixels at 2, 3 and 5, the runs are 2 to 4 and 5 to 6, ends
      // exclusive. The step after a run passes over the transparent pixel that ended it.
      const int x0 = x;
      while (x < bitmap.width && !transparent(bitmap.At(x, y))) ++x;
      if (x > x0) {
        // The 101st run of a batch raises the room to 200. A flush does not reset it, and since
        // batches end at 2000 runs it never exceeds 2000.
        if (static_cast<int>(batch.size()) >= result.room) result.room += 100;
        batch.push_back(SkinRect{x0, y, x, y + 1});
        if (batch.size() == 2000) flush();
      }
      ++x;
    }
  }
  // Runs even with an empty batch: a fully transparent mask counts one flush, and exactly 2000
  // runs count two.
  flush();
  return result;
}
