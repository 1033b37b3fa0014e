// Filter chains and the output side of the pipeline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoding/afw/afw.h"
#include "decoding/meminput/mem_input.h"
#include "decoding/mpeg_codec/mpeg_codec.h"
#include "support/mp3_files.h"

namespace {

// Input filters that add their id to every byte read, or only count calls.
int g_deleted = 0;
// Instance data of a test filter. The id the pipeline hands out doubles as the amount added, so
// the output bytes show which filters a read went through.
struct AddFilter {
  int32_t id;
};
const char* add_name() { return "add"; }
const char* count_name() { return "count"; }
int32_t add_create(void** inst, int32_t id, afw_pipeline*) {
  *inst = new AddFilter{id};
  return 0;
}
int32_t add_destroy(void* inst) {
  delete static_cast<AddFilter*>(inst);
  ++g_deleted;
  return 0;
}
// Reads from the next node first and changes the bytes on the way back. A negative error code
// skips the loop and is returned unchanged, so errors pass up the chain untouched.
int32_t add_read(void* inst, afw_input_filter* next, void* buffer, uint32_t length) {
  const int32_t n = afw_input_chain_read(next, buffer, length);
  for (int32_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] += static_cast<AddFilter*>(inst)->id;
  return n;
}
// Leaves the instance pointer alone and fails, which lets a test check that a filter that cannot
// be created is not linked in.
int32_t refuse_create(void**, int32_t, afw_pipeline*) { return AFW_ERR_FAIL; }

// A complete, valid descriptor. Tests spoil one field at a time in a copy, so a refusal can be
// traced to that field.
input_filter_desc add_filter() {
  input_filter_desc d{};
  d.version = AFW_API_VERSION;
  d.name = add_name;
  d.create = add_create;
  d.destroy = add_destroy;
  d.read = add_read;
  return d;
}

// Lists the filter ids from the head of the chain towards the terminal node, which is not listed
// itself.
std::vector<int32_t> ids(afw_pipeline* p) {
  std::vector<int32_t> out;
  // A lambda without captures converts to the plain function pointer, so the vector has to travel
  // through the user argument.
  afw_enum_input_filters(p, &out, [](void* user, int32_t id, const char*) {
    static_cast<std::vector<int32_t>*>(user)->push_back(id);
  });
  return out;
}

// A pipeline with an opened static input over eight known bytes. The input refers to the data
// member by address, so the object must stay in place while the pipeline lives.
struct Static {
  afw_pipeline* p = nullptr;
  uint8_t data[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  Static() {
    EXPECT_EQ(afw_pipeline_create(&p), AFW_OK);
    input_module_desc in;
    mem_input_describe(&in);
    EXPECT_EQ(afw_register_input_module(p, &in), 0);
    char name[64];
    // The name is size@address, both in hexadecimal; 8 reads the same in either base.
    std::snprintf(name, sizeof name, "8@%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
    EXPECT_EQ(afw_input_open(p, name, -1), AFW_OK);
  }
  ~Static() { afw_pipeline_destroy(p); }
};

// Additions return the new filter's id, while removals return how many filters are left.
TEST(FilterChain, PlacementIdsAndRemoval) {
  Static s;
  const input_filter_desc d = add_filter();
  // Position 0 means next to the terminal node, -1 the head, and a positive number the filter with
  // that id.
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 0), 1);   // in front of the terminal node
  EXPECT_EQ(afw_add_input_filter(s.p, &d, -1), 2);  // at the head
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 1), 3);   // in front of filter 1
  EXPECT_EQ(ids(s.p), (std::vector<int32_t>{2, 3, 1}));
  // The smallest free id is reused.
  EXPECT_EQ(afw_remove_input_filter(s.p, nullptr, 3), 2);
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 0), 3);
  EXPECT_EQ(ids(s.p), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(afw_remove_input_filter(s.p, nullptr, 0), 2);  // the one next to the terminal
  EXPECT_EQ(ids(s.p), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(afw_remove_input_filter(s.p, nullptr, -1), 1);  // the head
  // With a name given, -2 lets the name alone pick the filter; as a position for an addition, -2
  // is refused.
  EXPECT_EQ(afw_remove_input_filter(s.p, "add", -2), 0);    // by name; only the terminal left
  EXPECT_EQ(afw_remove_input_filter(s.p, "add", -2), AFW_ERR_FAIL);
  EXPECT_EQ(afw_remove_input_filter(s.p, nullptr, -1), AFW_ERR_FAIL);
  // The counter is shared by the whole process and not reset, so 4 needs this test to run before
  // others that destroy filters. The four are the successful removals above.
  EXPECT_EQ(g_deleted, 4);
  EXPECT_TRUE(ids(s.p).empty());
}

TEST(FilterChain, RefusedAdditions) {
  Static s;
  input_filter_desc d = add_filter();
  EXPECT_EQ(afw_add_input_filter(s.p, nullptr, 0), AFW_ERR_PARAM);
  EXPECT_EQ(afw_add_input_filter(s.p, &d, -2), AFW_ERR_PARAM);
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 7), AFW_ERR_FAIL);  // no filter 7
  d.name = nullptr;
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 0), AFW_ERR_PARAM);
  // The descriptor is rebuilt before each new defect, so the earlier one cannot be the cause of
  // the result.
  d = add_filter();
  d.create = refuse_create;
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 0), AFW_ERR_FAIL);
  d = add_filter();
  d.version = 0x00040400;
  EXPECT_EQ(afw_add_input_filter(s.p, &d, 0), AFW_ERR_VERSION);
  // None of the refusals may leave a half-added node behind.
  EXPECT_TRUE(ids(s.p).empty());
}

