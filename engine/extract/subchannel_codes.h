// Validation of the media catalog number and ISRC answers of READ SUB-CHANNEL
// (48-byte answers, data formats 2 and 3).
#pragma once

#include <cstdint>

// 1 when the MCVal bit is set and bytes 9-21 are 13 ASCII digits; then the
// 13 characters are copied (no NUL). Else 0 and nothing is copied.
int32_t ParseMediaCatalogNumber(const uint8_t* answer48, char* out13);
// 1 when the TCVal bit is set and bytes 9-20 are five digits or capitals
// followed by seven digits; then the 12 characters are copied (no NUL).
int32_t ParseIsrc(const uint8_t* answer48, char* out12);
