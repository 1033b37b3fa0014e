// The MPEG codec module inside a pipeline, on files that lame makes, with
// mpg123 as the reference decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoding/afw/afw.h"
#include "decoding/meminput/mem_input.h"
#include "decoding/mpeg_codec/mpeg_codec.h"
#include "support/mp3_files.h"

namespace {

using scan_test::capture;
using scan_test::read_all;
using scan_test::run;
using scan_test::temp_dir;

std::string make_mp3(const std::string& name, int rate, int channels, const std::string& lame,
                     double seconds = 3) {
  return scan_test::make_mp3(name, rate, channels, lame, seconds);
}

using scan_test::mpg123_pcm;

// A pipeline with the MPEG codec and the memory input registered, plus the file it plays. It is
// opened once, streaming or static, and then decoded frame by frame.
struct Pipe {
  afw_pipeline* p = nullptr;
  std::vector<uint8_t> file;
  // Bytes of the file already handed to the ring; it stays 0 for a static input.
  size_t fed = 0;
  Pipe() {
    EXPECT_EQ(afw_pipeline_create(&p), AFW_OK);
    codec_module_desc codec;
    mpeg_codec_describe(&codec);
    input_module_desc input;
    mem_input_describe(&input);
    EXPECT_GE(afw_register_codec_module(p, &codec), 0);
    EXPECT_GE(afw_register_input_module(p, &input), 0);
  }
  // Stop, close and destroy run in this order, and the stop only when the input is running. The
  // file vector is released after this body, so a static input's memory is valid to the end.
  ~Pipe() {
    if (p->input.state == 1) afw_input_stop(p);
    afw_input_close(p);
    afw_pipeline_destroy(p);
  }
  void open_streaming(std::vector<uint8_t> bytes) {
    file = std::move(bytes);
    ASSERT_EQ(afw_input_open(p, nullptr, -1), AFW_OK);
    ASSERT_EQ(afw_input_start(p), AFW_OK);
  }
  void open_static(std::vector<uint8_t> bytes) {
    // The bytes move into the member before their address is printed. Changing file after this
    // would leave the input with a stale pointer.
    file = std::move(bytes);
    char name[64];
    std::snprintf(name, sizeof name, "%zx@%llx", file.size(),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(file.data())));
    ASSERT_EQ(afw_input_open(p, name, -1), AFW_OK);
    ASSERT_EQ(afw_input_start(p), AFW_OK);
  }
  mpeg_codec_instance* codec() { return static_cast<mpeg_codec_instance*>(p->codec.instance); }
  // One frame, feeding `piece` bytes at a time when streaming. 0, a code, or 1 at the end.
  int32_t decode(int16_t* pcm, size_t piece = 4096) {
    for (;;) {
      // 4608 bytes hold 2304 samples of 16 bits, the size of the buffers the tests pass in.
      const int32_t r = afw_decode_frame(p, pcm, 4608);
      // Only a request for data is handled here. Frames, bitstream errors and a static input's end
      // go to the caller at once.
      if (r != AFW_ERR_NEED_DATA) return r;
      // The file has been fed completely and the decoder still wants more. The ring's end is not
      // marked, so this is reported as 1 and not as an error code.
      if (fed >= file.size()) return 1;
      const size_t n = std::min(piece, file.size() - fed);
      const int32_t w = afw_input_control(p, MEM_INPUT_WRITE, file.data() + fed, static_cast<uint32_t>(n));
      if (w < 0) return w;
      // The ring may take less than it was offered, or nothing when full, so the position moves by
      // what it took.
      fed += static_cast<size_t>(w);
    }
  }
  // All frames; bitstream errors are skipped.
  std::vector<int16_t> decode_all(size_t piece = 4096, int* errors = nullptr) {
    std::vector<int16_t> out;
    int16_t pcm[2304];
    for (;;) {
      const int32_t r = decode(pcm, piece);
      if (r == AFW_ERR_BITSTREAM) {
        if (errors) ++*errors;
        continue;
      }
      // Both the streaming end, 1, and negative codes stop the loop. Callers compare the sample
      // count to notice an early stop.
      if (r != 0) break;
      // The length comes from the frame's own format, for example 1152 * 2 = 2304 for stereo
      // MPEG-1 Layer III, and half of that for mono.
      out.insert(out.end(), pcm, pcm + p->format.samples * p->format.channels);
    }
    return out;
  }
  intptr_t prop(const char* name) {
    // Starts at a value no test expects, so a property that was not set cannot pass for a real
    // one.
    intptr_t v = -99;
    prop_get_value(p->stream.fields.props, name, &v);
    return v;
  }
};

