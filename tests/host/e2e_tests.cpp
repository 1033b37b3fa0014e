// End to end through the command-line host on the software CD drive: the
// host loads the control library, registers it, creates it by class id and
// calls it by dispatch id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "support/audio_compare.h"
#include "support/support.h"
#include "writer/mp3writer.h"

namespace {

// Tests rips and burns by running the host as a separate process and judging its exit status, its
// printed text and the files it leaves. The fixture writes two source songs, and Host() turns a
// drive description into an ini file, points the host at it through an environment variable and
// returns the result. Runs within one test share a temporary directory and its registry folder,
// while the ini file is rewritten before each run. Tests call DrivesListed first, so that a later
// error cannot come merely from a host that sees no drive. For MP3 rips, PlanFor asks the writer
// itself what to expect.
struct HostRun {
  int status;
  std::string out;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Song A: 3 s, song B: 2.5 s, with different samples.
    songA_ = temp_ / "a.wav";
    // Song A fills 225 sectors of 2352 bytes exactly, while song B's 441000 bytes make 187.5
    // sectors, so the pair covers both a track that ends on a sector boundary and one that does
    // not.
    songB_ = temp_ / "b.wav";
    ASSERT_TRUE(testsupport::WriteWav(songA_, testsupport::RandomPcm(176400 * 3, 1)));
    ASSERT_TRUE(testsupport::WriteWav(songB_, testsupport::RandomPcm(176400 * 5 / 2, 2)));
  }

  // Writes the drive configuration and runs the host with it.
  HostRun Host(const std::string& drives, const std::string& args,
               const std::string& host = std::string(CORVANE_BIN_DIR) + "/corvane-host",
               const std::string& shellPrefix = "") {
    // The same path is used for each call, so a second Host() in a test replaces the drives of the
    // first one.
    const std::string ini = dir_ + "/drives.ini";
    EXPECT_TRUE(testsupport::WriteFileText(ini, drives));
    // The prefix comes first so that shell settings such as a file-size limit are in force when
    // the host starts. The variable assignment must stand directly before the host's path to reach
    // its environment. The args text goes to the shell unquoted and is split into words there,
    // which lets one string carry several arguments.
    const std::string cmd = shellPrefix + "CORVANE_ASPI_PROVIDERS=" + testsupport::ShellQuote("swdrive:" + ini) + " " +
                            testsupport::ShellQuote(host) + " --registry " + dir_ +
                            "/registry " + args;
    const testsupport::RunResult run = testsupport::Run(cmd);
    return HostRun{run.status, run.output};
  }

  // The reader sits at address 0:5, which the host prints as id 0x01000500. The extra text is
  // appended inside the same drive section, so it has to be complete lines.
  std::string ReaderWith(const std::string& medium, const std::string& extra = "") {
    return "[drive]\naddress = 0:5\nkind = reader\nvendor = CORVANE\nproduct = CDROM-READER\n"
           "medium = " + medium + "\n" + extra;
  }

  static std::string Slurp(const std::string& path) { return testsupport::ReadFileText(path); }

  // The host listed drives and ended normally (a crash is a failure too).
  static ::testing::AssertionResult DrivesListed(const HostRun& list) {
    if (list.status != 0)
      return ::testing::AssertionFailure() << "the host ended with status " << list.status << ":\n" << list.out;
    // The count must start a line: a plain search for "0 drive(s)" would also match "10 drive(s)".
    // The rfind with position 0 covers output that begins with the count and has no newline before
    // it.
    if (list.out.find("\n0 drive(s)") != std::string::npos || list.out.rfind("0 drive(s)", 0) == 0)
      return ::testing::AssertionFailure() << "the host found no drive:\n" << list.out;
    return ::testing::AssertionSuccess();
  }

  testsupport::TempDir temp_{"cvhost"};
  // Initialized from temp_, so it must stay declared after it; members are constructed in
  // declaration order.
  const std::string dir_ = temp_.path();
  std::string songA_, songB_;
};

// The recorder is written first in the configuration but the reader must be printed first, so the
// test fails if the host merely echoes the order of the ini file.
TEST_F(HostTest, ListsReaderBeforeRecorderWithNewerSystemFlag) {
  const std::string drives =
      "[drive]\naddress = 1:2\nkind = recorder\n\n" + ReaderWith("wav:" + songA_);
  const HostRun r = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(r));
  // The middle bytes of an id carry the address: 0:5 gives 0x01000500 and 1:2 gives 0x01010200.
  const size_t reader = r.out.find("id 0x01000500");
  const size_t recorder = r.out.find("id 0x01010200");
  ASSERT_NE(reader, std::string::npos) << r.out;
  ASSERT_NE(recorder, std::string::npos) << r.out;
  EXPECT_LT(reader, recorder);
  EXPECT_NE(r.out.find("2 drive(s)"), std::string::npos);
}

