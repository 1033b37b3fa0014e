// libFuzzer target: song list files of arbitrary contents.
#include "app/core/song_list_file.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::FuzzInputFile file("fuzz_song_list.BFL");
  // An input that could not be written is skipped, so a full disk does not count as a finding.
  if (!file.Write(data, size)) return 0;
  CProfileFile list(file.path);
  size_t missing = 0;
  const std::vector<SongRow> rows = ReadSongList(list, [&](const std::string&) { ++missing; });
  for (const SongRow& r : rows) {
    // The trap ends the process, which libFuzzer reports as a crash.
    if (r.title.size() > 1023 || r.time.size() > 1023 || r.path.size() > 1023) __builtin_trap();
  }
  return 0;
}
