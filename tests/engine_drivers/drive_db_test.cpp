// The drive database: every row resolves, lookups follow the first-row and
// case rules, and the model table agrees with the product tables.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "engine/drivers/drive_db.h"
#include "support/support.h"

namespace {

// Folds a product text to lower case so that the duplicate check and the case-insensitive lookup
// check below can compare by one spelling.
std::string Lower(std::string s) {
  // The detour through unsigned char matters because tolower is undefined for negative values,
  // which a plain char above 0x7F may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Defined by exclusion: a family that is no recorder, no plain SCSI device and no transporter
// counts as a reader. A family newly added to the enum therefore lands here until IsRecorderFamily
// or this expression names it.
bool IsReaderFamily(DriverFamily f) {
  return !IsRecorderFamily(f) && f != DriverFamily::ScsiDevice && f != DriverFamily::DiscTransporter;
}

// Ties a product table to the families its rows may lead to. familyFits is a plain function
// pointer, so a lambda used here must capture nothing.
struct TableCase {
  const char* name;
  const DriveEntry* table;
  bool (*familyFits)(DriverFamily);
};

TEST(DriveDatabase, EveryRowResolvesToItsClassAndModel) {
  const TableCase tables[] = {
      {"recorders", RecorderTable, IsRecorderFamily},
      {"readers", ReaderTable, IsReaderFamily},
      {"transporters", TransporterTable,
       [](DriverFamily f) { return f == DriverFamily::DiscTransporter; }},
  };
  // Declared outside the table loop, so a product listed in two different tables is caught as well
  // as one listed twice in the same table.
  std::set<std::string> seen;
  for (const TableCase& tc : tables) {
    int rows = 0;
    // The tables carry no length. A row with an empty product text marks the end, so that row must
    // stay last and no real row may have an empty text.
    for (const DriveEntry* row = tc.table; row->product[0]; ++row, ++rows) {
      SCOPED_TRACE(std::string(tc.name) + ": \"" + row->product + "\"");
      // The product field of a SCSI INQUIRY answer is 16 characters wide, so a longer row could
      // match no drive's product.
      ASSERT_LE(std::strlen(row->product), 16u);
      // No product stands twice anywhere, so each row is its own first match.
      EXPECT_TRUE(seen.insert(Lower(row->product)).second);
      // Compares row addresses, not contents: the lookup has to return this very row, which works
      // because the insert above shows that no earlier row has the same text.
      EXPECT_EQ(FindDriveEntry(row->product, tc.table), row);
      EXPECT_EQ(FindDriveEntry(Lower(row->product).c_str(), tc.table), row);
      const DriveModel* model = FindDriveModel(row->classId);
      // Stops the test here because the next lines read through the pointer.
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->classId, row->classId);
      // Guards against a row whose class id exists but belongs to another kind of device, such as
      // a reader product that points at a recorder model.
      EXPECT_TRUE(tc.familyFits(model->family));
    }
    // Without this an empty table would pass, since the loop would have checked nothing.
    EXPECT_GT(rows, 0);
  }
}

TEST(DriveDatabase, LookupTakesTheWholeTextAndTheFirstRow) {
  // The table is part of the question: "DISC TRANSPORTER" gives class 11 in the transporter table
  // and no row among the recorders. The empty text must give no row either, although the end
  // marker of the table has an empty product too.
  struct Case {
    const char* product;
    const DriveEntry* table;
    int classId;  // -1: no row
  } cases[] = {
      {"CD-R   CW-7501", RecorderTable, 21},
      {"cd-r   cw-7501", RecorderTable, 21},
      {"CD-R CW-7501", RecorderTable, -1},  // inner spaces are part of the text
      {"CD-R   CDU920S", RecorderTable, 86},
      {"CRW620", RecorderTable, 63},
      {"CDRW8432", RecorderTable, 53},
      {"CDRW-12432S", RecorderTable, 55},
      {"CDRW602     1.20", RecorderTable, 37},
      {"CDR100", RecorderTable, 114},
      {"CDR10", RecorderTable, -1},    // a prefix of a row is no match
      {"CDR1000", RecorderTable, -1},  // nor is a longer text
      {"", RecorderTable, -1},
      {"DISC TRANSPORTER", TransporterTable, 11},
      {"DISC TRANSPORTER", RecorderTable, -1},
      {"CD-ROM UCR-415", ReaderTable, 129},
      {"DVD-ROM SD-M1201", ReaderTable, 174},
      {"XM6201TASUN32XCD", ReaderTable, 172},
      {"CD-ROM UCR-415", RecorderTable, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const DriveEntry* row = FindDriveEntry(c.product, c.table);
    if (c.classId < 0) {
      EXPECT_EQ(row, nullptr);
    } else {
      // The row is read on the next line, so a missing one has to end the test first.
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->classId, c.classId);
    }
  }
  EXPECT_EQ(FindDriveEntry(nullptr, RecorderTable), nullptr);
}

TEST(DriveDatabase, AtapiAdapterNames) {
  int count = 0;
  // The list ends with an empty string and not with a null pointer, so the loop looks at the first
  // character of each name.
  for (const char* const* n = AtapiAdapterNames; (*n)[0]; ++n) ++count;
  // Pins the size of the list: adding or removing an adapter name means changing this number as
  // well.
  EXPECT_EQ(count, 39);
  // "IDE" and "ide" both have to match, so the comparison ignores case.
  for (const char* yes : {"IDE", "ide", "ATAPI", "AGAATAPI", "viaide", "ESDIO_506"}) {
    EXPECT_TRUE(IsAtapiAdapterName(yes)) << yes;
  }
  // A match needs the whole name: "IDE0" is too long, the trailing space of "ATAPI " is not
  // trimmed, and the empty text must not match the end marker.
  for (const char* no : {"IDE0", "SCSI", "", "ATAPI ", "AIC78XX"}) {
    EXPECT_FALSE(IsAtapiAdapterName(no)) << no;
  }
  EXPECT_FALSE(IsAtapiAdapterName(nullptr));
}

TEST(DriveDatabase, FamilyOfEveryClassId) {
  using F = DriverFamily;
  // Both ends are inclusive, and a single class has first equal to last. The ids between ranges
  // are deliberate gaps: 13 to 15, 88, 128, 130, 171 and everything from 175 up have no model.
  struct Range {
    int first, last;
    F family;
  } ranges[] = {
      {0, 0, F::ScsiDevice},         {1, 1, F::ScsiCdReader},      {2, 2, F::MmcReader},
      {3, 3, F::Cdd2000Recorder},    {4, 7, F::Xrw2010Recorder},   {8, 9, F::MmcRecorder},
      {10, 10, F::Cdd2000Recorder},  {11, 11, F::DiscTransporter}, {12, 12, F::MmcRecorder},
      {16, 20, F::MmcRecorder},      {21, 21, F::Cw7501Recorder},  {22, 32, F::MmcRecorder},
      {33, 36, F::Cdd2000Recorder},  {37, 47, F::MmcRecorder},     {48, 48, F::Cdd2000Recorder},
      {49, 60, F::MmcRecorder},      {61, 61, F::Cdd2000Recorder}, {62, 84, F::MmcRecorder},
      {85, 87, F::Cdu920Recorder},   {89, 89, F::Cdu920Recorder},  {90, 100, F::MmcRecorder},
      {101, 102, F::Xrw2010Recorder}, {103, 113, F::MmcRecorder},  {114, 115, F::Cdr100Recorder},
      {116, 127, F::MmcRecorder},    {129, 129, F::ScsiCdReader},  {131, 135, F::Cr503Reader},
      {136, 143, F::Drive500Reader}, {144, 150, F::Drm602Reader},  {151, 151, F::MmcReader},
      {152, 158, F::Px4xReader},     {159, 159, F::ScsiCdReader},  {160, 162, F::Cdu561Reader},
      {163, 163, F::ScsiCdReader},   {164, 165, F::Px4xReader},    {166, 170, F::Xm3401Reader},
      {172, 173, F::Xm3401Reader},   {174, 174, F::MmcReader},
  };
  // Filled by the first loop and read by the second, so the ranges have to be walked before the
  // gaps are checked.
  std::set<int> covered;
  for (const Range& r : ranges) {
    for (int id = r.first; id <= r.last; ++id) {
      SCOPED_TRACE(id);
      const DriveModel* m = FindDriveModel(static_cast<uint8_t>(id));
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->family, r.family);
      covered.insert(id);
    }
  }
  // Tries every value a uint8_t can hold. The counter is an int because a uint8_t would wrap from
  // 255 to 0 and the loop would never end.
  for (int id = 0; id < 256; ++id) {
    if (!covered.count(id)) {
      EXPECT_EQ(FindDriveModel(static_cast<uint8_t>(id)), nullptr) << id;
    }
  }
}

