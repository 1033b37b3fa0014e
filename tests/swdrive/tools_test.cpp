// Debian's CD programs as outside judges of the software CD drive: cdrdao
// burns and reads through the SG_IO interposer, cd-info, cd-paranoia and
// libcdio's CD-TEXT parser read the images it leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/support.h"
#include "platform/swdrive/ecc.h"
#include "tests/swdrive/drive_rig.h"

using namespace swtest;
namespace fs = std::filesystem;

namespace {

using Outcome = testsupport::RunResult;
Outcome Shell(const std::string& command) { return testsupport::Run(command); }

// Deterministic 16-bit stereo PCM; `bytes` need not fill whole sectors.
std::string Pcm(int seed, size_t bytes) {
  std::string s(bytes, 0);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (size_t i = 0; i < bytes; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 17);
  }
  return s;
}

void WriteWav(const std::string& path, const std::string& pcm) {
  ASSERT_TRUE(testsupport::WriteWav(path, testsupport::Bytes(pcm.begin(), pcm.end()))) << path;
}

std::string Pad(std::string s) {
  s.resize((s.size() + 2351) / 2352 * 2352, 0);
  return s;
}

class SwDriveTools : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOL("cdrdao");
    interposer_ = std::string(CORVANE_BIN_DIR) + "/libswdrive_sg_interposer.so";
    ASSERT_TRUE(fs::exists(interposer_));
    dir_ = folder_.path();
    // Three tracks: 5.1 s, 4 s with a 2 s pause before it, 6 s and a bit.
    pcm_ = {Pcm(1, 899640), Pcm(2, 4 * 176400), Pcm(3, 6 * 176400 + 100)};
    for (size_t i = 0; i < pcm_.size(); ++i) WriteWav(dir_ + "/t" + std::to_string(i + 1) + ".wav", pcm_[i]);
    std::ofstream(dir_ + "/disc.cue")
        << "CATALOG 0123456789012\nPERFORMER \"The Testers\"\nTITLE \"Disc Title\"\n"
           "FILE \"t1.wav\" WAVE\n  TRACK 01 AUDIO\n    ISRC DEABC0100001\n    TITLE \"First Song\"\n"
           "    PERFORMER \"Alice\"\n    INDEX 01 00:00:00\n"
           "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Second Song\"\n    PERFORMER \"Bob\"\n"
           "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
           "FILE \"t3.wav\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Third Song\"\n    PERFORMER \"Carol\"\n"
           "    INDEX 01 00:00:00\n";
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Runs a program with the emulated drive at dir_/sg0, configured by `config`.
  Outcome WithDrive(const std::string& config, const std::string& command) {
    std::ofstream(dir_ + "/drive.ini") << config;
    return Shell("cd " + dir_ + " && CORVANE_SWDRIVE_SG=" + dir_ + "/sg0 CORVANE_SWDRIVE_CONFIG=" + dir_ +
                 "/drive.ini CORVANE_SWDRIVE_TRACE=" + dir_ + "/trace.txt LD_PRELOAD=" + interposer_ +
                 " timeout 300 " + command);
  }
  std::string Blank() { return "[drive]\nmedium = blank74\nimage = " + dir_ + "/out\nfinish-polls = 1\n"; }
  std::string Recorded() { return "[drive]\nmedium = image:" + dir_ + "/out.cue\n"; }
  Outcome Burn(const std::string& options = "") {
    return WithDrive(Blank(), "cdrdao write -n " + options + " --device " + dir_ + "/sg0 --driver generic-mmc:0x10 disc.cue");
  }
  // The program area as the cue sheet lays it out: each file padded to whole sectors, the pause as silence.
  std::string ExpectedProgram() {
    return Pad(pcm_[0]) + std::string(150 * 2352, 0) + Pad(pcm_[1]) + Pad(pcm_[2]);
  }

  testsupport::TempDir folder_{"swdrive-tools"};
  std::string interposer_, dir_;
  std::vector<std::string> pcm_;
};

}  // namespace

TEST_F(SwDriveTools, CdrdaoBurnsTheCueSheetWithCdText) {
  Outcome w = Burn();
  ASSERT_EQ(w.status, 0) << w.output;
  ASSERT_TRUE(fs::exists(dir_ + "/out.cue")) << w.output;
  std::string bin = ReadFile(dir_ + "/out.bin");
  EXPECT_TRUE(bin == ExpectedProgram()) << "the written audio differs from the input";
  std::string cue = ReadFile(dir_ + "/out.cue");
  for (const char* line : {"CATALOG 0123456789012", "TITLE \"Disc Title\"", "PERFORMER \"The Testers\"",
                           "ISRC DEABC0100001", "TITLE \"Third Song\"", "PERFORMER \"Carol\"",
                           "TRACK 02 AUDIO", "INDEX 00 00:05:08", "INDEX 01 00:07:08", "INDEX 01 00:11:08"})
    EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;
  ASSERT_TRUE(fs::exists(dir_ + "/out.cdt"));
  EXPECT_EQ(fs::file_size(dir_ + "/out.cdt") % 18, 0u);
}

