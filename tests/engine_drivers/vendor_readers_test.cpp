// Golden CDBs and buffer fix-ups of the vendor reader families through the
// scripted bus's log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/drivers/vendor_readers.h"
#include "support/scripted_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the product text from the reader table, so the drives on the bus always carry a name that
// the database knows. The first row of the class wins; a class without a row gives an empty text,
// which SetUp refuses.
std::string ProductOf(uint8_t classId) {
  for (const DriveEntry* e = ReaderTable; e->product[0]; ++e)
    if (e->classId == classId) return e->product;
  return {};
}

// Target for the reads; the tests of the Q fix-ups build their own buffers.
uint8_t buffer[65000 + 2368];

// Fixture that puts one drive of each listed class on the scripted bus and addresses the drives by
// class id. The position in the list fixes the address: quotient by 8 is the adapter and remainder
// is the target, so class 167 at index 11 is adapter 1, target 3. Reader and Answer repeat this
// arithmetic and must change together with SetUp. Two adapters hold 16 drives, so a longer list
// needs another adapter.
class VendorReaders : public ScriptedBus {
 protected:
  // One drive of each class id, target = position in the list.
  std::vector<uint8_t> classes = {131, 135, 136, 144, 145, 152, 157, 158, 160, 164,
                                  166, 167, 172};
  void SetUp() override {
    MakeBus({"AIC78XX", "AIC78XX"});
    for (size_t i = 0; i < classes.size(); ++i) {
      std::string product = ProductOf(classes[i]);
      // An empty product could not lead to the wanted class, so the set-up stops here and names
      // the class id.
      ASSERT_FALSE(product.empty()) << int(classes[i]);
      AddDrive(static_cast<int>(i / 8), static_cast<int>(i % 8), 5, product);
    }
    Start();
    // Start-up commands are dropped so that the first test step begins with an empty log.
    bus->ClearLog();
  }
  // Finds the drive by its class id and checks that the engine really gave it that class. An id
  // outside the list is reported as a failure and returns null.
  CCdReader* Reader(uint8_t classId) {
    for (size_t i = 0; i < classes.size(); ++i)
      if (classes[i] == classId) {
        auto* r = dynamic_cast<CCdReader*>(At(static_cast<int>(i / 8), static_cast<int>(i % 8)));
        EXPECT_NE(r, nullptr);
        EXPECT_EQ(r->m_classId, classId);
        return r;
      }
    ADD_FAILURE() << "no drive of class " << int(classId);
    return nullptr;
  }
  // Queues an answer for the drive of this class. It has to be called before the slot that will
  // consume it.
  void Answer(uint8_t classId, aspi::ScriptedAnswer a) {
    for (size_t i = 0; i < classes.size(); ++i)
      if (classes[i] == classId) bus->Queue(static_cast<int>(i / 8), static_cast<int>(i % 8), 0, a);
  }
  template <class F>
  std::pair<int32_t, std::vector<aspi::ScriptedLogEntry>> Run(F slot) {
    // Clears the log, runs the slot and returns the complete entries, so that tests can check the
    // data sent as well as the CDB.
    bus->ClearLog();
    int32_t r = slot();
    return {r, bus->Log()};
  }
};

TEST_F(VendorReaders, EachClassGetsItsFamily) {
  // The casts prove that a class id leads to the right C++ class, one id or more for each of the
  // six vendor families on this bus.
  EXPECT_NE(dynamic_cast<CCr503Reader*>(Reader(131)), nullptr);
  EXPECT_NE(dynamic_cast<CDrive500Reader*>(Reader(136)), nullptr);
  EXPECT_NE(dynamic_cast<CDrm602Reader*>(Reader(144)), nullptr);
  EXPECT_NE(dynamic_cast<CPx4xReader*>(Reader(152)), nullptr);
  EXPECT_NE(dynamic_cast<CPx4xReader*>(Reader(164)), nullptr);
  EXPECT_NE(dynamic_cast<CCdu561Reader*>(Reader(160)), nullptr);
  EXPECT_NE(dynamic_cast<CXm3401Reader*>(Reader(166)), nullptr);
  // Jitter correction by default where the model asks for it.
  struct Flags {
    uint8_t classId;
    uint32_t flags;
    uint16_t raw;
  } flags[] = {{136, 0x41, 2340}, {167, 0x41, 2352}, {145, 0x41, 2340}, {144, 0x01, 2340},
               {172, 0x01, 2352}, {131, 0x01, 2352}};
  for (const Flags& f : flags) {
    SCOPED_TRACE(int(f.classId));
    // A new reader starts out with the flags and raw block size of its model row: 136, 145 and 167
    // have 0x41 where their neighbours have 0x01. These are the values that the drive database
    // test expects for the same classes.
    EXPECT_EQ(Reader(f.classId)->m_capabilities, f.flags);
    EXPECT_EQ(Reader(f.classId)->m_rawBlockSize, f.raw);
  }
}

