// Every MMC recorder model of the drive database: its capability bits, top
// write speed and the variant each slot is given, group by group.
#include <set>

#include <gtest/gtest.h>

#include "engine/drivers/drive_db.h"
#include "engine/recorder/mmc_recorder.h"

namespace {

// Holds the expected values of the MMC recorder models as a table and compares it with the drive
// database in both directions. Models that share the same variants and extra flags form one group,
// and each adds its own capability flags and top speed. The test first looks up every listed class
// and builds a recorder from its model, collecting the class numbers on the way; it then walks the
// whole database and uses that collection to find recorder models the table lacks.
struct Group {
  FixReadVariant fixRead;
  LeadOutVariant leadOut;
  UnderrunVariant underrun;
  uint8_t extra;
  std::vector<std::pair<uint8_t, std::pair<uint32_t, uint8_t>>> models;  // class, (flags, top)
};

const FixReadVariant kNone = FixReadVariant::None;
const FixReadVariant kQ = FixReadVariant::QSubcode;
const FixReadVariant kQRev = FixReadVariant::QSubcodeFromRev104;

// The table is built on the first call and returned by reference, so the repeated calls in the
// loop below all read the same object.
const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {kNone, LeadOutVariant::A, UnderrunVariant::Bufe, 0,
       {{8, {0x004, 1}}, {9, {0x004, 2}}, {22, {0x004, 2}}, {23, {0x404, 4}}, {24, {0x004, 2}},
        {25, {0x404, 4}}, {28, {0x008, 2}}, {29, {0x008, 4}}, {30, {0x008, 8}}, {31, {0x008, 12}},
        {32, {0x008, 16}}, {39, {0x008, 2}}, {40, {0x008, 2}}, {41, {0x008, 3}}, {42, {0x008, 4}},
        {43, {0x008, 5}}, {111, {0x404, 2}}, {112, {0x404, 4}}, {113, {0x404, 8}}}},
      {kNone, LeadOutVariant::C, UnderrunVariant::Bufe, 0,
       {{12, {0x004, 2}}, {16, {0x404, 4}}, {17, {0x404, 6}}, {18, {0x404, 8}}, {19, {0x404, 12}},
        {20, {0x404, 16}}}},
      {kQ, LeadOutVariant::A, UnderrunVariant::Bufe, 0,
       {{26, {0x004, 2}},  {37, {0x008, 1}},  {38, {0x008, 1}},  {75, {0x004, 4}},
        {76, {0x404, 4}},  {77, {0xC04, 6}},  {78, {0xC04, 6}},  {79, {0xC04, 6}},
        {80, {0xC04, 8}},  {81, {0xC04, 10}}, {82, {0xC04, 12}}, {83, {0xC04, 14}},
        {84, {0xC04, 16}}, {116, {0x004, 1}}, {117, {0x004, 2}}, {118, {0x004, 1}},
        {119, {0x004, 1}}, {120, {0x004, 2}}, {121, {0x004, 2}}, {122, {0x004, 3}},
        {123, {0x004, 4}}, {124, {0x404, 8}}, {125, {0xC04, 10}}, {126, {0xC04, 12}},
        {127, {0xC04, 6}}}},
      {kQ, LeadOutVariant::B, UnderrunVariant::Bufe, 0,
       {{27, {0x004, 2}}, {64, {0x404, 2}}, {65, {0x404, 3}}, {66, {0x404, 4}}, {67, {0x404, 6}},
        {73, {0x404, 2}}, {103, {0x404, 3}}, {104, {0x404, 2}}, {105, {0x404, 4}},
        {106, {0x404, 2}}, {107, {0x404, 4}}, {108, {0xC04, 6}}, {109, {0xC04, 8}},
        {110, {0xC04, 12}}}},
      {kNone, LeadOutVariant::A, UnderrunVariant::None, 0,
       {{44, {0x808, 6}}, {45, {0x808, 8}}, {46, {0x808, 10}}, {47, {0x808, 12}}}},
      {kQRev, LeadOutVariant::D, UnderrunVariant::Bufe, 0, {{49, {0x004, 2}}}},
      {kQ, LeadOutVariant::D, UnderrunVariant::Bufe, 0,
       {{50, {0x004, 4}}, {51, {0x404, 2}}, {52, {0x404, 4}}, {53, {0x404, 4}}, {54, {0xC04, 4}},
        {55, {0x404, 6}}, {56, {0xC04, 6}}, {57, {0xC04, 8}}, {58, {0xC04, 12}}, {59, {0xC04, 16}},
        {60, {0xC04, 20}}}},
      {kNone, LeadOutVariant::A, UnderrunVariant::Bufe, kModelPlainScsiReads | kModelSecondDaoSet,
       {{62, {0x008, 1}}}},
      {kQ, LeadOutVariant::A, UnderrunVariant::Bufe, kModelSecondDaoSet, {{63, {0x008, 1}}}},
      {kQ, LeadOutVariant::B, UnderrunVariant::Page30, 0,
       {{68, {0xC04, 6}}, {69, {0xC04, 8}}, {70, {0xC04, 10}}, {71, {0xC04, 12}}, {72, {0xC04, 16}},
        {74, {0xC04, 6}}}},
      {kNone, LeadOutVariant::C, UnderrunVariant::Bufe, kModelVendorWrite,
       {{90, {0x404, 2}}, {91, {0x404, 2}}, {92, {0x404, 1}}, {93, {0x404, 2}}, {94, {0x404, 2}},
        {95, {0x404, 4}}, {96, {0x404, 5}}, {97, {0x404, 6}}, {98, {0x404, 8}}, {99, {0x404, 12}},
        {100, {0x404, 16}}}},
  };
  return groups;
}

