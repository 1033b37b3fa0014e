// Private-profile functions: reading rules, truncation, key and section
// lists, and the write rules, with Python's configparser as second reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/support.h"

namespace {

using testsupport::TempDir;

// Reads one value through the API and builds the string from the returned count, not from the
// terminator, so a wrong count shows up in the comparison. The buffer has one byte more than the
// size passed on, which keeps it non-empty for size 0.
std::string Read(const std::string& file, const char* section, const char* key, const char* def,
                 DWORD size = 256, DWORD* result = nullptr) {
  std::vector<char> buf(size + 1, 'X');
  const DWORD n = GetPrivateProfileString(section, key, def, buf.data(), size, file.c_str());
  if (result != nullptr) *result = n;
  if (size == 0) return "";
  return std::string(buf.data(), n);
}

struct ReadCase {
  const char* name;
  // A std::string and not a C string, so that a case can contain a zero byte.
  std::string text;
  const char* section;
  const char* key;
  const char* def;
  const char* expected;
};

TEST(Profile, ReadRules) {
  // Most rows use a default that differs from the expected value, so a failed lookup cannot pass
  // as a hit. Note the difference between a key with an empty value, or a line with no equals
  // sign, which are found and give "", and a missing key, which gives the default. Defaults lose
  // trailing blanks but keep leading ones: " d  \t" becomes " d".
  const ReadCase cases[] = {
      {"plain", "[A]\nk=v\n", "A", "k", "d", "v"},
      {"section and key without case", "[Song List]\nFile Count=3\n", "song LIST", "FILE count", "", "3"},
      {"blanks around key and value", "[A]\n  k \t=  \t v w \t \n", "A", "k", "", "v w"},
      {"blanks around the section name", "  [ A ]  \nk=v\n", "A", "k", "", "v"},
      {"blanks around the names asked for", "[A]\nk=v\n", " A\t", " k ", "", "v"},
      {"zero byte ends the line", std::string("[A]\nk=v\0w\n", 11), "A", "k", "", "v"},
      {"double quotes dropped", "[A]\nk=\"  v  \"\n", "A", "k", "", "  v  "},
      {"single quotes dropped", "[A]\nk='v'\n", "A", "k", "", "v"},
      {"unmatched quote kept", "[A]\nk=\"v\n", "A", "k", "", "\"v"},
      {"mixed quotes kept", "[A]\nk=\"v'\n", "A", "k", "", "\"v'"},
      {"lone quote kept", "[A]\nk=\"\n", "A", "k", "", "\""},
      {"equals sign inside the value", "[A]\nk=a=b\n", "A", "k", "", "a=b"},
      {"empty value is found", "[A]\nk=\n", "A", "k", "d", ""},
      {"missing key gives the default", "[A]\nk=v\n", "A", "x", "d", "d"},
      {"default loses trailing blanks", "[A]\n", "A", "x", " d  \t", " d"},
      {"null default", "[A]\n", "A", "x", nullptr, ""},
      {"missing section", "[A]\nk=v\n", "B", "k", "d", "d"},
      {"key of another section", "[A]\nk=v\n[B]\nj=w\n", "B", "k", "d", "d"},
      {"first section of a name wins", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "", "1"},
      {"first key of a name wins", "[A]\nk=1\nK=2\n", "A", "k", "", "1"},
      {"comment line", "[A]\n;k=1\nk=2\n", "A", "k", "", "2"},
      {"keys before any section belong to none", "k=0\n[A]\n", "A", "k", "d", "d"},
      {"CR LF line ends", "[A]\r\nk=v\r\nj=w\r\n", "A", "j", "", "w"},
      {"last line without line end", "[A]\nk=v", "A", "k", "", "v"},
      {"line without equals sign", "[A]\nlonely\n", "A", "lonely", "d", ""},
      {"high bytes", "[A]\nk=C:\\M\xc3\xbcsik\\a.mp3\n", "A", "k", "", "C:\\M\xc3\xbcsik\\a.mp3"},
  };
  TempDir dir;
  for (const ReadCase& c : cases) {
    // The same path is rewritten for each case, so a reader that kept the previous contents would
    // fail here too.
    const std::string file = dir / "a.ini";
    ASSERT_TRUE(testsupport::WriteFileText(file, c.text));
    EXPECT_EQ(Read(file, c.section, c.key, c.def), c.expected) << c.name;
  }
  // Paths that cannot be read as a file behave like an empty profile: the caller gets the default.
  EXPECT_EQ(Read(dir / "none.ini", "A", "k", "d"), "d") << "missing file";
  EXPECT_EQ(Read(dir.path(), "A", "k", "d"), "d") << "a folder";
  ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
  EXPECT_EQ(Read(dir / "pipe.ini", "A", "k", "d"), "d") << "a pipe is not read (it would block)";
}

TEST(Profile, ValueTruncationAtEveryLength) {
  TempDir dir;
  const std::string file = dir / "a.ini";
  ASSERT_TRUE(testsupport::WriteFileText(file, "[A]\nk=abcdefghij\n"));
  // Runs from room for the terminator alone to more than the 11 bytes that the value needs.
  for (DWORD size = 1; size <= 13; ++size) {
    // Filled with X so that the byte at index size, just past what the function may use, shows any
    // overrun.
    std::vector<char> buf(size + 2, 'X');
    const DWORD n = GetPrivateProfileString("A", "k", "", buf.data(), size, file.c_str());
    // One byte is kept for the terminator: size 5 gives 4 characters, "abcd", and from size 11 on
    // the whole value of 10 fits.
    const DWORD want = size - 1 < 10 ? size - 1 : 10;
    EXPECT_EQ(n, want) << size;
    // Built without a length, so this also depends on the terminator being in the right place.
    EXPECT_EQ(std::string(buf.data()), std::string("abcdefghij").substr(0, want)) << size;
    EXPECT_EQ(buf[size], 'X') << "wrote past the buffer at size " << size;
  }
  // The default is cut the same way.
  std::vector<char> buf(4, 'X');
  EXPECT_EQ(GetPrivateProfileString("A", "x", "default", buf.data(), 4, file.c_str()), 3u);
  EXPECT_STREQ(buf.data(), "def");
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", buf.data(), 0, file.c_str()), 0u);
  // The 'd' is left from "default" cut to "def" by the call before.
  EXPECT_EQ(buf[0], 'd') << "size 0 writes nothing";
}

TEST(Profile, KeyAndSectionListsAtEveryLength) {
  TempDir dir;
  const std::string file = dir / "a.ini";
  ASSERT_TRUE(testsupport::WriteFileText(file, "[S1]\none=1\n; note\ntwo=2\nthree=3\n[S2]\n[S3]\nx=1\n"));
  // Each name ends with its own zero: 4 + 4 + 6 = 14 bytes. The length is given because the
  // literal contains zeros. The comment line in the section is not listed as a key.
  const std::string keys("one\0two\0three\0", 14);
  for (DWORD size = 1; size <= 18; ++size) {
    std::vector<char> buf(size + 2, 'X');
    const DWORD n = GetPrivateProfileString("s1", nullptr, "d", buf.data(), size, file.c_str());
    // The whole list needs 15 bytes, 14 for the names and one zero that closes the list.
    if (size >= 15) {
      EXPECT_EQ(n, 14u) << size;
      EXPECT_EQ(std::string(buf.data(), 15), keys + std::string(1, '\0')) << size;
    } else if (size >= 2) {
      // A list that does not fit is cut so that two zeros still end it, and the count leaves both
      // out. Size 8 gives 6: "one", its zero and "tw", followed by zeros at indexes 6 and 7.
      EXPECT_EQ(n, size - 2) << size;
      EXPECT_EQ(std::string(buf.data(), size - 2), keys.substr(0, size - 2)) << size;
      EXPECT_EQ(buf[size - 2], '\0') << size;
      EXPECT_EQ(buf[size - 1], '\0') << size;
    } else {
      // One byte has no room for two zeros, so the buffer gets a single one and the count is 0
      // instead of going below zero.
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buf[0], '\0');
    }
    EXPECT_EQ(buf[size], 'X') << "wrote past the buffer at size " << size;
  }
  char buf[64];
  // A section without keys gives an empty list and not the default "d". A section that does not
  // exist does the same.
  EXPECT_EQ(GetPrivateProfileString("S2", nullptr, "d", buf, sizeof buf, file.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(GetPrivateProfileString("none", nullptr, "d", buf, sizeof buf, file.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  // Names come in file order, and the empty section S2 is among them: three names of 3 bytes with
  // their zeros make 9.
  const DWORD n = GetPrivateProfileSectionNames(buf, sizeof buf, file.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("S1\0S2\0S3\0", 9));
}

TEST(Profile, IntegerReading) {
  TempDir dir;
  const std::string file = dir / "a.ini";
  ASSERT_TRUE(testsupport::WriteFileText(file, "[A]\na=12abc\nb=abc\nc=\nd=  42  \ne=-5\nf=+7\ng=\"9\"\n"));
  // Reading stops at the first character that is not a digit, so "12abc" gives 12 and "abc" gives
  // 0. The default 77 stands in for a missing key and also for an empty value. A minus sign wraps
  // into the unsigned result, and quotes are dropped before the number is read.
  const struct {
    const char* key;
    UINT expected;
  } cases[] = {{"a", 12}, {"b", 0}, {"c", 77}, {"d", 42}, {"e", static_cast<UINT>(-5)}, {"f", 7}, {"g", 9}, {"missing", 77}};
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileInt("A", c.key, 77, file.c_str()), c.expected) << c.key;
}

// One call to the write function. A null value deletes the key, and a null key deletes the whole
// section.
struct WriteStep {
  const char* section;
  const char* key;
  const char* value;
};

struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  std::vector<WriteStep> steps;
  const char* after;
};

TEST(Profile, WriteRules) {
  // The expected texts are whole files, line ends included. A change rewrites every line with CR
  // LF, even those it did not touch, but deleting something absent leaves the LF file as it was. A
  // replaced key keeps its place and takes the spelling of the call, so "k = old " becomes
  // "K=new". A new key goes before the blank line that closes its section.
  const WriteCase cases[] = {
      {"creates the file", nullptr, {{"A", "k", "v"}}, "[A]\r\nk=v\r\n"},
      {"new section at the end", "[A]\r\nk=v\r\n", {{"B", "j", "w"}}, "[A]\r\nk=v\r\n[B]\r\nj=w\r\n"},
      {"new key after the last key of its section", "[A]\nk=v\n\n[B]\nx=1\n", {{"a", "j", "w"}},
       "[A]\r\nk=v\r\nj=w\r\n\r\n[B]\r\nx=1\r\n"},
      {"key replaced in place", "[A]\n; keep\nk = old \nj=2\n", {{"A", "K", "new"}}, "[A]\r\n; keep\r\nK=new\r\nj=2\r\n"},
      {"value written as given", nullptr, {{"A", "k", "  spaced  "}}, "[A]\r\nk=  spaced  \r\n"},
      {"null value deletes the key", "[A]\nk=1\nj=2\n", {{"A", "k", nullptr}}, "[A]\r\nj=2\r\n"},
      {"null key deletes the section", "[A]\nk=1\n[B]\nj=2\n", {{"a", nullptr, nullptr}}, "[B]\r\nj=2\r\n"},
      {"deleting what is not there", "[A]\nk=1\n", {{"A", "x", nullptr}, {"B", nullptr, nullptr}}, "[A]\nk=1\n"},
      {"lines before the first section stay", "; top\n[A]\n", {{"A", "k", "v"}}, "; top\r\n[A]\r\nk=v\r\n"},
  };
  TempDir dir;
  for (const WriteCase& c : cases) {
    const std::string file = dir / "w.ini";
    // Removes what the previous case left, since a null before means that the file must not exist.
    std::remove(file.c_str());
    if (c.before != nullptr) {
      ASSERT_TRUE(testsupport::WriteFileText(file, c.before));
    }
    // Deleting a key or section that is not there also has to report success.
    for (const WriteStep& s : c.steps) EXPECT_TRUE(WritePrivateProfileString(s.section, s.key, s.value, file.c_str())) << c.name;
    EXPECT_EQ(testsupport::ReadFileText(file), c.after) << c.name;
  }
}

TEST(Profile, WritesThatWouldAddLinesAreRefused) {
  TempDir dir;
  const std::string file = dir / "w.ini";
  ASSERT_TRUE(testsupport::WriteFileText(file, "[A]\nk=v\n"));
  // These would read back as something else. A line break would start a new line, "]" would end
  // the section name early, "k=x" would be taken as key k, "[B]" as a section header and ";c" as a
  // comment. The last row has a key but no section to put it in.
  const WriteStep refused[] = {
      {"A", "k", "a\r\nx=1"}, {"A", "k", "a\nb"}, {"A", "k\n", "v"}, {"A\r", "k", "v"}, {"A]x", "k", "v"},
      {"A", "k=x", "v"},      {"A", "[B]", "v"},  {"A", ";c", "v"},  {nullptr, "k", "v"},
  };
  for (const WriteStep& s : refused) {
    // Clears the code left by the previous round, so the check below sees the one set by this
    // call.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileString(s.section, s.key, s.value, file.c_str())) << (s.key ? s.key : "");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(testsupport::ReadFileText(file), "[A]\nk=v\n") << "a refused write changes nothing";
  // The write does not create missing folders; it fails.
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", (dir / "no/such/folder.ini").c_str()));
}

TEST(Profile, ConfigparserReadsWrittenFiles) {
  REQUIRE_TOOL("python3");
  TempDir dir;
  const std::string file = dir / "w.ini";
  // The sections are written in turns, so later steps must go back into earlier sections: the
  // second "File Count" replaces the first, and "01Title" joins "FILE INFO" although "Other"
  // already follows it.
  const std::vector<WriteStep> steps = {
      {"LIST INFO", "File Count", "2"}, {"FILE INFO", "00Title", "Intro"}, {"FILE INFO", "00Path", "/m/a b/\xc3\xa9.mp3"},
      {"LIST INFO", "File Count", "3"}, {"Other", "x", "1 = 2"},           {"FILE INFO", "01Title", "Rain"},
  };
  for (const WriteStep& s : steps) ASSERT_TRUE(WritePrivateProfileString(s.section, s.key, s.value, file.c_str()));
  // The options bring configparser to the same rules: "=" is the only delimiter, percent signs
  // stay plain text, and optionxform=str stops it from turning keys into lower case.
  const std::string script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None,delimiters=('=',))\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1],encoding='utf-8')\n"
      "for s in c.sections():\n"
      "  for k,v in c[s].items(): print(s+'|'+k+'|'+v)\n";
  ASSERT_TRUE(testsupport::WriteFileText(dir / "read.py", script));
  const testsupport::RunResult r =
      testsupport::Run("python3 " + testsupport::ShellQuote(dir / "read.py") + " " + testsupport::ShellQuote(file));
  ASSERT_EQ(r.status, 0) << r.output;
  // The order is that of the file, not of the writes. "1 = 2" comes back whole because the line is
  // split at its first equals sign.
  EXPECT_EQ(r.output,
            "LIST INFO|File Count|3\nFILE INFO|00Title|Intro\nFILE INFO|00Path|/m/a b/\xc3\xa9.mp3\n"
            "FILE INFO|01Title|Rain\nOther|x|1 = 2\n");
}

}  // namespace