// Speed pages: MODE SELECT(6) with page format of a zeroed header and a
// two-byte page.
TEST_F(VendorReaders, SpeedPages) {
  // Each list is a four-byte header, a page code, the page length 2 and then the speed byte. The
  // families turn the index into that byte differently: PX-4X sends it as it is up to the top
  // index, CDU-561 and DRM-602 turn 2 into 3, and CR-503 doubles it, so 3 gives 6 and the top
  // index 12 gives 24.
  struct Case {
    uint8_t classId, index;
    Bytes list;  // empty: nothing is sent
  } cases[] = {
      {152, 255, {0, 0, 0, 0, 0x31, 2, 0xFF, 0}},  // PX-4X: 7 and above is the maximum
      {152, 7, {0, 0, 0, 0, 0x31, 2, 0xFF, 0}},
      {152, 5, {0, 0, 0, 0, 0x31, 2, 2, 0}},      // clamped to the top index 2
      {157, 6, {0, 0, 0, 0, 0x31, 2, 6, 0}},
      {164, 6, {0, 0, 0, 0, 0x31, 2, 6, 0}},
      {160, 255, {0, 0, 0, 0, 0x31, 2, 0x03, 0}},  // CDU-561: top index 2 -> 0x03
      {160, 1, {0, 0, 0, 0, 0x31, 2, 0x01, 0}},
      {160, 0, {0, 0, 0, 0, 0x31, 2, 0x00, 0}},
      {144, 2, {0, 0, 0, 0, 0x31, 2, 0x03, 0}},   // DRM-602: not clamped
      {144, 3, {0, 0, 0, 0, 0x31, 2, 0xFF, 0}},
      {144, 255, {0, 0, 0, 0, 0x31, 2, 0xFF, 0}},
      {135, 255, {0, 0, 0, 0, 0x20, 2, 24, 0}},   // CR-503: speed factor, top index 12
      {135, 3, {0, 0, 0, 0, 0x20, 2, 6, 0}},
      {131, 255, {0, 0, 0, 0, 0x20, 2, 4, 0}},    // top index 2
      {136, 255, {}},                             // DRIVE:500: no speed control
      {166, 255, {}},                             // XM-3401: no speed control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.classId) << " index " << int(c.index));
    auto [r, log] = Run([&] { return Reader(c.classId)->SetReadSpeed(c.index, 0); });
    EXPECT_EQ(r, 0);
    // Families without speed control still return 0, so the empty log is what shows that the drive
    // was left alone.
    if (c.list.empty()) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(log.size(), 1u);
    // Byte 4 is the parameter list length, 8 for each page here; 0x10 in byte 1 is the page format
    // bit.
    EXPECT_EQ(log[0].cdb, (Bytes{0x15, 0x10, 0, 0, static_cast<uint8_t>(c.list.size()), 0}));
    EXPECT_EQ(log[0].dataOut, c.list);
  }
}

