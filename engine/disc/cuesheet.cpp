// Cue-sheet writer and compiler.
#include "engine/disc/cuesheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include "engine/core/audio_file.h"
#include "engine/core/disc_time.h"
#include "engine/core/text_util.h"
#include "engine/engine.h"

namespace {

// The line handlers return these codes; Finish and CompileCueSheet throw them instead.
enum : int32_t {
  ERR_SYNTAX = -400,
  ERR_ONCE_PER_DISC = -401,
  ERR_ONCE_PER_TRACK = -402,
  ERR_PLACEMENT = -403,
  ERR_FILE_TYPE = -404,
  ERR_BLOCK_MULTIPLE = -405,
  ERR_CATALOG = -406,
  ERR_ISRC = -407,
  ERR_MSF = -408,
  ERR_NO_FILE = -409,
  ERR_NO_TRACK = -410,
  ERR_TRACK_NUMBER = -411,
  ERR_TRACK_ORDER = -412,
  ERR_INDEX_NUMBER = -413,
  ERR_INDEX_ORDER = -414,
  ERR_INDEX_TIME_ORDER = -415,
  ERR_INDEX_PAST_END = -416,
  ERR_FIRST_INDEX = -417,
  ERR_FIRST_INDEX_TIME = -418,
  ERR_FILE_WITHOUT_TRACK = -419,
  ERR_TRACK_WITHOUT_INDEX = -420,
  ERR_TOO_MANY_POINTS = -421,
  ERR_NO_TRACKS = -424,
  ERR_LAST_FILE_WITHOUT_TRACK = -425,
  ERR_LAST_TRACK_WITHOUT_INDEX = -426,
  ERR_TRACK_TYPE = -123,
  ERR_TWO_PART_PREGAP = -313,
  ERR_BAD_COMMAND = -116,
  ERR_TRACK_LENGTH = -151,
};

// Lengths in frames, 75 to a second: the 2-second pregap before the first track, and the 1-second
// first part and 3-second minimum of a pregap that changes mode.
constexpr int32_t kFirstPregap = 150;
constexpr int32_t kTwoPartFirst = 75;
constexpr int32_t kTwoPartMinimum = 225;
// A minute has 60 * 75 = 4500 frames, so 1152000 is the first position whose minute, 256, no
// longer fits a byte.
constexpr int64_t kMsfLimit = 256 * 4500;

// Line ends are not blanks here, unlike in the trimming helpers, so they stay visible to
// HasLineEnd.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Keywords compare ignoring case.
bool EqualNoCase(std::string_view word, const char* keyword) {
  // A string_view has no closing zero, which MatchStringList needs, hence the copy.
  const std::string text(word);
  const char* const list[] = {keyword, nullptr};
  return MatchStringList(text.c_str(), list, 0) == 1;
}

// A cursor over one line, with the field readers of the cue-sheet forms.
class Fields {
 public:
  // Only a view is kept, so the text of the line must outlive the cursor and the fields it hands
  // out.
  explicit Fields(std::string_view line) : m_s(line) {}

