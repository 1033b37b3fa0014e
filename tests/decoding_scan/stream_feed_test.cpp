// The streaming pipeline (memory input and MPEG codec) fed in pieces of any
// size: every frame comes out, the last one and a lone one included, and the
// output does not depend on how the bytes were cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoding/afw/afw.h"
#include "decoding/meminput/mem_input.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "decoding/mp3source/mp3_stream_info.h"
#include "decoding/mpa/mpa_header.h"
#include "engine/core/audio_file.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"
#include "support/mp3_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  std::vector<int16_t> pcm;  // every decoded frame, interleaved as it came
  int frames = 0;
  int lost = 0;        // frames reported as bitstream errors
  int32_t end = 0;     // the result that ended the decode
};

// Feeds `bytes` in pieces of `piece` bytes whenever the decoder asks for
// more, marks the end of input once all are in, and decodes to the end.
Decoded decode_fed(const Bytes& bytes, size_t piece) {
  Decoded out;
  afw_pipeline* p = OpenMp3StreamPipeline();
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  std::vector<int16_t> pcm(2 * 4608 / 2);
  size_t fed = 0;
  bool ended = false;
  for (int guard = 0; guard < 10000000; ++guard) {
    const int32_t r = afw_decode_frame(p, pcm.data(), pcm.size() * 2);
    if (r == AFW_OK) {
      const afw_output_format& f = p->format;
      out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.begin() + f.samples * f.channels);
      ++out.frames;
    } else if (r == AFW_ERR_BITSTREAM) {
      ++out.lost;
    } else if (r == AFW_ERR_NEED_DATA && fed < bytes.size()) {
      const size_t n = std::min(piece, bytes.size() - fed);
      const int32_t taken = afw_input_control(p, MEM_INPUT_WRITE,
                                              const_cast<uint8_t*>(bytes.data() + fed),
                                              static_cast<uint32_t>(n));
      EXPECT_GT(taken, 0);
      if (taken <= 0) break;
      fed += static_cast<size_t>(taken);
    } else if (r == AFW_ERR_NEED_DATA && !ended) {
      EXPECT_EQ(afw_input_control(p, MEM_INPUT_END, nullptr, 0), AFW_OK);
      ended = true;
    } else {
      out.end = r;
      break;
    }
  }
  afw_input_stop(p);
  afw_input_close(p);
  afw_pipeline_destroy(p);
  return out;
}

