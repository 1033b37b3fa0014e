// The device factory: INQUIRY data to driver objects of the right class,
// kind and model fields; the rules for drives the database does not know.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "engine/drivers/drive_db.h"
#include "engine/drivers/readers.h"
#include "engine/scsi/device_factory.h"
#include "support/scripted_bus.h"

namespace {

// Lays out standard INQUIRY data: vendor at 8, product at 16 and revision at 32, blank-filled as
// drives send it. Lengths are not checked, so a vendor over 8 or a product over 16 characters
// would run into the next field. The type goes in unmasked, which lets a test set the qualifier
// bits as well.
std::vector<uint8_t> Inquiry(uint8_t type, const std::string& vendor, const std::string& product,
                             const std::string& revision) {
  std::vector<uint8_t> d(44, ' ');
  d[0] = type;
  for (int i = 1; i < 8; ++i) d[i] = 0;
  std::copy(vendor.begin(), vendor.end(), d.begin() + 8);
  std::copy(product.begin(), product.end(), d.begin() + 16);
  std::copy(revision.begin(), revision.end(), d.begin() + 32);
  return d;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so the character goes through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Owns the created device and passes member access through to it. A null device is a valid result,
// so test it before using the arrow.
struct Made {
  std::unique_ptr<CScsiDevice> device;
  CScsiDevice* operator->() const { return device.get(); }
  explicit operator bool() const { return device != nullptr; }
};

// Runs the factory on one made-up drive at adapter 3, target 5. The adapter is a local that ends
// with this call, so tests may look only at what the device itself holds.
Made Create(const char* adapterId, uint8_t type, const std::string& product,
            const std::string& vendor = "CORVANE", const std::string& revision = "1.00") {
  CHostAdapter adapter;
  std::snprintf(adapter.m_adapterId, sizeof adapter.m_adapterId, "%s", adapterId);
  adapter.m_adapterNumber = 3;
  std::vector<uint8_t> inquiry = Inquiry(type, vendor, product, revision);
  return Made{std::unique_ptr<CScsiDevice>(CreateDevice(&adapter, 5, 0, inquiry.data()))};
}

// Every product of the database gives its class and model, spelled as the
// drive reports it (blank-padded) and in lower case.
TEST(DeviceFactory, EveryProductOfTheDatabase) {
  // Each table is walked until a row with an empty product, which ends it.
  struct Table {
    const DriveEntry* rows;
    uint8_t type;
    uint8_t kind;
  } tables[] = {
      {RecorderTable, 5, DEVICE_KIND_RECORDER},
      {ReaderTable, 5, DEVICE_KIND_READER},
      {TransporterTable, 8, DEVICE_KIND_TRANSPORTER},
  };
  for (const Table& t : tables) {
    for (const DriveEntry* row = t.rows; row->product[0]; ++row) {
      // Matching must ignore case, yet m_product has to keep the spelling the drive reported.
      for (const std::string& spelling : {std::string(row->product), Lower(row->product)}) {
        SCOPED_TRACE(spelling);
        Made d = Create("AIC78XX", t.type, spelling);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->m_kind, t.kind);
        EXPECT_EQ(d->m_classId, row->classId);
        EXPECT_EQ(std::string(d->m_product), spelling);
        EXPECT_EQ(d->m_adapter, 3);
        EXPECT_EQ(d->m_target, 5);
        // The class id is the link from a product row to its model, so every row needs a model; a
        // row added without one fails here.
        const DriveModel* model = FindDriveModel(row->classId);
        ASSERT_NE(model, nullptr);
        if (t.kind == DEVICE_KIND_TRANSPORTER) {
          EXPECT_NE(dynamic_cast<CDiscTransporter*>(d.device.get()), nullptr);
          // A transporter is not a CD reader, so the reader checks below do not apply.
          continue;
        }
        CCdReader* reader = dynamic_cast<CCdReader*>(d.device.get());
        ASSERT_NE(reader, nullptr);
        // The CDW-900E reads without an address, so it is no CD-DA reader.
        const uint32_t flags = row->classId == 85 ? model->readerFlags & ~0x01u : model->readerFlags;
        EXPECT_EQ(reader->m_capabilities, flags);
        EXPECT_EQ(reader->m_rawBlockSize, model->rawBlockSize);
        // The vendor families clamp their read speed to this index.
        if (model->topReadSpeed != 0) {
          EXPECT_EQ(reader->m_topReadSpeed, model->topReadSpeed);
        }
        if (model->family == DriverFamily::MmcReader) {
          EXPECT_NE(dynamic_cast<CMmcReader*>(reader), nullptr);
        }
        // Only the MMC families and the plain SCSI reader have their C++ class checked here; other
        // families are held to kind, class id, flags and block size.
        if (model->family == DriverFamily::MmcRecorder) {
          CCdRecorder* recorder = dynamic_cast<CCdRecorder*>(reader);
          ASSERT_NE(recorder, nullptr);
          EXPECT_EQ(recorder->m_recorderCapabilities, model->recorderFlags);
          EXPECT_EQ(recorder->m_topWriteSpeed, model->topWriteSpeed);
        }
        if (model->family == DriverFamily::ScsiCdReader) {
          EXPECT_NE(dynamic_cast<CScsiCdReader*>(reader), nullptr);
        }
      }
    }
  }
}

TEST(DeviceFactory, UnknownAndOtherDevices) {
  // Known products win on types 4, 5 and 31. An unknown one of type 4 or 5 becomes a generic
  // reader, class 2 on an IDE or ATAPI adapter and class 1 on a SCSI one, while type 31 without a
  // match gives nothing. The device type is the low five bits: 0x65 & 0x1F = 5.
  struct Case {
    const char* name;
    const char* adapterId;
    uint8_t type;  // peripheral byte (qualifier bits included)
    const char* product;
    bool made;
    uint8_t kind;
    uint8_t classId;
  } cases[] = {
      {"unknown CD-ROM on IDE", "IDE", 5, "MYSTERY DRIVE", true, DEVICE_KIND_READER, 2},
      {"unknown CD-ROM on ide", "ide", 5, "MYSTERY DRIVE", true, DEVICE_KIND_READER, 2},
      {"unknown CD-ROM on a SCSI adapter", "AIC78XX", 5, "MYSTERY DRIVE", true, DEVICE_KIND_READER, 1},
      {"unknown write-once is a reader", "AIC78XX", 4, "MYSTERY WORM", true, DEVICE_KIND_READER, 1},
      {"unknown write-once on ATAPI", "VIAIDE", 4, "MYSTERY WORM", true, DEVICE_KIND_READER, 2},
      {"known recorder as type 31", "AIC78XX", 31, "CRW-70", true, DEVICE_KIND_RECORDER, 127},
      {"known reader as type 4", "AIC78XX", 4, "CD-ROM CD-56S", true, DEVICE_KIND_READER, 163},
      {"type 31 unknown", "IDE", 31, "MYSTERY DRIVE", false, 0, 0},
      {"medium changer not a transporter", "AIC78XX", 8, "AUTOLOADER", false, 0, 0},
      {"tape drive", "AIC78XX", 1, "CD-R   CDU920S", false, 0, 0},
      {"printer", "AIC78XX", 2, "CD-R   CDU920S", false, 0, 0},
      {"disk is plain whatever its name", "AIC78XX", 0, "CD-R   CDU920S", true, DEVICE_KIND_OTHER, 0},
      {"qualifier bits ignored", "AIC78XX", 0x65, "CRW620", true, DEVICE_KIND_RECORDER, 63},
      {"transporter product on a CD-ROM type", "AIC78XX", 5, "DISC TRANSPORTER", true, DEVICE_KIND_READER, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made d = Create(c.adapterId, c.type, c.product);
    ASSERT_EQ(static_cast<bool>(d), c.made);
    // Stops before the arrow operator would go through a null device.
    if (!c.made) continue;
    EXPECT_EQ(d->m_kind, c.kind);
    EXPECT_EQ(d->m_classId, c.classId);
    // Class 0 is a plain device, which must not be a reader even when its product text names a
    // known recorder.
    if (c.classId == 0) {
      EXPECT_EQ(dynamic_cast<CCdReader*>(d.device.get()), nullptr);
    }
  }
}

TEST(DeviceFactory, TextsAreTrimmedAtBothEnds) {
  // The lookup has to work on trimmed text, since class 86 is found despite the leading blanks.
  // Blanks inside the name stay, and the control byte 0x01 is cut from the revision like a blank.
  Made d = Create("AIC78XX", 5, "  cd-r   cdu920s", " SONY  ", "1.0\x01");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->m_classId, 86);
  EXPECT_STREQ(d->m_product, "cd-r   cdu920s");
  EXPECT_STREQ(d->m_vendor, "SONY");
  EXPECT_STREQ(d->m_revision, "1.0");
  // Bytes of 0x80 and above count as blanks too.
  Made e = Create("AIC78XX", 5, "CRW620\xA0\xFF", "\x90VENDOR", "2.00");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->m_classId, 63);
  EXPECT_STREQ(e->m_vendor, "VENDOR");
}