  void SkipBlanks() {
    while (m_at < m_s.size() && IsBlank(m_s[m_at])) ++m_at;
  }
  bool AtEnd() {
    SkipBlanks();
    return m_at >= m_s.size();
  }
  bool PeekQuote() {
    SkipBlanks();
    return m_at < m_s.size() && m_s[m_at] == '"';
  }
  // A run of non-blank characters.
  std::optional<std::string_view> Word() {
    SkipBlanks();
    const size_t start = m_at;
    while (m_at < m_s.size() && !IsBlank(m_s[m_at])) ++m_at;
    if (m_at == start) return std::nullopt;
    return m_s.substr(start, m_at - start);
  }
  // A text from the opening quote to the line's last quote; nothing when there
  // is no closing quote. The text may be empty.
  std::optional<std::string_view> Quoted() {
    SkipBlanks();
    if (m_at >= m_s.size() || m_s[m_at] != '"') return std::nullopt;
    // Searching from the end lets a path or title contain quotes itself: "a"b" gives a"b.
    const size_t last = m_s.rfind('"');
    if (last == m_at) return std::nullopt;
    const std::string_view text = m_s.substr(m_at + 1, last - m_at - 1);
    m_at = last + 1;
    return text;
  }
  // An unsigned decimal number; values past 65535 are kept as 65535, which
  // every range check refuses.
  std::optional<uint32_t> Number() {
    SkipBlanks();
    size_t at = m_at;
    bool negative = false;
    // The cursor m_at moves only once a digit has been read, so a lone sign leaves the field
    // unread.
    if (at < m_s.size() && (m_s[at] == '+' || m_s[at] == '-')) negative = m_s[at++] == '-';
    const size_t digits = at;
    uint32_t value = 0;
    while (at < m_s.size() && m_s[at] >= '0' && m_s[at] <= '9') {
      // Limiting after each digit also keeps the 32-bit product from overflowing, however many
      // digits follow.
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(m_s[at] - '0'), 65535);
      ++at;
    }
    if (at == digits) return std::nullopt;
    m_at = at;
    // A negative number wraps far out of every range.
    return negative && value != 0 ? 65535u : value;
  }
  bool Literal(char c) {
    if (m_at < m_s.size() && m_s[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }

 private:
  std::string_view m_s;
  size_t m_at = 0;
};

struct Msf {
  uint32_t m, s, f;
};

// "M:S:F": nothing for a syntax fault; the caller checks the ranges.
std::optional<Msf> ReadMsf(Fields& in) {
  Msf t{};
  const auto m = in.Number();
  // Literal does not skip blanks but Number does, so "1: 2:3" is accepted and "1 :2:3" is a syntax
  // fault.
  if (!m || !in.Literal(':')) return std::nullopt;
  const auto s = in.Number();
  if (!s || !in.Literal(':')) return std::nullopt;
  const auto f = in.Number();
  if (!f) return std::nullopt;
  t = {*m, *s, *f};
  return t;
}

// Must hold before MsfFrames is called, because that narrows each part to a byte: a minute of 300
// would turn into 44.
bool MsfInRange(const Msf& t) { return t.m < 80 && t.s < 60 && t.f < 75; }
int32_t MsfFrames(const Msf& t) {
  return static_cast<int32_t>(MsfToFrames(static_cast<uint8_t>(t.m), static_cast<uint8_t>(t.s),
                                          static_cast<uint8_t>(t.f)));
}

bool HasLineEnd(std::string_view text) {
  // The explicit length 3 makes the zero byte part of the search set; a plain literal would end
  // before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "/music/01.intro.wav" gives "01.intro". A dot in first place is
  // kept, so ".wav" does not become an empty name.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

const char* FileTypeKeyword(uint8_t type) {
  switch (type) {
    case FILE_KIND_BINARY:
      return "BINARY";
    case FILE_KIND_MOTOROLA:
      return "MOTOROLA";
    case FILE_KIND_WAVE:
      return "WAVE";
    case FILE_KIND_AIFF:
      return "AIFF";
    case FILE_KIND_MP3:
      return "MP3";
  }
  return nullptr;
}

const char* ModeKeyword(uint8_t mode, uint16_t block) {
  switch (mode) {
    case TRACK_MODE_AUDIO:
      return block == 2448 ? "CDG" : "AUDIO";
    case TRACK_MODE_MODE1:
      return block == 2048 ? "MODE1/2048" : "MODE1/2352";
    case TRACK_MODE_MODE2:
      return block == 2048 ? "MODE2/2048" : block == 2336 ? "MODE2/2336" : "MODE2/2352";
    case TRACK_MODE_CDI:
      return block == 2336 ? "CDI/2336" : "CDI/2352";
  }
  return nullptr;
}

struct ModeForm {
  const char* keyword;
  uint8_t mode;
  uint16_t block;
};
const ModeForm kModes[] = {
    {"AUDIO", TRACK_MODE_AUDIO, 2352},      {"CDG", TRACK_MODE_AUDIO, 2448},
    {"MODE1/2048", TRACK_MODE_MODE1, 2048}, {"MODE1/2352", TRACK_MODE_MODE1, 2352},
    {"MODE2/2336", TRACK_MODE_MODE2, 2336}, {"MODE2/2352", TRACK_MODE_MODE2, 2352},
    {"CDI/2336", TRACK_MODE_CDI, 2336},     {"CDI/2352", TRACK_MODE_CDI, 2352},
};

struct FileForm {
  const char* keyword;
  uint8_t type;
};
const FileForm kFileTypes[] = {{"BINARY", FILE_KIND_BINARY},
                               {"MOTOROLA", FILE_KIND_MOTOROLA},
                               {"WAVE", FILE_KIND_WAVE},
                               {"AIFF", FILE_KIND_AIFF},
                               {"MP3", FILE_KIND_MP3}};

// Blocks needed for a bytes, a part block counting as whole: 5000 bytes of 2352 need 3. A zero
// block size gives 0 rather than a division by zero.
int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

}  // namespace

int32_t CuePointLba(const CuePoint& p) {
  // Address 0 lies at 00:02:00, which is 150 frames, so positions in the first pregap are
  // negative.
  return static_cast<int32_t>(MsfToFrames(p.m, p.s, p.f)) - 150;
}

// ---- Compiler state ------------------------------------------------------------------
struct CCueCompiler::State {
  std::unique_ptr<CuePointList> points;
  std::unique_ptr<CueFileEntry[]> files;
  // Borrowed from points, which owns the layout.
  DiscLayout* layout = nullptr;

  int fileIndex = -1;   // current file entry
  int trackIndex = -1;  // current TrackInfo
  // The disc position reached so far; it starts 150 frames before address 0, where the first
  // pregap begins.
  int64_t runningLba = -150;
  // Silence still to be placed before the next index. It starts at 150 for the first track and
  // drops to 0 once an index has used it.
  int32_t pendingPregap = kFirstPregap;
  int32_t pendingPostgap = 0;
  // Bytes of the current file behind the last index; what is left at the next FILE line or at the
  // end belongs to the last track.
  int64_t remaining = 0;
  int32_t lastIndexPosition = 0;  // frames into the file
  int lastTrackNumber = 0;
  int lastIndex = 0;
  uint8_t mode = 0;
  uint16_t blockSize = 0;
  // Mode and block size of the track before the current one: its data runs up to the first index
  // of the current track, and a two-part pregap begins in its mode.
  uint8_t previousMode = 0;
  uint16_t previousBlockSize = 0;
  int fileCount = 0;
  int trackCount = 0;
  int cuePointCount = 0;
  int64_t totalBytes = 0;
  int isrcTracks = 0;
  int twoPartTracks = 0;
  uint32_t lineNumber = 0;
  // Set by the first failed line and never cleared, since a handler may have changed part of the
  // state before it failed.
  bool failed = false;

  bool catalogGiven = false;
  bool fileGiven = false;
  bool trackOpen = false;
  bool indexInFile = false;
  bool indexInTrack = false;     // any index of the track, 0 included
  bool startIndexInTrack = false;  // index 1 or later
  bool flagsGiven = false;
  bool isrcGiven = false;
  bool pregapGiven = false;
  bool postgapGiven = false;

  TrackInfo* Track() { return trackIndex >= 0 ? &layout->tracks[trackIndex] : nullptr; }
  CueFileEntry* File() { return fileIndex >= 0 ? &files[fileIndex] : nullptr; }

  // Recorder cue-sheet entries the disc needs so far: catalog pair, lead-in,
  // every cue point, an ISRC pair per track that has one, and the extra entry
  // of each two-part pregap.
  int RecorderEntries(int morePoints) const {
    return (catalogGiven ? 2 : 0) + 1 + cuePointCount + morePoints + 2 * isrcTracks +
           twoPartTracks;
  }

  int32_t AddCuePoint(int track, int index, int64_t lba) {
    // Two limits apply: the size of the points array, and the recorder's own cue sheet, which also
    // holds catalog, lead-in, ISRC and split-pregap entries. The lead-out point passes through
    // here as well.
    if (cuePointCount >= CUE_MAX_POINTS || RecorderEntries(1) > RECORDER_CUE_SHEET_ENTRIES)
      return ERR_TOO_MANY_POINTS;
    // The minute of a cue point is one byte.
    if (lba + 150 >= kMsfLimit) return ERR_TRACK_LENGTH;
    CuePoint& p = points->points[cuePointCount++];
    uint8_t msf[3];
    LbaToMsf(static_cast<int32_t>(lba), msf);
    p = CuePoint{0, static_cast<uint8_t>(track), static_cast<uint8_t>(index), msf[0], msf[1],
                 msf[2]};
    return 0;
  }

  int32_t Catalog(Fields& in);
  int32_t Title(Fields& in);
  int32_t File(Fields& in);
  int32_t TrackLine(Fields& in);
  int32_t Isrc(Fields& in);
  int32_t Flags(Fields& in);
  int32_t Pregap(Fields& in);
  int32_t Index(Fields& in);
  int32_t Postgap(Fields& in);
};

int32_t CCueCompiler::State::Catalog(Fields& in) {
  const auto number = in.Word();
  if (!number) return ERR_SYNTAX;
  if (catalogGiven) return ERR_ONCE_PER_DISC;
  // The size is checked first, so the copy of 13 bytes below stays within the word.
  if (number->size() != 13 ||
      !std::all_of(number->begin(), number->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return ERR_CATALOG;
  catalogGiven = true;
  layout->catalogPresent = 1;
  std::memcpy(layout->catalog, number->data(), 13);
  layout->catalog[13] = '\0';
  return 0;
}

int32_t CCueCompiler::State::Title(Fields& in) {
  std::optional<std::string_view> text;
  if (in.PeekQuote()) {
    text = in.Quoted();
  } else {
    text = in.Word();
  }
  if (!text) return ERR_SYNTAX;
  if (HasLineEnd(*text)) return ERR_SYNTAX;
  // An empty title is no title.
  if (text->empty()) return 0;
  // Before the first TRACK line a title names the disc, slot 0; after it, the title goes to the
  // slot of the latest track's number.
  const int slot = trackCount == 0 ? 0 : Track()->trackNumber;
  layout->cdText->SetText(slot, CDTEXT_TITLE, *text);
  return 0;
}

int32_t CCueCompiler::State::File(Fields& in) {
  std::optional<std::string_view> path;
  if (in.PeekQuote()) {
    path = in.Quoted();
    // An empty quoted path is turned into a missing one and ends as a syntax error.
    if (path && path->empty()) path.reset();
  } else {
    path = in.Word();
  }
  const auto typeWord = path ? in.Word() : std::nullopt;
  if (!path || !typeWord || HasLineEnd(*path)) return ERR_SYNTAX;
  // The file and track being left must be complete: the file needs at least one track, and an open
  // track needs an index of 1 or higher.
  if (fileGiven && File()->trackCount == 0) return ERR_FILE_WITHOUT_TRACK;
  if (trackOpen && !startIndexInTrack) return ERR_TRACK_WITHOUT_INDEX;
  uint8_t type = 0;
  for (const auto& f : kFileTypes) {
    if (EqualNoCase(*typeWord, f.keyword)) type = f.type;
  }
  if (type == 0) return ERR_FILE_TYPE;
  if (fileGiven && fileIndex + 1 >= CUE_MAX_FILES) return ERR_TOO_MANY_POINTS;

  const std::string copy(*path);
  // Only regular files: a device or a pipe could block the probe forever.
  struct stat info {};
  if (::stat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ERR_FIND_FILE;
  int64_t offset = 0;
  int64_t length = 0;
  // Yields where the track data starts in the file and how long it is; both are stored in the file
  // entry, and the length feeds the position arithmetic.
  const int32_t probe = ProbeAudioFile(copy.c_str(), type, &offset, &length);
  if (probe != 0) return probe;
  if (length <= 0) return ERR_FILE_EMPTY;

  if (fileGiven) {
    // The previous file's tail belongs to the current track.
    if (!(mode == TRACK_MODE_AUDIO && blockSize == 2352) && remaining % blockSize != 0)
      return ERR_BLOCK_MULTIPLE;
    // The postgap follows the tail on the disc, so it is added here and cleared, or the next index
    // would add it again.
    runningLba += CeilDiv(remaining, blockSize) + pendingPostgap;
    pendingPostgap = 0;
    ++fileIndex;
  } else {
    fileIndex = 0;
  }
  CueFileEntry& e = files[fileIndex];
  e.path = copy;
  e.fileType = type;
  e.dataOffset = offset;
  e.dataLength = length;
  // File positions restart with each file while runningLba carries on, so the disc stays
  // continuous across files.
  remaining = length;
  lastIndexPosition = 0;
  totalBytes += length;
  ++fileCount;
  fileGiven = true;
  // With the track closed, ISRC, FLAGS, PREGAP, INDEX and POSTGAP lines are refused until the next
  // TRACK line.
  trackOpen = false;
  indexInFile = false;
  indexInTrack = false;
  startIndexInTrack = false;
  return 0;
}

int32_t CCueCompiler::State::TrackLine(Fields& in) {
  const auto number = in.Number();
  const auto modeWord = number ? in.Word() : std::nullopt;
  if (!number || !modeWord) return ERR_SYNTAX;
  if (!fileGiven) return ERR_NO_FILE;
  if (trackOpen && !startIndexInTrack) return ERR_TRACK_WITHOUT_INDEX;
  if (*number < 1 || *number > DISC_MAX_TRACKS) return ERR_TRACK_NUMBER;
  // The first track may start at any permitted number, but the ones after it must follow without
  // gaps: after 5 only 6 is accepted.
  if (trackCount > 0 && static_cast<int>(*number) != lastTrackNumber + 1) return ERR_TRACK_ORDER;
  const ModeForm* form = nullptr;
  for (const auto& m : kModes) {
    if (EqualNoCase(*modeWord, m.keyword)) form = &m;
  }
  if (!form) return ERR_TRACK_TYPE;
  const uint8_t type = File()->fileType;
  // WAVE, AIFF and MP3 files can carry only plain audio tracks; CDG and the data modes need a
  // BINARY or MOTOROLA file.
  if ((type == FILE_KIND_WAVE || type == FILE_KIND_AIFF || type == FILE_KIND_MP3) &&
      !(form->mode == TRACK_MODE_AUDIO && form->block == 2352))
    return ERR_TRACK_TYPE;

  if (trackCount > 0) {
    // Saved before mode and blockSize are overwritten, because Index and Pregap still need the
    // values of the track that is ending.
    previousMode = mode;
    previousBlockSize = blockSize;
    ++trackIndex;
  } else {
    trackIndex = 0;
  }
  mode = form->mode;
  blockSize = form->block;
  TrackInfo& t = layout->tracks[trackIndex];
  t = TrackInfo{};
  t.trackNumber = static_cast<uint8_t>(*number);
  t.mode = mode;
  t.blockSize = blockSize;
  t.dataTrack = mode != TRACK_MODE_AUDIO ? 1 : 0;
  // This is 150 for the first track and 0 for later ones, whose predecessor's index has used up
  // the pending value; a PREGAP line replaces it.
  t.pregapFrames = pendingPregap;
  CueFileEntry* f = File();
  // Points into the layout's track array. The layout is on the heap and does not move when Finish
  // hands over its owner, so the pointer stays valid as long as the layout lives.
  if (!f->firstTrack) f->firstTrack = &t;
  ++f->trackCount;
  ++trackCount;
  lastTrackNumber = static_cast<int>(*number);
  lastIndex = 0;
  flagsGiven = isrcGiven = pregapGiven = postgapGiven = false;
  indexInTrack = false;
  startIndexInTrack = false;
  trackOpen = true;
  return 0;
}

int32_t CCueCompiler::State::Isrc(Fields& in) {
  const auto code = in.Word();
  if (!code) return ERR_SYNTAX;
  if (!trackOpen) return ERR_PLACEMENT;
  if (isrcGiven) return ERR_ONCE_PER_TRACK;
  if (indexInTrack) return ERR_PLACEMENT;
  if (code->size() != 12) return ERR_ISRC;
  for (size_t i = 0; i < 12; ++i) {
    const char c = (*code)[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'A' && c <= 'Z';
    // Capital letters are allowed in the first five places only; the last seven must be digits.
    if (!digit && !(letter && i < 5)) return ERR_ISRC;
  }
  // The pair for this track is not in isrcTracks yet, so its two entries are passed as extra ones.
  if (RecorderEntries(2) > RECORDER_CUE_SHEET_ENTRIES) return ERR_TOO_MANY_POINTS;
  isrcGiven = true;
  ++isrcTracks;
  TrackInfo* t = Track();
  t->isrcPresent = 1;
  std::memcpy(t->isrc, code->data(), 12);
  t->isrc[12] = '\0';
  return 0;
}

int32_t CCueCompiler::State::Flags(Fields& in) {
  bool dcp = false, four = false, pre = false, scms = false;
  int count = 0;
  // The words are read before placement is checked, so an unknown flag is reported as a syntax
  // error even when the line is also misplaced.
  while (count < 4) {
    const auto word = in.Word();
    if (!word) break;
    ++count;
    if (EqualNoCase(*word, "DCP")) {
      dcp = true;
    } else if (EqualNoCase(*word, "4CH")) {
      four = true;
    } else if (EqualNoCase(*word, "PRE")) {
      pre = true;
    } else if (EqualNoCase(*word, "SCMS")) {
      scms = true;
    } else {
      return ERR_SYNTAX;
    }
  }
  if (count == 0) return ERR_SYNTAX;
  if (!trackOpen) return ERR_PLACEMENT;
  if (flagsGiven) return ERR_ONCE_PER_TRACK;
  if (indexInTrack) return ERR_PLACEMENT;
  flagsGiven = true;
  TrackInfo* t = Track();
  t->dcp = dcp;
  t->fourChannel = four;
  t->preEmphasis = pre;
  t->scms = scms;
  return 0;
}

int32_t CCueCompiler::State::Pregap(Fields& in) {
  const auto time = ReadMsf(in);
  if (!time) return ERR_SYNTAX;
  if (!MsfInRange(*time)) return ERR_MSF;
  if (!trackOpen) return ERR_PLACEMENT;
  if (pregapGiven) return ERR_ONCE_PER_TRACK;
  if (indexInTrack) return ERR_PLACEMENT;
  pregapGiven = true;
  // Adds to what is pending: on the first track 00:02:00 gives 150 + 150 = 300 frames, on a later
  // one 150.
  pendingPregap += MsfFrames(*time);
  TrackInfo* t = Track();
  // The first track has no previous mode to start its pregap in.
  if (mode == TRACK_MODE_AUDIO || trackCount == 1 || mode == previousMode) {
    t->pregapFrames = pendingPregap;
    return 0;
  }
  // When the mode changes, the pregap starts with 75 frames in the old mode and continues in the
  // new one. PREGAP 00:03:00 is 225 frames, just enough, and splits into 75 and 150; anything
  // shorter is refused.
  if (pendingPregap < kTwoPartMinimum) return ERR_TWO_PART_PREGAP;
  if (t->twoPartFrames == 0) ++twoPartTracks;
  t->twoPartFrames = kTwoPartFirst;
  t->twoPartBlockSize = previousBlockSize;
  t->twoPartMode = previousMode;
  t->pregapFrames = pendingPregap - kTwoPartFirst;
  return 0;
}

// Moves both positions up to the given file time, then adds one or two cue points. For the first
// track, INDEX 01 00:00:00 puts index 0 at -150, steps over the 150 pregap frames and puts index 1
// at 0. If track 2 then has INDEX 01 00:10:00 in the same file with no gaps, 750 frames are passed
// and its index 1 lands at 750.
int32_t CCueCompiler::State::Index(Fields& in) {
  const auto number = in.Number();
  const auto time = number ? ReadMsf(in) : std::nullopt;
  if (!number || !time) return ERR_SYNTAX;
  if (!MsfInRange(*time)) return ERR_MSF;
  if (!trackOpen) return ERR_NO_TRACK;
  // A postgap ends the track's data, so no further index may follow it.
  if (postgapGiven) return ERR_PLACEMENT;
  if (*number >= 100) return ERR_INDEX_NUMBER;
  const int n = static_cast<int>(*number);
  const int32_t t = MsfFrames(*time);
  if (indexInTrack) {
    if (n != lastIndex + 1) return ERR_INDEX_ORDER;
  } else {
    if (n != 0 && n != 1) return ERR_FIRST_INDEX;
    // The first index of a file must be at time 0, so no bytes at its start are left without a
    // track.
    if (!indexInFile && t != 0) return ERR_FIRST_INDEX_TIME;
  }
  // Times must strictly increase within a file; two indexes at the same time are refused.
  if (indexInFile && t <= lastIndexPosition) return ERR_INDEX_TIME_ORDER;

  // Up to the first index of a track the bytes still belong to the track before, so they are
  // measured in its block size. For the first track of the disc that size is 0, but its time is 0
  // as well.
  const uint16_t block = indexInTrack ? blockSize : previousBlockSize;
  const int64_t bytes = static_cast<int64_t>(t - lastIndexPosition) * block;
  if (bytes > remaining) return ERR_INDEX_PAST_END;

  // Pending silence needs an index 0 where it begins, even if the sheet names only index 1.
  const bool zeroPoint = pendingPregap > 0 || n == 0;
  remaining -= bytes;
  // A postgap of the track before lies between its data and this index.
  runningLba += t - lastIndexPosition + pendingPostgap;
  pendingPostgap = 0;
  lastIndexPosition = t;
  indexInFile = true;
  indexInTrack = true;

  if (zeroPoint) {
    const int32_t code = AddCuePoint(lastTrackNumber, 0, runningLba);
    if (code != 0) return code;
    // The pregap is not read from the file, so only the disc position moves, not remaining or
    // lastIndexPosition.
    runningLba += pendingPregap;
    pendingPregap = 0;
    if (n == 0) {
      lastIndex = 0;
      return 0;
    }
  }
  const int32_t code = AddCuePoint(lastTrackNumber, n, runningLba);
  if (code != 0) return code;
  lastIndex = n;
  if (n >= 1) {
    startIndexInTrack = true;
    // A track's start address is its index 1, not the beginning of its pregap.
    if (n == 1) Track()->startLba = static_cast<int32_t>(runningLba);
  }
  return 0;
}

int32_t CCueCompiler::State::Postgap(Fields& in) {
  const auto time = ReadMsf(in);
  if (!time) return ERR_SYNTAX;
  if (!MsfInRange(*time)) return ERR_MSF;
  if (!trackOpen) return ERR_PLACEMENT;
  if (postgapGiven) return ERR_ONCE_PER_TRACK;
  if (!indexInTrack) return ERR_PLACEMENT;
  postgapGiven = true;
  // Only noted here: the next index, the next FILE line or Finish adds it to the disc position,
  // after the track's remaining data.
  pendingPostgap = MsfFrames(*time);
  Track()->postgapFrames = pendingPostgap;
  return 0;
}

// ---- CCueCompiler ----------------------------------------------------------------------
CCueCompiler::CCueCompiler() : m(std::make_unique<State>()) {
  m->points = std::make_unique<CuePointList>();
  m->points->layout = std::make_unique<DiscLayout>();
  m->layout = m->points->layout.get();
  m->layout->cdText = std::make_unique<CCdText>();
  m->files = std::make_unique<CueFileEntry[]>(CUE_MAX_FILES);
}

CCueCompiler::~CCueCompiler() = default;

int32_t CCueCompiler::Line(std::string_view line) {
  // Finish moves points out, so a finished compiler refuses further lines just as a failed one
  // does.
  if (!m->points || m->failed) return ERR_BUGCHECK;
  // Recorded before it is compiled, so after a failure the last recorded line is the faulty one.
  m_lines.emplace_back(line);
  ++m->lineNumber;
  Fields in(line);
  const auto keyword = in.Word();
  // Stands for a line without a keyword or with a line end inside; an unknown keyword gives
  // ERR_BAD_COMMAND instead.
  int32_t code = ERR_SYNTAX;
  // A line holds no line end (and no zero byte) of its own.
  if (keyword && !HasLineEnd(line)) {
    struct Handler {
      const char* keyword;
      int32_t (State::*run)(Fields&);
    };
    static const Handler handlers[] = {
        {"CATALOG", &State::Catalog}, {"TITLE", &State::Title},     {"FILE", &State::File},
        {"TRACK", &State::TrackLine}, {"ISRC", &State::Isrc},       {"FLAGS", &State::Flags},
        {"PREGAP", &State::Pregap},   {"INDEX", &State::Index},     {"POSTGAP", &State::Postgap},
    };
    code = ERR_BAD_COMMAND;
    for (const auto& h : handlers) {
      if (EqualNoCase(*keyword, h.keyword)) {
        code = (m.get()->*h.run)(in);
        break;
      }
    }
  }
  if (code != 0) m->failed = true;
  return code;
}

// Writes one track entry as cue-sheet lines and passes each through Line, so entries meet the same
// checks as written text. Stops at the first error and returns its code. Every entry gets a FILE
// line of its own, even when two name the same path.
int32_t CCueCompiler::EmitTrackLines(const TrackEntry& e, int number) {
  const char* type = FileTypeKeyword(e.fileType);
  if (!type) return ERR_FILE_TYPE;
  auto emit = [this](const std::string& line) { return Line(line); };
  int32_t code = emit("FILE \"" + e.path + "\" " + type);
  if (code) return code;
  // The mode is named once the FILE line has been compiled.
  const char* modeWord = ModeKeyword(e.mode, e.blockSize);
  if (!modeWord) return ERR_BUGCHECK;
  if ((code = emit("TRACK " + std::to_string(number) + " " + modeWord))) return code;
  if (!e.title.empty()) {
    // Quotes inside the title survive, because Quoted reads up to the last quote of the line.
    if ((code = emit("TITLE \"" + e.title + "\""))) return code;
  } else if (e.titleFromFileName) {
    const std::string base = BaseName(e.path);
    if ((code = emit("TITLE \"" + base + "\""))) return code;
  }
  if (e.isrcPresent) {
    // The length is bounded, so a code that fills all 12 places needs no closing zero; a shorter
    // one fails with ERR_ISRC.
    if ((code = emit("ISRC " + std::string(e.isrc, strnlen(e.isrc, 12))))) return code;
  }
  if (e.dcp || e.fourChannel || e.preEmphasis || e.scms) {
    std::string line = "FLAGS";
    if (e.dcp) line += " DCP";
    if (e.fourChannel) line += " 4CH";
    if (e.preEmphasis) line += " PRE";
    if (e.scms) line += " SCMS";
    if ((code = emit(line))) return code;
  }
  auto time = [](int32_t frames) {
    uint8_t msf[3];
    FramesToMsf(frames, msf);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%u:%u:%u", msf[0], msf[1], msf[2]);
    return std::string(buf);
  };
  if (e.pregapFrames != 0) {
    // 80 * 4500 = 360000 frames is the first length with minute 80, which MsfInRange would refuse;
    // testing here also keeps negative lengths away from the conversion.
    if (e.pregapFrames < 0 || e.pregapFrames >= 80 * 4500) return ERR_MSF;
    if ((code = emit("PREGAP " + time(e.pregapFrames)))) return code;
  }
  // The order matters: ISRC, FLAGS and PREGAP are refused after an index, and POSTGAP is refused
  // before one.
  if ((code = emit("INDEX 01 00:00:00"))) return code;
  if (e.postgapFrames != 0) {
    if (e.postgapFrames < 0 || e.postgapFrames >= 80 * 4500) return ERR_MSF;
    if ((code = emit("POSTGAP " + time(e.postgapFrames)))) return code;
  }
  return 0;
}

// Closes the last track, derives what needs the whole sheet (CD-TEXT packs, lead-out, track
// lengths) and hands the result to out. It works once: the move leaves points null, so a second
// call throws ERR_BUGCHECK.
void CCueCompiler::Finish(CompiledCueSheet* out) {
  State& s = *m;
  if (!s.points || s.failed) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  if (s.trackCount == 0) ThrowEngineError(ERR_NO_TRACKS, 0, 0, 0);
  // A track exists at this point, so a file does too and File() is not null.
  if (s.File()->trackCount == 0) ThrowEngineError(ERR_LAST_FILE_WITHOUT_TRACK, 0, 0, 0);
  if (!s.startIndexInTrack) ThrowEngineError(ERR_LAST_TRACK_WITHOUT_INDEX, 0, 0, 0);
  DiscLayout& layout = *s.layout;

  // CD-TEXT from the titles.
  layout.cdText->SetTrackCount(s.lastTrackNumber);
  const int packs = layout.cdText->CountCdTextPacks();
  if (packs > 0) {
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(packs) * CDTEXT_PACK_SIZE);
    // Throws -314 above 255 packs, so the count fits the 16-bit field.
    const int built = layout.cdText->BuildCdTextPacks(buffer.get());
    layout.cdTextPacks = std::move(buffer);
    layout.cdTextPackCount = static_cast<uint16_t>(built);
  }

  // Lead-out after the last file's tail.
  s.runningLba += CeilDiv(s.remaining, s.blockSize) + s.pendingPostgap;
  s.pendingPostgap = 0;
  // Besides marking the lead-out, this point has a track number unlike the last track's, which
  // lets the loop below close that track too.
  const int32_t code = s.AddCuePoint(LEADOUT_TRACK, 1, s.runningLba);
  if (code != 0) ThrowEngineError(code, 0, 0, 0);
  const int32_t leadOut = static_cast<int32_t>(s.runningLba);

  // Track lengths from the first cue points of consecutive tracks.
  const CuePointList& list = *s.points;
  int track = 0;
  int32_t trackStart = 0;
  for (int i = 0; i < s.cuePointCount; ++i) {
    const CuePoint& p = list.points[i];
    const int32_t lba = CuePointLba(p);
    if (i == 0) {
      trackStart = lba;
      continue;
    }
    if (p.track != list.points[i - 1].track) {
      TrackInfo& t = layout.tracks[track];
      // The span from one track's first point to the next holds its gaps as well, so they are
      // taken off. With points at -150 and 750 and a 150-frame pregap, 900 - 150 leaves 750 data
      // frames.
      t.dataFrames = lba - trackStart - t.twoPartFrames - t.postgapFrames - t.pregapFrames;
      ++track;
      trackStart = lba;
    }
  }

  // The entry after the last track describes the lead-out, so an array of n tracks uses n + 1
  // entries.
  TrackInfo& end = layout.tracks[s.trackCount];
  end = TrackInfo{};
  end.trackNumber = LEADOUT_TRACK;
  end.startLba = leadOut;
  layout.trackCount = static_cast<uint8_t>(s.trackCount);
  layout.firstTrack = layout.tracks[0].trackNumber;
  layout.lastTrack = static_cast<uint8_t>(s.lastTrackNumber);
  layout.leadOutLba = leadOut;
  s.points->count = static_cast<uint16_t>(s.cuePointCount);

  // Up to here out is untouched, so an error thrown above leaves it as it was.
  FreeCompiledCueSheet(out);
  out->cuePoints = std::move(s.points);
  out->files = std::move(s.files);
  out->fileCount = static_cast<uint16_t>(s.fileCount);
  out->trackCount = static_cast<uint16_t>(s.trackCount);
  out->cuePointCount = static_cast<uint16_t>(s.cuePointCount);
  out->totalDataBytes = s.totalBytes;
  out->leadOutLba = leadOut;
}

// Drops the points with their layout together with the files, whose firstTrack pointers lead into
// that layout. A null sheet is accepted, and a second call does no harm.
void FreeCompiledCueSheet(CompiledCueSheet* sheet) {
  if (!sheet) return;
  sheet->cuePoints.reset();
  sheet->files.reset();
  sheet->fileCount = sheet->trackCount = sheet->cuePointCount = 0;
  sheet->totalDataBytes = 0;
  sheet->leadOutLba = 0;
}

// Turns a track list into cue-sheet lines, compiles them one by one and finishes the sheet. On an
// error it throws, with out left empty; lines, when given, receives the text written so far,
// including a refused line. The end event is raised only on success.
void CompileCueSheet(CompiledCueSheet* out, const DiscTrackList& list, bool events,
                     std::vector<std::string>* lines) {
  FreeCompiledCueSheet(out);
  if (list.trackCount > CUE_MAX_TRACK_ENTRIES) ThrowEngineError(ERR_TRACK_NUMBER, 0, 0, 0);
  CCueCompiler compiler;
  auto fail = [&](int32_t code) {
    // Copied before throwing, because the compiler and its lines are gone once the exception
    // leaves this function.
    if (lines) *lines = compiler.Lines();
    // The faulty line was the last one recorded, so the number of lines is also its number,
    // counted from 1.
    if (code == ERR_BAD_COMMAND) ThrowEngineError(code, 1, 0, 0, compiler.Lines().size());
    ThrowEngineError(code, 0, 0, 0);
  };
  if (events) RaiseEngineEvent(EVENT_COMPILE_CUESHEET_START, 0);
  if (list.catalogPresent) {
    const std::string line = "CATALOG " + std::string(list.catalog, strnlen(list.catalog, 13));
    if (const int32_t code = compiler.Line(line)) fail(code);
  }
  // Sent before any TRACK line, which is what makes it the title of the disc.
  if (!list.discTitle.empty()) {
    if (const int32_t code = compiler.Line("TITLE \"" + list.discTitle + "\"")) fail(code);
  }
  // A first track number of 0 means not set and counts as 1.
  const int first = list.firstTrackNumber == 0 ? 1 : list.firstTrackNumber;
  for (int i = 0; i < list.trackCount; ++i) {
    if (const int32_t code = compiler.EmitTrackLines(list.entries[i], first + i)) fail(code);
  }
  try {
    compiler.Finish(out);
  } catch (MSGVEC*) {
    if (lines) *lines = compiler.Lines();
    throw;
  }
  if (lines) *lines = compiler.Lines();
  if (events) RaiseEngineEvent(EVENT_COMPILE_CUESHEET_END, 0);
}