// cdrdao's raw driver sends every sector with its own P-W sub-channel, the lead-in's table of
// contents included; the drive rebuilds the disc from the Q channel and takes the CD-TEXT packs
// from the lead-in's R-W bits.
TEST_F(SwDriveTools, CdrdaoRawWritingGivesTheSameDisc) {
  Outcome w = WithDrive(Blank(), "cdrdao write -n --device " + dir_ + "/sg0 --driver generic-mmc-raw disc.cue");
  ASSERT_EQ(w.status, 0) << w.output;
  ASSERT_TRUE(fs::exists(dir_ + "/out.cue")) << w.output;
  EXPECT_TRUE(ReadFile(dir_ + "/out.bin") == ExpectedProgram()) << "the written audio differs from the input";
  std::string cue = ReadFile(dir_ + "/out.cue");
  for (const char* line : {"CATALOG 0123456789012", "ISRC DEABC0100001", "INDEX 00 00:05:08", "INDEX 01 00:07:08",
                           "INDEX 01 00:11:08", "TITLE \"Disc Title\"", "PERFORMER \"The Testers\"",
                           "TITLE \"Second Song\"", "PERFORMER \"Carol\""})
    EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;
  EXPECT_EQ(fs::file_size(dir_ + "/out.q"), 1284u * 16);
  std::string dump = std::string(CORVANE_BIN_DIR) + "/swdrive_cdtext_dump";
  if (fs::exists(dump)) {
    Outcome d = Shell(dump + " " + dir_ + "/out.cdt");
    EXPECT_EQ(d.output, "0|Disc Title|The Testers\n1|First Song|Alice\n2|Second Song|Bob\n3|Third Song|Carol\n");
  }
  Outcome t = WithDrive(Recorded(), "cdrdao read-toc --device " + dir_ + "/sg0 --driver generic-mmc back.toc");
  ASSERT_EQ(t.status, 0) << t.output;
  std::string toc = ReadFile(dir_ + "/back.toc");
  for (const char* item : {"CATALOG \"0123456789012\"", "ISRC \"DEABC0100001\"", "START 00:02:00"})
    EXPECT_NE(toc.find(item), std::string::npos) << item << "\n" << toc;
}

