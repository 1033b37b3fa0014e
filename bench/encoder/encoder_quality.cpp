// Quality figures of the encoder core against LAME at the same bitrate:
// pink noise, chords and clicks made with sox, 128 and 64 kbit/s, stereo
// and mono, both decoded by mpg123. Prints one row per codec and the
// differences (core minus LAME).
//
//   encoder_quality [--seconds S] [--quality Q] [--keep DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/codec_quality.h"
#include "support/support.h"

namespace {

// Pre-echo is measured before clicks, so a signal without onsets gets a dash, padded to the same
// ten columns as the number.
void Row(const testsupport::TestSignal& s, int bitrate, const char* codec, const testsupport::QualityFigures& f) {
  std::printf("%-7s %2d %4d  %-5s %6d %9.0f %9.2f ", s.name.c_str(), s.channels, bitrate / 1000, codec, f.streamRate,
              f.bandwidthHz, f.segSnrDb);
  if (s.onsets.empty())
    std::printf("%10s", "-");
  else
    std::printf("%10.2f", f.preEchoDb);
  std::printf(" %8.2f\n", f.lag);
}

}  // namespace

// Runs twelve comparisons: two channel counts, two bitrates, three signals. Returns 0 if all
// worked, 1 if a tool is missing or a comparison failed, and 2 for bad arguments.
int main(int argc, char** argv) {
  double seconds = 15.0;
  int quality = 9;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last, without its value, fails this test and ends in the usage text.
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--quality" && i + 1 < argc) {
      quality = std::atoi(argv[++i]);
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--quality Q] [--keep DIR]\n", argv[0]);
      return 2;
    }
  }
  // Text that is not a number is read as 0 seconds and is refused here.
  if (seconds < 2.0 || seconds > 20.0 || quality < 0 || quality > 9) {
    std::fprintf(stderr, "seconds must be 2..20, quality 0..9\n");
    return 2;
  }
  // Checked first, so that a missing tool stops the run before any signal is made.
  for (const char* tool : {"sox", "lame", "mpg123"})
    if (testsupport::FindTool(tool).empty()) {
      std::fprintf(stderr, "outside tool '%s' is not installed\n", tool);
      return 1;
    }
  testsupport::TempDir temp("corvane-quality");
  const std::string dir = keep.empty() ? temp.path() : keep;

  std::printf("Encoder core (quality %d) against LAME, %.1f s signals, both decoded by mpg123 --no-gapless\n", quality,
              seconds);
  std::printf("bandwidth: highest 86 Hz band within 20 dB of the input; segSNR: 20 ms segments, clamped to\n"
              "[-10, 60] dB, below the cutoff; pre-echo: error 2..20 ms before each click over the click's\n"
              "first 20 ms, below the cutoff; lag: decoded samples before input sample 0\n\n");
  std::printf("%-7s %2s %4s  %-5s %6s %9s %9s %10s %8s\n", "signal", "ch", "kbps", "codec", "rateHz", "bandHz",
              "segSNRdB", "preEchodB", "lag");
  int failures = 0;
  // Collected during the loop, because the second table and the command list are printed after the
  // first table is complete.
  std::string differences, commands;
  for (int channels : {2, 1}) {
    // The pink noise must stay first: the cutoff it yields is used for the two signals after it.
    const testsupport::TestSignal signals[3] = {testsupport::PinkNoiseSignal(channels, seconds),
                                                testsupport::ChordSignal(channels, seconds),
                                                testsupport::ClickSignal(channels, seconds)};
    for (int bitrate : {128000, 64000}) {
      // Starts again at 0 for each bitrate. Pink noise bandwidths of 16000 and 15000 Hz, for
      // example, give 0.9 x 15000 = 13500 Hz, which is then handed to the chords and the clicks.
      double cutoff = 0;  // from the pink noise, for all three signals
      for (const auto& s : signals) {
        const testsupport::CodecComparison c = testsupport::CompareWithLame(s, bitrate, quality, cutoff, dir);
        // A failed comparison gets a row in the first table and none in the second; the others
        // still run, and the cutoff keeps its previous value.
        if (!c.error.empty()) {
          std::printf("%-7s %2d %4d  failed: %s\n", s.name.c_str(), channels, bitrate / 1000, c.error.c_str());
          ++failures;
          continue;
        }
        cutoff = c.cutoffHz;
        Row(s, bitrate, "core", c.core);
        Row(s, bitrate, "lame", c.lame);
        char line[200];
        // The forced sign shows the direction: a positive dSegSNR means that the core's figure is
        // higher than LAME's.
        std::snprintf(line, sizeof line, "%-7s %2d %4d  %8.0f %+9.0f %+9.2f ", s.name.c_str(), channels,
                      bitrate / 1000, c.cutoffHz, c.core.bandwidthHz - c.lame.bandwidthHz,
                      c.core.segSnrDb - c.lame.segSnrDb);
        differences += line;
        if (s.onsets.empty()) {
          differences += "         -";
        } else {
          std::snprintf(line, sizeof line, "%+10.2f", c.core.preEchoDb - c.lame.preEchoDb);
          differences += line;
        }
        // The last two columns are the core's own values, not differences.
        std::snprintf(line, sizeof line, " %6d %7.0f\n", c.coreDelay, c.coreBandwidthHz);
        differences += line;
        // The three signals share one command per bitrate and channel count, so it is added only
        // if not yet listed, which gives at most four lines. The search text, such as "128 -m j",
        // must match how the line below is built.
        if (commands.find(std::to_string(bitrate / 1000) + (channels == 2 ? " -m j" : " -m m")) == std::string::npos)
          commands += "  lame --quiet --cbr -b " + std::to_string(bitrate / 1000) + (channels == 2 ? " -m j" : " -m m") +
                      " in.wav out.mp3\n";
      }
    }
  }
  std::printf("\nDifferences, core minus LAME (cutoff: band of segSNR and pre-echo, 0.9 x the lower pink-noise "
              "bandwidth;\n"
              "delay and bandHz: what the encoder core reports, delay in samples at its output rate)\n");
  std::printf("%-7s %2s %4s  %8s %9s %9s %10s %6s %7s\n", "signal", "ch", "kbps", "cutoffHz", "dBandHz", "dSegSNR",
              "dPreEcho", "delay", "bandHz");
  std::printf("%s", differences.c_str());
  std::printf("\nLAME runs as:\n%s", commands.c_str());
  return failures == 0 ? 0 : 1;
}