// Compares only the part both have in common and gives 0 if either is empty, so callers check the
// lengths first.
int max_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  return worst;
}

TEST(MpegCodec, StreamingPipelineMatchesMpg123ForAnyFeedSize) {
  const std::string mp3 = make_mp3("j128", 44100, 2, "-b 128 -m j -t");
  const std::vector<int16_t> ref = mpg123_pcm(mp3);
  // One byte at a time splits every header and frame; 417 is an unpadded frame at 128 kbit/s and
  // 44100 Hz; 65535 is all the ring can hold.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{417}, size_t{4096}, size_t{65535}}) {
    Pipe pipe;
    pipe.open_streaming(read_all(mp3));
    const std::vector<int16_t> pcm = pipe.decode_all(piece);
    ASSERT_EQ(pcm.size(), ref.size()) << piece;
    EXPECT_LE(max_difference(pcm, ref), 1) << piece;
  }
}

TEST(MpegCodec, StreamingPublishesLevelLayerModeAndChannelsFromTheFirstFrame) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    const char* lame;
    // Level 1 is MPEG-1, 2 is MPEG-2 and 0 the low-rate extension. Mode is the header's field: 0
    // stereo, 1 joint stereo, 3 mono.
    intptr_t level, mode;
  } cases[] = {
      {"s44", 44100, 2, "-b 128 -m s -t", 1, 0},
      {"m22", 22050, 1, "-b 64 -t", 2, 3},
      {"j11", 11025, 2, "-b 32 -m j -t", 0, 1},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    pipe.open_streaming(read_all(make_mp3(c.name, c.rate, c.channels, c.lame, 1)));
    int16_t pcm[2304];
    // One decoded frame must be enough for everything checked below, since a streaming start has
    // no data to look at.
    ASSERT_EQ(pipe.decode(pcm), 0) << c.name;
    EXPECT_EQ(pipe.prop("mpeg/level"), c.level) << c.name;
    EXPECT_EQ(pipe.prop("mpeg/layer"), 3) << c.name;
    EXPECT_EQ(pipe.prop("mpeg/mode"), c.mode) << c.name;
    EXPECT_EQ(pipe.p->stream.fields.channels, static_cast<uint32_t>(c.channels)) << c.name;
    EXPECT_EQ(pipe.p->stream.fields.sample_rate, static_cast<uint32_t>(c.rate)) << c.name;
    EXPECT_EQ(pipe.p->stream.fields.change_flags & 3u, 3u) << c.name;
    EXPECT_STREQ(pipe.p->stream.fields.mime, "audio/mpeg");
  }
}

TEST(MpegCodec, ConstantBitrateStaysAndVariableBitrateFollowsTheAverage) {
  {
    Pipe pipe;
    pipe.open_streaming(read_all(make_mp3("cbr", 44100, 2, "-b 128 -t")));
    int16_t pcm[2304];
    size_t frames = 0;
    for (; pipe.decode(pcm) == 0; ++frames) EXPECT_EQ(pipe.p->stream.fields.bitrate, 128u);
    // Guards against a loop that ended early and checked nothing. Three seconds make about 115
    // frames of 1152 samples.
    EXPECT_GT(frames, 100u);
  }
  {
    // The -t switch leaves out the Xing header, so the codec has only the frames themselves to
    // judge the bitrate by.
    const std::string mp3 = make_mp3("vbr_noxing", 44100, 2, "-V 0 -t");
    Pipe pipe;
    pipe.open_streaming(read_all(mp3));
    int16_t pcm[2304];
    std::vector<uint32_t> seen;
    while (pipe.decode(pcm) == 0) seen.push_back(pipe.p->stream.fields.bitrate);
    ASSERT_GT(seen.size(), 100u);
    // The running average settles near the file's mean bitrate.
    const double mean = read_all(mp3).size() * 8.0 / (seen.size() * 1152 / 44.1);
    EXPECT_NEAR(seen.back(), mean, mean * 0.15);
    // It follows the average, not every frame's own bitrate: from one frame to the
    // next it moves by far less than the 32 kbit/s between neighbouring bitrates
    // at these rates.
    for (size_t i = 1; i < seen.size(); ++i) {
      // The values are unsigned, so the smaller is subtracted from the larger to avoid a wrap.
      const uint32_t step = seen[i] > seen[i - 1] ? seen[i] - seen[i - 1] : seen[i - 1] - seen[i];
      EXPECT_LT(step, 24u) << "frame " << i << ": " << seen[i - 1] << " -> " << seen[i];
    }
  }
}

