// READ TOC format 0 answers for the analysis tests.
#pragma once

#include <cstdint>
#include <vector>

namespace toctest {

struct Desc {
  uint8_t control;
  uint8_t number;
  int32_t lba;
};

// Header and descriptors; `claimed` overrides the data length field.
inline std::vector<uint8_t> Toc(const std::vector<Desc>& d, int claimed = -1) {
  std::vector<uint8_t> b(4 + 8 * d.size());
  const int len = claimed >= 0 ? claimed : static_cast<int>(2 + 8 * d.size());
  b[0] = static_cast<uint8_t>(len >> 8);
  b[1] = static_cast<uint8_t>(len);
  b[2] = d.empty() ? 0 : d.front().number;
  b[3] = d.size() >= 2 ? d[d.size() - 2].number : 0;
  for (size_t i = 0; i < d.size(); ++i) {
    uint8_t* p = b.data() + 4 + 8 * i;
    p[1] = static_cast<uint8_t>(0x10 | d[i].control);
    p[2] = d[i].number;
    const auto v = static_cast<uint32_t>(d[i].lba);
    p[4] = static_cast<uint8_t>(v >> 24);
    p[5] = static_cast<uint8_t>(v >> 16);
    p[6] = static_cast<uint8_t>(v >> 8);
    p[7] = static_cast<uint8_t>(v);
  }
  return b;
}

}  // namespace toctest