TEST(FilterChain, ReadsPassThroughEveryFilterAndMissingStagesPassOn) {
  Static s;
  const input_filter_desc d = add_filter();
  // The chain ends up as 3, 2, 1, terminal. Filters 3 and 1 add their ids, and filter 2 has no
  // read operation of its own.
  ASSERT_EQ(afw_add_input_filter(s.p, &d, 0), 1);
  input_filter_desc counting{};
  counting.version = AFW_API_VERSION;
  counting.name = count_name;
  counting.create = add_create;
  counting.destroy = add_destroy;  // no stage operations: every call passes on
  ASSERT_EQ(afw_add_input_filter(s.p, &counting, -1), 2);
  ASSERT_EQ(afw_add_input_filter(s.p, &d, -1), 3);
  // Through the chain the static input is still seekable and sized.
  EXPECT_EQ(afw_input_chain_flags(s.p->registry->input_filters), 1);
  EXPECT_EQ(afw_input_chain_size(s.p->registry->input_filters), 8u);
  EXPECT_EQ(afw_input_chain_seek(s.p->registry->input_filters, 2), AFW_OK);
  uint8_t buf[2];
  ASSERT_EQ(afw_input_chain_read(s.p->registry->input_filters, buf, 2), 2);
  // After the seek to offset 2 the input delivers 30 and 40. Filter 1 and then filter 3 add to
  // them, which gives 34 and 44.
  EXPECT_EQ(buf[0], 30 + 1 + 3);
  EXPECT_EQ(buf[1], 40 + 1 + 3);
  EXPECT_EQ(afw_input_control(s.p, MEM_INPUT_RESET, nullptr, 0), AFW_ERR_PARAM);  // static input
}

// An output that keeps what it is given and lends its own buffer.
struct Sink {
  std::vector<int16_t> pcm;
  std::vector<uint32_t> formats;
  // Room for 1152 samples in two channels, 4608 bytes, the largest Layer II or III frame.
  int16_t lent[2304];
  int opens = 0, closes = 0;
};
// The sink that sink_create hands out as the instance. It belongs to the test, so sink_destroy
// frees nothing.
Sink* g_sink = nullptr;
int32_t sink_probe(const char*) { return 0; }
int32_t sink_create(void** inst, const char*, afw_output_node*, afw_pipeline*) {
  *inst = g_sink;
  return 0;
}
int32_t sink_destroy(void*) { return 0; }
// The comma operator counts the call and then returns 0.
int32_t sink_open(void* inst) { return ++static_cast<Sink*>(inst)->opens, 0; }
int32_t sink_close(void* inst) { return ++static_cast<Sink*>(inst)->closes, 0; }
// Takes everything it is given. The byte count is halved because the samples are 16 bits wide.
int32_t sink_write(void* inst, const void* buffer, uint32_t bytes, uint32_t bps, uint32_t ch,
                   uint32_t rate) {
  Sink* s = static_cast<Sink*>(inst);
  const int16_t* samples = static_cast<const int16_t*>(buffer);
  s->pcm.insert(s->pcm.end(), samples, samples + bytes / 2);
  // Packs the format into one decimal number: 2 bytes per sample, 2 channels and 44100 Hz become
  // 2244100.
  s->formats.push_back(bps * 1000000 + ch * 100000 + rate);
  return static_cast<int32_t>(bytes);
}
int32_t sink_buffer(void* inst, void** buffer, uint32_t bytes) {
  // Refusing a larger request keeps the pipeline from writing past the lent array.
  if (bytes > sizeof(static_cast<Sink*>(inst)->lent)) return AFW_ERR_FAIL;
  *buffer = static_cast<Sink*>(inst)->lent;
  return 0;
}