// Installed, the host finds the control and the ASPI layer in its own folder.
TEST_F(HostTest, InstalledHostRunsFromTheInstallFolder) {
  const std::string prefix = dir_ + "/prefix";
  // Installs from the finished build tree into a prefix inside the test's own directory.
  const testsupport::RunResult install =
      testsupport::Run(testsupport::ShellQuote(CORVANE_CMAKE) + " --install " +
                       testsupport::ShellQuote(CORVANE_BUILD_DIR) + " --prefix " + testsupport::ShellQuote(prefix));
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string folder = prefix + "/" + CORVANE_INSTALL_DIR;
  // Passing the host's path overrides the default, which is the copy in the build's binary folder.
  const HostRun r = Host(ReaderWith("wav:" + songA_), "list", folder + "/corvane-host");
  ASSERT_TRUE(DrivesListed(r));
  EXPECT_NE(r.out.find("1 drive(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("id 0x01000500"), std::string::npos) << r.out;
}

// Eight drives at 0:0 to 0:7 fill the list and a ninth at 1:0 goes over it. The last one that
// fits, 0x01000700, must appear, and the ninth, 0x01010000, must not.
TEST_F(HostTest, OnlyTheFirstEightDrivesAreListed) {
  std::string drives;
  for (int t = 0; t < 8; ++t) drives += "[drive]\naddress = 0:" + std::to_string(t) + "\n";
  drives += "[drive]\naddress = 1:0\n";
  const HostRun r = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(r));
  EXPECT_NE(r.out.find("8 drive(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("id 0x01000700"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("id 0x01010000"), std::string::npos) << r.out;
}

TEST_F(HostTest, RipWaveOfEachTrackEqualsItsSourceWithTheCanonicalHeader) {
  const std::string drives = ReaderWith("wav:" + songA_ + "," + songB_);
  const HostRun list = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(list));
  const std::string sources[2] = {songA_, songB_};
  for (int track = 1; track <= 2; ++track) {
    const std::string out = dir_ + "/rip" + std::to_string(track) + ".wav";
    const HostRun r = Host(drives, "rip " + std::to_string(track) + " " + out);
    // An assertion that stops the test, because without a successful rip the file read below would
    // say nothing useful.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Rip finished."), std::string::npos) << r.out;
    const std::string ripped = Slurp(out);
    const std::string source = Slurp(sources[track - 1]);
    // Guards the substr(44) and the header bytes read below, since substr throws when its start
    // lies past the end.
    ASSERT_GE(ripped.size(), 44u);
    // The source's own header is canonical too (16-byte fmt, data at 36).
    const std::string pcm = source.substr(44);
    const std::string audio = ripped.substr(44);
    // The rip may be longer than the source because a CD track consists of whole sectors. Song B's
    // 441000 bytes need 188 sectors, or 442176 bytes, so only the first pcm.size() bytes are
    // compared.
    ASSERT_GE(audio.size(), pcm.size());
    EXPECT_EQ(audio.size() % 2352, 0u);
    EXPECT_EQ(audio.substr(0, pcm.size()), pcm) << "track " << track;
    EXPECT_EQ(ripped.substr(0, 4), "RIFF");
    // Reads the little-endian data size at offset 40. The top byte is made unsigned 32-bit before
    // the shift, because as a plain int a value of 128 or more shifted by 24 would not fit.
    const uint32_t claimed = uint8_t(ripped[40]) | uint8_t(ripped[41]) << 8 |
                             uint8_t(ripped[42]) << 16 | uint32_t(uint8_t(ripped[43])) << 24;
    EXPECT_EQ(claimed, audio.size());
  }
}

TEST_F(HostTest, RipErrorPaths) {
  const std::string drives = ReaderWith("wav:" + songA_);
  const HostRun list = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(list));
  // The wording tells when the error came: "refused" means the call itself was turned down,
  // "failed" that the rip ended in an error. A missing folder and a 300-character name share code
  // -109 but are reported at these different stages.
  struct Case {
    std::string args;
    std::string expect;
  } cases[] = {
      {"rip 5 " + dir_ + "/x.wav", "RipWave refused: -1002"},
      {"rip 1 " + dir_ + "/no/such/folder/x.wav", "Rip failed with code -109"},
      {"rip 1 " + dir_ + "/" + std::string(300, 'p') + ".wav", "RipWave refused: -109"},
  };
  for (const Case& c : cases) {
    const HostRun r = Host(drives, c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
  }
  // An empty tray: the drive is not ready.
  const HostRun r = Host(ReaderWith("none"), "rip 1 " + dir_ + "/y.wav");
  EXPECT_NE(r.out.find("RipWave refused: -38"), std::string::npos) << r.out;
}

TEST_F(HostTest, BurnAndTestWriteReportProgress) {
  const std::string image = dir_ + "/burned";
  const std::string drives = "[drive]\naddress = 0:1\nkind = recorder\nmedium = blank74\nimage = " +
                             image + "\n";
  const HostRun list = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(list));
  // The same blank disc is configured for both passes, the test write first. An empty mode leaves
  // just an extra space in the command, which the shell ignores.
  for (const char* mode : {"--test", ""}) {
    const HostRun r = Host(drives, std::string("burn ") + mode + " --title Demo " + songA_ + " " +
                                   songB_);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("SendToBurner: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("writing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lead-out written"), std::string::npos) << r.out;
  }
}

// What the writer documents for a rip's request: output rate, channels and
// delay of the stream the control makes from CD audio.
struct Mp3Plan {
  // Stays false when the writer cannot be opened, and is false too when it refuses the requested
  // settings.
  bool ok = false;
  int rate = 0, channels = 0, delay = 0;
};
// Expectations come from the writer rather than from fixed numbers, so the tests follow its choice
// of rate, channels and delay. The input is set to 44100 Hz and two channels, the format of CD
// audio.
Mp3Plan PlanFor(int bitrate, int channels) {
  Mp3Plan plan;
  Mp3Writer* w = Mp3WriterOpen(44100, 2, 0);
  if (w == nullptr) return plan;
  bool ok = true;
  // Zero for both means no request at all, which leaves the writer as it was opened; a single
  // nonzero value is enough to send one.
  if (bitrate != 0 || channels != 0) {
    // Filled by position, channels before bitrate, the reverse of this function's parameters.
    const Mp3WriterOutput request{0, channels, bitrate};
    ok = Mp3WriterReconfigure(w, &request) == 1;
  }
  Mp3WriterState s{};
  Mp3WriterGetState(w, &s);
  // State and configuration are copied into the plan before the writer is closed, as the pointer
  // must not be used afterwards.
  plan = {ok, s.outputRate, s.outputChannels, Mp3WriterGetConfig(w)->delaySamples};
  Mp3WriterClose(w);
  return plan;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST_F(HostTest, RipMp3DecodesToTheTrackAtEverySetting) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  // 4.2 s of music-like audio, not a whole number of sectors or granules.
  const std::vector<uint8_t> pcm = testsupport::MusicPcm(44100, 2, 4.2, 3);
  const std::string song = dir_ + "/music.wav";
  ASSERT_TRUE(testsupport::WriteWav(song, pcm));
  const std::string drives = ReaderWith("wav:" + song);
  ASSERT_TRUE(DrivesListed(Host(drives, "list")));
  // The lowest bitrate that still gives two channels.
  int lowest = 0;
  // Steps up by 8000 and stops at the first hit. The channel count is checked as well as ok,
  // because an accepted request need not yield two channels.
  for (int b = 8000; b <= 64000 && lowest == 0; b += 8000) {
    const Mp3Plan p = PlanFor(b, 2);
    if (p.ok && p.channels == 2) lowest = b;
  }
  ASSERT_GT(lowest, 0);
  std::vector<float> track = testsupport::PcmToFloats(pcm);
  // Rounds up in bytes, two per sample, then goes back to samples: 1000 samples are 2000 bytes,
  // which become 2352 bytes or 1176 samples. The added samples are silence.
  track.resize((track.size() * 2 + 2351) / 2352 * 2352 / 2, 0.0f);  // the disc's whole sectors
  const size_t trackFrames = track.size() / 2;
  // Each pair is bitrate, then channels; the first pair leaves both to the writer.
  const int settings[][2] = {{0, 0}, {128000, 2}, {64000, 1}, {320000, 2}, {lowest, 2}};
  for (const auto& setting : settings) {
    const std::string name = std::to_string(setting[0]) + "_" + std::to_string(setting[1]);
    SCOPED_TRACE(name);
    const Mp3Plan plan = PlanFor(setting[0], setting[1]);
    ASSERT_TRUE(plan.ok);
    const std::string out = dir_ + "/rip_" + name + ".mp3";
    const HostRun r = Host(drives, "rip-mp3 --bitrate " + std::to_string(setting[0]) + " --channels " +
                                       std::to_string(setting[1]) + " 1 " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Rip finished."), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::OracleComplaints({out}), "");
    const std::string back = out + ".wav";
    // Resampling to 44100 Hz puts the decoded audio on the track's time scale whatever rate the
    // stream has, so lengths and lags can be compared in CD frames.
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i " + testsupport::ShellQuote(out) + " -ar 44100 " +
                               testsupport::ShellQuote(back))
                  .status,
              0);
    const std::vector<float> dec = testsupport::DecodeToFloats(back, plan.channels);
    std::vector<float> ref = track;
    // A mono stream is compared with the average of left and right: 0.4 and 0.2 give 0.3.
    if (plan.channels == 1) {
      ref.resize(trackFrames);
      for (size_t i = 0; i < trackFrames; ++i) ref[i] = 0.5f * (track[2 * i] + track[2 * i + 1]);
    }
    // The writer's delay counts samples at the output rate. At 22050 Hz the ratio is 2, so a delay
    // of 1000 samples becomes a lag of 2000 frames.
    const double ratio = 44100.0 / plan.rate;
    const int lag = static_cast<int>(std::lround(plan.delay * ratio));
    const size_t decFrames = dec.size() / static_cast<size_t>(plan.channels);
    // The drain puts all the track in: its length plus the delay, plus no
    // more than the padding of the last frames.
    EXPECT_GE(decFrames, trackFrames + static_cast<size_t>(lag));
    // At a ratio of 1 this allows 4608 + 4096 = 8704 frames beyond track and delay.
    EXPECT_LE(decFrames, trackFrames + static_cast<size_t>(lag) + static_cast<size_t>(4 * 1152 * ratio) + 4096);
    const testsupport::AudioMatch m = testsupport::MatchAudio(ref, dec, plan.channels, lag + 400);
    // The tolerance grows with the resampling ratio: 3 frames at a ratio of 1, 5 at a ratio of 2.
    EXPECT_NEAR(m.lag, lag, 2 * ratio + 1);
    EXPECT_NEAR(m.levelDb, 0.0, 0.5);
    // A loose floor, as one bound has to serve every setting down to the lowest stereo bitrate.
    EXPECT_GT(m.snrDb, 6.0);
    RecordProperty("snr_db_" + name, std::to_string(m.snrDb));
    std::printf("%s: %d Hz, %d channel(s), lag %d (documented %d), level %.2f dB, SNR %.1f dB\n", name.c_str(),
                plan.rate, plan.channels, m.lag, lag, m.levelDb, m.snrDb);
  }
}

TEST_F(HostTest, RipMp3FailuresLeaveNoFile) {
  const std::string drives = ReaderWith("wav:" + songA_);
  ASSERT_TRUE(DrivesListed(Host(drives, "list")));
  struct Case {
    std::string args;
    std::string expect;
    // Left empty when the folder itself does not exist, which skips the check for a leftover file.
    std::string file;
  } cases[] = {
      // Channels without a bitrate: the writer refuses before the file exists.
      {"rip-mp3 --channels 2 1 " + dir_ + "/ch.mp3", "Rip failed with code -108", dir_ + "/ch.mp3"},
      {"rip-mp3 --channels 1 1 " + dir_ + "/ch1.mp3", "Rip failed with code -108", dir_ + "/ch1.mp3"},
      {"rip-mp3 --bitrate 1000 1 " + dir_ + "/low.mp3", "Rip failed with code -108", dir_ + "/low.mp3"},
      {"rip-mp3 1 " + dir_ + "/no/such/folder/x.mp3", "Rip failed with code -108", ""},
      {"rip-mp3 5 " + dir_ + "/t5.mp3", "RipMP3 refused: -1002", dir_ + "/t5.mp3"},
  };
  for (const Case& c : cases) {
    const HostRun r = Host(drives, c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
    if (!c.file.empty()) EXPECT_FALSE(Exists(c.file)) << c.file;
  }
  // A disk that fills up (a file-size limit of 16 KiB on the host process):
  // -113, and the cut stream is removed.
  const std::string full = dir_ + "/full.mp3";
  // The trap makes the shell ignore the file-size signal, and the host inherits that. A write past
  // the limit then returns an error the host can report; with the signal active, the process would
  // be killed before it could print a code or remove the file.
  const HostRun r = Host(drives, "rip-mp3 1 " + full, std::string(CORVANE_BIN_DIR) + "/corvane-host",
                         "trap '' XFSZ; ulimit -f 32; ");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Rip failed with code -113"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(full));
  // The same rip without the limit works.
  const HostRun ok = Host(drives, "rip-mp3 1 " + full);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_TRUE(Exists(full));
}

}  // namespace
