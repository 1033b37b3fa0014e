// CD-TEXT: the texts of a disc being compiled and their 18-byte packs for the
// R-W sub-channel of the lead-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t CDTEXT_PACK_SIZE = 18;
constexpr int CDTEXT_MAX_PACKS = 255;
constexpr int CDTEXT_ENTRIES = 100;  // track numbers 0 (the disc) to 99

// Text kinds in pack order; CdTextPackType gives the pack type of each.
enum CdTextKind : int {
  CDTEXT_TITLE = 0,       // 0x80
  CDTEXT_PERFORMER = 1,   // 0x81
  CDTEXT_SONGWRITER = 2,  // 0x82
  CDTEXT_COMPOSER = 3,    // 0x83
  CDTEXT_ARRANGER = 4,    // 0x84
  CDTEXT_MESSAGE = 5,     // 0x85
  CDTEXT_UPC_ISRC = 6,    // 0x8E
  CDTEXT_KINDS = 7,
};
uint8_t CdTextPackType(int kind);

// Character codes of the size information.
constexpr int32_t CDTEXT_CHARSET_LATIN1 = 0;  // ISO 8859-1
constexpr int32_t CDTEXT_CHARSET_ASCII = 1;   // ISO 646

class CCdText {
 public:
  struct Entry {
    std::string text[CDTEXT_KINDS];  // empty: no text
  };

  // The last track number whose texts count (0 to 99).
  int32_t trackCount = 0;
  int32_t genreCode = 0;
  int32_t characterCode = 1;
  int32_t language = 9;
  std::string discId;
  std::string genreText;
  Entry entries[CDTEXT_ENTRIES];

  // Replaces the text of a slot; false (nothing stored) for a track number or
  // kind out of range. An empty text clears the slot.
  bool SetText(int track, int kind, std::string_view text);
  const std::string& Text(int track, int kind) const;
  void SetTrackCount(int count);

  // The code the packs declare: characterCode, but ISO 8859-1 in place of
  // 7-bit ISO 646 when a text holds a byte above 0x7F.
  int32_t DeclaredCharacterCode() const;

  // Packs the texts need, 0 when there is no text.
  int CountCdTextPacks() const;
  // Fills `packs` (CountCdTextPacks() x 18 bytes) and returns the count; throws
  // -314 when the texts need more than 255 packs.
  int BuildCdTextPacks(uint8_t* packs) const;

 private:
  bool KindPresent(int kind) const;
  int Last() const;
};

// CRC of a pack's bytes 0-15: CRC-16/CCITT, inverted, high byte first.
void CdTextPackCrc(const uint8_t* pack, uint8_t crc[2]);

// One pack as 24 six-bit sub-channel symbols.
void PacksToSubcodeSymbols(uint8_t* symbols, const uint8_t* pack);
