// Song list files (".BFL"): the song rows of the list as an INI file.
//   [LIST INFO]  File Count=n
//   [FILE INFO]  00Title=..., 00Time=mm:ss, 00Path=..., 01Title=... (i with
//                at least two digits, in list order)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/profile_file.h"

struct SongRow {
  std::string title;
  std::string time;  // "mm:ss"
  std::string path;
  bool operator==(const SongRow&) const = default;
};

// The key of song i: "%.2d" + field ("00Title", "100Path").
std::string SongKey(int index, const char* field);

// Why a song cannot go into a song list (a line break in one of its texts
// would make the file hold other keys), or empty when it can.
std::string SongRowProblem(const SongRow& row);

// Writes the count and the rows into the file. The file is not emptied:
// keys of an earlier, longer list stay (they are never read). Nothing is
// written, and the problem is returned, when a row cannot be stored; an
// empty result means every write was made (write failures answer a
// message too).
std::string WriteSongList(const CProfileFile& file, const std::vector<SongRow>& rows);

// Reads the rows. A missing key takes the value read just before it as its
// default. A song whose audio file cannot be opened for reading is handed
// to `missing` and left out. The count is read with GetInt: a count that is
// not a number or negative gives no songs, and the reading stops at the
// first index that has none of the three keys.
std::vector<SongRow> ReadSongList(const CProfileFile& file,
                                  const std::function<void(const std::string& path)>& missing);

// The existence test of the reader: the file opens for reading (only
// regular files count: not folders, pipes or devices).
bool CanOpenForReading(const std::string& path);