TEST(MmcModels, EveryModelOfEveryGroup) {
  // Filled by the first loop and read by the second, so the order of the two loops matters.
  std::set<uint8_t> listed;
  for (size_t g = 0; g < Groups().size(); ++g) {
    const Group& group = Groups()[g];
    for (const auto& [classId, values] : group.models) {
      // Groups are numbered from 1 in the messages. The casts to int make a class such as 65 print
      // as a number and not as the letter A.
      SCOPED_TRACE(testing::Message() << "group " << g + 1 << " class " << int(classId));
      listed.insert(classId);
      const DriveModel* model = FindDriveModel(classId);
      // A class missing from the database ends the whole test here, because the checks below
      // dereference the model.
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->family, DriverFamily::MmcRecorder);
      EXPECT_EQ(model->fixRead, group.fixRead);
      EXPECT_EQ(model->leadOut, group.leadOut);
      EXPECT_EQ(model->underrun, group.underrun);
      EXPECT_EQ(model->extra, group.extra);
      DeviceCreateRecord rec{};
      rec.kind = DEVICE_KIND_RECORDER;
      rec.classId = classId;
      // The recorder is made straight from the model, with no engine start or scripted drive, so
      // the values read below are those its constructor leaves.
      CMmcRecorder r(rec, *model);
      EXPECT_EQ(r.m_capabilities, 0x01u);
      EXPECT_EQ(r.m_rawBlockSize, 2352);
      // Only the bits 0x800, 0x400, 0x008 and 0x004 are compared; others may be set without
      // failing the test. For class 77 the masked value must be 0xC04, so 0x008 has to be clear.
      EXPECT_EQ(r.m_recorderCapabilities & 0xC0C, values.first);
      EXPECT_EQ(r.m_topWriteSpeed, values.second);
    }
  }
  // No MMC recorder model outside the groups.
  for (size_t i = 0; i < DriveModelCount; ++i) {
    // Models of other families are passed over. A recorder model added to the database must also
    // be entered in a group, or this check fails and prints its class number.
    if (DriveModelTable[i].family == DriverFamily::MmcRecorder) {
      EXPECT_TRUE(listed.count(DriveModelTable[i].classId)) << int(DriveModelTable[i].classId);
    }
  }
}

}  // namespace
