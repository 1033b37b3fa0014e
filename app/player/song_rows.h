// The song rows the main dialog hands to the player and the cover: the
// "Path", "Title" and "Time" cells of each row and the row's cover line.
#pragma once

#include <string>
#include <vector>

namespace player {

struct SongRow {
  std::string path;
  std::string title;
  std::string time;       // as the list shows it, e.g. "03:25"
  std::string coverLine;  // the line printed on the cover
};

using SongRows = std::vector<SongRow>;

}  // namespace player