// XM-3401 speed: page 0x20 read (block descriptor stripped), bits 4-5 of
// byte 2 cleared and 0x10 set above index 1.
TEST_F(VendorReaders, Xm3401SpeedEditsPage20) {
  // Worked through for 0x35: clearing bits 4 and 5 leaves 0x05, and index 255 then sets 0x10,
  // giving 0x15. With index 1 the result stays 0x05. The low bits have to survive, which is why
  // the page is read before it is written.
  struct Case {
    uint8_t index, before, after;
  } cases[] = {{255, 0x35, 0x15}, {2, 0x05, 0x15}, {1, 0x35, 0x05}, {0, 0x20, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.index));
    // 15 bytes, so the length field is 14. The eight bytes after the header are a block
    // descriptor, and the page itself starts at byte 12.
    Bytes answer = {14, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0, 0x20, 1, c.before};
    Answer(167, aspi::ScriptedAnswer::Good(answer, 0x1A));
    auto [r, log] = Run([&] { return Reader(167)->SetReadSpeed(c.index, 0); });
    EXPECT_EQ(r, 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cdb[0], 0x1A);
    EXPECT_EQ(log[0].cdb[2], 0x20);
    // 7 bytes remain of the 15 once the descriptor is taken out: the header of 4 and the page of
    // 3.
    EXPECT_EQ(log[1].cdb, (Bytes{0x15, 0x10, 0, 0, 7, 0}));
    // The descriptor length in byte 3 has to be zero now; with the old 8 the drive would take the
    // page bytes for a descriptor.
    EXPECT_EQ(log[1].dataOut, (Bytes{0, 0, 0, 0, 0x20, 1, c.after}));
  }
}

TEST_F(VendorReaders, AudioReads) {
  // All cases ask for 5 blocks at address 1000, 0x03E8. The D4 command comes in two layouts:
  // DRIVE:500 has the count in bytes 7 and 8 of ten, CR-503 in bytes 6 to 9 of twelve. XM-3401
  // reads audio with the same READ(10) as data, so there the density code set beforehand tells the
  // drive which of the two is meant.
  struct Case {
    const char* name;
    uint8_t classId;
    uint32_t blockSize;
    int32_t result;
    Bytes cdb;  // empty: nothing is sent
  } cases[] = {
      {"DRIVE:500 D4/10", 136, 2352, 0, {0xD4, 0, 0, 0, 0x03, 0xE8, 0, 0, 5, 0}},
      {"DRIVE:500 2368", 136, 2368, -143, {}},
      {"DRIVE:500 2448", 136, 2448, -143, {}},
      {"CR-503 D4/12", 131, 2352, 0, {0xD4, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0}},
      {"CR-503 2368", 135, 2368, -143, {}},
      {"XM-3401 READ(10)", 167, 2352, 0, {0x28, 0, 0, 0, 0x03, 0xE8, 0, 0, 5, 0}},
      {"PX-4X D8", 152, 2352, 0, {0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0}},
      {"PX-4X D8 2368", 158, 2368, 0, {0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 1, 0}},
      {"CDU-561 D8", 160, 2352, 0, {0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0}},
      {"DRM-602 D8", 144, 2352, 0, {0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [r, log] = Run([&] { return Reader(c.classId)->ReadAudioSectors(buffer, c.blockSize, 5, 1000); });
    EXPECT_EQ(r, c.result);
    // A block size the family cannot deliver is refused with -143 before a command goes out.
    if (c.cdb.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].cdb, c.cdb);
    }
  }
  // Data reads are READ(10) in every family.
  for (uint8_t id : {131, 136, 144, 152, 160, 167}) {
    SCOPED_TRACE(int(id));
    auto [r, log] = Run([&] { return Reader(id)->ReadDataSectors(buffer, 2048, 3, 16); });
    EXPECT_EQ(r, 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, (Bytes{0x28, 0, 0, 0, 0, 16, 0, 0, 3, 0}));
  }
}