TEST(MpegCodec, AlternatingBitratesSettleOnTheRunningAverage) {
  // Silent Layer III frames (zero side information) at 128 and 160 kbit/s.
  std::vector<uint8_t> file;
  for (int i = 0; i < 200; ++i) {
    // Frame lengths are 144 * bitrate / 44100 rounded down: 417 bytes at 128 kbit/s and 522 at
    // 160.
    if (i % 2 == 0) scan_test::append_frame(file, 0xFFFB9000, 417);
    else scan_test::append_frame(file, 0xFFFBA000, 522);
  }
  Pipe pipe;
  pipe.open_streaming(file);
  int16_t pcm[2304];
  std::vector<uint32_t> seen;
  while (pipe.decode(pcm) == 0) seen.push_back(pipe.p->stream.fields.bitrate);
  ASSERT_GT(seen.size(), 150u);
  EXPECT_EQ(seen[0], 128u);
  EXPECT_EQ(seen[1], 129u);  // the average, not the frame's 160
  // Equal shares of 128 and 160 average 144, and the last twenty frames must lie within 2 of that.
  for (size_t i = seen.size() - 20; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], 142u) << i;
    EXPECT_LE(seen[i], 146u) << i;
  }
}

TEST(MpegCodec, XingFrameCountGivesTheDurationAtStartAndNoLaterChanges) {
  const std::string mp3 = make_mp3("vbr_xing", 44100, 2, "-V 2");
  Pipe pipe;
  pipe.open_static(read_all(mp3));
  // Already known after the start, before any frame is decoded, because a static input lets the
  // codec look ahead.
  ASSERT_EQ(pipe.codec()->vbr, 1);
  const uint32_t duration = pipe.p->stream.fields.duration_ms;
  // 3 s of audio, frame count from the Xing header.
  EXPECT_NEAR(duration, 3000, 60);
  EXPECT_EQ(pipe.prop("mpeg/layer"), 3);
  EXPECT_EQ(pipe.p->stream.fields.channels, 2u);
  int16_t pcm[2304];
  int frames = 0;
  while (pipe.decode(pcm) == 0) {
    ++frames;
    // The start has published the format, so decoding must not announce it again as a change.
    EXPECT_EQ(pipe.p->stream.fields.change_flags & 3u, 0u);
    EXPECT_EQ(pipe.p->stream.fields.duration_ms, duration);
  }
  EXPECT_GT(frames, 100);
  // The last position must come out close to the end of the file, within one percent.
  EXPECT_NEAR(pipe.p->stream.fraction, 1.0f, 0.01f);
}

TEST(MpegCodec, LeadingId3v2TagIsSkippedOnASeekableInput) {
  const std::vector<uint8_t> mp3 = read_all(make_mp3("plain", 44100, 2, "-b 128 -t"));
  std::vector<uint8_t> file = scan_test::id3v2(1000);
  file.insert(file.end(), mp3.begin(), mp3.end());
  Pipe pipe;
  pipe.open_static(file);
  // The 1000 bytes of tag content follow a 10-byte ID3v2 header, so audio starts at 1010.
  EXPECT_EQ(pipe.codec()->data_start, 1010u);
  EXPECT_EQ(pipe.codec()->data_size, file.size() - 1010);
  EXPECT_EQ(pipe.p->stream.fields.bitrate, 128u);
  // 3 s at 128 kbit/s, estimated from the data size.
  EXPECT_NEAR(pipe.p->stream.fields.duration_ms, 3000, 60);
  const std::vector<int16_t> pcm = pipe.decode_all();
  const std::vector<int16_t> ref = mpg123_pcm(make_mp3("plain", 44100, 2, "-b 128 -t"));
  // Equal lengths show that no tag byte was taken for audio and no leading frame was lost.
  ASSERT_EQ(pcm.size(), ref.size());
  EXPECT_LE(max_difference(pcm, ref), 1);
}

