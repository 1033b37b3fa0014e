/*
 * Drives the decoding pipeline end to end with a small fake codec and the memory input module. The
 * Pipe fixture owns one pipeline, collects its error reports as text and can bring it to the
 * started streaming state. From there a test feeds bytes, afw_decode_frame calls the fake codec,
 * and the codec pulls 4 bytes at a time back through the pipeline's read service. Tests then look
 * at return codes and directly at the pipeline's fields. The order is register, open, start,
 * decode; several tests check what happens when a step is left out or repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoding/afw/afw.h"
#include "decoding/meminput/mem_input.h"

namespace {

// A codec that takes 4 bytes a frame: byte 0xEE ends the frame with a
// bitstream error several calls deep, 0xCC asks for a mono frame.
struct FakeCodec {
  // Kept from creation, because fake_decode gets only the instance and needs the pipeline to reach
  // its read service.
  afw_pipeline* p;
  int decodes = 0;
  int resets = 0;
  int starts = 0;
};
// Both counters run for the whole process, not per test. Their difference equals the number of
// live codecs, so a test that expects 1 also depends on earlier pipelines having deleted theirs.
int g_fake_created = 0;
int g_fake_deleted = 0;

// Recurses down to depth 0 and raises there, so the error has to cross several stack frames. It
// relies on the raise not coming back: a return would let the recursion go on with depth -1.
[[noreturn]] void deep_error(afw_pipeline* p, int depth) {
  if (depth == 0) afw_raise_bitstream_error(p);
  deep_error(p, depth - 1);
}

int32_t fake_probe(const char*, const char*) { return 0; }
int32_t fake_query(afw_module_info* info, uint32_t flags) {
  // 4608 bytes is 2304 16-bit samples. The pipeline holds the caller's buffer against this figure,
  // not against the 8 bytes a stereo fake frame really fills.
  if (flags & AFW_INFO_MAX_OUTPUT) info->max_output = 4608;
  if (flags & AFW_INFO_KIND) info->kind = 3;
  return 0;
}
int32_t fake_new(void** inst, const char*, const char*, afw_codec_node*, afw_pipeline* p) {
  *inst = new FakeCodec{p};
  ++g_fake_created;
  return 0;
}
int32_t fake_delete(void* inst) {
  delete static_cast<FakeCodec*>(inst);
  ++g_fake_deleted;
  return 0;
}
int32_t fake_decode(void* inst, afw_output_format* out, afw_stream_fields* stream) {
  FakeCodec* c = static_cast<FakeCodec*>(inst);
  uint8_t frame[4];
  // The whole frame is taken from the input before its first byte is looked at, so a frame that
  // ends in an error is already consumed and the next call starts at the following one.
  const int32_t r = c->p->services.read_input(c->p, frame, 4);
  // Read errors such as missing data go back unchanged, before the decode counter moves.
  if (r < 0) return r;
  // Control leaves the function here for good, so a broken frame neither counts as a decode nor
  // touches the output format.
  if (frame[0] == 0xEE) deep_error(c->p, 5);
  ++c->decodes;
  out->channels = frame[0] == 0xCC ? 1 : 2;
  out->sample_rate = 44100;
  out->samples = 2;
  // The sample count is per channel: a stereo frame writes 2 * 2 = 4 values, a mono frame 2. Each
  // is the frame's second byte, which lets a test tell from the PCM which frame was decoded.
  for (uint32_t i = 0; i < out->samples * out->channels; ++i) out->pcm[i] = frame[1];
  stream->bitrate = 128;
  return 0;
}
int32_t fake_reset(void* inst, const char*, const char*) {
  ++static_cast<FakeCodec*>(inst)->resets;
  return 0;
}
int32_t fake_start(void* inst, afw_stream_fields*) {
  ++static_cast<FakeCodec*>(inst)->starts;
  return 0;
}

// Starts from a zeroed descriptor and fills in a complete, valid module. Tests that want a faulty
// one change a single field of the result.
codec_module_desc fake_codec() {
  codec_module_desc d{};
  d.version = AFW_API_VERSION;
  d.probe = fake_probe;
  d.query = fake_query;
  d.create = fake_new;
  d.destroy = fake_delete;
  d.decode = fake_decode;
  d.reset = fake_reset;
  d.start = fake_start;
  return d;
}

struct Pipe {
  afw_pipeline* p = nullptr;
  std::vector<std::string> reports;
  Pipe() {
    // EXPECT rather than ASSERT, since the fatal form returns from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(afw_pipeline_create(&p), AFW_OK);
    // The pipeline keeps the address of this object, so a Pipe must stay where it was built for as
    // long as reports can arrive.
    p->reporter.user = this;
    p->reporter.report = [](void* user, int32_t, int32_t, const char* title, const char* msg) {
      static_cast<Pipe*>(user)->reports.push_back(std::string(title) + ": " + msg);
    };
  }
  ~Pipe() { afw_pipeline_destroy(p); }
  // Leaves the pipeline started on an empty memory input that feed() fills. A failed ASSERT ends
  // only this helper, not the test that called it.
  void start_streaming() {
    codec_module_desc c = fake_codec();
    ASSERT_GE(afw_register_codec_module(p, &c), 0);
    input_module_desc in;
    mem_input_describe(&in);
    ASSERT_GE(afw_register_input_module(p, &in), 0);
    // Module id -1 lets the pipeline choose by probing; an id of 0 or more names a registered
    // module directly.
    ASSERT_EQ(afw_input_open(p, nullptr, -1), AFW_OK);
    ASSERT_EQ(afw_input_start(p), AFW_OK);
  }
  void feed(std::vector<uint8_t> bytes) {
    // The control call answers with the number of bytes it took, so a partial write fails the test
    // here and not later as a confusing decode error.
    ASSERT_EQ(afw_input_control(p, MEM_INPUT_WRITE, bytes.data(), static_cast<uint32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
  }
  FakeCodec* codec() { return static_cast<FakeCodec*>(p->codec.instance); }
};

TEST(Pipeline, VersionWordIsCheckedOnBits8To23Only) {
  Pipe pipe;
  // Setting bits in the lowest or the highest byte must not matter, while a difference in either
  // of the two middle bytes is refused.
  struct Case {
    uint32_t version;
    bool accepted;
  } cases[] = {
      {AFW_API_VERSION, true},
      {AFW_API_VERSION | 0xFF, true},
      {AFW_API_VERSION | 0xFF000000u, true},
      {0x00040400u, false},
      {0x00050300u, false},
      {0, false},
  };
  for (const Case& c : cases) {
    codec_module_desc d = fake_codec();
    d.version = c.version;
    const int32_t r = afw_register_codec_module(pipe.p, &d);
    if (c.accepted) EXPECT_GE(r, 0) << std::hex << c.version;
    else EXPECT_EQ(r, AFW_ERR_VERSION) << std::hex << c.version;
  }
}

TEST(Pipeline, MissingRequiredOperationsAreInternalErrorsWithTheirReport) {
  Pipe pipe;
  codec_module_desc c = fake_codec();
  c.decode = nullptr;
  EXPECT_EQ(afw_register_codec_module(pipe.p, &c), AFW_ERR_INTERNAL);
  c = fake_codec();
  c.probe = nullptr;
  EXPECT_EQ(afw_register_codec_module(pipe.p, &c), AFW_ERR_INTERNAL);
  input_module_desc in;
  mem_input_describe(&in);
  in.read = nullptr;
  EXPECT_EQ(afw_register_input_module(pipe.p, &in), AFW_ERR_INTERNAL);
  mem_input_describe(&in);
  in.open = nullptr;
  EXPECT_EQ(afw_register_input_module(pipe.p, &in), AFW_ERR_INTERNAL);
  // Optional input operations may be missing.
  mem_input_describe(&in);
  // Registration must succeed with these gone and add no fifth report. It also returns id 0, which
  // shows that the two refused input modules used up no id.
  in.probe = nullptr;
  in.seek = nullptr;
  in.query = nullptr;
  in.size = nullptr;
  in.flags = nullptr;
  in.control = nullptr;
  EXPECT_EQ(afw_register_input_module(pipe.p, &in), 0);
  ASSERT_EQ(pipe.reports.size(), 4u);
  EXPECT_EQ(pipe.reports[0], "internal error: null 'decode' method in module");
  EXPECT_EQ(pipe.reports[1], "internal error: null 'probe' method in module");
  EXPECT_EQ(pipe.reports[2], "internal error: null 'read' method in module");
  EXPECT_EQ(pipe.reports[3], "internal error: null 'open' method in module");
  EXPECT_EQ(pipe.p->input_count, 1);
  EXPECT_EQ(pipe.p->codec_count, 0);
}

int g_probe_order[4];
int g_probe_calls = 0;
// Each probe notes its number and then declines with -1, so the search has to go on to the next
// module and the full order becomes visible.
int32_t probe_a(const char*) { g_probe_order[g_probe_calls++] = 0; return -1; }
int32_t probe_b(const char*) { g_probe_order[g_probe_calls++] = 1; return -1; }

TEST(Pipeline, IdsCountUpAndTheNewestModuleIsProbedFirst) {
  Pipe pipe;
  input_module_desc a, b;
  mem_input_describe(&a);
  mem_input_describe(&b);
  a.probe = probe_a;
  b.probe = probe_b;
  EXPECT_EQ(afw_register_input_module(pipe.p, &a), 0);
  EXPECT_EQ(afw_register_input_module(pipe.p, &b), 1);
  // The counter indexes g_probe_order, so it must be back at 0 before the open whose order is
  // checked.
  g_probe_calls = 0;
  EXPECT_EQ(afw_input_open(pipe.p, "x", -1), AFW_ERR_NO_INPUT_MODULE);
  ASSERT_EQ(g_probe_calls, 2);
  EXPECT_EQ(g_probe_order[0], 1);
  EXPECT_EQ(g_probe_order[1], 0);
  // An explicit id that was not registered has its own error, distinct from a probe round in which
  // each module declined.
  EXPECT_EQ(afw_input_open(pipe.p, "x", 7), AFW_ERR_NO_MODULE);
  afw_module_info info{};
  EXPECT_EQ(afw_input_module_info(pipe.p, 0, &info, AFW_INFO_NAME), 0);
  EXPECT_STREQ(info.name, "Input From Memory");
  EXPECT_EQ(afw_input_module_info(pipe.p, 9, &info, AFW_INFO_NAME), AFW_ERR_NO_MODULE);
}

TEST(Pipeline, DefaultQueryAnswersForAModuleWithoutOne) {
  Pipe pipe;
  input_module_desc in;
  mem_input_describe(&in);
  in.query = nullptr;
  ASSERT_EQ(afw_register_input_module(pipe.p, &in), 0);
  afw_module_info info{};
  ASSERT_EQ(afw_input_module_info(pipe.p, 0, &info, AFW_INFO_NAME | AFW_INFO_DEVICE_COUNT), 0);
  EXPECT_STREQ(info.name, "unknown module name");
  // The index field works both ways: a device count query writes the count into it, and a device
  // query reads the wanted device from it. With one device, 0 is the sole valid index and 1 is
  // refused below.
  EXPECT_EQ(info.index, 1);
  info.index = 0;
  ASSERT_EQ(afw_input_module_info(pipe.p, 0, &info, AFW_INFO_DEVICE), 0);
  EXPECT_STREQ(info.name, "unknown device name");
  EXPECT_EQ(info.kind, 1);
  info.index = 1;
  EXPECT_EQ(afw_input_module_info(pipe.p, 0, &info, AFW_INFO_DEVICE), AFW_ERR_PARAM);
}

TEST(Pipeline, OpeningTheSameModuleAndNameTwiceKeepsTheInstance) {
  Pipe pipe;
  input_module_desc in;
  mem_input_describe(&in);
  ASSERT_EQ(afw_register_input_module(pipe.p, &in), 0);
  ASSERT_EQ(afw_input_open(pipe.p, nullptr, -1), AFW_OK);
  void* first = pipe.p->input.instance;
  // This time the module is picked by id instead of by probing; the instance is still kept,
  // because both routes lead to module 0.
  ASSERT_EQ(afw_input_open(pipe.p, "", 0), AFW_OK);
  EXPECT_EQ(pipe.p->input.instance, first);
  // Another name makes a new instance.
  static uint8_t data[16];
  char name[64];
  // The form is size@address, both in hex, so 10 means the 16 bytes of data.
  std::snprintf(name, sizeof name, "10@%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
  ASSERT_EQ(afw_input_open(pipe.p, name, -1), AFW_OK);
  EXPECT_EQ(reinterpret_cast<mem_input_instance*>(pipe.p->input.instance)->mode, 0);
}

TEST(Pipeline, WrongStatesAreInternalErrors) {
  Pipe pipe;
  EXPECT_EQ(afw_decode_frame(nullptr, nullptr, 0), AFW_ERR_PARAM);
  EXPECT_EQ(afw_input_start(pipe.p), AFW_ERR_INTERNAL);
  EXPECT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_ERR_INTERNAL);
  EXPECT_EQ(afw_input_stop(pipe.p), AFW_ERR_INTERNAL);
  EXPECT_EQ(afw_input_control(pipe.p, MEM_INPUT_RESET, nullptr, 0), AFW_ERR_INTERNAL);
  // Closing with nothing open is not an error, unlike start, stop, decode and control.
  EXPECT_EQ(afw_input_close(pipe.p), AFW_OK);
  pipe.start_streaming();
  EXPECT_EQ(afw_input_start(pipe.p), AFW_ERR_INTERNAL);  // already started
  EXPECT_EQ(afw_input_stop(pipe.p), AFW_OK);
  EXPECT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_ERR_INTERNAL);
  EXPECT_EQ(afw_input_start(pipe.p), AFW_OK);  // restartable
  EXPECT_FALSE(pipe.reports.empty());
}

TEST(Pipeline, DecodeWithoutBufferUsesTheRegistryBuffer) {
  Pipe pipe;
  pipe.start_streaming();
  pipe.feed({1, 9, 0, 0});
  ASSERT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_OK);
  EXPECT_EQ(pipe.p->format.pcm, reinterpret_cast<int16_t*>(pipe.p->registry->default_pcm));
  // Index 3 is the last of the four values in a stereo frame, so this covers the whole fill.
  EXPECT_EQ(pipe.p->format.pcm[3], 9);
  EXPECT_EQ(pipe.p->format.bytes_per_sample, 2u);
}

TEST(Pipeline, BufferSmallerThanTheCodecsFrameIsRefusedWithoutConsumingInput) {
  Pipe pipe;
  pipe.start_streaming();
  pipe.feed({1, 5, 0, 0});
  std::vector<int16_t> small(100);
  // 100 samples are 200 bytes, below the 4608 the codec announced. The next decode still finds the
  // same 4 bytes, which proves that the size check comes before any read.
  EXPECT_EQ(afw_decode_frame(pipe.p, small.data(), small.size() * 2), AFW_ERR_PARAM);
  std::vector<int16_t> pcm(2304);
  ASSERT_EQ(afw_decode_frame(pipe.p, pcm.data(), pcm.size() * 2), AFW_OK);
  EXPECT_EQ(pcm[0], 5);
}

TEST(Pipeline, NeedDataThenBitstreamErrorThenTheNextFrame) {
  Pipe pipe;
  pipe.start_streaming();
  std::vector<int16_t> pcm(2304);
  EXPECT_EQ(afw_decode_frame(pipe.p, pcm.data(), 4608), AFW_ERR_NEED_DATA);
  // Two frames in one write: the first raises the error, the second decodes to 7.
  pipe.feed({0xEE, 0, 0, 0, 2, 7, 0, 0});
  EXPECT_EQ(afw_decode_frame(pipe.p, pcm.data(), 4608), AFW_ERR_BITSTREAM);
  // The error must leave the input started and the escape nesting unwound, or the next decode
  // could not simply carry on.
  EXPECT_EQ(pipe.p->input.state, 1);
  EXPECT_EQ(pipe.p->registry->escape_depth, 0);
  ASSERT_EQ(afw_decode_frame(pipe.p, pcm.data(), 4608), AFW_OK);
  EXPECT_EQ(pcm[0], 7);
  EXPECT_EQ(pipe.codec()->decodes, 1);
  // Both frames count towards the position, 4 + 4 = 8, although only one was decoded.
  EXPECT_EQ(pipe.p->input.position, 8u);
}

TEST(Pipeline, OutputChangeFlagsFollowFormatChanges) {
  Pipe pipe;
  pipe.start_streaming();
  pipe.feed({1, 1, 0, 0, 1, 1, 0, 0, 0xCC, 1, 0, 0});
  ASSERT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_OK);
  EXPECT_EQ(pipe.p->format.change_flags, 7u);  // everything new
  ASSERT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_OK);
  EXPECT_EQ(pipe.p->format.change_flags, 0u);
  ASSERT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_OK);  // mono
  // Only the channel count differs here, while rate and samples per channel stay the same. Bits 1
  // and 2 are set and bit 0 stays clear.
  EXPECT_EQ(pipe.p->format.change_flags, 6u);
}

TEST(Pipeline, StartResetsStreamInfoButKeepsAnEmptiedPropertyStore) {
  Pipe pipe;
  pipe.start_streaming();
  // Remembered to show that a restart empties this very store instead of replacing it, so pointers
  // to it stay valid.
  prop_store* store = pipe.p->stream.fields.props;
  ASSERT_EQ(pipe.p->services.stream_set_value(pipe.p, "mpeg/layer", 3), AFW_OK);
  EXPECT_EQ(pipe.p->stream.fields.change_flags & 1u, 1u);
  pipe.p->stream.fields.bitrate = 128;
  pipe.p->stream.fields.duration_ms = 1000;
  ASSERT_EQ(afw_input_stop(pipe.p), AFW_OK);
  EXPECT_STREQ(pipe.p->input.mime, "unknown");
  ASSERT_EQ(afw_input_start(pipe.p), AFW_OK);
  EXPECT_EQ(pipe.p->stream.fields.props, store);
  EXPECT_EQ(pipe.p->stream.fields.bitrate, 0u);
  EXPECT_EQ(pipe.p->stream.fields.duration_ms, 0u);
  intptr_t v;
  EXPECT_EQ(prop_get_value(store, "mpeg/layer", &v), AFW_ERR_NO_PROPERTY);
  EXPECT_EQ(pipe.p->services.stream_set_value(pipe.p, "mpeg/layer", 2), AFW_OK);
  // The codec instance is kept across starts and reset each time.
  EXPECT_EQ(g_fake_created - g_fake_deleted, 1);
  // One reset for each of the two starts.
  EXPECT_EQ(pipe.codec()->resets, 2);
  EXPECT_EQ(pipe.codec()->starts, 0);  // the streaming input is not seekable
}

TEST(Pipeline, SeekableInputRunsTheCodecStartAndSeeks) {
  Pipe pipe;
  codec_module_desc c = fake_codec();
  ASSERT_GE(afw_register_codec_module(pipe.p, &c), 0);
  input_module_desc in;
  mem_input_describe(&in);
  ASSERT_GE(afw_register_input_module(pipe.p, &in), 0);
  static uint8_t data[12] = {1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0};
  char name[64];
  std::snprintf(name, sizeof name, "c@%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
  ASSERT_EQ(afw_input_open(pipe.p, name, -1), AFW_OK);
  ASSERT_EQ(afw_input_start(pipe.p), AFW_OK);
  EXPECT_EQ(pipe.codec()->starts, 1);
  EXPECT_EQ(pipe.p->input.size, 12u);
  // Byte 8 is the start of the third frame, whose value is 3. Decoding it reaches byte 12 of 12,
  // hence the fraction of 1.
  ASSERT_EQ(afw_seek_position(pipe.p, 8), AFW_OK);
  ASSERT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_OK);
  EXPECT_EQ(pipe.p->format.pcm[0], 3);
  EXPECT_FLOAT_EQ(pipe.p->stream.fraction, 1.0f);
  // An input of known size reports its end, where the streaming input would ask for more data.
  EXPECT_EQ(afw_decode_frame(pipe.p, nullptr, 0), AFW_ERR_END_OF_INPUT);
  ASSERT_EQ(afw_seek_fraction(pipe.p, 0.5f), AFW_OK);  // 6 bytes: mid-frame
  EXPECT_EQ(pipe.p->input.position, 6u);
  EXPECT_EQ(afw_seek_position(pipe.p, 100), AFW_ERR_PARAM);  // clamped to the size
}

TEST(Pipeline, CodecConfigurationIsStoredAndHandedOn) {
  Pipe pipe;
  EXPECT_EQ(afw_set_channel_routing(nullptr, 1), AFW_ERR_PARAM);
  EXPECT_EQ(afw_set_channel_routing(pipe.p, 3), AFW_OK);
  EXPECT_EQ(afw_set_quality(pipe.p, 2), AFW_OK);
  EXPECT_EQ(afw_get_channel_routing(pipe.p), 3);
  EXPECT_EQ(afw_get_quality(pipe.p), 2);
  // No codec is registered in this test, so the settings must be held by the pipeline itself. The
  // gains run from -32 to 31 to cover both signs.
  int8_t gains[64], back[64];
  for (int i = 0; i < 64; ++i) gains[i] = static_cast<int8_t>(i - 32);
  EXPECT_EQ(afw_set_equalizer(pipe.p, gains), AFW_OK);
  EXPECT_EQ(afw_get_equalizer(pipe.p, back), AFW_OK);
  EXPECT_EQ(std::memcmp(gains, back, 64), 0);
  // A null table is valid and sets the 64 gains back to 0.
  EXPECT_EQ(afw_set_equalizer(pipe.p, nullptr), AFW_OK);
  EXPECT_EQ(afw_get_equalizer(pipe.p, back), AFW_OK);
  for (int8_t b : back) EXPECT_EQ(b, 0);
}

}  // namespace
