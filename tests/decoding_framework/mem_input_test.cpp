/*
 * Exercises the memory input module in its two forms: a streaming ring that the caller fills
 * through control calls, and a static buffer named by size and address. Most tests drive one
 * module instance directly through a small wrapper that creates, opens and destroys it, without a
 * pipeline. They pin down the rule both forms share: a read delivers all the requested bytes or
 * none, and a refused read leaves the position alone. The forms differ in the refusal, since a
 * ring asks for more data until its end is marked while a static buffer reports the end at once.
 * Name parsing, control codes and module information are covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "decoding/meminput/mem_input.h"

namespace {

struct Instance {
  void* inst = nullptr;
  input_module_desc d{};
  // A null or empty name selects the streaming ring, a size@address name the static buffer. If
  // creation fails, inst stays null and both the open and the destroy are skipped.
  explicit Instance(const char* name) {
    mem_input_describe(&d);
    EXPECT_EQ(d.create(&inst, name, nullptr, nullptr), AFW_OK);
    if (inst) {
      EXPECT_EQ(d.open(inst), AFW_OK);
    }
  }
  ~Instance() {
    if (inst) d.destroy(inst);
  }
  // Returns how many bytes the ring took, which may be fewer than offered. The cast is needed
  // because the control call takes a plain void pointer; a write only reads from it.
  int32_t write(const std::vector<uint8_t>& bytes) {
    return mem_input_control(inst, MEM_INPUT_WRITE, const_cast<uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
  }
};

// Builds a static input's name with the size in hexadecimal, so 10 bytes become a@ and the
// address. The memory must outlive the instance that is opened with it.
std::string static_name(const void* address, uint32_t size) {
  char name[64];
  std::snprintf(name, sizeof name, "%x@%llx", size,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  return name;
}

TEST(MemInput, RingTakesAtMost65535Bytes) {
  Instance in(nullptr);
  std::vector<uint8_t> big(70000);
  // The bytes count up and wrap at 256, so a lost or shifted byte shows in the comparisons.
  std::iota(big.begin(), big.end(), 0);
  EXPECT_EQ(in.write(big), 65535);
  // A full ring takes nothing and returns 0, which is not an error; the caller tries again after a
  // read.
  EXPECT_EQ(in.write({1}), 0);
  // Reads and writes wrap around the ring's end with the bytes intact.
  std::vector<uint8_t> out(60000);
  ASSERT_EQ(mem_input_read(in.inst, out.data(), 60000), 60000);
  EXPECT_EQ(std::memcmp(out.data(), big.data(), 60000), 0);
  std::vector<uint8_t> more(50000, 0xA5);
  EXPECT_EQ(in.write(more), 50000);  // 60000 free: 65535 - 5535 held
  // The 5535 bytes left from the first write must come out before the newer ones, although the
  // second write has wrapped.
  ASSERT_EQ(mem_input_read(in.inst, out.data(), 5535), 5535);
  EXPECT_EQ(std::memcmp(out.data(), big.data() + 60000, 5535), 0);
  ASSERT_EQ(mem_input_read(in.inst, out.data(), 50000), 50000);
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(out[49999], 0xA5);
}

TEST(MemInput, ShortStreamingReadConsumesNothing) {
  Instance in("");
  ASSERT_EQ(in.write({1, 2, 3}), 3);
  uint8_t buf[4] = {};
  // Three bytes are held and four are asked for. The read after the next write returns 1 first, so
  // this refusal took nothing out.
  EXPECT_EQ(mem_input_read(in.inst, buf, 4), AFW_ERR_NEED_DATA);
  ASSERT_EQ(in.write({4}), 1);
  ASSERT_EQ(mem_input_read(in.inst, buf, 4), 4);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
  // A request the ring can never satisfy is refused instead of starving.
  std::vector<uint8_t> huge(70000);
  EXPECT_EQ(mem_input_read(in.inst, huge.data(), 70000), AFW_ERR_PARAM);
}

TEST(MemInput, EndOfStreamingInputTurnsShortReadsIntoTheEnd) {
  Instance in(nullptr);
  ASSERT_EQ(in.write({1, 2, 3, 4, 5, 6}), 6);
  uint8_t buf[8] = {};
  EXPECT_EQ(mem_input_read(in.inst, buf, 8), AFW_ERR_NEED_DATA);
  ASSERT_EQ(mem_input_control(in.inst, MEM_INPUT_END, nullptr, 0), AFW_OK);
  // What the ring holds is still served; only a read it cannot serve ends.
  ASSERT_EQ(mem_input_read(in.inst, buf, 4), 4);
  // Two bytes remain, so a read of four reports the end, yet the two can still be fetched by a
  // smaller read.
  EXPECT_EQ(mem_input_read(in.inst, buf, 4), AFW_ERR_END_OF_INPUT);
  ASSERT_EQ(mem_input_read(in.inst, buf, 2), 2);
  EXPECT_EQ(buf[1], 6);
  // A reset takes the end back: the input waits for bytes again.
  ASSERT_EQ(mem_input_control(in.inst, MEM_INPUT_RESET, nullptr, 0), AFW_OK);
  EXPECT_EQ(mem_input_read(in.inst, buf, 1), AFW_ERR_NEED_DATA);
  // A static input has no end to mark.
  const uint8_t bytes[4] = {};
  Instance fixed(static_name(bytes, 4).c_str());
  EXPECT_EQ(mem_input_control(fixed.inst, MEM_INPUT_END, nullptr, 0), AFW_ERR_PARAM);
}

TEST(MemInput, SizeAtAddressParsing) {
  struct Case {
    const char* text;
    int32_t result;
    uint32_t size;
    uintptr_t address;
  } cases[] = {
      {"1000@2000", 0, 0x1000, 0x2000},
      {"1000@", 0, 0x1000, 0},
      {"@", 0, 0, 0},
      {"aBcD@Ef", 0, 0xABCD, 0xEF},
      {"1000", -1, 0, 0},
      {"1000@2000x", -1, 0, 0},
      {"10 @20", -1, 0, 0},
      {"0000000001000@00000000000000002000", 0, 0x1000, 0x2000},  // leading zeros
      {"FFFFFFFF@1", 0, 0xFFFFFFFF, 1},
      {"123456789@1", -1, 0, 0},  // size past 32 bits
      {"1@11112222333344445", -1, 0, 0},  // address past 64 bits
  };
  for (const Case& c : cases) {
    // Both outputs start at 99, a value no case expects, so a parser that succeeds without setting
    // them is noticed.
    uint32_t size = 99;
    uintptr_t address = 99;
    EXPECT_EQ(parse_size_at_address(c.text, &size, &address), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(size, c.size) << c.text;
      EXPECT_EQ(address, c.address) << c.text;
    }
    // The probe judges the text alone. It accepts 1000@, which creation refuses further down
    // because the address is null.
    EXPECT_EQ(mem_input_probe(c.text), c.result) << c.text;
  }
  // No name at all is valid, as it selects the streaming form.
  EXPECT_EQ(mem_input_probe(nullptr), 0);
  EXPECT_EQ(mem_input_probe(""), 0);
  void* inst = nullptr;
  EXPECT_EQ(mem_input_new(&inst, "nonsense", nullptr, nullptr), AFW_ERR_PARAM);
  EXPECT_EQ(inst, nullptr);
  // Bytes claimed at the null address are refused rather than read.
  EXPECT_EQ(mem_input_new(&inst, "1000@", nullptr, nullptr), AFW_ERR_PARAM);
}

TEST(MemInput, StaticBufferReadsSeeksAndStopsAtTheEnd) {
  static const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::string name = static_name(data, 10);
  Instance in(name.c_str());
  EXPECT_EQ(in.d.flags(in.inst), 1);
  EXPECT_EQ(in.d.size(in.inst), 10u);
  uint8_t buf[8];
  ASSERT_EQ(mem_input_read(in.inst, buf, 6), 6);
  EXPECT_EQ(buf[5], 5);
  // Four bytes remain and five are asked for. The request is refused as a whole instead of being
  // cut to four.
  EXPECT_EQ(mem_input_read(in.inst, buf, 5), AFW_ERR_END_OF_INPUT);
  ASSERT_EQ(mem_input_read(in.inst, buf, 4), 4);  // position unchanged by the refusal
  EXPECT_EQ(buf[0], 6);
  EXPECT_EQ(in.d.seek(in.inst, 9), AFW_OK);
  // Valid offsets run from 0 to size - 1, so seeking to the size itself is refused.
  EXPECT_EQ(in.d.seek(in.inst, 10), AFW_ERR_PARAM);
  ASSERT_EQ(mem_input_read(in.inst, buf, 1), 1);
  EXPECT_EQ(buf[0], 9);
  // The ring's control calls have nothing to act on in a static buffer, which stays as the caller
  // made it.
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_WRITE, buf, 1), AFW_ERR_PARAM);
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_RESET, nullptr, 0), AFW_ERR_PARAM);
}

TEST(MemInput, ControlCodes) {
  Instance in(nullptr);
  EXPECT_EQ(in.d.flags(in.inst), 0);
  // A streaming input does not report itself as seekable, and even a seek to 0 is refused.
  EXPECT_EQ(in.d.seek(in.inst, 0), AFW_ERR_INTERNAL);
  uint32_t length = 123456;
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_SET_LENGTH, &length, 4), AFW_OK);
  // The size is what the caller announced, not what the ring holds, which is nothing at this
  // point.
  EXPECT_EQ(in.d.size(in.inst), 123456u);
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_SET_LENGTH, nullptr, 4), AFW_ERR_PARAM);
  // The data is the pointer; the length word does not matter.
  length = 77;
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_SET_LENGTH, &length, 0), AFW_OK);
  EXPECT_EQ(in.d.size(in.inst), 77u);
  ASSERT_EQ(in.write({1, 2}), 2);
  // The reset drops the two bytes just written, so the one-byte read below finds nothing.
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_RESET, nullptr, 0), AFW_OK);
  uint8_t b;
  EXPECT_EQ(mem_input_read(in.inst, &b, 1), AFW_ERR_NEED_DATA);
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_SET_MIME, const_cast<char*>("audio/mpeg"), 0),
            AFW_OK);
  // A null MIME type is accepted, unlike a null length pointer.
  EXPECT_EQ(mem_input_control(in.inst, MEM_INPUT_SET_MIME, nullptr, 0), AFW_OK);
  EXPECT_EQ(mem_input_control(in.inst, 5000, nullptr, 0), AFW_ERR_FAIL);
}

TEST(MemInput, StoredMimeTypeReachesThePipelineAtStart) {
  afw_pipeline* p = nullptr;
  ASSERT_EQ(afw_pipeline_create(&p), AFW_OK);
  input_module_desc d;
  mem_input_describe(&d);
  ASSERT_EQ(afw_register_input_module(p, &d), 0);
  ASSERT_EQ(afw_input_open(p, nullptr, -1), AFW_OK);
  // The control call goes to the input that is open, so it has to come after the open and before
  // the start.
  ASSERT_EQ(afw_input_control(p, MEM_INPUT_SET_MIME, const_cast<char*>("audio/mpeg"), 0), AFW_OK);
  // No codec registered: the start fails after the open, leaving the input stopped.
  EXPECT_EQ(afw_input_start(p), AFW_ERR_NO_CODEC);
  EXPECT_EQ(p->input.state, 0);
  afw_pipeline_destroy(p);
}

TEST(MemInput, ModuleInformation) {
  afw_module_info info{};
  ASSERT_EQ(mem_input_info(&info, AFW_INFO_NAME | AFW_INFO_DEVICE_COUNT), AFW_OK);
  EXPECT_STREQ(info.name, "Input From Memory");
  EXPECT_STREQ(info.description, "Version 1.0");
  // For this query index is a result, the number of devices. For a device query it is an argument
  // that selects one, so it is set again before each call.
  EXPECT_EQ(info.index, 2);
  struct Case {
    int32_t index;
    const char* name;
    const char* description;
    int32_t kind;
  } cases[] = {{0, "[null or empty string]", "streaming buffer", 3},
               {1, "size@address", "static buffer", 1}};
  for (const Case& c : cases) {
    info.index = c.index;
    ASSERT_EQ(mem_input_info(&info, AFW_INFO_DEVICE), AFW_OK);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_STREQ(info.description, c.description);
    EXPECT_EQ(info.kind, c.kind);
  }
  // With two devices the valid indexes are 0 and 1.
  info.index = 2;
  EXPECT_EQ(mem_input_info(&info, AFW_INFO_DEVICE), AFW_ERR_PARAM);
}

}  // namespace