TEST(MpegCodec, MonoFramesAfterStereoOnesChangeTheChannelCount) {
  std::vector<uint8_t> file = read_all(make_mp3("st", 44100, 2, "-b 128 -m s -t", 1));
  const std::vector<uint8_t> mono = read_all(make_mp3("mo", 44100, 1, "-b 128 -t", 1));
  // The two streams are joined without a gap or a marker, so only the frame headers tell of the
  // switch.
  file.insert(file.end(), mono.begin(), mono.end());
  Pipe pipe;
  pipe.open_streaming(file);
  int16_t pcm[2304];
  bool switched = false;
  while (pipe.decode(pcm) == 0) {
    if (pipe.p->stream.fields.channels == 1) {
      // Bit 1 of the flags reports the channel change, on the stream's side and on the output
      // format's side. It is checked at the first mono frame, where the change happens.
      EXPECT_NE(pipe.p->stream.fields.change_flags & 2u, 0u);
      EXPECT_EQ(pipe.p->format.channels, 1u);
      EXPECT_NE(pipe.p->format.change_flags & 2u, 0u);
      EXPECT_EQ(pipe.prop("mpeg/mode"), 3);
      switched = true;
      break;
    }
  }
  // Without this the test would also pass if no mono frame ever came out.
  EXPECT_TRUE(switched);
}

TEST(MpegCodec, CorruptFrameIsABitstreamErrorAndDecodingGoesOn) {
  const std::string mp3 = make_mp3("corrupt", 44100, 2, "-b 128 -m s -t", 1);
  std::vector<uint8_t> file = read_all(mp3);
  // Side information of the second frame: big_values of granule 0 (bits 32
  // to 40 after the header) set to 511, above the allowed 288.
  const size_t second = 417 + (file[2] & 2 ? 1 : 0);
  ASSERT_EQ(file[second], 0xFF);
  // The first 4 skips the header and the second the 32 bits before big_values. Eight ones here and
  // the top bit of the next byte make the nine-bit 511.
  file[second + 4 + 4] = 0xFF;
  file[second + 4 + 5] |= 0x80;
  int errors = 0;
  Pipe pipe;
  pipe.open_streaming(file);
  const std::vector<int16_t> pcm = pipe.decode_all(4096, &errors);
  EXPECT_EQ(errors, 1);
  // Every other frame decodes as mpg123 decodes it.
  const std::vector<int16_t> ref = mpg123_pcm(mp3);
  // Exactly one stereo frame of 1152 * 2 samples is missing from the output.
  ASSERT_EQ(pcm.size() + 2304, ref.size());
  // The reference drops its first two frames and our output only its first, because the corrupt
  // second frame produced nothing. Both then start at the file's third frame.
  const std::vector<int16_t> tail(ref.begin() + 2 * 2304, ref.end());
  const std::vector<int16_t> ours(pcm.begin() + 2304, pcm.end());
  // The frame after the lost one may use its main data; compare from the next.
  EXPECT_LE(max_difference(std::vector<int16_t>(ours.begin() + 2 * 2304, ours.end()),
                           std::vector<int16_t>(tail.begin() + 2 * 2304, tail.end())),
            1);
}

TEST(MpegCodec, FractionToPositionUsesTheTableOfContents) {
  Pipe pipe;
  void* inst = nullptr;
  // The codec is created directly, without an input or a start, so its fields can be set by hand.
  ASSERT_EQ(mpeg_codec_new(&inst, "audio/mpeg", "", nullptr, pipe.p), AFW_OK);
  mpeg_codec_instance* c = static_cast<mpeg_codec_instance*>(inst);
  // Without a table the position is taken to grow evenly with time.
  EXPECT_FLOAT_EQ(mpeg_codec_fraction_to_position(c, 0.25f), 0.25f);
  c->toc = static_cast<uint8_t*>(std::malloc(100));
  // Entries run from 0 to 198 in steps of 2, each a position in 256ths of the data.
  for (int i = 0; i < 100; ++i) c->toc[i] = static_cast<uint8_t>(i * 2);
  EXPECT_FLOAT_EQ(mpeg_codec_fraction_to_position(c, 1.0f), 1.0f);
  // Half the duration picks entry 50, which holds 100.
  EXPECT_FLOAT_EQ(mpeg_codec_fraction_to_position(c, 0.5f), 100.0f / 256);
  // 99.5 lies halfway between entry 99, which is 198, and the end at 256, so the result is 227 /
  // 256.
  EXPECT_FLOAT_EQ(mpeg_codec_fraction_to_position(c, 0.995f), (198 + 0.5f * 58) / 256);
  c->data_start = 1000;
  c->data_size = 9000;
  // The result is still a share of the data; neither its start nor its size enters into it.
  EXPECT_FLOAT_EQ(mpeg_codec_fraction_to_position(c, 1.0f), 1.0f);
  // Byte 500 lies before the data and is held at 0. For 5500 the share is (5500 - 1000) / 9000 =
  // 0.5.
  EXPECT_FLOAT_EQ(mpeg_codec_position_to_fraction(c, 500), 0.0f);
  EXPECT_FLOAT_EQ(mpeg_codec_position_to_fraction(c, 5500), 0.5f);
  mpeg_codec_delete(c);
}