uint32_t be32(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Offsets of the back-to-back frames of a clean stream starting at `at`.
std::vector<size_t> frame_offsets(const Bytes& bytes, size_t at) {
  std::vector<size_t> offsets;
  while (at + 4 <= bytes.size()) {
    mpa_header h;
    mpa_header_unpack(be32(bytes.data() + at), &h);
    if (!mpa_is_sync(be32(bytes.data() + at)) || !mpa_header_valid(&h)) break;
    const int32_t length = mpa_frame_length(&h, nullptr);
    if (length <= 4 || at + static_cast<size_t>(length) > bytes.size()) break;
    offsets.push_back(at);
    at += static_cast<size_t>(length);
  }
  return offsets;
}

Bytes slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

int max_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

const size_t kFeeds[] = {1, 7, 4096, 65536};


// Every frame of each stream is decoded, for every feed size, as mpg123
// decodes the stream the frames were cut from (mpg123 itself wants more than
// one frame, so the shorter cases compare with the start of the whole).
TEST(StreamFeed, EveryFrameOfAStreamIsDecodedAsMpg123DecodesIt) {
  const std::string stereo_path = scan_test::make_mp3("feed_st", 44100, 2, "-b 128 -t", 1.5);
  const std::string mono_path = scan_test::make_mp3("feed_mono", 44100, 1, "-b 128 -t", 1.5);
  const Bytes stereo = scan_test::read_all(stereo_path);
  const Bytes mono = scan_test::read_all(mono_path);
  const std::vector<int16_t> stereo_ref = scan_test::mpg123_pcm(stereo_path);
  const std::vector<int16_t> mono_ref = scan_test::mpg123_pcm(mono_path);
  const std::vector<size_t> frames = frame_offsets(stereo, 0);
  ASSERT_GT(frames.size(), 40u);
  ASSERT_EQ(stereo_ref.size(), frames.size() * 2304);

  struct Case {
    const char* name;
    Bytes bytes;
    size_t frames;
    const std::vector<int16_t>* ref;
    size_t samples_per_frame;
  };
  std::vector<Case> cases;
  cases.push_back({"whole stream", stereo, frames.size(), &stereo_ref, 2304});
  cases.push_back({"mono stream", mono, frame_offsets(mono, 0).size(), &mono_ref, 1152});
  cases.push_back({"one frame", slice(stereo, 0, frames[1]), 1, &stereo_ref, 2304});
  {
    Bytes tagged = slice(stereo, 0, frames[1]);
    const Bytes tag = scan_test::id3v1("Title", "Artist", "Album", "2001", "", 1);
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    cases.push_back({"one frame and an ID3v1 tag", tagged, 1, &stereo_ref, 2304});
  }
  {
    Bytes tagged = slice(stereo, 0, frames[5]);
    const char ape[] = "APETAGEX\xd0\x07\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00";
    tagged.insert(tagged.end(), ape, ape + 16);
    tagged.insert(tagged.end(), 16, 0);
    cases.push_back({"five frames and an APE tag", tagged, 5, &stereo_ref, 2304});
  }
  {
    // Zeros in front put the last frame's header on a 4096-byte boundary.
    const size_t last = frames[20];
    Bytes shifted((4096 * 4 - last % 4096) % 4096 + 4096, 0);
    shifted.insert(shifted.end(), stereo.begin(),
                   stereo.begin() + static_cast<std::ptrdiff_t>(frames[21]));
    ASSERT_EQ((shifted.size() - (frames[21] - frames[20])) % 4096, 0u);
    cases.push_back({"last frame on a piece boundary", shifted, 21, &stereo_ref, 2304});
  }

  for (const Case& c : cases) {
    ASSERT_GE(c.ref->size(), c.frames * c.samples_per_frame) << c.name;
    const std::vector<int16_t> ref(c.ref->begin(),
                                   c.ref->begin() + static_cast<std::ptrdiff_t>(c.frames * c.samples_per_frame));
    for (size_t feed : kFeeds) {
      const Decoded d = decode_fed(c.bytes, feed);
      EXPECT_EQ(d.end, AFW_ERR_END_OF_INPUT) << c.name << " fed " << feed;
      EXPECT_EQ(d.frames, static_cast<int>(c.frames)) << c.name << " fed " << feed;
      EXPECT_EQ(d.pcm.size(), ref.size()) << c.name << " fed " << feed;
      EXPECT_LE(max_difference(d.pcm, ref), 1) << c.name << " fed " << feed;
    }
  }
}

// A stream with fake headers inserted between and inside frames decodes to
// the same samples whatever the feed.
TEST(StreamFeed, CorruptStreamGivesTheSameOutputForEveryFeed) {
  const Bytes clean = scan_test::read_all(scan_test::make_mp3("feed_st", 44100, 2, "-b 128 -t", 1.5));
  const std::vector<size_t> frames = frame_offsets(clean, 0);
  ASSERT_GT(frames.size(), 40u);
  Bytes corrupt;
  size_t from = 0;
  const uint8_t fake[] = {0xFF, 0xFB, 0x90, 0x64, 0x12, 0x34};  // 128 kbit/s, then garbage
  for (size_t k = 3; k + 1 < frames.size(); k += 5) {
    // Alternately at a frame's start and in the middle of its body.
    const size_t at = (k / 5) % 2 ? frames[k] : frames[k] + 150;
    corrupt.insert(corrupt.end(), clean.begin() + static_cast<std::ptrdiff_t>(from),
                   clean.begin() + static_cast<std::ptrdiff_t>(at));
    corrupt.insert(corrupt.end(), fake, fake + sizeof fake);
    from = at;
  }
  corrupt.insert(corrupt.end(), clean.begin() + static_cast<std::ptrdiff_t>(from), clean.end());

  const Decoded whole = decode_fed(corrupt, corrupt.size());
  EXPECT_EQ(whole.end, AFW_ERR_END_OF_INPUT);
  EXPECT_GT(whole.frames, static_cast<int>(frames.size()) / 2);
  for (size_t feed : kFeeds) {
    const Decoded d = decode_fed(corrupt, feed);
    EXPECT_EQ(d.end, AFW_ERR_END_OF_INPUT) << feed;
    EXPECT_EQ(d.frames, whole.frames) << feed;
    EXPECT_EQ(d.lost, whole.lost) << feed;
    EXPECT_TRUE(d.pcm == whole.pcm) << feed;
  }
}

// The Xing/Info or VBRI frame that leads a stream is no audio: the decoder
// passes over it and the scanner does not count it, so both agree with
// mpg123 frame for frame.
TEST(StreamFeed, LeadingXingInfoOrVbriFrameIsNoAudio) {
  const std::string plain = scan_test::make_mp3("feed_st", 44100, 2, "-b 128 -t", 1.5);
  Bytes vbri;
  {
    // A silent first frame (zero side information) carrying a VBRI tag.
    const Bytes stream = scan_test::read_all(plain);
    const std::vector<size_t> frames = frame_offsets(stream, 0);
    ASSERT_GT(frames.size(), 2u);
    vbri.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(frames[1]));
    std::fill(vbri.begin() + 4, vbri.end(), 0);
    // "VBRI", version 1, delay, quality, bytes, frames, no table entries.
    const uint32_t bytes = static_cast<uint32_t>(vbri.size() + stream.size());
    const uint32_t count = static_cast<uint32_t>(frames.size());
    const uint8_t tag[] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50,
                           uint8_t(bytes >> 24), uint8_t(bytes >> 16), uint8_t(bytes >> 8), uint8_t(bytes),
                           uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count),
                           0, 0, 0, 1, 0, 2, 0, 1};
    std::memcpy(vbri.data() + 36, tag, sizeof tag);
    vbri.insert(vbri.end(), stream.begin(), stream.end());
  }
  struct Case {
    const char* name;
    std::string path;
    std::string reference;  // the file mpg123 decodes to the same audio
  };
  const std::string info = scan_test::make_mp3("feed_info", 44100, 2, "-b 128", 1.5);
  const std::string xing = scan_test::make_mp3("feed_xing", 44100, 2, "-V 2", 1.5);
  const std::string id3 = scan_test::make_mp3("feed_id3", 44100, 2, "-b 160 --add-id3v2 --tt Song", 1.5);
  const Case cases[] = {
      {"CBR with the Info frame", info, info},
      {"VBR with the Xing frame", xing, xing},
      {"ID3v2 tag and the Info frame", id3, id3},
      // mpg123 decodes a VBRI frame as a silent frame: compare with the stream behind it.
      {"VBRI frame", scan_test::write_file("feed_vbri.mp3", vbri), plain},
  };
  for (const Case& c : cases) {
    const Bytes bytes = scan_test::read_all(c.path);
    const std::vector<int16_t> ref = scan_test::mpg123_pcm(c.reference);
    ASSERT_FALSE(ref.empty()) << c.name;
    const Decoded d = decode_fed(bytes, 4096);
    EXPECT_EQ(d.pcm.size(), ref.size()) << c.name;
    EXPECT_LE(max_difference(d.pcm, ref), 1) << c.name;
    Mp3StreamInfo scanned{};
    ASSERT_EQ(GetMp3StreamInfo(c.path.c_str(), &scanned), 1) << c.name;
    EXPECT_EQ(static_cast<size_t>(scanned.frames) * 2304, ref.size()) << c.name;
    EXPECT_EQ(scanned.frames, d.frames) << c.name;
  }
}

