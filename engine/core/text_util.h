// Byte and text helpers of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Moves count bytes (the ranges may overlap); returns destination + count.
void* CopyAdvance(void* destination, const void* source, size_t count);
// A new copy of text (release it with free()); null for null or when memory runs out.
char* DuplicateString(const char* text);
// A blank is any byte whose value as a signed 8-bit number is at most 0x20:
// control characters, the space and the bytes 0x80 to 0xFF. In place; each
// returns text.
char* TrimLeft(char* text);
char* TrimRight(char* text);
char* TrimSpaces(char* text);
// 1 when text equals an entry of list (entries up to an empty one or null),
// exactly when exact is set, else ignoring ASCII case.
int32_t MatchStringList(const char* text, const char* const* list, int32_t exact);

// UTF-8 text as ISO 8859-1: a character outside it, or a byte that is no
// part of a well-formed sequence, becomes '?'.
std::string Latin1FromUtf8(const std::string& utf8);