TEST(MpegCodec, ModuleInformationAndConfiguration) {
  afw_module_info info{};
  ASSERT_EQ(mpeg_codec_info(&info, AFW_INFO_NAME | AFW_INFO_DEVICE_COUNT | AFW_INFO_MAX_OUTPUT), 0);
  EXPECT_STREQ(info.name, "MPEG Audio Codec");
  EXPECT_STREQ(info.description, "Version 1.2");
  // The number of devices here; below, the same field selects one, with 0 as the only valid index.
  EXPECT_EQ(info.index, 1);
  // One frame of 1152 samples, two channels and two bytes each.
  EXPECT_EQ(info.max_output, 4608);
  info.index = 0;
  ASSERT_EQ(mpeg_codec_info(&info, AFW_INFO_DEVICE), 0);
  EXPECT_STREQ(info.name, "MP1, MP2, MP3");
  EXPECT_STREQ(info.description, "MPEG 1 or 2 audio");
  ASSERT_EQ(mpeg_codec_info(&info, AFW_INFO_KIND), 0);
  EXPECT_EQ(info.kind, 3);
  info.index = 1;
  EXPECT_EQ(mpeg_codec_info(&info, AFW_INFO_DEVICE), AFW_ERR_PARAM);
  // An unknown type does not rule the codec out.
  EXPECT_EQ(mpeg_codec_probe("unknown", ""), 0);
  EXPECT_EQ(mpeg_codec_probe("audio/unknown", nullptr), 0);

  // Routing 3 through the pipeline: one channel, the average of both.
  const std::string mp3 = make_mp3("mix", 44100, 2, "-b 192 -m s -t", 1);
  Pipe stereo, mixed;
  stereo.open_streaming(read_all(mp3));
  // Set before the input starts, so the routing has to be kept until the codec exists and then
  // handed to it.
  ASSERT_EQ(afw_set_channel_routing(mixed.p, 3), AFW_OK);
  mixed.open_streaming(read_all(mp3));
  EXPECT_EQ(afw_get_channel_routing(mixed.p), 3);
  const std::vector<int16_t> two = stereo.decode_all();
  const std::vector<int16_t> one = mixed.decode_all();
  ASSERT_EQ(one.size() * 2, two.size());
  int worst = 0;
  for (size_t i = 0; i < one.size(); ++i) {
    // Left and right are decoded and rounded separately and the integer division drops a half, so
    // a difference of 2 is allowed.
    worst = std::max(worst, std::abs(one[i] - (two[2 * i] + two[2 * i + 1]) / 2));
  }
  EXPECT_LE(worst, 2);
  // With a codec running, a bad routing is refused at once and the old value of 3 stays in force.
  EXPECT_EQ(afw_set_channel_routing(mixed.p, 9), AFW_ERR_PARAM);
  EXPECT_EQ(afw_get_channel_routing(mixed.p), 3);

  // A routing the codec refuses, set before the codec exists, does not cost
  // the quality handed over in the same block at start.
  Pipe early;
  EXPECT_EQ(afw_set_quality(early.p, 1), AFW_OK);
  EXPECT_EQ(afw_set_channel_routing(early.p, 9), AFW_OK);  // no codec yet
  early.open_streaming(read_all(mp3));
  EXPECT_EQ(afw_get_quality(early.p), 1);
  // The refused 9 is not kept; the codec reports routing 0 instead.
  EXPECT_EQ(afw_get_channel_routing(early.p), 0);
}

}  // namespace
