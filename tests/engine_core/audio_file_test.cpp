// WAVE and AIFF parsing, the audio probe and the 44-byte header, on built
// fixtures and on files made by sox and ffmpeg.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"
#include "engine/core/audio_file.h"
#include "engine/core/file_ops.h"
#include "engine/core/file_source.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"
#include "audio_test_util.h"

namespace {

using namespace audio_test;

// Checks which WAVE and AIFF layouts the parsers take, what the probe answers for each file kind,
// and the bytes of a built WAVE header. The parser tests build files in memory from chunks, and
// each case goes through CheckParse, which runs the parser on an open handle and then the probe on
// the path. The MP3 cases answer through a registered support record, so that registration has to
// be cleared before a test ends. The tests with outside tools compare offsets and lengths with
// what those tools read from the same files.
struct ParseCase {
  const char* name;
  Bytes file;
  int64_t offset;  // -1: refused
  int64_t length;
};

// The parser answers 1 or 0 while the probe answers 0 or a refusal code, so one expected offset is
// turned into both: an offset of 44 expects 1 and then 0, an offset of -1 expects 0 and then the
// refusal.
void CheckParse(const ParseCase& c, const TempDir& dir, uint8_t kind,
                int32_t (*parse)(HANDLE, int64_t*, int64_t*), int32_t refusal) {
  SCOPED_TRACE(c.name);
  const std::string path = dir.Write("f", c.file);
  HANDLE file = OpenFileForRead(path.c_str());
  ASSERT_NE(file, nullptr);
  // No case expects -7, so a value left unwritten cannot pass for a parsed one.
  int64_t offset = -7, length = -7;
  EXPECT_EQ(parse(file, &offset, &length), c.offset >= 0 ? 1 : 0);
  CloseFileHandle(file);
  if (c.offset >= 0) {
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
  }
  // Set back so that the probe's own writes are tested and not the values left by the parser.
  offset = length = -7;
  EXPECT_EQ(ProbeAudioFile(path.c_str(), kind, &offset, &length), c.offset >= 0 ? 0 : refusal);
  if (c.offset >= 0) {
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
  } else {
    EXPECT_EQ(offset, -7);  // untouched on refusal
  }
}

Chunk Fmt(Bytes b) { return {"fmt ", std::move(b)}; }

TEST(ParseWaveFile, ChunkLayoutsAndFormats) {
  // PCM format 1, stereo, 44100 Hz, 4 bytes per sample frame and 16 bits. The format cases below
  // that depart from this combination expect a refusal.
  const Bytes pcm = WaveFormat(1, 2, 44100, 4, 16);
  const Chunk data{"data", Samples(400)};
  const Chunk list5{"LIST", Samples(5)};
  auto wave = [](std::vector<Chunk> chunks, int64_t riffSize = -1) {
    return Container("RIFF", "WAVE", chunks, false, riffSize);
  };
  const Bytes canonical = wave({Fmt(pcm), data});
  Bytes truncated = canonical;
  truncated.resize(11);

  // Expected offsets are the sum of what precedes the samples: 12 for the container start, 8 + 16
  // for fmt and 8 for the data header give 44. An odd body adds its pad byte, so a 5-byte LIST
  // takes 8 + 5 + 1 = 14 and moves the samples to 58. Bodies of fmt from 16 to 80 bytes are
  // accepted here, 14 and 82 refused. A container size below the file's is tolerated, one beyond
  // it is not.
  const std::vector<ParseCase> cases = {
      {"canonical", canonical, 44, 400},
      {"LIST before fmt", wave({{"LIST", Samples(10)}, Fmt(pcm), data}), 62, 400},
      {"18-byte fmt", wave({Fmt(WaveFormat(1, 2, 44100, 4, 16, 18)), data}), 46, 400},
      {"80-byte fmt", wave({Fmt(WaveFormat(1, 2, 44100, 4, 16, 80)), data}), 108, 400},
      {"odd fmt with pad", wave({Fmt(WaveFormat(1, 2, 44100, 4, 16, 17)), data}), 46, 400},
      {"odd LIST before data", wave({Fmt(pcm), list5, data}), 58, 400},
      {"odd LIST before fmt", wave({list5, Fmt(pcm), data}), 58, 400},
      {"chunk after data", wave({Fmt(pcm), data, {"id3 ", Samples(9)}}), 44, 400},
      {"empty data", wave({Fmt(pcm), {"data", {}}}), 44, 0},
      {"RIFF size short of the file", wave({Fmt(pcm), data}, 4), 44, 400},
      {"22050 Hz", wave({Fmt(WaveFormat(1, 2, 22050, 4, 16)), data}), -1, 0},
      {"48000 Hz", wave({Fmt(WaveFormat(1, 2, 48000, 4, 16)), data}), -1, 0},
      {"mono", wave({Fmt(WaveFormat(1, 1, 44100, 2, 16)), data}), -1, 0},
      {"8-bit", wave({Fmt(WaveFormat(1, 2, 44100, 2, 8)), data}), -1, 0},
      {"24-bit", wave({Fmt(WaveFormat(1, 2, 44100, 6, 24)), data}), -1, 0},
      {"float", wave({Fmt(WaveFormat(3, 2, 44100, 4, 16)), data}), -1, 0},
      {"extensible", wave({Fmt(WaveFormat(0xFFFE, 2, 44100, 4, 16, 40)), data}), -1, 0},
      {"block align 2", wave({Fmt(WaveFormat(1, 2, 44100, 2, 16)), data}), -1, 0},
      {"14-byte fmt", wave({Fmt(WaveFormat(1, 2, 44100, 4, 16, 14)), data}), -1, 0},
      {"82-byte fmt", wave({Fmt(WaveFormat(1, 2, 44100, 4, 16, 82)), data}), -1, 0},
      {"data before fmt", wave({data, Fmt(pcm)}), -1, 0},
      {"no fmt", wave({data}), -1, 0},
      {"no data", wave({Fmt(pcm), list5}), -1, 0},
      {"data beyond the end", wave({Fmt(pcm), {"data", Samples(400), false, 401}}), -1, 0},
      {"data size 0xFFFFFFFF", wave({Fmt(pcm), {"data", Samples(400), false, 0xFFFFFFFF}}), -1, 0},
      {"huge chunk before data", wave({Fmt(pcm), {"junk", {}, false, 0xFFFFFFFF}, data}), -1, 0},
      {"RIFF size beyond the file", wave({Fmt(pcm), data}, static_cast<int64_t>(canonical.size()) + 1), -1, 0},
      {"RIFX", Container("RIFX", "WAVE", {Fmt(pcm), data}, false), -1, 0},
      {"AVI form", Container("RIFF", "AVI ", {Fmt(pcm), data}, false), -1, 0},
      {"truncated header", truncated, -1, 0},
      {"empty file", {}, -1, 0},
  };
  TempDir dir;
  for (const ParseCase& c : cases) CheckParse(c, dir, FILE_KIND_WAVE, ParseWaveFile, ERR_WAVE_INVALID);
}

TEST(ParseAiffFile, ChunkLayoutsAndFormats) {
  const Bytes rate = Rate80(44100);
  // Rate80 is checked first, as the COMM cases rest on it. 44100 is 0xAC44 with its top bit at
  // position 15, so the exponent is 16383 + 15 = 0x400E and the mantissa starts with 0xAC44.
  ASSERT_EQ(rate, (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  const Chunk comm{"COMM", AiffCommon(2, 100, 16, rate)};
  // SSND opens with two 4-byte fields, offset and block size, ahead of its samples. With them the
  // canonical start is 12 + 8 + 18 + 8 + 8 = 54.
  Bytes sound(8, 0);
  const Bytes samples = Samples(400);
  sound.insert(sound.end(), samples.begin(), samples.end());
  const Chunk ssnd{"SSND", sound};
  auto aiff = [](std::vector<Chunk> chunks, int64_t formSize = -1) {
    return Container("FORM", "AIFF", chunks, true, formSize);
  };
  const Bytes canonical = aiff({comm, ssnd});
  // An SSND offset puts bytes (block alignment) ahead of the samples.
  auto offsetSound = [&](uint32_t offset, size_t filler) {
    Bytes b = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
               0, 0, 0, 0};
    b.insert(b.end(), filler, 0xEE);
    b.insert(b.end(), samples.begin(), samples.end());
    return Chunk{"SSND", b};
  };

  // An SSND offset moves the start and shortens the length. With 12 filler bytes and 400 sample
  // bytes, offset 12 gives 54 + 12 = 66 and 400 bytes, offset 412 gives 466 and none, and 413 is
  // one past the chunk. Offset 0xFFFFFFFF plus the 8 field bytes would wrap to 7 in 32 bits, so a
  // bounds check in that width would let it through.
  const std::vector<ParseCase> cases = {
      {"canonical", canonical, 54, 400},
      {"odd NAME before COMM", aiff({{"NAME", Samples(3)}, comm, ssnd}), 66, 400},
      {"odd COMM with pad", aiff({{"COMM", AiffCommon(2, 100, 16, rate, 19)}, ssnd}), 56, 400},
      {"82-byte COMM", aiff({{"COMM", AiffCommon(2, 100, 16, rate, 82)}, ssnd}), 118, 400},
      {"no sound bytes", aiff({comm, {"SSND", Bytes(8, 0)}}), 54, 0},
      {"SSND offset 12", aiff({comm, offsetSound(12, 12)}), 66, 400},
      {"SSND offset to the end", aiff({comm, offsetSound(412, 12)}), 466, 0},
      {"SSND offset past the chunk", aiff({comm, offsetSound(413, 12)}), -1, 0},
      {"SSND offset of 4 GiB", aiff({comm, offsetSound(0xFFFFFFFF, 12)}), -1, 0},
      {"chunk after SSND", aiff({comm, ssnd, {"ID3 ", Samples(5)}}), 54, 400},
      {"22050 Hz", aiff({{"COMM", AiffCommon(2, 100, 16, Rate80(22050))}, ssnd}), -1, 0},
      {"48000 Hz", aiff({{"COMM", AiffCommon(2, 100, 16, Rate80(48000))}, ssnd}), -1, 0},
      {"mono", aiff({{"COMM", AiffCommon(1, 100, 16, rate)}, ssnd}), -1, 0},
      {"8-bit", aiff({{"COMM", AiffCommon(2, 100, 8, rate)}, ssnd}), -1, 0},
      {"24-bit", aiff({{"COMM", AiffCommon(2, 100, 24, rate)}, ssnd}), -1, 0},
      {"17-byte COMM", aiff({{"COMM", AiffCommon(2, 100, 16, rate, 17)}, ssnd}), -1, 0},
      {"84-byte COMM", aiff({{"COMM", AiffCommon(2, 100, 16, rate, 84)}, ssnd}), -1, 0},
      {"SSND before COMM", aiff({ssnd, comm}), -1, 0},
      {"no SSND", aiff({comm}), -1, 0},
      {"SSND shorter than its fields", aiff({comm, {"SSND", Bytes(7, 0)}}), -1, 0},
      {"SSND size below 8", aiff({comm, {"SSND", Bytes(8, 0), true, 4}}), -1, 0},
      {"SSND beyond the end", aiff({comm, {"SSND", sound, false, 409}}), -1, 0},
      {"FORM size beyond the file", aiff({comm, ssnd}, static_cast<int64_t>(canonical.size()) + 1), -1, 0},
      {"AIFC form", Container("FORM", "AIFC", {comm, ssnd}, true), -1, 0},
      {"RIFF container", Container("RIFF", "AIFF", {comm, ssnd}, true), -1, 0},
      {"empty file", {}, -1, 0},
  };
  TempDir dir;
  for (const ParseCase& c : cases) CheckParse(c, dir, FILE_KIND_AIFF, ParseAiffFile, ERR_AIFF_INVALID);
}

// A scripted stream probe in place of the decoding subsystem.
Mp3StreamInfo g_info;
int32_t g_scanResult = 1;
// The path is ignored and the record is filled even when the scan is scripted to fail, so a
// failing case still carries valid-looking values and only the return value can cause the refusal.
int32_t FakeStreamInfo(const char*, Mp3StreamInfo* info) {
  *info = g_info;
  return g_scanResult;
}

TEST(ProbeAudioFile, KindsAndMp3Lengths) {
  TempDir dir;
  const std::string raw = dir.Write("raw.bin", Samples(1001));
  const std::string missing = dir.File("missing");
  const std::string folder = dir.File("");

  struct Case {
    const char* name;
    std::string path;
    uint8_t kind;
    int32_t result;
    int64_t length;
  };
  // These run before this test registers any support, which the MP3 row with no support needs. A
  // missing file gives ERR_FIND_FILE for each kind listed, so a failed lookup takes precedence
  // over the missing MP3 support.
  const Case plain[] = {
      {"binary", raw, FILE_KIND_BINARY, 0, 1001},
      {"motorola", raw, FILE_KIND_MOTOROLA, 0, 1001},
      {"unknown kind", raw, 99, 0, 1001},
      {"raw bytes as WAVE", raw, FILE_KIND_WAVE, ERR_WAVE_INVALID, 0},
      {"raw bytes as AIFF", raw, FILE_KIND_AIFF, ERR_AIFF_INVALID, 0},
      {"MP3 with no support", raw, FILE_KIND_MP3, ERR_MP3_INVALID, 0},
      {"missing binary", missing, FILE_KIND_BINARY, ERR_FIND_FILE, 0},
      {"missing WAVE", missing, FILE_KIND_WAVE, ERR_FIND_FILE, 0},
      {"missing AIFF", missing, FILE_KIND_AIFF, ERR_FIND_FILE, 0},
      {"missing MP3", missing, FILE_KIND_MP3, ERR_FIND_FILE, 0},
      {"folder", folder, FILE_KIND_BINARY, ERR_FIND_FILE, 0},
  };
  for (const Case& c : plain) {
    SCOPED_TRACE(c.name);
    int64_t offset = -1, length = -1;
    EXPECT_EQ(ProbeAudioFile(c.path.c_str(), c.kind, &offset, &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(offset, 0);
      EXPECT_EQ(length, c.length);
    }
  }

  const Mp3Support support{FakeStreamInfo, nullptr};
  RegisterMp3Support(&support);
  struct Mp3Case {
    int32_t scan, rate, channels, frames;
    int32_t result;
    int64_t length;
  };
  // An MPEG-1 Layer III frame holds 1152 samples per channel, so in 16-bit stereo it decodes to
  // 1152 * 4 = 4608 bytes. The last row multiplies the largest signed 32-bit frame count, which
  // needs a 64-bit product.
  const Mp3Case mp3[] = {
      {1, 44100, 2, 1000, 0, 1000 * 4608},  // every audio frame
      {1, 44100, 2, 2, 0, 2 * 4608},
      {1, 44100, 2, 1, 0, 4608},
      {1, 44100, 2, 0, ERR_MP3_INVALID, 0},  // never an empty length
      {1, -1, -1, 0, ERR_MP3_INVALID, 0},     // no valid frame
      {1, 48000, 2, 1000, ERR_MP3_INVALID, 0},
      {1, 22050, 2, 1000, ERR_MP3_INVALID, 0},
      {1, 44100, 1, 1000, ERR_MP3_INVALID, 0},
      {0, 44100, 2, 1000, ERR_MP3_INVALID, 0},  // the scan failed
      {1, 44100, 2, 0x7FFFFFFF, 0, int64_t{0x7FFFFFFF} * 4608},
  };
  for (const Mp3Case& c : mp3) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.frames);
    g_scanResult = c.scan;
    g_info = Mp3StreamInfo{};
    g_info.sampleRate = c.rate;
    g_info.channels = c.channels;
    g_info.frames = c.frames;
    int64_t offset = -1, length = -1;
    // The raw file holds no MP3 data; it only has to exist, because the scripted scan supplies the
    // answer.
    EXPECT_EQ(ProbeAudioFile(raw.c_str(), FILE_KIND_MP3, &offset, &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(offset, 0);
      EXPECT_EQ(length, c.length);
    }
  }
  // With a missing file the probe is given null outputs, so it has to refuse before it writes a
  // result.
  EXPECT_EQ(ProbeAudioFile(missing.c_str(), FILE_KIND_MP3, nullptr, nullptr), ERR_FIND_FILE);
  // Without this the fake would go on answering for tests that run later in the same process.
  RegisterMp3Support(nullptr);
  EXPECT_EQ(RegisteredMp3Support(), nullptr);
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, while
// /dev/zero would never reach its end. A probe that simply opened and read these paths could
// therefore hang the test instead of failing it.
TEST(ProbeAudioFile, PipesAndDevicesAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.File("song.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The fake reports a good stereo stream at 44100 Hz, so the MP3 kind can be refused only because
  // of the path. Its explicit int32_t result makes the lambda fit the function pointer.
  const Mp3Support support{[](const char*, Mp3StreamInfo* info) {
                             info->sampleRate = 44100;
                             info->channels = 2;
                             info->frames = 100;
                             return int32_t{1};
                           },
                           nullptr};
  RegisterMp3Support(&support);
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    for (uint8_t kind : {FILE_KIND_WAVE, FILE_KIND_AIFF, FILE_KIND_MP3, FILE_KIND_BINARY}) {
      SCOPED_TRACE(path + " kind " + std::to_string(kind));
      int64_t offset = -1, length = -1;
      EXPECT_EQ(ProbeAudioFile(path.c_str(), kind, &offset, &length), ERR_FIND_FILE);
    }
    EXPECT_EQ(OpenFileForRead(path.c_str()), nullptr) << path;
    // Zero stands for no throw, so a source that opens after all fails the comparison below.
    int32_t code = 0;
    try {
      CFileSource source(path.c_str(), 0);
    } catch (MSGVEC* e) {
      code = e->code;
      FreeEngineError(e);
    }
    EXPECT_EQ(code, ERR_OPEN_FILE) << path;
  }
  RegisterMp3Support(nullptr);
}

TEST(BuildWaveHeader, CanonicalFieldsReadBackByTools) {
  // At 44100 * 4 = 176400 bytes per second this is 352840 bytes, or 88210 frames. The extra ten
  // frames keep a result rounded to whole seconds from passing.
  const uint32_t dataSize = 176400 * 2 + 4 * 10;  // two seconds and ten frames
  uint8_t header[WAVE_HEADER_SIZE];
  // The filler is non-zero so that a header byte left unwritten shows up, even where zero is
  // expected.
  std::memset(header, 0xEE, sizeof header);
  BuildWaveHeader(header, dataSize);
  Bytes expected;
  Id(expected, "RIFF");
  // The container size leaves out the 8 bytes of magic and size: 44 - 8 = 36 on top of the data.
  Le(expected, dataSize + 36, 4);
  Id(expected, "WAVE");
  Id(expected, "fmt ");
  Le(expected, 16, 4);
  Le(expected, 1, 2);
  Le(expected, 2, 2);
  Le(expected, 44100, 4);
  Le(expected, 176400, 4);
  Le(expected, 4, 2);
  Le(expected, 16, 2);
  Id(expected, "data");
  Le(expected, dataSize, 4);
  EXPECT_EQ(Bytes(header, header + sizeof header), expected);

  TempDir dir;
  Bytes file(header, header + sizeof header);
  const Bytes body = Samples(dataSize);
  file.insert(file.end(), body.begin(), body.end());
  const std::string path = dir.Write("rip.wav", file);
  int64_t offset = 0, length = 0;
  EXPECT_EQ(ProbeAudioFile(path.c_str(), FILE_KIND_WAVE, &offset, &length), 0);
  EXPECT_EQ(offset, 44);
  EXPECT_EQ(length, dataSize);

  REQUIRE_TOOL("soxi");
  REQUIRE_TOOL("ffprobe");
  EXPECT_EQ(RunTool("soxi -r '" + path + "'"), "44100");
  EXPECT_EQ(RunTool("soxi -c '" + path + "'"), "2");
  EXPECT_EQ(RunTool("soxi -b '" + path + "'"), "16");
  EXPECT_EQ(RunTool("soxi -s '" + path + "'"), std::to_string(dataSize / 4));
  EXPECT_EQ(RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                "-of default=noprint_wrappers=1 '" + path + "'"),
            "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nduration_ts=" +
                std::to_string(dataSize / 4));

  // An empty rip is still a well-formed file.
  BuildWaveHeader(header, 0);
  const std::string empty = dir.Write("empty.wav", Bytes(header, header + sizeof header));
  EXPECT_EQ(RunTool("soxi -s '" + empty + "'"), "0");
}

// Inserts an odd-sized chunk with its pad byte right after the form type and
// corrects the container size.
Bytes WithOddChunk(Bytes file, bool bigEndian) {
  Bytes chunk;
  Chunk odd{bigEndian ? "APPL" : "junk", Samples(7)};
  // Append adds 8 header bytes, 7 body bytes and a pad, 16 in all, so the chunks behind it stay on
  // even offsets.
  Append(chunk, odd, bigEndian);
  file.insert(file.begin() + 12, chunk.begin(), chunk.end());
  Bytes size;
  // Taken after the insert, since the size must cover the new chunk; the 8 bytes of magic and size
  // are not counted.
  const uint32_t formSize = static_cast<uint32_t>(file.size() - 8);
  if (bigEndian) {
    Be(size, formSize, 4);
  } else {
    Le(size, formSize, 4);
  }
  std::copy(size.begin(), size.end(), file.begin() + 4);
  return file;
}

TEST(ProbeAudioFile, FilesMadeBySoxAndFfmpeg) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  const std::string sine = "-f lavfi -i sine=frequency=440:duration=0.5:sample_rate=";
  struct Case {
    const char* name;
    const char* file;
    std::string command;  // %s: the output path
    bool oddChunk;
    bool accepted;
  };
  // Paired rows use the same output name and make the file afresh with the same command, so the
  // odd chunk is the only thing added between them.
  const Case cases[] = {
      {"sox WAVE", "a.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440", false, true},
      {"sox WAVE + odd chunk", "a.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440", true, true},
      {"sox WAVE 22050 Hz", "b.wav", "sox -n -r 22050 -c 2 -b 16 %s synth 0.5 sine 440", false, false},
      {"sox WAVE mono", "c.wav", "sox -n -r 44100 -c 1 -b 16 %s synth 0.5 sine 440", false, false},
      {"sox WAVE 24-bit", "d.wav", "sox -n -r 44100 -c 2 -b 24 %s synth 0.5 sine 440", false, false},
      {"sox WAVE 8-bit", "e.wav", "sox -n -r 44100 -c 2 -b 8 %s synth 0.5 sine 440", false, false},
      {"sox WAVE float", "f.wav", "sox -n -r 44100 -c 2 -e float -b 32 %s synth 0.5 sine 440", false, false},
      {"ffmpeg WAVE with LIST", "g.wav",
       "ffmpeg -y " + sine + "44100 -ac 2 -c:a pcm_s16le -metadata title=abc %s", false, true},
      {"ffmpeg WAVE with LIST + odd chunk", "g.wav",
       "ffmpeg -y " + sine + "44100 -ac 2 -c:a pcm_s16le -metadata title=abc %s", true, true},
      {"ffmpeg WAVE with bext", "h.wav",
       "ffmpeg -y " + sine + "44100 -ac 2 -c:a pcm_s16le -write_bext 1 %s", false, true},
      {"ffmpeg WAVE 48000 Hz", "i.wav", "ffmpeg -y " + sine + "48000 -ac 2 -c:a pcm_s16le %s", false, false},
      {"ffmpeg WAVE big-endian codec", "j.wav",
       "ffmpeg -y " + sine + "44100 -ac 2 -c:a pcm_s24le %s", false, false},
      {"sox AIFF with comment", "k.aiff",
       "sox -n -r 44100 -c 2 -b 16 --comment abc %s synth 0.5 sine 440", false, true},
      {"sox AIFF + odd chunk", "k.aiff",
       "sox -n -r 44100 -c 2 -b 16 --comment abc %s synth 0.5 sine 440", true, true},
      {"sox AIFF 48000 Hz", "l.aiff", "sox -n -r 48000 -c 2 -b 16 %s synth 0.5 sine 440", false, false},
      {"sox AIFF-C", "m.aifc", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440", false, false},
      {"ffmpeg AIFF with ID3", "n.aiff",
       "ffmpeg -y " + sine + "44100 -ac 2 -c:a pcm_s16be -metadata title=abc -write_id3v2 1 %s",
       false, true},
      {"ffmpeg AIFF + odd chunk", "n.aiff",
       "ffmpeg -y " + sine + "44100 -ac 2 -c:a pcm_s16be -metadata title=abc -write_id3v2 1 %s",
       true, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = dir.File(c.file);
    std::string command = c.command;
    command.replace(command.find("%s"), 2, "'" + made + "'");
    // A result of 0 means the tool succeeded. A failure ends the whole test, as the probe would
    // have no proper file to judge.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    // The match on .aif also takes .aiff and .aifc, so the AIFF-C file goes to the AIFF parser and
    // must be refused there.
    const bool aiff = std::string(c.file).find(".aif") != std::string::npos;
    std::string path = made;
    if (c.oddChunk) {
      path = dir.Write(std::string("odd-") + c.file, WithOddChunk(ReadAll(made), aiff));
    }
    int64_t offset = -1, length = -1;
    const int32_t result =
        ProbeAudioFile(path.c_str(), aiff ? FILE_KIND_AIFF : FILE_KIND_WAVE, &offset, &length);
    if (!c.accepted) {
      EXPECT_EQ(result, aiff ? ERR_AIFF_INVALID : ERR_WAVE_INVALID);
      continue;
    }
    ASSERT_EQ(result, 0);
    // sox reads the same file (odd chunk included) to the same samples.
    EXPECT_EQ(std::to_string(length / 4), RunTool("soxi -s '" + path + "'"));
    const std::string pcm = dir.File("pcm.raw");
    // sox writes raw samples in the container's own byte order, big-endian for AIFF and
    // little-endian for WAVE, so the bytes can be compared without swapping.
    ASSERT_EQ(std::system(("sox '" + path + "' -t raw -e signed -b 16 " + (aiff ? "-B" : "-L") +
                           " '" + pcm + "'").c_str()),
              0);
    const Bytes file = ReadAll(path);
    // Checked before the iterators are formed, since a range past the end would be undefined
    // behaviour.
    ASSERT_LE(offset + length, static_cast<int64_t>(file.size()));
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + length), ReadAll(pcm));
  }
}

}  // namespace