TEST_F(VendorReaders, Xm3401DensityCodes) {
  // Density depends on both type and size: type 1 gives 0x83 with 2048-byte blocks but 0x00 with
  // 2336 and 2352. Audio is 0x82 with or without the 16 subcode bytes. Types 3 and 9 are unknown
  // and return -144 with nothing sent.
  struct Case {
    uint8_t type;
    uint32_t blockSize;
    int32_t result;
    uint8_t density;
  } cases[] = {
      {0, 2352, 0, 0x82}, {0, 2368, 0, 0x82}, {1, 2048, 0, 0x83}, {1, 2336, 0, 0x00},
      {1, 2352, 0, 0x00}, {2, 2336, 0, 0x81}, {3, 2048, -144, 0},  {9, 2048, -144, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << c.blockSize);
    auto [r, log] = Run([&] { return Reader(167)->SetReadParameters(c.type, c.blockSize); });
    EXPECT_EQ(r, c.result);
    if (c.result != 0) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, (Bytes{0x15, 0x10, 0, 0, 12, 0}));
    // Block length as three bytes, high byte first: 2352 is 0x000930 and gives 00, 09, 30.
    const uint8_t bl[3] = {static_cast<uint8_t>(c.blockSize >> 16), static_cast<uint8_t>(c.blockSize >> 8),
                           static_cast<uint8_t>(c.blockSize)};
    // Header with a descriptor length of 8, then the descriptor: density first, a zero block
    // count, a reserved byte and the block length. No page follows, hence 12 bytes.
    EXPECT_EQ(log[0].dataOut, (Bytes{0, 0, 0, 8, c.density, 0, 0, 0, 0, bl[0], bl[1], bl[2]}));
  }
}

// Page 1 with its block descriptor read back, the block length set and the
// 20 bytes sent: DRM-602 and CR-503 zero density and count, DRIVE:500 keeps
// them and sets three read retries.
TEST_F(VendorReaders, Page1BlockLength) {
  // 20 bytes: header, a descriptor with density 0x81, count 0x40 and block length 2048, then page
  // 1 with five retries. Its page code reads 0x81 because the top bit marks a page that can be
  // saved.
  const Bytes answer = {19,   0x00, 0x10, 8,    0x81, 0x00, 0x00, 0x40, 0x00, 0x00, 0x08, 0x00,
                        0x81, 0x06, 0x20, 0x05, 0x00, 0x00, 0x00, 0x00};
  // In every list the length byte is zeroed, the top bit of the page code is cleared and the block
  // length becomes 0x000924, which is 2340. Byte 2 of the header and the 0x20 in the page go back
  // as they were read.
  struct Case {
    uint8_t classId;
    Bytes sent;
  } cases[] = {
      {144, {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0x00, 0x09, 0x24, 0x01, 0x06, 0x20, 0x05, 0, 0, 0, 0}},
      {131, {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0x00, 0x09, 0x24, 0x01, 0x06, 0x20, 0x05, 0, 0, 0, 0}},
      {136, {0, 0, 0x10, 8, 0x81, 0, 0, 0x40, 0, 0x00, 0x09, 0x24, 0x01, 0x06, 0x20, 0x03, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.classId));
    // Audio at 2352 bytes needs no command in these families. It runs before the answer is queued,
    // which is then there for the call that reads page 1.
    auto [r0, none] = Run([&] { return Reader(c.classId)->SetReadParameters(0, 2352); });
    EXPECT_EQ(r0, 0);
    EXPECT_TRUE(none.empty());
    Answer(c.classId, aspi::ScriptedAnswer::Good(answer, 0x1A));
    auto [r, log] = Run([&] { return Reader(c.classId)->SetReadParameters(2, 2340); });
    EXPECT_EQ(r, 0);
    // One MODE SENSE and one MODE SELECT: the page has to be read first, as most of what is sent
    // comes from the answer.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cdb[0], 0x1A);
    EXPECT_EQ(log[0].cdb[2], 0x01);
    EXPECT_EQ(log[1].cdb, (Bytes{0x15, 0x10, 0, 0, 20, 0}));
    EXPECT_EQ(log[1].dataOut, c.sent);
  }
}

// An answer without a block descriptor, or with another page, is refused
// before anything is sent back.
TEST_F(VendorReaders, Page1AnswerThatCannotBeUsed) {
  // The page follows the header directly, so there is no field that could take the block length.
  const Bytes noDescriptor = {11, 0, 0, 0, 0x01, 0x06, 0x20, 0x05, 0, 0, 0, 0};
  // The layout fits, but the page at byte 12 is 0x0D and not page 1.
  const Bytes otherPage = {19, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0x0D, 0x06, 0, 0, 0, 0, 0, 0};
  // Two descriptors push page 1 to byte 20, while a single descriptor would put it at byte 12.
  const Bytes longDescriptors = {27, 0, 0, 16, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 8, 0,
                                 0x01, 0x06, 0, 0, 0, 0, 0, 0};
  for (const Bytes* a : {&noDescriptor, &otherPage, &longDescriptors}) {
    Answer(144, aspi::ScriptedAnswer::Good(*a, 0x1A));
    auto [r, log] = Run([&] { return Reader(144)->SetReadParameters(1, 2048); });
    EXPECT_EQ(r, -102);
    // One entry, the MODE SENSE: the drive's settings stay untouched when its answer is refused
    // with -102.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb[0], 0x1A);
  }
}

