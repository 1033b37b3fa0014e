// How the command-line host ends a job and says why it failed: it waits for
// the job's own end, prints the control's reasons, and names what is wrong
// with a file it cannot add.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/support.h"

namespace {

class HostEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = dir_.path() + "/song.wav";
    // Three seconds, above the two-second minimum for a track, so the song itself is not a reason
    // for refusal.
    ASSERT_TRUE(testsupport::WriteWav(song_, testsupport::RandomPcm(176400 * 3, 1)));
  }
  // Runs the host with one recorder whose extra configuration lines are given.
  testsupport::RunResult Host(const std::string& recorder, const std::string& args) {
    const std::string ini = dir_.path() + "/drives.ini";
    // The caller's lines come last in the drive section. The reader test depends on this: its
    // "kind = reader" has to take the place of the "kind = recorder" written before it.
    EXPECT_TRUE(testsupport::WriteFileText(
        ini, "[drive]\naddress = 1:2\nkind = recorder\nimage = " + dir_.path() + "/burned\n" +
                 recorder));
    // The args are not quoted here, so a caller whose path may need it has to quote that path
    // itself.
    return testsupport::Run("CORVANE_ASPI_PROVIDERS=" + testsupport::ShellQuote("swdrive:" + ini) +
                            " " + std::string(CORVANE_BIN_DIR) + "/corvane-host --registry " +
                            testsupport::ShellQuote(dir_.path() + "/registry") + " " + args);
  }
  testsupport::TempDir dir_;
  std::string song_;
};

// The drive's failed final flush comes after "lead-out written": the host
// still reports the failure, in words, and exits non-zero.
TEST_F(HostEnd, AFailedFlushAfterTheLeadOutIsAFailedBurn) {
  // The sense line makes the drive fail a command with 3/0C/00, the same code that must come back
  // in the output with its meaning in words.
  const testsupport::RunResult r = Host("sense = 35:1:3/0C/00\n", "burn " + song_);
  EXPECT_EQ(r.status, 1) << r.output;
  // This proves that the burn got as far as the lead-out, so the failure below really is a late
  // one and not an early stop.
  EXPECT_NE(r.output.find("lead-out written"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Burn finished"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Burn failed with code -105"), std::string::npos) << r.output;
  // The drive configured as 1:2 is named 1:2:0 in messages.
  EXPECT_NE(r.output.find("'FINISH DAO RECORDING' command failed on device 1:2:0"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("sense 3/0C/00: medium error, write error"), std::string::npos)
      << r.output;
  // A failed burn must not leave a cue sheet that would pass for a finished disc.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/burned.cue"));
}

TEST_F(HostEnd, FailedBurnsSayWhy) {
  // A recorder loaded with a disc that already holds audio, so there is nothing blank to write on.
  const std::string recorded = "medium = wav:" + song_ + "\n";
  struct Case {
    std::string recorder;
    std::string args;
    const char* words;
  };
  // The two write-error entries are the same failure run twice, once for the name of the command
  // and once for the explained sense code. The args end in a space because the song's path is
  // added directly after them.
  const Case cases[] = {
      {"medium = none\n", "burn --test ", "medium not present"},
      {recorded, "burn ", "Job failed (-300): Disc is not writable"},
      {"write-error-after = 100\n", "burn ", "'WRITE' command failed on device 1:2:0"},
      {"write-error-after = 100\n", "burn ", "sense 3/0C/00: medium error, write error"},
      {"test-write = no\n", "burn --test ", "Unable to set disc parameters"},
  };
  for (const Case& c : cases) {
    const testsupport::RunResult r = Host(c.recorder, c.args + song_);
    EXPECT_EQ(r.status, 1) << c.words << "\n" << r.output;
    EXPECT_NE(r.output.find(c.words), std::string::npos) << r.output;
  }
  // Refusals before any job say what they mean too.
  const testsupport::RunResult reader = Host("kind = reader\n", "burn --drive 0 " + song_);
  EXPECT_EQ(reader.status, 1) << reader.output;
  EXPECT_NE(reader.output.find("refused: no such drive, or a drive that records nothing"),
            std::string::npos)
      << reader.output;
  // A blank disc has no table of contents to find a track in.
  const testsupport::RunResult track = Host("", "rip 7 " + dir_.path() + "/out.wav");
  EXPECT_EQ(track.status, 1) << track.output;
  EXPECT_NE(track.output.find("RipWave failed (-105): 'READ TOC' command failed on device 1:2:0"),
            std::string::npos)
      << track.output;
  // A good burn still ends well, after the job's own end.
  const testsupport::RunResult good = Host("finish-polls = 0\n", "burn " + song_);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Burn finished"), std::string::npos) << good.output;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/burned.cue"));
}

TEST_F(HostEnd, RefusedFilesAreNamedWithTheReason) {
  const std::string d = dir_.path();
  // The wrong-format files both last three seconds (192000 bytes a second for 48 kHz stereo, 88200
  // for 44.1 kHz mono), so that length cannot be the reason given.
  ASSERT_TRUE(testsupport::WriteWav(d + "/48k.wav", testsupport::RandomPcm(192000 * 3, 2), 48000));
  ASSERT_TRUE(testsupport::WriteWav(d + "/mono.wav", testsupport::RandomPcm(88200 * 3, 3), 44100, 1));
  // 176400 bytes are exactly one second in the right format, which leaves length as the only
  // fault.
  ASSERT_TRUE(testsupport::WriteWav(d + "/short.wav", testsupport::RandomPcm(176400, 4)));
  ASSERT_TRUE(testsupport::WriteFileText(d + "/text.wav", "just some words, no RIFF here\n"));
  // The folder gets a .wav name so that the refusal has to rest on what it is and not on how it is
  // called.
  ASSERT_EQ(mkdir((d + "/folder.wav").c_str(), 0755), 0);
  // This file is never created. The expected reason is still the length of the path, so that has
  // to be found before the missing file is.
  const std::string longPath = d + "/" + std::string(260, 'x') + ".wav";
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {d + "/missing.wav", "(missing)"},
      {d + "/folder.wav", "(not a regular file)"},
      {longPath, "(path too long"},
      {d + "/48k.wav", "(not 44.1 kHz 16-bit stereo: 48000 Hz, 16-bit, 2 channel(s))"},
      {d + "/mono.wav", "(not 44.1 kHz 16-bit stereo: 44100 Hz, 16-bit, 1 channel(s))"},
      {d + "/short.wav", "(shorter than the minimum of 2 seconds: 1.00 s)"},
      {d + "/text.wav", "(not a WAV file, nor an MPEG-1 Layer III stream"},
  };
  for (const Case& c : cases) {
    const testsupport::RunResult r = Host("", "burn " + testsupport::ShellQuote(c.file));
    EXPECT_EQ(r.status, 1) << r.output;
    // Path and reason are searched as one string, which ties the reason to the right file.
    EXPECT_NE(r.output.find("refused: " + c.file + " " + c.reason), std::string::npos) << r.output;
  }
}

TEST_F(HostEnd, TheHundredthSongIsRefusedWhenAdded) {
  std::string args = "burn";
  // The same song is repeated, so the count alone causes the refusal: 99 are accepted and the
  // hundredth is not.
  for (int i = 0; i < 100; ++i) args += " " + song_;
  const testsupport::RunResult r = Host("", args);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("refused: " + song_ + " (a CD holds 99 tracks)"), std::string::npos)
      << r.output;
  // The refusal must come while songs are being added, before the job is handed over for burning.
  EXPECT_EQ(r.output.find("SendToBurner"), std::string::npos) << r.output;
}

}  // namespace