// What trimming frees at either end of a text is NUL padding, not the
// drive's blanks left behind the terminator.
TEST(DeviceFactory, TrimmedTextsAreNulPadded) {
  // Blanks in front force the text to move forward, which is what could leave old characters
  // behind the new end.
  Made d = Create("AIC78XX", 5, "  CRW620      \xFF", "  SONY ", " 1.0");
  ASSERT_TRUE(d);
  struct Field {
    const char* name;
    const char* text;
    size_t size;
    const char* expected;
  } fields[] = {
      {"vendor", d->m_vendor, sizeof d->m_vendor, "SONY"},
      {"product", d->m_product, sizeof d->m_product, "CRW620"},
      {"revision", d->m_revision, sizeof d->m_revision, "1.0"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_STREQ(f.text, f.expected);
    // EXPECT_STREQ stops at the first NUL, so the rest of each array is checked byte by byte, from
    // the terminator to the end.
    for (size_t i = std::strlen(f.expected); i < f.size; ++i) EXPECT_EQ(f.text[i], 0) << i;
  }
}

TEST(DeviceFactory, NoAdapterOrNoDataGivesNoDevice) {
  // The data is that of a known recorder, so the missing pointer is the only reason for a null
  // result.
  std::vector<uint8_t> inquiry = Inquiry(5, "V", "CRW620", "1");
  CHostAdapter adapter;
  EXPECT_EQ(CreateDevice(nullptr, 0, 0, inquiry.data()), nullptr);
  EXPECT_EQ(CreateDevice(&adapter, 0, 0, nullptr), nullptr);
}

// The bus scan yields objects of the factory's classes.
class FactoryScan : public ScriptedBus {};

TEST_F(FactoryScan, ScanBuildsTheRightObjects) {
  // The order of the names sets the adapter numbers used below: 0 is IDE and 1 is the SCSI
  // adapter. The same unknown product sits on both and must become class 2 on the first and class
  // 1 on the second.
  MakeBus({"IDE", "AIC78XX"});
  AddDrive(0, 0, 5, "CD-RW  CRX175E");  // MMC recorder
  AddDrive(0, 1, 5, "NO SUCH DRIVE");   // unknown on ATAPI
  AddDrive(1, 2, 5, "NO SUCH DRIVE");   // unknown on SCSI
  AddDrive(1, 3, 0, "DISK");            // plain device
  AddDrive(1, 4, 1, "TAPE");            // none
  AddDrive(1, 5, 8, "DISC TRANSPORTER");
  Start();
  ASSERT_NE(At(0, 0), nullptr);
  EXPECT_EQ(At(0, 0)->m_kind, DEVICE_KIND_RECORDER);
  EXPECT_EQ(At(0, 0)->m_classId, 99);
  EXPECT_NE(dynamic_cast<CCdReader*>(At(0, 0)), nullptr);
  ASSERT_NE(At(0, 1), nullptr);
  EXPECT_NE(dynamic_cast<CMmcReader*>(At(0, 1)), nullptr);
  EXPECT_EQ(At(0, 1)->m_classId, 2);
  ASSERT_NE(At(1, 2), nullptr);
  EXPECT_NE(dynamic_cast<CScsiCdReader*>(At(1, 2)), nullptr);
  EXPECT_EQ(At(1, 2)->m_classId, 1);
  ASSERT_NE(At(1, 3), nullptr);
  EXPECT_EQ(At(1, 3)->m_kind, DEVICE_KIND_OTHER);
  // The plain device is found by the default lookup but not with 0x30 as the third argument.
  EXPECT_EQ(At(1, 3, 0x30), nullptr);
  EXPECT_EQ(At(1, 4), nullptr);
  ASSERT_NE(At(1, 5), nullptr);
  EXPECT_EQ(At(1, 5)->m_kind, DEVICE_KIND_TRANSPORTER);
}

TEST_F(FactoryScan, ShortInquiryAnswerLeavesNoStaleText) {
  MakeBus({"AIC78XX"});
  // This drive is there to leave a full product and revision from its own INQUIRY just before the
  // short answer comes.
  AddDrive(0, 0, 5, "CD-R   CDU920S", "SONY", "1.0e");
  AddDrive(0, 1, 5, "IGNORED");
  // The second device answers 24 bytes only: half a product, no revision.
  std::vector<uint8_t> shortAnswer =
      aspi::ScriptedProvider::MakeInquiry(5, "SHORT", "HALFNAMEXXXXXXXX", "9.99");
  // 24 bytes hold the 8 header bytes, the whole vendor and the first 8 characters of the product,
  // which leaves HALFNAME.
  shortAnswer.resize(24);
  aspi::ScriptedAnswer a = aspi::ScriptedAnswer::Good(shortAnswer, 0x12);
  a.transferred = 24;
  // Queued before Start because the scan is what sends the INQUIRY; this answer takes the place of
  // the one scripted with the product IGNORED.
  bus->Queue(0, 1, 0, a);
  Start();
  ASSERT_NE(At(0, 1), nullptr);
  EXPECT_STREQ(At(0, 1)->m_product, "HALFNAME");
  // Anything but an empty text here would be left over from before the short answer, such as the
  // first drive's 1.0e.
  EXPECT_STREQ(At(0, 1)->m_revision, "");
  EXPECT_STREQ(At(0, 1)->m_vendor, "SHORT");
}

}  // namespace