// The track source reads the file in 4096-byte pieces: a last frame that
// starts on a piece's boundary, a lone frame and a frame before a tag all
// reach the recording, as long as the probe announced.
TEST(StreamFeed, TrackSourceDeliversEveryFrameTheProbeCounts) {
  const std::string path = scan_test::make_mp3("feed_st", 44100, 2, "-b 128 -t", 1.5);
  const Bytes stereo = scan_test::read_all(path);
  const std::vector<int16_t> whole = scan_test::mpg123_pcm(path);
  const std::vector<size_t> frames = frame_offsets(stereo, 0);
  ASSERT_GT(frames.size(), 30u);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t frames;
  };
  std::vector<Case> cases;
  for (size_t last : {size_t{9}, size_t{29}}) {
    Bytes shifted((4096 * 8 - frames[last] % 4096) % 4096, 0x00);
    shifted.insert(shifted.end(), stereo.begin(),
                   stereo.begin() + static_cast<std::ptrdiff_t>(frames[last + 1]));
    cases.push_back({"last frame on a piece boundary", shifted, last + 1});
  }
  cases.push_back({"one frame", slice(stereo, 0, frames[1]), 1});
  {
    Bytes tagged = slice(stereo, 0, frames[12]);
    const Bytes tag = scan_test::id3v1("T", "A", "B", "1999", "", 0);
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    cases.push_back({"frames and an ID3v1 tag", tagged, 12});
  }
  RegisterMp3Decoding();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = scan_test::write_file("source_case.mp3", c.bytes);
    int64_t offset = -1, length = -1;
    ASSERT_EQ(ProbeAudioFile(file.c_str(), FILE_KIND_MP3, &offset, &length), 0);
    EXPECT_EQ(length, static_cast<int64_t>(c.frames) * 4608);
    CMp3FileSource source(file.c_str(), offset, length);
    std::vector<int16_t> got(static_cast<size_t>(length) / 2);
    ASSERT_EQ(source.Read(got.data(), static_cast<uint32_t>(length)), 1);
    const std::vector<int16_t> ref(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(got.size()));
    EXPECT_LE(max_difference(got, ref), 1);
  }
  RegisterMp3Support(nullptr);
}

}  // namespace
