// End to end through the command-line host on the software CD drive: the
// host loads the control library, registers it, creates it by class id and
// calls it by dispatch id.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

struct HostRun {
  int status;
  std::string out;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Song A: 3 s, song B: 2.5 s, with different samples.
    songA_ = temp_ / "a.wav";
    songB_ = temp_ / "b.wav";
    ASSERT_TRUE(testsupport::WriteWav(songA_, testsupport::RandomPcm(176400 * 3, 1)));
    ASSERT_TRUE(testsupport::WriteWav(songB_, testsupport::RandomPcm(176400 * 5 / 2, 2)));
  }

  // Writes the drive configuration and runs the host with it.
  HostRun Host(const std::string& drives, const std::string& args,
               const std::string& host = std::string(CORVANE_BIN_DIR) + "/corvane-host") {
    const std::string ini = dir_ + "/drives.ini";
    EXPECT_TRUE(testsupport::WriteFileText(ini, drives));
    const std::string cmd = "CORVANE_ASPI_PROVIDERS=" + testsupport::ShellQuote("swdrive:" + ini) + " " +
                            testsupport::ShellQuote(host) + " --registry " + dir_ +
                            "/registry " + args;
    const testsupport::RunResult run = testsupport::Run(cmd);
    return HostRun{run.status, run.output};
  }

  std::string ReaderWith(const std::string& medium, const std::string& extra = "") {
    return "[drive]\naddress = 0:5\nkind = reader\nvendor = CORVANE\nproduct = CDROM-READER\n"
           "medium = " + medium + "\n" + extra;
  }

  static std::string Slurp(const std::string& path) { return testsupport::ReadFileText(path); }

  // The host listed drives and ended normally (a crash is a failure too).
  static ::testing::AssertionResult DrivesListed(const HostRun& list) {
    if (list.status != 0)
      return ::testing::AssertionFailure() << "the host ended with status " << list.status << ":\n" << list.out;
    if (list.out.find("\n0 drive(s)") != std::string::npos || list.out.rfind("0 drive(s)", 0) == 0)
      return ::testing::AssertionFailure() << "the host found no drive:\n" << list.out;
    return ::testing::AssertionSuccess();
  }

  testsupport::TempDir temp_{"cvhost"};
  const std::string dir_ = temp_.path();
  std::string songA_, songB_;
};

TEST_F(HostTest, ListsReaderBeforeRecorderWithNewerSystemFlag) {
  const std::string drives =
      "[drive]\naddress = 1:2\nkind = recorder\n\n" + ReaderWith("wav:" + songA_);
  const HostRun r = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(r));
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
  const testsupport::RunResult install =
      testsupport::Run(testsupport::ShellQuote(CORVANE_CMAKE) + " --install " +
                       testsupport::ShellQuote(CORVANE_BUILD_DIR) + " --prefix " + testsupport::ShellQuote(prefix));
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string folder = prefix + "/" + CORVANE_INSTALL_DIR;
  const HostRun r = Host(ReaderWith("wav:" + songA_), "list", folder + "/corvane-host");
  ASSERT_TRUE(DrivesListed(r));
  EXPECT_NE(r.out.find("1 drive(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("id 0x01000500"), std::string::npos) << r.out;
}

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
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Rip finished."), std::string::npos) << r.out;
    const std::string ripped = Slurp(out);
    const std::string source = Slurp(sources[track - 1]);
    ASSERT_GE(ripped.size(), 44u);
    // The source's own header is canonical too (16-byte fmt, data at 36).
    const std::string pcm = source.substr(44);
    const std::string audio = ripped.substr(44);
    ASSERT_GE(audio.size(), pcm.size());
    EXPECT_EQ(audio.size() % 2352, 0u);
    EXPECT_EQ(audio.substr(0, pcm.size()), pcm) << "track " << track;
    EXPECT_EQ(ripped.substr(0, 4), "RIFF");
    const uint32_t claimed = uint8_t(ripped[40]) | uint8_t(ripped[41]) << 8 |
                             uint8_t(ripped[42]) << 16 | uint32_t(uint8_t(ripped[43])) << 24;
    EXPECT_EQ(claimed, audio.size());
  }
}

TEST_F(HostTest, RipErrorPaths) {
  const std::string drives = ReaderWith("wav:" + songA_);
  const HostRun list = Host(drives, "list");
  ASSERT_TRUE(DrivesListed(list));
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
  for (const char* mode : {"--test", ""}) {
    const HostRun r = Host(drives, std::string("burn ") + mode + " --title Demo " + songA_ + " " +
                                   songB_);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("SendToBurner: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("writing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lead-out written"), std::string::npos) << r.out;
  }
}

}  // namespace