TEST(DriveDatabase, ModelParameters) {
  // Samples of the numeric model fields, in the order the rows list them. The pure reader classes,
  // such as 1, 135 and 167, have zero recorder flags and zero write speed. For class 135 the read
  // speed 12 is an index: the vendor reader tests expect it to become 24 in the speed page.
  struct Case {
    int classId;
    uint32_t readerFlags;
    uint16_t rawBlockSize;
    uint8_t topRead;
    uint32_t recorderFlags;
    uint8_t topWrite;
  } cases[] = {
      {1, 0x01, 2352, 0, 0, 0},          {2, 0x01, 2352, 0, 0, 0},
      {151, 0x01, 2352, 0, 0, 0},        {84, 0x01, 2352, 0, 0xC04, 16},
      {60, 0x01, 2352, 0, 0xC04, 20},    {8, 0x01, 2352, 0, 0x004, 1},
      {44, 0x01, 2352, 0, 0x808, 6},     {85, 0x101, 2352, 1, 0x100, 1},
      {89, 0x01, 2352, 4, 0, 2},         {21, 0x01, 2352, 2, 0, 1},
      {114, 0x01, 2352, 2, 0, 2},        {4, 0x01, 2340, 0, 0, 1},
      {101, 0x01, 2352, 0, 0x100, 2},    {33, 0x100, 2352, 1, 0, 1},
      {35, 0x101, 2340, 2, 0x18, 1},     {48, 0x01, 2340, 2, 0x10, 2},
      {167, 0x41, 2352, 0, 0, 0},        {172, 0x01, 2352, 0, 0, 0},
      {145, 0x41, 2340, 0, 0, 0},        {136, 0x41, 2340, 0, 0, 0},
      {135, 0x01, 2352, 12, 0, 0},       {160, 0x01, 2352, 2, 0, 0},
      {165, 0x01, 2352, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classId);
    const DriveModel* m = FindDriveModel(static_cast<uint8_t>(c.classId));
    // Ends the test before the five field checks read through a null pointer.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->readerFlags, c.readerFlags);
    EXPECT_EQ(m->rawBlockSize, c.rawBlockSize);
    EXPECT_EQ(m->topReadSpeed, c.topRead);
    EXPECT_EQ(m->recorderFlags, c.recorderFlags);
    EXPECT_EQ(m->topWriteSpeed, c.topWrite);
  }
}

