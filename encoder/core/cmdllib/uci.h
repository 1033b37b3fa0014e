// The encoder core's textual option registry: one process-wide list of named
// options with value texts, opened by the encoder interface, read by the
// core's modules through typed getters that check each option's range, and
// freed again within one encoder creation. Not locked: one creation at a
// time. An absent or out-of-range value leaves the caller's value in place.
#pragma once

#include <cstdint>

enum : int32_t {
  UCI_OK = 0,
  UCI_RANGE_FAILED = 2,   // "Range Check failed"; the entry is marked
  UCI_TOO_FEW = 3,        // "Too few arguments in configuration"
  UCI_TOO_MANY = 4,       // "Too many arguments in configuration"
  UCI_NOT_SET = 8,        // the option is not set (or the registry is closed)
  UCI_OUT_OF_MEMORY = 9,
};

// Opens the registry (room for 1000 entries). On an open registry: frees its
// entries, closes it and returns 9.
int32_t uciInit();
// Appends {name, value} (0), or ignores it (0) for a null name, after 20
// options in this registry's lifetime, or while the registry is closed.
// 9 when the copies cannot be made. A null value is an empty text.
int32_t uciSetOption(const char* name, const char* value);
// Frees every entry and closes the registry.
void uciFree();

// Value texts are split at blanks (leading blanks start no piece). Integers:
// optional sign, decimal, hexadecimal (0x) or octal (leading 0), up to the
// first character that is not part of the number; accepted when min == max
// (no range) or min <= value <= max. Floats: a decimal text read the same way
// in every process locale; min <= value <= max always. Values go to the
// output elements in order; the first one out of range marks the entry, stops
// the conversion and gives 2. More pieces than count: 4 (the first count are
// taken); fewer: 3 (those present are taken). A marked entry gives 2 and an
// empty value 3, both leaving the output as it was.
int32_t uciGetIntArray(const char* name, int32_t count, int32_t min, int32_t max, const char* help,
                       const char* longHelp, int32_t* values);
int32_t uciGetInt(const char* name, int32_t min, int32_t max, const char* help, const char* longHelp,
                  int32_t* value);
int32_t uciGetFloatArray(const char* name, int32_t count, float min, float max, const char* help,
                         const char* longHelp, float* values);
int32_t uciGetFloat(const char* name, float min, float max, const char* help, const char* longHelp, float* value);
// Output 1 when the option is set (a non-empty value gives 4, the switch is
// on all the same), else 0 with result 8.
int32_t uciGetSwitch(const char* name, const char* help, const char* longHelp, int32_t* flag);
