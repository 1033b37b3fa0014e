/*
 * Stores songs as numbered INI keys and reads them back, both through CProfileFile and with key
 * names from SongKey, so writer and reader must change together. The writer checks all rows, then
 * writes the count and three keys per song. The reader treats the count as an upper limit and
 * passes over songs that CanOpenForReading refuses.
 */
#include "app/core/song_list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {
const char kListInfo[] = "LIST INFO";
const char kFileCount[] = "File Count";
const char kFileInfo[] = "FILE INFO";
}  // namespace

std::string SongKey(int index, const char* field) {
  char key[32];
  std::snprintf(key, sizeof key, "%.2d%s", index, field);
  return key;
}

std::string SongRowProblem(const SongRow& row) {
  for (const std::string* text : {&row.title, &row.time, &row.path}) {
    if (text->find_first_of("\r\n") != std::string::npos) {
      return "The song \"" + row.title + "\" (" + row.path +
             ") cannot be stored in a song list: its title, time or path holds a line break.";
    }
  }
  return "";
}

std::string WriteSongList(const CProfileFile& file, const std::vector<SongRow>& rows) {
  // A pass of its own, because a bad third row must be found before the first two are in the file.
  for (const SongRow& row : rows) {
    const std::string problem = SongRowProblem(row);
    if (!problem.empty()) return problem;
  }
  bool ok = file.WriteInt(kListInfo, kFileCount, static_cast<int>(rows.size()));
  // The first failed write ends the loop, and the && chain skips the remaining fields of that
  // song.
  for (size_t i = 0; ok && i < rows.size(); ++i) {
    const int n = static_cast<int>(i);
    ok = file.WriteString(kFileInfo, SongKey(n, "Title"), rows[i].title) &&
         file.WriteString(kFileInfo, SongKey(n, "Time"), rows[i].time) &&
         file.WriteString(kFileInfo, SongKey(n, "Path"), rows[i].path);
  }
  return ok ? "" : "The song list could not be written to " + file.GetPath() + ".";
}

bool CanOpenForReading(const std::string& path) {
  // Without waiting: a pipe's open would block until a writer comes.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok;
}

std::vector<SongRow> ReadSongList(const CProfileFile& file,
                                  const std::function<void(const std::string& path)>& missing) {
  std::vector<SongRow> rows;
  const int n = file.GetInt(kListInfo, kFileCount, 0);
  // A key that is there reads the same whatever the default; one that is
  // missing reads as the default. Two different defaults tell them apart.
  const auto has = [&](const std::string& key) {
    // A stored "0" equals the first default but not the second, so it counts as present; a missing
    // key equals both.
    return file.GetString(kFileInfo, key, "0") != "0" || file.GetString(kFileInfo, key, "1") != "1";
  };
  // Carries the last text read from key to key: a song without a Title key gets its path as title,
  // and one without a Time key gets its title as time.
  std::string v;
  for (int i = 0; i < n; ++i) {
    // An index without keys ends the list, whereas an unreadable audio file below only skips its
    // own song.
    if (!has(SongKey(i, "Path")) && !has(SongKey(i, "Title")) && !has(SongKey(i, "Time"))) break;
    v = file.GetString(kFileInfo, SongKey(i, "Path"), v);
    if (!CanOpenForReading(v)) {
      // The callback may be empty; the song is then left out silently.
      if (missing) missing(v);
      continue;
    }
    SongRow row;
    v = file.GetString(kFileInfo, SongKey(i, "Title"), v);
    row.title = v;
    v = file.GetString(kFileInfo, SongKey(i, "Time"), v);
    row.time = v;
    v = file.GetString(kFileInfo, SongKey(i, "Path"), v);
    row.path = v;
    rows.push_back(std::move(row));
  }
  return rows;
}