// Data tracks in raw mode: cdrdao sends scrambled sectors, its own EDC and parity made, with
// P-Q sub-channel. The image keeps them plain, the cue has each track's mode, and the drive's
// own encoder gives every sector the same EDC and parity.
TEST_F(SwDriveTools, CdrdaoRawDataTrackIsStoredPlain) {
  struct Track {
    const char* toc;   // toc lines of the track
    const char* cue;   // its cue line
    int32_t first;     // its first sector
    size_t userBytes;  // per sector, from byte `at`
    size_t at;
  };
  struct Case {
    const char* discType;
    std::vector<Track> tracks;
  };
  const Case cases[] = {
      {"CD_ROM", {{"TRACK MODE1\n", "TRACK 01 MODE1/2352", 0, 2048, 16}}},
      {"CD_ROM_XA",
       {{"TRACK MODE2_FORM1\n", "TRACK 01 MODE2/2352", 0, 2048, 24},
        {"TRACK MODE2_FORM2\nPREGAP 0:2:0\n", "TRACK 02 MODE2/2352", 550, 2324, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discType);
    std::string toc = std::string(c.discType) + "\n";
    std::vector<std::string> data;
    for (size_t t = 0; t < c.tracks.size(); ++t) {
      data.push_back(Pcm(9 + int(t), c.tracks[t].userBytes * 400));
      std::string file = "data" + std::to_string(t) + ".iso";
      std::ofstream(dir_ + "/" + file, std::ios::binary) << data.back();
      toc += std::string(c.tracks[t].toc) + "DATAFILE \"" + file + "\"\n";
    }
    toc += "TRACK AUDIO\nPREGAP 0:2:0\nFILE \"t2.wav\" 0\n";
    std::ofstream(dir_ + "/data.toc") << toc;
    fs::remove(dir_ + "/out.cue");
    Outcome w = WithDrive(Blank(), "cdrdao write -n --device " + dir_ + "/sg0 --driver generic-mmc-raw data.toc");
    ASSERT_EQ(w.status, 0) << w.output;
    std::string cue = ReadFile(dir_ + "/out.cue");
    std::string bin = ReadFile(dir_ + "/out.bin");
    EXPECT_EQ(bin.substr(12, 3), std::string("\x00\x02\x00", 3));  // header 00:02:00
    for (size_t t = 0; t < c.tracks.size(); ++t) {
      const Track& k = c.tracks[t];
      SCOPED_TRACE(k.cue);
      EXPECT_NE(cue.find(k.cue), std::string::npos) << cue;
      ASSERT_GE(bin.size(), (size_t(k.first) + 400) * 2352);
      int plain = 0, same = 0;
      for (size_t i = 0; i < 400; ++i) {
        const char* got = bin.data() + (size_t(k.first) + i) * 2352;
        plain += std::memcmp(got + k.at, data[t].data() + i * k.userBytes, k.userBytes) == 0;
        uint8_t sector[2352];
        std::memcpy(sector, got, 2352);
        std::memset(sector + k.at + k.userBytes, 0xA5, 2352 - k.at - k.userBytes);
        swdrive::CompleteSector(sector);
        same += std::memcmp(sector, got, 2352) == 0;
      }
      EXPECT_EQ(plain, 400);
      EXPECT_EQ(same, 400);
    }
  }
}

TEST_F(SwDriveTools, CdrdaoSimulationLeavesTheDiscBlank) {
  Outcome w = Burn("--simulate");
  ASSERT_EQ(w.status, 0) << w.output;
  EXPECT_FALSE(fs::exists(dir_ + "/out.cue"));
  EXPECT_FALSE(fs::exists(dir_ + "/out.bin"));
  // The simulation went through the whole disc.
  std::string trace = ReadFile(dir_ + "/trace.txt");
  EXPECT_NE(trace.find("cdb 5d"), std::string::npos);
  EXPECT_NE(trace.find("cdb 35"), std::string::npos);
}

TEST_F(SwDriveTools, CdrdaoReadsTheDiscBack) {
  ASSERT_EQ(Burn().status, 0);
  Outcome t = WithDrive(Recorded(), "cdrdao read-toc --device " + dir_ + "/sg0 --driver generic-mmc back.toc");
  ASSERT_EQ(t.status, 0) << t.output;
  std::string toc = ReadFile(dir_ + "/back.toc");
  for (const char* item : {"CATALOG \"0123456789012\"", "ISRC \"DEABC0100001\"", "TITLE \"Second Song\"",
                           "PERFORMER \"The Testers\"", "START 00:02:00", "00:05:08"})
    EXPECT_NE(toc.find(item), std::string::npos) << item << "\n" << toc;
  // Only the first track has an ISRC.
  EXPECT_EQ(toc.find("ISRC"), toc.rfind("ISRC")) << toc;
  // Audio extraction; cdrdao writes its data file with big-endian samples.
  Outcome r = WithDrive(Recorded(), "cdrdao read-cd --paranoia-mode 0 --device " + dir_ +
                                    "/sg0 --driver generic-mmc --datafile back.bin back2.toc");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string back = ReadFile(dir_ + "/back.bin");
  for (size_t i = 0; i + 1 < back.size(); i += 2) std::swap(back[i], back[i + 1]);
  EXPECT_TRUE(back == ExpectedProgram()) << "read-cd returned other audio";
}

// Pauses of 2 s, 10 s and 37 frames: the cue sheet's layout survives the burn, the
// sub-channel scan of read-toc finds each pause, read-cd returns the audio with them.
// (read-cd's own table of contents is not checked: it takes a pause to run from its first
// frame to one frame past the READ CD transfer that holds it, wherever the track starts.)
TEST_F(SwDriveTools, CdrdaoFindsPausesOfAnyLength) {
  pcm_.push_back(Pcm(4, 4 * 176400 + 8));
  WriteWav(dir_ + "/t4.wav", pcm_[3]);
  std::ofstream(dir_ + "/disc.cue")
      << "FILE \"t1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
         "FILE \"t3.wav\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:10:00\n    INDEX 01 00:00:00\n"
         "FILE \"t4.wav\" WAVE\n  TRACK 04 AUDIO\n    PREGAP 00:00:37\n    INDEX 01 00:00:00\n";
  Outcome w = Burn();
  ASSERT_EQ(w.status, 0) << w.output;
  std::string program = Pad(pcm_[0]) + std::string(150 * 2352, 0) + Pad(pcm_[1]) + std::string(750 * 2352, 0) +
                        Pad(pcm_[2]) + std::string(37 * 2352, 0) + Pad(pcm_[3]);
  EXPECT_TRUE(ReadFile(dir_ + "/out.bin") == program) << "the written audio differs from the input";
  std::string cue = ReadFile(dir_ + "/out.cue");
  // Pauses from 383, 1133 and 2034; tracks 2, 3 and 4 at 533, 1583 and 2071.
  for (const char* line : {"INDEX 00 00:05:08", "INDEX 01 00:07:08", "INDEX 00 00:11:08", "INDEX 01 00:21:08",
                           "INDEX 00 00:27:09", "INDEX 01 00:27:46"})
    EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;
  Outcome t = WithDrive(Recorded(), "cdrdao read-toc --device " + dir_ + "/sg0 --driver generic-mmc back.toc");
  ASSERT_EQ(t.status, 0) << t.output;
  std::string toc = ReadFile(dir_ + "/back.toc");
  size_t at = 0;
  for (const char* start : {"START 00:02:00", "START 00:10:00", "START 00:00:37"}) {
    at = toc.find(start, at);
    EXPECT_NE(at, std::string::npos) << start << "\n" << toc;
  }
  Outcome r = WithDrive(Recorded(), "cdrdao read-cd --paranoia-mode 0 --device " + dir_ +
                                    "/sg0 --driver generic-mmc --datafile back.bin back2.toc");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string back = ReadFile(dir_ + "/back.bin");
  for (size_t i = 0; i + 1 < back.size(); i += 2) std::swap(back[i], back[i + 1]);
  EXPECT_TRUE(back == program) << "read-cd returned other audio";
}

TEST_F(SwDriveTools, CdInfoAndCdParanoiaReadTheImage) {
  REQUIRE_TOOL("cd-info");
  REQUIRE_TOOL("cd-paranoia");
  ASSERT_EQ(Burn().status, 0);
  Outcome info = Shell("cd-info --no-device-info --no-header --cue-file " + dir_ + "/out.cue");
  ASSERT_EQ(info.status, 0) << info.output;
  // Tracks at 0, 533 (after the pause) and 833; lead-out at 1284.
  for (const char* item : {"  1: 00:02:00  000000 audio", "  2: 00:09:08  000533 audio", "  3: 00:13:08  000833 audio",
                           "170: 00:19:09  001284 leadout", "TITLE: Second Song", "PERFORMER: Carol",
                           "Media Catalog Number (MCN): 0123456789012"})
    EXPECT_NE(info.output.find(item), std::string::npos) << item << "\n" << info.output;
  // cd-paranoia rips each track: its audio, then silence up to the next track.
  std::string program = ExpectedProgram();
  const int32_t starts[4] = {0, 533, 833, 1284};
  for (int t = 1; t <= 3; ++t) {
    std::string wav = dir_ + "/rip" + std::to_string(t) + ".wav";
    Outcome p = Shell("cd-paranoia -q -d " + dir_ + "/out.cue -w " + std::to_string(t) + " " + wav);
    ASSERT_EQ(p.status, 0) << p.output;
    std::string data = ReadFile(wav);
    ASSERT_GE(data.size(), 44u);
    std::string want = program.substr(size_t(starts[t - 1]) * 2352, size_t(starts[t] - starts[t - 1]) * 2352);
    EXPECT_TRUE(data.substr(44) == want) << "track " << t;
    EXPECT_EQ(data.compare(44, pcm_[size_t(t - 1)].size(), pcm_[size_t(t - 1)]), 0) << "track " << t;
  }
}

TEST_F(SwDriveTools, LibcdioParsesTheStoredPacks) {
  std::string dump = std::string(CORVANE_BIN_DIR) + "/swdrive_cdtext_dump";
  ASSERT_TRUE(fs::exists(dump)) << dump;
  ASSERT_EQ(Burn().status, 0);
  Outcome d = Shell(dump + " " + dir_ + "/out.cdt");
  ASSERT_EQ(d.status, 0) << d.output;
  EXPECT_EQ(d.output,
            "0|Disc Title|The Testers\n1|First Song|Alice\n2|Second Song|Bob\n3|Third Song|Carol\n");
}

TEST_F(SwDriveTools, CdrdaoSeesRefusedCueSheetAndWriteErrors) {
  struct Case {
    const char* fault;
    const char* expect;
  };
  for (Case c : {Case{"refuse-cue-sheet = yes\n", "cue sheet"}, Case{"write-error-after = 500\n", "rit"}}) {
    Outcome w = WithDrive(Blank() + c.fault, "cdrdao write -n --device " + dir_ + "/sg0 --driver generic-mmc disc.cue");
    EXPECT_NE(w.status, 0) << c.fault << w.output;
    EXPECT_NE(w.output.find(c.expect), std::string::npos) << w.output;
    EXPECT_FALSE(fs::exists(dir_ + "/out.cue")) << c.fault;
  }
}