output_module_desc sink_module() {
  output_module_desc d{};
  d.version = AFW_API_VERSION;
  d.probe = sink_probe;
  d.create = sink_create;
  d.destroy = sink_destroy;
  d.open = sink_open;
  d.close = sink_close;
  d.write = sink_write;
  d.get_buffer = sink_buffer;
  return d;
}

TEST(PipelineOutput, DecodeAndWriteMatchesMpg123) {
  Sink sink;
  // Must be set before the output is opened, because sink_create reads it.
  g_sink = &sink;
  const std::string mp3 = scan_test::make_mp3("out", 44100, 2, "-b 128 -t", 1);
  std::vector<uint8_t> file = scan_test::read_all(mp3);
  afw_pipeline* p = nullptr;
  ASSERT_EQ(afw_pipeline_create(&p), AFW_OK);
  EXPECT_EQ(static_cast<uint32_t>(p->output.flags), 0x7FBFFFFFu);
  codec_module_desc codec;
  mpeg_codec_describe(&codec);
  input_module_desc in;
  mem_input_describe(&in);
  const output_module_desc out = sink_module();
  ASSERT_GE(afw_register_codec_module(p, &codec), 0);
  ASSERT_GE(afw_register_input_module(p, &in), 0);
  ASSERT_EQ(afw_register_output_module(p, &out), 0);
  EXPECT_EQ(afw_decode_and_write(p), AFW_ERR_INTERNAL);  // no output yet
  ASSERT_EQ(afw_output_open(p, "sink", -1), AFW_OK);
  int32_t block[7] = {};
  EXPECT_EQ(afw_output_settings(p, block, 0), AFW_ERR_INTERNAL);  // not started
  ASSERT_EQ(afw_output_start(p), AFW_OK);
  EXPECT_EQ(sink.opens, 1);
  EXPECT_EQ(afw_output_settings(p, nullptr, 0), AFW_ERR_INTERNAL);
  ASSERT_EQ(afw_output_settings(p, block, 0), AFW_OK);
  // Only the last five words are compared; the first two are left out.
  EXPECT_EQ(std::vector<int32_t>(block + 2, block + 7), (std::vector<int32_t>{2, 100, 100, 50, 1}));

  char name[64];
  // The size is printed in hexadecimal, as the input's name parser expects. The vector must not be
  // resized afterwards, since the input reads its memory in place.
  std::snprintf(name, sizeof name, "%zx@%llx", file.size(),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(file.data())));
  ASSERT_EQ(afw_input_open(p, name, -1), AFW_OK);
  ASSERT_EQ(afw_input_start(p), AFW_OK);
  int32_t r;
  while ((r = afw_decode_and_write(p)) >= 0) {
    // The pipeline decodes straight into the buffer the sink lent, so the samples need no copy on
    // their way to sink_write.
    EXPECT_EQ(p->format.pcm, sink.lent);
  }
  // Any negative code ends the loop, so this check tells a normal end from a decoding failure.
  EXPECT_EQ(r, AFW_ERR_END_OF_INPUT);
  const std::vector<int16_t> ref = scan_test::mpg123_pcm(mp3);
  // A static input ends with END_OF_INPUT, which confirms the last frame too.
  ASSERT_EQ(sink.pcm.size(), ref.size());
  int worst = 0;
  for (size_t i = 0; i < std::min(ref.size(), sink.pcm.size()); ++i) {
    worst = std::max(worst, std::abs(ref[i] - sink.pcm[i]));
  }
  // Two decoders may round the last bit differently, so one step of difference is accepted.
  EXPECT_LE(worst, 1);
  for (uint32_t f : sink.formats) EXPECT_EQ(f, 2u * 1000000 + 2 * 100000 + 44100);
  EXPECT_EQ(afw_output_stop(p), AFW_OK);
  // A second stop is an error and must not close the sink again, which the count below confirms.
  EXPECT_EQ(afw_output_stop(p), AFW_ERR_INTERNAL);
  EXPECT_EQ(sink.closes, 1);
  afw_pipeline_destroy(p);
}

}  // namespace
