// The overlap search: where it looks, what offset it reports, and where its
// window ends.
#include <gtest/gtest.h>

#include "engine/extract/overlap.h"
#include "engine_extract/fake_disc.h"

namespace {

// A buffer of n sectors read `backoff` sectors before sector 100, landing
// `shift` frames late (+) or early (-); the kept sector is sector 99.
struct Search {
  const uint8_t* found;
  int32_t offset;
  ptrdiff_t at;  // byte position of the copy
};

Search Find(uint32_t n, uint32_t backoff, int32_t shift) {
  std::vector<uint8_t> buffer = fake::Frames((100 - int64_t{backoff}) * 588 + shift, int64_t{n} * 588);
  std::vector<uint8_t> kept = fake::Frames(99 * 588, 588);
  int32_t offset = 12345;
  const uint8_t* p = FindSectorOverlap(kept.data(), buffer.data(), n, backoff, &offset);
  return {p, offset, p ? p - buffer.data() : -1};
}

TEST(FindSectorOverlap, OffsetsWithinTheWindow) {
  struct Case {
    uint32_t n, backoff;
    int32_t shift;  // landing
    bool found;
  } cases[] = {
      {27, 3, 0, true},      {27, 3, 10, true},     {27, 3, -10, true},
      {27, 3, 1175, true},   {27, 3, 1176, false},  // back: (3 - 1) x 588 positions
      {27, 3, -1763, true},  {27, 3, -1764, false}, // forward: 3 x 588 positions
      {5, 3, -587, true},    {5, 3, -588, false},   // forward window of one sector (5 - 3 - 1)
      {4, 3, -587, true},    {4, 3, -300, true},    // one sector left: the window is not empty
      {4, 3, 300, true},     {2, 1, 0, true},       {2, 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " backoff " << c.backoff << " shift " << c.shift);
    Search s = Find(c.n, c.backoff, c.shift);
    ASSERT_EQ(s.found != nullptr, c.found);
    if (!c.found) continue;
    // An early landing shows the kept sector later in the buffer.
    EXPECT_EQ(s.offset, -c.shift);
    EXPECT_EQ(s.at, (ptrdiff_t{c.backoff} - 1) * 2352 - ptrdiff_t{c.shift} * 4);
  }
}

TEST(FindSectorOverlap, NothingToSearch) {
  std::vector<uint8_t> buffer(27 * 2352, 0), kept(2352, 0);
  int32_t offset = 0;
  EXPECT_EQ(FindSectorOverlap(kept.data(), buffer.data(), 27, 0, &offset), nullptr);
  EXPECT_EQ(FindSectorOverlap(kept.data(), buffer.data(), 2, 3, &offset), nullptr);
  EXPECT_EQ(FindSectorOverlap(nullptr, buffer.data(), 27, 3, &offset), nullptr);
  EXPECT_EQ(FindSectorOverlap(kept.data(), nullptr, 27, 3, &offset), nullptr);
  // The expected position is tested first: a silent buffer matches there.
  EXPECT_EQ(FindSectorOverlap(kept.data(), buffer.data(), 27, 3, &offset), buffer.data() + 2 * 2352);
  EXPECT_EQ(offset, 0);
}

}  // namespace
