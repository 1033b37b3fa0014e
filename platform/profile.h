// Private-profile (initialisation file) functions of the platform stand-in:
// sections in square brackets, lines of key, equals sign and value.
//
// Reading:
// - Section and key names are compared without regard to ASCII case; the
//   first section and the first key of a name win. Blanks around the
//   caller's names do not count either; a zero byte ends a line.
// - Blanks (spaces and tabs) around section names, keys and values are
//   dropped; a value enclosed in one pair of the same quotation marks (" or
//   ') loses them. Lines beginning with ';' are comments. A line without '='
//   inside a section is a key with an empty value.
// - A missing file, section or key gives the default, whose trailing blanks
//   are dropped (a null default reads as "").
// - A value longer than the buffer is cut to size - 1 characters and the
//   result is size - 1. A list (section names for a null section, key names
//   for a null key) is a run of zero-terminated names ending in an empty
//   name; when it does not fit, the last name is cut, two zeros end the
//   buffer and the result is size - 2.
// - Lines end in LF or CR LF; a relative path is taken from the current
//   directory.
//
// Writing (the file is created when missing, lines end in CR LF):
// - A key that exists gets its new value in place; a new key is added after
//   the last line of its section; a new section is added at the end of the
//   file. A null value deletes the key, a null key the whole section.
// - Section, key or value holding CR or LF, a key holding '=' or starting
//   with '[' or ';', and a section holding ']' are refused (FALSE,
//   ERROR_INVALID_PARAMETER): they would make the file hold other lines than
//   the one asked for. A write goes to a temporary file beside the target
//   that then replaces it, so a failed write leaves the old file whole.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel.h"

extern "C" {
CV_EXPORT DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                        char* buffer, DWORD size, const char* fileName);
// The value read as a decimal integer (blanks, an optional sign, digits; no
// digits give 0); the default when the key is missing.
CV_EXPORT UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                    const char* fileName);
// The section names, as GetPrivateProfileString with a null section.
CV_EXPORT DWORD GetPrivateProfileSectionNames(char* buffer, DWORD size, const char* fileName);
CV_EXPORT BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                                         const char* fileName);
}
