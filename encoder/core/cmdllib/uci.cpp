/*
 * Holds named text options in one process-wide table and converts them to numbers when they are
 * asked for. uciInit has to come first; uciSetOption then stores copies of name and value until
 * uciFree releases them. The integer and float getters share GetArray, which finds the entry, cuts
 * its value at blanks and passes each piece to a converter that checks the range and stores the
 * result.
 */
#include "encoder/core/cmdllib/uci.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "encoder/core/errorhnd/errorhnd.h"

namespace {

constexpr int32_t kCapacity = 1000;
constexpr int32_t kMaxSet = 20;
constexpr size_t kNameCompare = 100;

struct UciEntry {
  char* name;
  char* value;
  // Once set it stays set: later numeric reads of this entry fail too, even with a wider range.
  int32_t rangeFailed;
};

// -1 means not initialised, which differs from an empty table at 0.
int32_t entryCount = -1;
UciEntry* entries = nullptr;
int32_t setCount = 0;

// The first match wins, so an option set twice keeps its earlier value. Names that agree in their
// first 100 characters count as equal.
UciEntry* Find(const char* name) {
  if (entryCount < 0 || !entries || !name) return nullptr;
  for (int32_t i = 0; i < entryCount; ++i) {
    if (std::strncmp(entries[i].name, name, kNameCompare) == 0) return &entries[i];
  }
  return nullptr;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated piece at or after *p: start and length; false
// when none is left.
bool NextPiece(const char*& p, const char*& start, size_t& length) {
  while (*p && IsBlank(*p)) ++p;
  if (!*p) return false;
  start = p;
  while (*p && !IsBlank(*p)) ++p;
  length = static_cast<size_t>(p - start);
  return true;
}

// An integer at the start of [s, s + n) as C's strtol with base 0 reads it,
// saturated at the int64 range (no digits: 0).
int64_t ParseInt(const char* s, size_t n) {
  size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  // The prefix counts only when a hex digit follows; a bare "0x" is read as octal 0 and stops at
  // the x. Likewise "010" gives 8 and "09" gives 0.
  if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < n &&
      std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
    base = 16;
    i += 2;
  } else if (i < n && s[i] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < n; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    // Tests before multiplying, so v never wraps. Once at kLimit it stays there, and its negation
    // still fits int64_t.
    if (v > (kLimit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) v = kLimit;
    else v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// A decimal floating-point number at the start of [s, s + n), independent of
// the process locale (no number: 0; beyond the float range: +-infinity).
float ParseFloat(const char* s, size_t n) {
  size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // from_chars accepts a minus sign itself, so without this test "+-5" would be read as -5.
  if (i < n && (s[i] == '+' || s[i] == '-')) return 0.0f;  // a second sign: no number
  float v = 0.0f;
  const auto r = std::from_chars(s + i, s + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the float range: the double value rounded, or, beyond that too,
    // 0 for a negative exponent and infinity otherwise.
    double d = 0.0;
    const auto rd = std::from_chars(s + i, s + n, d, std::chars_format::general);
    if (rd.ec == std::errc()) {
      v = static_cast<float>(d);
    } else {
      const char* e = s + i;
      while (e < rd.ptr && *e != 'e' && *e != 'E') ++e;
      // "1e-400" gives 0 and "1e400" gives infinity; "1e-50" still fits a double and is handled
      // above.
      v = (e + 1 < rd.ptr && e[1] == '-') ? 0.0f : std::numeric_limits<float>::infinity();
    }
  } else if (r.ec != std::errc()) {
    v = 0.0f;
  }
  return negative ? -v : v;
}

// The shared getter: Convert(piece, length, index) returns false when the
// value is out of range.
template <typename Convert>
int32_t GetArray(const char* name, int32_t count, Convert convert) {
  UciEntry* e = Find(name);
  if (!e) return UCI_NOT_SET;
  if (e->rangeFailed) return UCI_RANGE_FAILED;
  const char* p = e->value;
  const char* start = nullptr;
  size_t length = 0;
  int32_t taken = 0;
  // The count is tested first so that a surplus piece is not consumed here; the check after the
  // loop needs it to report UCI_TOO_MANY. Values converted before an error stay in the caller's
  // array.
  while (taken < count && NextPiece(p, start, length)) {
    if (!convert(start, length, taken)) {
      e->rangeFailed = 1;
      return UCI_RANGE_FAILED;
    }
    ++taken;
  }
  if (taken < count) return UCI_TOO_FEW;
  if (NextPiece(p, start, length)) return UCI_TOO_MANY;
  return UCI_OK;
}

}  // namespace

// A call on a live table does not start afresh: it frees all options and returns
// UCI_OUT_OF_MEMORY, so another call is needed before options can be set.
int32_t uciInit() {
  if (entryCount >= 0) {
    uciFree();
    return UCI_OUT_OF_MEMORY;
  }
  entries = static_cast<UciEntry*>(AlignedCalloc(kCapacity, sizeof(UciEntry), __FILE__, __LINE__));
  if (!entries) return UCI_OUT_OF_MEMORY;
  entryCount = 0;
  setCount = 0;
  return UCI_OK;
}

// Returns UCI_OK also when the option is dropped, be it for a null name, a missing uciInit or more
// than 20 options.
int32_t uciSetOption(const char* name, const char* value) {
  if (!name || entryCount < 0 || setCount >= kMaxSet || entryCount >= kCapacity) return UCI_OK;
  char* n = DupString(name);
  char* v = DupString(value ? value : "");
  if (!n || !v) {
    AlignedFree(n);
    AlignedFree(v);
    return UCI_OUT_OF_MEMORY;
  }
  entries[entryCount++] = UciEntry{n, v, 0};
  ++setCount;
  return UCI_OK;
}

void uciFree() {
  if (entries) {
    for (int32_t i = 0; i < entryCount; ++i) {
      AlignedFree(entries[i].name);
      AlignedFree(entries[i].value);
    }
    AlignedFree(entries);
  }
  entries = nullptr;
  entryCount = -1;
  setCount = 0;
}

int32_t uciGetIntArray(const char* name, int32_t count, int32_t min, int32_t max, const char*, const char*,
                       int32_t* values) {
  if (!values || count < 1) return Find(name) ? UCI_TOO_FEW : UCI_NOT_SET;
  return GetArray(name, count, [&](const char* s, size_t n, int32_t index) {
    const int64_t v = ParseInt(s, n);
    // Equal bounds switch the range check off, leaving only the test that the value fits int32_t.
    if (min != max && (v < min || v > max)) return false;
    if (min == max && (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())) {
      return false;  // cannot be stored
    }
    values[index] = static_cast<int32_t>(v);
    return true;
  });
}

int32_t uciGetInt(const char* name, int32_t min, int32_t max, const char* help, const char* longHelp,
                  int32_t* value) {
  return uciGetIntArray(name, 1, min, max, help, longHelp, value);
}

int32_t uciGetFloatArray(const char* name, int32_t count, float min, float max, const char*, const char*,
                         float* values) {
  if (!values || count < 1) return Find(name) ? UCI_TOO_FEW : UCI_NOT_SET;
  return GetArray(name, count, [&](const char* s, size_t n, int32_t index) {
    const float v = ParseFloat(s, n);
    // Written as a negated conjunction so that NaN is rejected too. Unlike the integer getter,
    // equal bounds admit just that one value.
    if (!(min <= v && v <= max)) return false;
    values[index] = v;
    return true;
  });
}

int32_t uciGetFloat(const char* name, float min, float max, const char* help, const char* longHelp, float* value) {
  return uciGetFloatArray(name, 1, min, max, help, longHelp, value);
}

// The flag reports presence alone: an option given with a value still sets it to 1, though the
// result is UCI_TOO_MANY.
int32_t uciGetSwitch(const char* name, const char*, const char*, int32_t* flag) {
  if (flag) *flag = 0;
  UciEntry* e = Find(name);
  if (!e) return UCI_NOT_SET;
  if (flag) *flag = 1;
  return e->value[0] != '\0' ? UCI_TOO_MANY : UCI_OK;
}