TEST(DriveDatabase, MmcRecorderVariants) {
  // The ids in this test all lie in the MmcRecorder ranges of FamilyOfEveryClassId; what differs
  // between them is the variant fields, not the family.
  const DriveModel* m44 = FindDriveModel(44);
  EXPECT_EQ(m44->underrun, UnderrunVariant::None);  // flag 0x800 set, yet no protection command
  EXPECT_EQ(FindDriveModel(49)->fixRead, FixReadVariant::QSubcodeFromRev104);
  EXPECT_EQ(FindDriveModel(49)->leadOut, LeadOutVariant::D);
  EXPECT_EQ(FindDriveModel(12)->leadOut, LeadOutVariant::C);
  EXPECT_EQ(FindDriveModel(70)->underrun, UnderrunVariant::Page30);
  // The extra bits are compared as a whole, so an additional bit fails just as a missing one does.
  // Class 63 shares the second DAO set with 62 but not the plain SCSI reads.
  EXPECT_EQ(FindDriveModel(62)->extra, kModelPlainScsiReads | kModelSecondDaoSet);
  EXPECT_EQ(FindDriveModel(63)->extra, kModelSecondDaoSet);
  for (int id = 90; id <= 100; ++id) EXPECT_EQ(FindDriveModel(id)->extra, kModelVendorWrite) << id;
  // Classes 68 and 74 are one model.
  const DriveModel* a = FindDriveModel(68);
  const DriveModel* b = FindDriveModel(74);
  // Compares the bytes from readerFlags to the end of the struct, which leaves out the class ids,
  // as these must differ. It leans on the member order: a field moved ahead of readerFlags would
  // drop out of the comparison.
  EXPECT_EQ(std::memcmp(&a->readerFlags, &b->readerFlags,
                        sizeof(DriveModel) - offsetof(DriveModel, readerFlags)),
            0);
}

