// Automation strings and GUID texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com.h"

// Allocates length-prefixed strings, converts between UTF-8 and UTF-16, and reads and writes GUID
// texts. A BSTR points just past a hidden byte count, so the allocation, length and free functions
// must be used together. Bad text in either direction becomes U+FFFD instead of an error, while a
// malformed GUID text is refused.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A,
                                  {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                           {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace {
// The byte count sits in the 32-bit word before the first character.
uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }
}  // namespace

extern "C" BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Keeps the byte count within 32 bits; the multiplication at block[0] relies on it.
  if (length > (0x7FFFFFF0u / sizeof(OLECHAR))) return nullptr;
  // Count word, characters and a closing zero: 3 characters take 4 + 8 = 12 bytes, and the count
  // says 6.
  const size_t bytes = sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * sizeof(OLECHAR);
  auto* block = static_cast<uint32_t*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  block[0] = length * sizeof(OLECHAR);
  BSTR chars = reinterpret_cast<BSTR>(block + 1);
  if (text != nullptr) {
    std::memcpy(chars, text, length * sizeof(OLECHAR));
  } else {
    // Without source text the characters are zeroed, so the caller can fill them in.
    std::memset(chars, 0, length * sizeof(OLECHAR));
  }
  chars[length] = 0;
  return chars;
}

extern "C" BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT n = 0;
  while (text[n] != 0) ++n;
  return SysAllocStringLen(text, n);
}

extern "C" void SysFreeString(BSTR text) {
  // malloc returned the address of the count word, so that is what must be freed. Text from any
  // other source must not come here.
  if (text != nullptr) std::free(Header(text));
}

extern "C" UINT SysStringLen(BSTR text) {
  // Uses the stored count, so zeros inside the text are included, unlike in Utf8FromBstr.
  return text == nullptr ? 0 : Header(text)[0] / sizeof(OLECHAR);
}

std::u16string Utf16FromUtf8(const std::string& text) {
  std::u16string out;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i];
    size_t len = 0;
    // The smallest value that needs this length. It refuses overlong forms: C0 80 decodes to 0,
    // below 0x80, and gives two U+FFFD.
    uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, c &= 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      // For C3 A9, c starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte only, so a valid character right after a broken lead byte is kept.
      ++i;
      continue;
    }
    i += len;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

BSTR BstrFromUtf8(const std::string& text) {
  const std::u16string wide = Utf16FromUtf8(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Utf8FromBstr(const OLECHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  // Stops at the first zero, so text after an embedded zero is lost.
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    // Reading text[i + 1] stays in bounds: text[i] is not zero, so at least the terminator
    // follows.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Half of a surrogate pair has no UTF-8 form.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string GuidToString(REFGUID g) {
  // The text has 38 characters plus the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(const std::string& text, GUID* guid) {
  // {8-4-4-4-12}
  static const int groups[5] = {8, 4, 4, 4, 12};
  // With the length fixed at 38, the reads below stay inside the text without further checks.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  uint8_t bytes[16];
  size_t pos = 1;
  int b = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (text[pos] != '-') return false;
      ++pos;
    }
    for (int k = 0; k < groups[g]; k += 2) {
      int value = 0;
      for (int h = 0; h < 2; ++h) {
        const char c = text[pos++];
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return false;
        }
        value = value * 16 + d;
      }
      bytes[b++] = static_cast<uint8_t>(value);
    }
  }
  if (guid != nullptr) {
    // Joined by shifts, so the result does not depend on the host's byte order: 00 02 04 00 gives
    // 0x00020400.
    guid->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                  (uint32_t(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
  }
  return true;
}
