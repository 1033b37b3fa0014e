// Small helpers for scanner and track-source tests: temporary files, MPEG
// frames built from header words, and running outside tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace scan_test {

// A folder for this test process, removed at exit.
inline std::string temp_dir() {
  static testsupport::TempDir dir("corvane-scan");
  return dir.path();
}

inline std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = temp_dir() + "/" + name;
  EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes)) << path;
  return path;
}

// One frame: the header word followed by a zero body of the frame's length.
inline void append_frame(std::vector<uint8_t>& out, uint32_t header, size_t length) {
  out.push_back(static_cast<uint8_t>(header >> 24));
  out.push_back(static_cast<uint8_t>(header >> 16));
  out.push_back(static_cast<uint8_t>(header >> 8));
  out.push_back(static_cast<uint8_t>(header));
  out.insert(out.end(), length - 4, 0);
}

inline std::vector<uint8_t> id3v1(const std::string& title, const std::string& artist,
                                  const std::string& album, const std::string& year,
                                  const std::string& comment, uint8_t genre) {
  std::vector<uint8_t> tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  auto put = [&](size_t at, const std::string& s, size_t n) {
    for (size_t i = 0; i < n && i < s.size(); ++i) tag[at + i] = static_cast<uint8_t>(s[i]);
  };
  put(3, title, 30);
  put(33, artist, 30);
  put(63, album, 30);
  put(93, year, 4);
  put(97, comment, 30);
  tag[127] = genre;
  return tag;
}

inline std::vector<uint8_t> id3v2(uint32_t body_size) {
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0,
                              static_cast<uint8_t>((body_size >> 21) & 0x7F),
                              static_cast<uint8_t>((body_size >> 14) & 0x7F),
                              static_cast<uint8_t>((body_size >> 7) & 0x7F),
                              static_cast<uint8_t>(body_size & 0x7F)};
  tag.insert(tag.end(), body_size, 0);
  return tag;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline std::string capture(const std::string& command) { return testsupport::Run(command, false).output; }

inline std::vector<uint8_t> read_all(const std::string& path) { return testsupport::ReadFileBytes(path); }

// A lame file of a swept sine in the temporary folder, made once per name.
inline std::string make_mp3(const std::string& name, int rate, int channels,
                            const std::string& lame_args, double seconds) {
  const std::string wav = temp_dir() + "/" + name + ".wav";
  const std::string mp3 = temp_dir() + "/" + name + ".mp3";
  if (!read_all(mp3).empty()) return mp3;
  EXPECT_EQ(run("sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" +
                wav + "' synth " + std::to_string(seconds) + " sine 200-5000 gain -4 2>/dev/null"),
            0)
      << "sox could not make " << wav;
  EXPECT_EQ(run("lame --quiet " + lame_args + " '" + wav + "' '" + mp3 + "'"), 0) << "lame could not make " << mp3;
  return mp3;
}

// mpg123's 16-bit decoding of a file (no gapless trimming), with extra options.
inline std::vector<int16_t> mpg123_pcm(const std::string& mp3, const std::string& options = "") {
  const std::string raw = mp3 + ".raw";
  EXPECT_EQ(run("mpg123 -q --no-gapless " + options + " -s '" + mp3 + "' > '" + raw + "' 2>/dev/null"), 0)
      << "mpg123 could not decode " << mp3;
  const std::vector<uint8_t> bytes = read_all(raw);
  std::vector<int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

}  // namespace scan_test
