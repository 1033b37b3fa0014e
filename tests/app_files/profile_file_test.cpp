// CProfileFile and the two path functions of the skin reader.
#include <gtest/gtest.h>

#include "app/core/profile_file.h"
#include "support/support.h"

namespace {

using testsupport::TempDir;

TEST(ProfileFile, IntegerValues) {
  TempDir dir;
  // The object is made before its file exists, and the text is then written past it. The reads
  // below must therefore take their values from the file and not from a state kept since
  // construction.
  CProfileFile f(dir / "a.ini");
  ASSERT_TRUE(testsupport::WriteFileText(f.GetPath(), "[S]\na=12abc\nb=xyz\nc=\nd=-40\ne=99999999999\n"));
  const struct {
    const char* key;
    // The default of -3 tells the cases apart: a missing or empty value gives the default, while
    // text without a leading number gives 0. Digits are read up to the first other character, and
    // a number that is too large stops at 2147483647.
    int expected;
  } cases[] = {{"a", 12}, {"b", 0}, {"c", -3}, {"missing", -3}, {"d", -40}, {"e", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(f.GetInt("S", c.key, -3), c.expected) << c.key;
}

TEST(ProfileFile, BufferLengths) {
  TempDir dir;
  CProfileFile f(dir / "a.ini");
  const struct {
    size_t length;
    size_t throughGetString;
    // The rows sit just below, on and above the two limits, 1023 characters through GetString and
    // 2047 through ReadProfileString. The value is stored whole, so the cut belongs to the
    // reading.
    size_t throughReadProfileString;
  } cases[] = {{1022, 1022, 1022}, {1023, 1023, 1023}, {1024, 1023, 1024}, {1500, 1023, 1500},
               {2047, 1023, 2047}, {2048, 1023, 2047}, {5000, 1023, 2047}};
  for (const auto& c : cases) {
    std::string value;
    // The running alphabet makes a shifted or dropped character visible, which a row of equal
    // letters would hide.
    for (size_t i = 0; i < c.length; ++i) value.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(f.WriteString("S", "k", value));
    EXPECT_EQ(f.GetString("S", "k", ""), value.substr(0, c.throughGetString)) << c.length;
    EXPECT_EQ(ReadProfileString(f.GetPath(), "S", "k", ""), value.substr(0, c.throughReadProfileString)) << c.length;
  }
}

TEST(ProfileFile, WritesAndDefaults) {
  TempDir dir;
  CProfileFile f(dir / "new.ini");
  EXPECT_EQ(f.GetString("S", "k", "dflt"), "dflt") << "missing file";
  EXPECT_TRUE(f.WriteInt("S", "n", -17));
  EXPECT_TRUE(f.WriteString("S", "k", "v"));
  // The first write creates the file and its section, the second adds its key to the same section.
  // Lines end in CR LF.
  EXPECT_EQ(testsupport::ReadFileText(f.GetPath()), "[S]\r\nn=-17\r\nk=v\r\n");
  // The refused write must leave the old value alone, which the next read shows with "v". That
  // read also finds section and key in the other case.
  EXPECT_FALSE(f.WriteString("S", "k", "two\nlines"));
  EXPECT_EQ(f.GetString("s", "K", ""), "v");
}

TEST(ProfileFile, SectionKeys) {
  TempDir dir;
  const std::string path = dir / "a.ini";
  ASSERT_TRUE(testsupport::WriteFileText(path, "[B]\n2=x\n1=y\nname=z\n[C]\n"));
  // The stale entry shows that the list is replaced and not added to. It must also be gone when
  // the function returns false.
  std::vector<std::string> keys = {"stale"};
  EXPECT_TRUE(GetSectionKeys(path, "b", keys));
  // The keys come in the order of the file, not sorted by name or number.
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "1", "name"}));
  keys = {"stale"};
  EXPECT_FALSE(GetSectionKeys(path, "missing", keys));
  EXPECT_TRUE(keys.empty());
  keys = {"stale"};
  // A section that exists but has no keys gives the same answer as a missing one.
  EXPECT_FALSE(GetSectionKeys(path, "C", keys));
  EXPECT_TRUE(keys.empty());
}

TEST(ProfileFile, SectionKeysAreCutAt16384Bytes) {
  TempDir dir;
  const std::string path = dir / "a.ini";
  std::string text = "[S]\n";
  // Counting from 10000 keeps every name at 8 characters, and a terminator makes it 9 bytes.
  for (int i = 0; i < 3000; ++i) text += "key" + std::to_string(10000 + i) + "=1\n";  // 9 bytes a name
  ASSERT_TRUE(testsupport::WriteFileText(path, text));
  std::vector<std::string> keys;
  EXPECT_TRUE(GetSectionKeys(path, "S", keys));
  // 16382 bytes of names fit: 1820 whole names and the start of the next.
  ASSERT_EQ(keys.size(), 1821u);
  // 1820 x 9 = 16380 bytes, so 2 of the 16382 are left for "ke". The last whole name has index
  // 1819 and so the number 10000 + 1819.
  EXPECT_EQ(keys[1819], "key11819");
  EXPECT_EQ(keys.back(), "ke");
}

}  // namespace