// The committed tables are what the generator makes of the data file.
TEST(DriveDatabase, GeneratedSourceIsUpToDate) {
  REQUIRE_TOOL("python3");
  // The generator writes into a temporary directory, so the committed tables are read for
  // comparison and not overwritten.
  testsupport::TempDir dir("cvdrivedb");
  const std::string drivers = std::string(CORVANE_SOURCE_DIR) + "/engine/drivers/";
  // The script takes the data file first and the output path second. Each path is quoted so that a
  // source directory with spaces still reaches the script as one argument.
  const testsupport::RunResult r =
      testsupport::Run("python3 " + testsupport::ShellQuote(drivers + "gen_drive_db.py") + " " +
                       testsupport::ShellQuote(drivers + "drive_db.txt") + " " + testsupport::ShellQuote(dir / "out.cpp"));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string fresh = testsupport::ReadFileText(dir / "out.cpp");
  // Two files that both read as empty would compare equal below, so the fresh output has to hold
  // something first.
  ASSERT_FALSE(fresh.empty());
  // Compared inside EXPECT_TRUE so that a mismatch prints the short hint and not both complete
  // sources.
  EXPECT_TRUE(fresh == testsupport::ReadFileText(drivers + "drive_db_tables.cpp"))
      << "run gen_drive_db.py again and commit its output";
}

// A data file the generator cannot take stops it with the line at fault and
// writes no output.
TEST(DriveDatabase, GeneratorRefusesBadRows) {
  REQUIRE_TOOL("python3");
  // A valid model row for class 3 with its 11 fields. The product cases put it first, so that the
  // product line alone can be what is refused; "product 4" then fails because the only model is 3.
  const std::string good = "model 3 Cdd2000Recorder 0x001 2352 3 0x018 1 None None None -\n";
  // Each text has one defect. The long product, A to Q, is 17 characters, just one over the limit.
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"unknown family", "model 3 Floppy 0x001 2352 3 0x018 1 None None None -\n", "unknown family"},
      {"short model row", "model 3 Cdd2000Recorder 0x001 2352\n", "11 fields"},
      {"product text over 16 characters", good + "product 3 \"ABCDEFGHIJKLMNOPQ\"\n", "bad product text"},
      {"product without a model", good + "product 4 \"XR-W2001\"\n", "no model row"},
      {"unquoted product", good + "product 3 CD-Writer\n", "quoted texts"},
      {"unknown row kind", "drive 3\n", "unknown row kind"},
  };
  const std::string gen = std::string(CORVANE_SOURCE_DIR) + "/engine/drivers/gen_drive_db.py";
  for (const auto& c : cases) {
    // A new directory for each case, so no output of an earlier run can be mistaken for this
    // one's.
    testsupport::TempDir dir("cvdrivedb");
    ASSERT_TRUE(testsupport::WriteFileText(dir / "db.txt", c.text));
    const testsupport::RunResult r = testsupport::Run("python3 " + testsupport::ShellQuote(gen) + " " +
                                                      testsupport::ShellQuote(dir / "db.txt") + " " +
                                                      testsupport::ShellQuote(dir / "out.cpp"));
    EXPECT_NE(r.status, 0) << c.what;
    // Looks for part of the message, which leaves the wording around it free, including the line
    // it names.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
    // A missing file reads as empty text here, so this holds when the generator never created its
    // output.
    EXPECT_TRUE(testsupport::ReadFileText(dir / "out.cpp").empty()) << c.what;
  }
}

}  // namespace
