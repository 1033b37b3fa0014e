// CD-TEXT packs: text payloads per kind, then the three size-information packs.
#include "engine/disc/cdtext.h"

#include <algorithm>
#include <cstring>

#include "engine/disc/sector.h"
#include "engine/engine.h"

namespace {

// Indexed by text kind. The low four bits of a type also index the per-type counters in
// BuildCdTextPacks.
const uint8_t kPackTypes[CDTEXT_KINDS] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x8E};
const std::string kEmpty;

// The checksum covers bytes 0 to 15, so a pack may be closed only after its header and payload are
// final.
void ClosePack(uint8_t* pack) { CdTextPackCrc(pack, pack + 16); }

}  // namespace

uint8_t CdTextPackType(int kind) {
  return kind >= 0 && kind < CDTEXT_KINDS ? kPackTypes[kind] : 0;
}

bool CCdText::SetText(int track, int kind, std::string_view text) {
  if (track < 0 || track >= CDTEXT_ENTRIES || kind < 0 || kind >= CDTEXT_KINDS) return false;
  entries[track].text[kind].assign(text.data(), text.size());
  return true;
}

const std::string& CCdText::Text(int track, int kind) const {
  if (track < 0 || track >= CDTEXT_ENTRIES || kind < 0 || kind >= CDTEXT_KINDS) return kEmpty;
  return entries[track].text[kind];
}

void CCdText::SetTrackCount(int count) { trackCount = count; }

// The clamp keeps loops inside entries: a count of 120 gives 99, a negative one gives 0, the disc
// alone.
int CCdText::Last() const { return std::clamp<int>(trackCount, 0, CDTEXT_ENTRIES - 1); }

bool CCdText::KindPresent(int kind) const {
  for (int t = 0; t <= Last(); ++t) {
    if (!entries[t].text[kind].empty()) return true;
  }
  return false;
}

int CCdText::CountCdTextPacks() const {
  int packs = 0;
  bool any = false;
  for (int kind = 0; kind < CDTEXT_KINDS; ++kind) {
    if (!KindPresent(kind)) continue;
    any = true;
    size_t bytes = 0;
    // An empty slot still costs its closing zero once the kind is present. A disc title of 3
    // letters and a track title of 5 take 4 + 6 = 10 bytes, so (10 + 11) / 12 = 1 pack, and 4 with
    // the size information.
    for (int t = 0; t <= Last(); ++t) bytes += entries[t].text[kind].size() + 1;
    // Saturate: a count past the limit only needs to stay past it.
    const size_t kindPacks = (bytes + 11) / 12;
    packs += static_cast<int>(std::min<size_t>(kindPacks, size_t{1} << 20));
  }
  return any ? packs + 3 : 0;
}

