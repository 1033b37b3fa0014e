/*
 * Small text helpers: C strings are trimmed in place or copied with malloc, words are matched
 * against lists, and UTF-8 is decoded to one byte per character. The trimming functions write into
 * the caller's buffer and pass null through, so their calls can be nested.
 */
#include "engine/core/text_util.h"

#include <cstdlib>
#include <cstring>

namespace {

// The cast to a signed byte gives the same result whether char is signed or not. The terminating
// zero counts as blank too, so TrimLeft has to test for it separately.
bool IsBlank(char c) { return static_cast<int8_t>(static_cast<unsigned char>(c)) <= 0x20; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  // At least one text has ended here; they are equal only when both have.
  return *a == *b;
}

}  // namespace

void* CopyAdvance(void* destination, const void* source, size_t count) {
  if (count > 0) std::memmove(destination, source, count);
  return static_cast<unsigned char*>(destination) + count;
}

char* DuplicateString(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

char* TrimLeft(char* text) {
  if (text == nullptr) return nullptr;
  size_t skip = 0;
  while (text[skip] != '\0' && IsBlank(text[skip])) ++skip;
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* TrimRight(char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

char* TrimSpaces(char* text) { return TrimLeft(TrimRight(text)); }

int32_t MatchStringList(const char* text, const char* const* list, int32_t exact) {
  if (text == nullptr || list == nullptr) return 0;
  for (; *list != nullptr && (*list)[0] != '\0'; ++list) {
    if (exact ? std::strcmp(text, *list) == 0 : EqualIgnoringCase(text, *list)) return 1;
  }
  return 0;
}

std::string Latin1FromUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    // The smallest code point allowed for the length: bytes C0 80 decode to 0, below 0x80, and are
    // refused as overlong.
    uint32_t cp = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, cp = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, cp = lead & 0x07, least = 0x10000;
    size_t k = 1;
    while (length != 0 && k < length && i + k < n &&
           (static_cast<uint8_t>(utf8[i + k]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
      ++k;
    }
    if (length == 0 || k < length || cp < least || cp > 0x10FFFF) {
      out += '?';  // a stray or cut sequence: one '?' for its bytes so far
      i += length == 0 ? 1 : k;
      continue;
    }
    // Bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, which fits one output byte.
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += length;
  }
  return out;
}