// Q fields of 2368-byte reads.
TEST_F(VendorReaders, QFieldFixUps) {
  // Builds two 2368-byte blocks with the 16 Q bytes at offset 2352 of each. The 0x55 filler shows
  // any write that strays into the audio data.
  auto block = [](const Bytes& q) {
    Bytes b(2 * 2368, 0x55);
    for (int s = 0; s < 2; ++s) std::memcpy(b.data() + s * 2368 + 2352, q.data(), q.size());
    return b;
  };
  // The drive sends control and mode in separate bytes, 0x04 and 0x01, and leaves out the zero
  // byte between the two times.
  const Bytes unpacked = {0x04, 0x01, 0x02, 0x01, 0x00, 0x02, 0x10, 0x00, 0x04, 0x10, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // After the reorder the first two bytes are packed into 0x41, the relative time moves up by one,
  // a zero fills byte 6 and the absolute time is back at bytes 7 to 9. The trailing 0xEE bytes are
  // cleared.
  const Bytes standard = {0x41, 0x02, 0x01, 0x00, 0x02, 0x10, 0x00, 0x00, 0x04, 0x10, 0, 0, 0, 0, 0, 0};
  // Only track and index are binary here: track 12 becomes 0x12, while the time byte 0x10 is BCD
  // already and must stay. Converting it again would give 0x16. Bytes 10 and 11 are to be left
  // alone too.
  const Bytes binary = {0x01, 12, 1, 0x00, 0x02, 0x10, 0x00, 0x00, 0x04, 0x10, 0x12, 0x34, 0, 0, 0, 0};
  const Bytes bcd = {0x01, 0x12, 0x01, 0x00, 0x02, 0x10, 0x00, 0x00, 0x04, 0x10, 0x12, 0x34, 0, 0, 0, 0};
  struct Case {
    const char* name;
    uint8_t classId;
    uint32_t blockSize;
    Bytes in, out;
  } cases[] = {
      {"XM-3401 reorder", 167, 2368, unpacked, standard},
      {"XM-6201 reorder", 172, 2368, unpacked, standard},
      {"XM-3401 2352 untouched", 167, 2352, unpacked, unpacked},
      {"DRM-602 binary to BCD", 144, 2368, binary, bcd},
      {"DRM-602 2352 untouched", 144, 2352, binary, binary},
      {"PX-4X untouched", 152, 2368, binary, binary},
      {"CDU-561 untouched", 160, 2368, binary, binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = block(c.in);
    // Two blocks are passed, so the fix-up has to step from one to the next and treat both alike.
    Reader(c.classId)->FixReadBuffer(b.data(), c.blockSize, 2);
    Bytes want = block(c.out);
    // Blocks of 2352 bytes carry no Q field, so the buffer has to come back unchanged, even where
    // Q data happens to lie in it.
    if (c.blockSize != 2368) want = block(c.in);
    EXPECT_EQ(b, want);
  }
  // Class 158 applies the Q-subcode fix-up (binary to BCD of all six time
  // and number bytes), its siblings do not.
  Bytes b = block({0x01, 12, 1, 0, 2, 10, 0, 0, 4, 10, 0, 0, 0, 0, 0, 0});
  // Here the times are binary as well: in byte 5, 10 has to become 0x10, a byte that the DRM-602
  // fix-up leaves alone.
  Reader(158)->FixReadBuffer(b.data(), 2368, 2);
  EXPECT_EQ(b[2352 + 1], 0x12);
  EXPECT_EQ(b[2352 + 5], 0x10);
  // The same byte in the second block, 2368 bytes further on, shows that the fix-up did not stop
  // after the first.
  EXPECT_EQ(b[2368 + 2352 + 1], 0x12);
}

}  // namespace