int CCdText::BuildCdTextPacks(uint8_t* packs) const {
  const int total = CountCdTextPacks();
  if (total == 0) return 0;
  if (total > CDTEXT_MAX_PACKS) ThrowEngineError(-314, 0, 0, 0);

  int perType[16] = {};
  int sequence = 0;
  uint8_t* pack = nullptr;
  int fill = 12;  // bytes in the open pack's payload; 12: none open
  for (int kind = 0; kind < CDTEXT_KINDS; ++kind) {
    if (!KindPresent(kind)) continue;
    const uint8_t type = kPackTypes[kind];
    for (int t = 0; t <= Last(); ++t) {
      const std::string& text = entries[t].text[kind];
      // The text and its closing zero.
      for (size_t i = 0; i <= text.size(); ++i) {
        // A pack is opened only when a byte needs room, so a payload that ends exactly on 12 bytes
        // leaves no empty pack behind it.
        if (fill == 12) {
          pack = packs + static_cast<size_t>(sequence) * CDTEXT_PACK_SIZE;
          std::memset(pack, 0, CDTEXT_PACK_SIZE);
          pack[0] = type;
          pack[1] = static_cast<uint8_t>(t);
          pack[2] = static_cast<uint8_t>(sequence);
          // How many bytes of this text went into earlier packs, held at 15. A 20-letter disc
          // title continues in its second pack with 12 here.
          pack[3] = static_cast<uint8_t>(std::min<size_t>(i, 15));
          ++sequence;
          ++perType[type & 0x0F];
          fill = 0;
        }
        pack[4 + fill] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        if (++fill == 12) ClosePack(pack);
      }
    }
    // Kinds never share a pack; CountCdTextPacks rounds up per kind in the same way, so the
    // caller's buffer matches what is written.
    if (fill != 12) {
      // The payload is zero-filled already.
      ClosePack(pack);
      fill = 12;
    }
  }

  // Size information.
  perType[0x0F] = 3;
  // Sequence numbers start at 0: after 5 text packs the three size packs are 5, 6 and 7, and last
  // is 7.
  const int last = sequence + 2;
  for (int i = 0; i < 3; ++i) {
    pack = packs + static_cast<size_t>(sequence) * CDTEXT_PACK_SIZE;
    std::memset(pack, 0, CDTEXT_PACK_SIZE);
    pack[0] = 0x8F;
    pack[1] = static_cast<uint8_t>(i);
    pack[2] = static_cast<uint8_t>(sequence);
    uint8_t* p = pack + 4;
    switch (i) {
      case 0:
        p[0] = static_cast<uint8_t>(DeclaredCharacterCode());
        p[1] = 1;
        p[2] = static_cast<uint8_t>(Last());
        for (int k = 0; k < 8; ++k) p[4 + k] = static_cast<uint8_t>(perType[k]);
        break;
      case 1:
        // The sixteen counters are split over two packs: types 0x80 to 0x87 in the first, 0x88 to
        // 0x8F here.
        for (int k = 0; k < 7; ++k) p[k] = static_cast<uint8_t>(perType[8 + k]);
        p[7] = static_cast<uint8_t>(perType[0x0F]);
        p[8] = static_cast<uint8_t>(last);
        break;
      case 2:
        p[4] = static_cast<uint8_t>(language);
        break;
    }
    ClosePack(pack);
    ++sequence;
  }
  return sequence;
}

void CdTextPackCrc(const uint8_t* pack, uint8_t crc[2]) {
  const uint16_t v = ComputeCrc16(CcittTable(), pack, 16, 0, 0xFFFF, false, false, false);
  crc[0] = static_cast<uint8_t>(v >> 8);
  crc[1] = static_cast<uint8_t>(v);
}

// Each 3 bytes are cut into four 6-bit groups, high bits first: 80 01 02 becomes 20 00 04 02 in
// hexadecimal. Six rounds turn 18 bytes into 24 symbols.
void PacksToSubcodeSymbols(uint8_t* symbols, const uint8_t* pack) {
  for (int i = 0; i < 6; ++i) {
    const uint8_t b0 = pack[3 * i];
    const uint8_t b1 = pack[3 * i + 1];
    const uint8_t b2 = pack[3 * i + 2];
    symbols[4 * i] = static_cast<uint8_t>(b0 >> 2);
    symbols[4 * i + 1] = static_cast<uint8_t>(((b0 & 3) << 4) | (b1 >> 4));
    symbols[4 * i + 2] = static_cast<uint8_t>(((b1 & 15) << 2) | (b2 >> 6));
    symbols[4 * i + 3] = static_cast<uint8_t>(b2 & 63);
  }
}

int32_t CCdText::DeclaredCharacterCode() const {
  // Code 1 is 7-bit ISO 646; texts with other letters are ISO 8859-1 (code 0).
  if (characterCode != CDTEXT_CHARSET_ASCII) return characterCode;
  for (const Entry& e : entries) {
    for (const std::string& t : e.text) {
      for (char c : t)
        if (static_cast<uint8_t>(c) >= 0x80) return CDTEXT_CHARSET_LATIN1;
    }
  }
  return characterCode;
}
