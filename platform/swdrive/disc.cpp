/*
 * Turns a cue sheet or a list of WAV files into a Disc, answers sector reads and Q sub-channel
 * requests from it, and writes a cue sheet back. The loaders open the data files, lay them out as
 * extents on one address line and set tracks and lead-out, and Valid must accept the result before
 * it is returned. ReadMain then looks only at the extents, while Position and MakeQ work from the
 * track list. Addresses outside the extents read as zeros, which is how pauses exist without file
 * data. The last functions unpack and decode CD-TEXT packs.
 */
#include "platform/swdrive/disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/swdrive/util.h"

namespace swdrive {

// The disc owns the descriptors in fds; extents merely borrow them. The loaders store a descriptor
// here right after opening it, so a load that fails later still closes it.
Disc::~Disc() {
  for (int fd : fds) close(fd);
  if (qFd >= 0) close(qFd);
}

// The last track whose pregap begins at or before lba wins, so a pause belongs to the track that
// follows it. Returns null before -150 and from the lead-out on.
const DiscTrack* Disc::TrackAt(int32_t lba) const {
  if (lba < -150 || lba >= leadout) return nullptr;
  const DiscTrack* found = nullptr;
  for (const DiscTrack& t : tracks) {
    if (t.pregapStart <= lba) found = &t;
  }
  return found ? found : (tracks.empty() ? nullptr : &tracks.front());
}

bool Disc::ReadMain(int32_t lba, uint8_t* out) const {
  // Cleared first so that the paths that read nothing, or less than a sector, still return a full
  // sector of silence. The function returns false only when pread reports an error.
  std::memset(out, 0, kSectorBytes);
  for (const Extent& e : extents) {
    if (lba < e.lba || lba >= e.lba + e.count) continue;
    int64_t at = int64_t(lba - e.lba) * kSectorBytes;
    // An extent can cover more sectors than its file has data for, as when an empty WAV file is
    // given one frame.
    if (at >= e.bytes) return true;
    // The last sector may be partial: with 3000 bytes, sector 1 starts at byte 2352 and 648 bytes
    // are read, the rest staying zero.
    int64_t want = std::min<int64_t>(kSectorBytes, e.bytes - at);
    int64_t got = 0;
    while (got < want) {
      ssize_t n = pread(e.fd, out + got, size_t(want - got), e.offset + at + got);
      if (n < 0) return false;
      if (n == 0) break;  // a file that shrank reads as silence
      got += n;
    }
    return true;
  }
  return true;
}

// Gives the values a Q frame carries for an address. lba must not be below -150, because TrackAt
// finds no track there and its result is used directly.
void Disc::Position(int32_t lba, int& track, int& index, int32_t& relative, uint8_t& control) const {
  if (lba >= leadout || tracks.empty()) {
    track = 0xAA;
    index = 1;
    relative = lba - leadout;
    control = tracks.empty() ? 0 : tracks.back().control;
    return;
  }
  const DiscTrack* t = TrackAt(lba);
  track = t->number;
  control = t->control;
  if (lba < t->start) {
    index = 0;
    // With start at 1000, address 998 gives 1 and 999 gives 0.
    relative = t->start - lba - 1;  // counts down to zero at the last pregap sector
    return;
  }
  index = 1;
  // Relative time keeps counting from INDEX 01 through the later indexes; passing one raises index
  // but does not restart the count.
  int32_t origin = t->start;
  for (int32_t a : t->moreIndexes) {
    if (a <= lba) ++index;
  }
  relative = lba - origin;
}

namespace {

void PutMsfBcd(uint8_t* p, Msf m) {
  p[0] = ToBcd(m.m % 100);
  p[1] = ToBcd(m.s);
  p[2] = ToBcd(m.f);
}

// The six-bit code of an ISRC character: digits keep their value and letters run from 0x11 for A
// to 0x2A for Z.
uint8_t IsrcCode(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A' + 0x11);
  return 0;
}

}  // namespace

// Builds the 12 bytes of Q for one sector: a stored record when there is one, otherwise a frame
// computed from the track list. Both ways end with a CRC over the first ten bytes.
void Disc::MakeQ(int32_t lba, uint8_t* q) const {
  std::memset(q, 0, 12);
  if (qFd >= 0 && lba >= 0 && lba < qCount) {
    uint8_t rec[16];
    // Records are 16 bytes each, the first belonging to address 0. Ten bytes are taken and the CRC
    // is computed anew; a short read falls through to the computed frame.
    if (pread(qFd, rec, 16, int64_t(lba) * 16) == 16) {
      std::memcpy(q, rec, 10);
      Put16(q + 10, Crc16(q, 10));
      return;
    }
  }
  int track, index;
  int32_t rel;
  uint8_t control;
  Position(lba, track, index, rel, control);
  Msf abs = LbaToMsf(lba);
  const DiscTrack* t = TrackAt(lba);
  // One frame in a hundred carries the catalog number, another the ISRC.
  if (!catalog.empty() && track != 0xAA && lba % 100 == 50) {
    q[0] = uint8_t(control << 4 | 2);
    for (int i = 0; i < 13; ++i) {
      uint8_t d = uint8_t(catalog[size_t(i)] - '0');
      // Two digits share a byte, high half first. The thirteenth digit lands in the high half of
      // q[7] and the low half stays zero.
      q[1 + i / 2] |= uint8_t(i % 2 == 0 ? d << 4 : d);
    }
    // These frames have no room for a full address, so only the frame part of the absolute time is
    // given.
    q[9] = ToBcd(abs.f);
  } else if (t && !t->isrc.empty() && index >= 1 && track != 0xAA && lba % 100 == 75) {
    q[0] = uint8_t(control << 4 | 3);
    // Five characters of 6 bits and 2 zero bits make 32; seven digits of 4 bits and 4 zero bits
    // fill the other 32.
    uint64_t bits = 0;
    for (int i = 0; i < 5; ++i) bits = bits << 6 | IsrcCode(t->isrc[size_t(i)]);
    bits <<= 2;
    for (int i = 5; i < 12; ++i) bits = bits << 4 | uint8_t(t->isrc[size_t(i)] - '0');
    bits <<= 4;  // 64 bits: bytes 1 to 8
    for (int i = 0; i < 8; ++i) q[1 + i] = uint8_t(bits >> (56 - 8 * i));
    q[9] = ToBcd(abs.f);
  } else {
    q[0] = uint8_t(control << 4 | 1);
    // The lead-out number 0xAA is already in its final form and must not pass through the BCD
    // conversion.
    q[1] = track == 0xAA ? 0xAA : ToBcd(track);
    q[2] = ToBcd(index);
    PutMsfBcd(q + 3, FramesToMsf(rel));
    PutMsfBcd(q + 7, abs);
  }
  Put16(q + 10, Crc16(q, 10));
}

// One mode 2 track is enough to set the type of the whole disc.
uint8_t Disc::DiscType() const {
  for (const DiscTrack& t : tracks) {
    if (t.mode == 2) return 0x20;
  }
  return 0x00;
}

// The rules the address lookups rely on: numbers in a row, though not necessarily from 1,
// ascending addresses, and a lead-out after the last index. why may be null.
bool Disc::Valid(std::string* why) const {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (tracks.empty()) return fail("no tracks");
  if (tracks.size() > 99) return fail("more than 99 tracks");
  // One below the earliest possible address, so a first pregap at -150 passes.
  int32_t last = -151;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const DiscTrack& t = tracks[i];
    if (t.number != tracks.front().number + int(i) || t.number < 1 || t.number > 99)
      return fail("track numbers not in a row");
    if (t.pregapStart < last || t.start < t.pregapStart) return fail("addresses not ascending");
    last = t.start;
    for (int32_t a : t.moreIndexes) {
      if (a <= last) return fail("indexes not ascending");
      last = a;
    }
  }
  if (leadout <= last) return fail("lead-out before the last track");
  // 100 minutes of 60 seconds with 75 frames each are 450000 sectors.
  if (leadout > 450000) return fail("lead-out beyond 100 minutes");
  return true;
}

// ---------------------------------------------------------------- loaders

namespace {

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The PCM data chunk of a 44.1 kHz 16-bit stereo WAV file.
bool WavData(int fd, int64_t& offset, int64_t& bytes, std::string* error) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  uint8_t head[12];
  if (pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4)) {
    *error = "not a RIFF WAVE file";
    return false;
  }
  int64_t at = 12;
  bool fmtOk = false;
  while (at + 8 <= st.st_size) {
    uint8_t ch[8];
    if (pread(fd, ch, 8, at) != 8) break;
    uint32_t size = uint32_t(ch[4]) | uint32_t(ch[5]) << 8 | uint32_t(ch[6]) << 16 | uint32_t(ch[7]) << 24;
    if (!std::memcmp(ch, "fmt ", 4)) {
      uint8_t f[16];
      if (size < 16 || pread(fd, f, 16, at + 8) != 16) break;
      int tag = f[0] | f[1] << 8, channels = f[2] | f[3] << 8;
      uint32_t rate = uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;
      int bits = f[14] | f[15] << 8;
      // 0xFFFE is the extensible WAVE format tag; such a file is accepted when its other fields
      // match.
      fmtOk = (tag == 1 || tag == 0xFFFE) && channels == 2 && rate == 44100 && bits == 16;
      if (!fmtOk) {
        *error = "WAV file is not 44100 Hz 16-bit stereo PCM";
        return false;
      }
    } else if (!std::memcmp(ch, "data", 4)) {
      if (!fmtOk) break;
      offset = at + 8;
      // The header can promise more than the file holds, so the length is cut to what is really
      // there.
      bytes = std::min<int64_t>(size, st.st_size - offset);
      return true;
    }
    // RIFF chunks are padded to an even length: a chunk of size 27 takes 8 + 27 + 1 = 36 bytes.
    at += 8 + int64_t(size) + (size & 1);
  }
  *error = "WAV file has no usable fmt and data chunks";
  return false;
}

// frames is set only on success. For 01:02:03 it becomes (60 + 2) * 75 + 3 = 4653.
bool ParseMsf(const std::string& text, int32_t& frames) {
  int m, s, f;
  char tail;
  // The extra %c catches trailing text: "00:02:00x" converts four items instead of three and is
  // refused.
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &m, &s, &f, &tail) != 3) return false;
  if (m < 0 || m > 99 || s < 0 || s > 59 || f < 0 || f > 74) return false;
  frames = (m * 60 + s) * 75 + f;
  return true;
}

// Splits a cue line into words; a quoted word keeps its blanks.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') w += line[i++];
      ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
    }
    out.push_back(w);
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Five capitals or digits, then seven digits. MakeQ subtracts '0' from the last seven unchecked
// and depends on this form.
bool ValidIsrc(const std::string& s) {
  if (s.size() != 12) return false;
  for (size_t i = 0; i < 12; ++i) {
    char c = s[i];
    bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z';
    if (i < 5 ? !(digit || upper) : !digit) return false;
  }
  return true;
}

// MakeQ reads thirteen characters as digits without looking, so nothing else may get into the
// catalog field.
bool ValidCatalog(const std::string& s) {
  return s.size() == 13 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the sector extents of a cue sheet while its lines are read.
struct CueBuilder {
  Disc& disc;
  std::string* error;
  int fd = -1;
  int64_t dataOffset = 0, dataBytes = 0;
  int32_t fileFrames = 0;
  int32_t extentLba = 0, extentFrame = 0;  // current extent: address and file frame where it starts
  int32_t next = 0;                         // address where the next file starts
  bool haveFile = false;

  void CloseExtent(int32_t atFrame) {
    if (!haveFile) return;
    Extent e;
    e.lba = extentLba;
    e.count = atFrame - extentFrame;
    e.fd = fd;
    e.offset = dataOffset + int64_t(extentFrame) * kSectorBytes;
    // What is left of the file from the extent's start, possibly more than the extent covers.
    // ReadMain checks count first, so the surplus is never read through this extent.
    e.bytes = std::max<int64_t>(0, dataBytes - int64_t(extentFrame) * kSectorBytes);
    if (e.count > 0) disc.extents.push_back(e);
    extentLba += e.count;
    extentFrame = atFrame;
  }
  // n generated sectors at a file position.
  void Gap(int32_t atFrame, int32_t n) {
    // The open extent has to end before the address moves on; otherwise its sectors would be
    // placed after the gap. No extent is stored for the gap, so it reads as zeros.
    CloseExtent(atFrame);
    extentLba += n;
  }
  int32_t Address(int32_t frame) const { return extentLba + (frame - extentFrame); }
  void EndFile() {
    if (!haveFile) return;
    CloseExtent(fileFrames);
    // Saved because the next FILE starts a new extent here, which places the files end to end.
    next = extentLba;
    haveFile = false;
  }
};

}  // namespace

// Reads the cue sheet in a single pass, with CueBuilder turning file positions into disc addresses
// as the INDEX lines arrive. The result is null on failure, with path and line number in the error
// for a bad line.
std::unique_ptr<Disc> LoadCue(const std::string& path, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return nullptr;
  }
  auto disc = std::make_unique<Disc>();
  disc->cuePath = path;
  CueBuilder b{*disc, error};
  DiscTrack* track = nullptr;
  // Gaps wait here until their place is known: a pregap for the next INDEX 01, a postgap for the
  // end of the file.
  int32_t pendingPregap = 0, pendingPostgap = 0;
  bool trackHasIndex = false;
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::unique_ptr<Disc> {
    *error = path + ":" + std::to_string(lineNo) + ": " + why;
    return nullptr;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    std::string key = Upper(w[0]);
    if (key == "REM" || key == "SONGWRITER" || key == "COMPOSER" || key == "ARRANGER" ||
        key == "MESSAGE" || key == "CDTEXTFILE" || key == "DISC_ID" || key == "UPC_EAN") {
      continue;
    } else if (key == "FILE") {
      if (w.size() < 3) return fail("FILE needs a name and a type");
      // This must happen before EndFile, so that the silence still counts toward the address where
      // the next file begins.
      if (track && pendingPostgap) {
        b.Gap(b.fileFrames, pendingPostgap);
        pendingPostgap = 0;
      }
      b.EndFile();
      std::string name = w[1];
      std::string full = !name.empty() && name[0] == '/' ? name : DirOf(path) + "/" + name;
      int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return fail("cannot open " + full);
      disc->fds.push_back(fd);
      std::string type = Upper(w[2]);
      int64_t offset = 0, bytes = 0;
      if (type == "WAVE") {
        if (!WavData(fd, offset, bytes, error)) return fail(*error);
      } else if (type == "BINARY") {
        struct stat st{};
        fstat(fd, &st);
        bytes = st.st_size;
      } else {
        return fail("file type " + w[2] + " is not supported");
      }
      b.fd = fd;
      b.dataOffset = offset;
      b.dataBytes = bytes;
      // Rounded up: one byte more than a full sector makes a second frame, which ReadMain fills
      // with zeros.
      b.fileFrames = int32_t((bytes + kSectorBytes - 1) / kSectorBytes);
      // A track may go on across FILE lines, with INDEX 00 in one file and INDEX 01 in the next,
      // because addresses simply continue.
      b.extentLba = b.next;
      b.extentFrame = 0;
      b.haveFile = true;
    } else if (key == "TRACK") {
      if (w.size() < 3) return fail("TRACK needs a number and a type");
      if (track && !trackHasIndex) return fail("track without INDEX 01");
      if (track && pendingPostgap) return fail("POSTGAP is only supported at the end of a file");
      int n = std::atoi(w[1].c_str());
      if (n < 1 || n > 99) return fail("bad track number");
      DiscTrack t;
      t.number = n;
      std::string type = Upper(w[2]);
      if (type == "AUDIO") {
        t.mode = 0;
      } else if (type == "MODE1/2352") {
        t.mode = 1;
        t.control = 4;
      } else if (type == "MODE2/2352") {
        t.mode = 2;
        t.control = 4;
      } else {
        return fail("track type " + w[2] + " is not supported");
      }
      // Stands for "not set yet" and lies far below any real address; the INDEX 01 code tests for
      // it.
      t.pregapStart = t.start = -1000000;
      disc->tracks.push_back(t);
      // push_back can move the tracks, so the pointer is taken again each time.
      track = &disc->tracks.back();
      trackHasIndex = false;
    } else if (key == "INDEX") {
      if (!track || !b.haveFile || w.size() < 3) return fail("INDEX outside a track or file");
      int n = std::atoi(w[1].c_str());
      int32_t frame;
      if (!ParseMsf(w[2], frame) || n < 0 || n > 99) return fail("bad INDEX");
      if (frame > b.fileFrames) return fail("INDEX beyond the end of its file");
      if (n == 0) {
        if (trackHasIndex) return fail("INDEX 00 after INDEX 01");
        track->pregapStart = b.Address(frame);
      } else if (n == 1) {
        // A PREGAP of 00:02:00 with INDEX 01 at address 1000 gives pregapStart 1000 and start
        // 1150. An INDEX 00 seen before keeps its earlier address as the start of the pause.
        if (pendingPregap) {
          int32_t at = b.Address(frame);
          if (track->pregapStart == -1000000) track->pregapStart = at;
          b.Gap(frame, pendingPregap);
          pendingPregap = 0;
        }
        // Asked for after the gap was inserted, so the address includes it.
        track->start = b.Address(frame);
        if (track->pregapStart == -1000000) track->pregapStart = track->start;
        trackHasIndex = true;
      } else {
        // The first entry of moreIndexes is INDEX 02, hence the size plus two.
        if (!trackHasIndex || n != int(track->moreIndexes.size()) + 2) return fail("indexes not in a row");
        track->moreIndexes.push_back(b.Address(frame));
      }
    } else if (key == "PREGAP" || key == "POSTGAP") {
      int32_t frames;
      if (!track || w.size() < 2 || !ParseMsf(w[1], frames)) return fail("bad " + key);
      (key == "PREGAP" ? pendingPregap : pendingPostgap) = frames;
    } else if (key == "FLAGS") {
      if (!track) return fail("FLAGS outside a track");
      for (size_t i = 1; i < w.size(); ++i) {
        std::string f = Upper(w[i]);
        // Flags are ORed into control, which keeps the data bit set by the track type. SCMS and
        // DATA are accepted without effect.
        if (f == "DCP") track->control |= 2;
        else if (f == "4CH") track->control |= 8;
        else if (f == "PRE") track->control |= 1;
        else if (f != "SCMS" && f != "DATA") return fail("unknown flag " + w[i]);
      }
    } else if (key == "ISRC") {
      if (!track || w.size() < 2 || !ValidIsrc(w[1])) return fail("bad ISRC");
      track->isrc = w[1];
    } else if (key == "CATALOG") {
      if (w.size() < 2 || !ValidCatalog(w[1])) return fail("bad CATALOG");
      disc->catalog = w[1];
    } else if (key == "TITLE" || key == "PERFORMER") {
      std::string text = w.size() > 1 ? w[1] : "";
      // Texts before the first TRACK line describe the disc, later ones the current track.
      std::string& field = track ? (key == "TITLE" ? track->title : track->performer)
                                 : (key == "TITLE" ? disc->discTitle : disc->discPerformer);
      field = text;
    } else {
      return fail("unknown keyword " + w[0]);
    }
  }
  if (!track) return fail("no tracks");
  if (!trackHasIndex) return fail("track without INDEX 01");
  // The last file has no FILE line after it, so its postgap is added here, before EndFile fixes
  // the address that becomes the lead-out.
  if (pendingPostgap) b.Gap(b.fileFrames, pendingPostgap);
  b.EndFile();
  disc->leadout = b.next;
  // The first track's pause starts at the beginning of the disc.
  disc->tracks.front().pregapStart = -150;
  std::string why;
  if (!disc->Valid(&why)) {
    *error = path + ": " + why;
    return nullptr;
  }
  // Raw CD-TEXT packs and the Q sub-channel beside the cue, when present.
  std::string base = path.size() > 4 && Upper(path.substr(path.size() - 4)) == ".CUE"
                         ? path.substr(0, path.size() - 4) : path;
  std::ifstream cdt(base + ".cdt", std::ios::binary);
  if (cdt) {
    std::vector<uint8_t> packs((std::istreambuf_iterator<char>(cdt)), std::istreambuf_iterator<char>());
    // Cut to whole packs of 18 bytes: 40 bytes keep 36.
    packs.resize(packs.size() / 18 * 18);
    disc->cdtextPacks = std::move(packs);
  }
  int qfd = open((base + ".q").c_str(), O_RDONLY | O_CLOEXEC);
  if (qfd >= 0) {
    struct stat st{};
    fstat(qfd, &st);
    disc->qFd = qfd;
    // Limited to whole records and to the program area; MakeQ computes the Q of sectors past the
    // count.
    disc->qCount = int32_t(std::min<int64_t>(st.st_size / 16, disc->leadout));
  }
  return disc;
}

// Puts the files on a disc in the given order, one track each, with gapFrames of silence between
// them. Failure returns null and sets the error.
std::unique_ptr<Disc> LoadWavList(const std::vector<std::string>& files, int gapFrames,
                                  std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  if (files.empty() || files.size() > 99) {
    *error = "a WAV disc needs 1 to 99 files";
    return nullptr;
  }
  auto disc = std::make_unique<Disc>();
  int32_t at = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open " + files[i];
      return nullptr;
    }
    disc->fds.push_back(fd);
    int64_t offset = 0, bytes = 0;
    if (!WavData(fd, offset, bytes, error)) {
      *error = files[i] + ": " + *error;
      return nullptr;
    }
    DiscTrack t;
    t.number = int(i) + 1;
    // Taken before the gap is added, so the pause belongs to the new track. After a first file of
    // 1000 frames and a gap of 150, track 2 has pregapStart 1000 and start 1150.
    t.pregapStart = i == 0 ? -150 : at;
    if (i > 0) at += gapFrames;
    t.start = at;
    int32_t frames = int32_t((bytes + kSectorBytes - 1) / kSectorBytes);
    // A track needs at least one sector, or the lead-out or the next track would not lie beyond
    // its start.
    if (frames == 0) frames = 1;
    disc->extents.push_back(Extent{at, frames, fd, offset, bytes});
    at += frames;
    disc->tracks.push_back(t);
  }
  disc->leadout = at;
  std::string why;
  if (!disc->Valid(&why)) {
    *error = why;
    return nullptr;
  }
  return disc;
}

// ---------------------------------------------------------------- cue writing

namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // A cue word cannot hold a quote, and a line break would end the line.
    out += c == '"' ? '\'' : c == '\n' || c == '\r' ? ' ' : c;
  }
  return out + "\"";
}

std::string MsfText(int32_t frames) {
  Msf m = FramesToMsf(frames);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", m.m, m.s, m.f);
  return buf;
}

}  // namespace

// Describes the disc as one binary file in which the sector address is also the file frame, so
// track addresses go out as index times unchanged.
bool WriteCue(const Disc& disc, const std::string& cuePath, const std::string& binName,
              std::string* error) {
  std::ostringstream o;
  if (!disc.catalog.empty()) o << "CATALOG " << disc.catalog << "\n";
  if (!disc.discPerformer.empty()) o << "PERFORMER " << Quote(disc.discPerformer) << "\n";
  if (!disc.discTitle.empty()) o << "TITLE " << Quote(disc.discTitle) << "\n";
  o << "FILE " << Quote(binName) << " BINARY\n";
  for (const DiscTrack& t : disc.tracks) {
    char num[8];
    std::snprintf(num, sizeof num, "%02d", t.number);
    o << "  TRACK " << num << (t.mode == 0 ? " AUDIO" : t.mode == 1 ? " MODE1/2352" : " MODE2/2352") << "\n";
    // The mask leaves out the data bit, 4, because the track type already says it.
    if (t.control & 0xB) {
      o << "    FLAGS";
      if (t.control & 2) o << " DCP";
      if (t.control & 8) o << " 4CH";
      if (t.control & 1) o << " PRE";
      o << "\n";
    }
    if (!t.isrc.empty()) o << "    ISRC " << t.isrc << "\n";
    if (!t.performer.empty()) o << "    PERFORMER " << Quote(t.performer) << "\n";
    if (!t.title.empty()) o << "    TITLE " << Quote(t.title) << "\n";
    // The .bin starts at address 0: the first track's first pause seconds are not in it.
    if (t.pregapStart < t.start && t.start > 0) o << "    INDEX 00 " << MsfText(std::max(0, t.pregapStart)) << "\n";
    o << "    INDEX 01 " << MsfText(t.start) << "\n";
    for (size_t i = 0; i < t.moreIndexes.size(); ++i) {
      char idx[8];
      std::snprintf(idx, sizeof idx, "%02zu", i + 2);
      o << "    INDEX " << idx << " " << MsfText(t.moreIndexes[i]) << "\n";
    }
  }
  // Written under a temporary name and renamed at the end, so a failed write leaves an existing
  // cue sheet untouched.
  std::string tmp = cuePath + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << o.str();
    // Buffered output may fail only when it is flushed, so this comes before the stream is tested.
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + tmp;
      return false;
    }
  }
  if (std::rename(tmp.c_str(), cuePath.c_str()) != 0) {
    if (error) *error = "cannot rename " + tmp;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- CD-TEXT

void SymbolsToPack(const uint8_t* symbols24, uint8_t* pack18) {
  std::memset(pack18, 0, 18);
  int bit = 0;
  for (int i = 0; i < 24; ++i) {
    for (int b = 5; b >= 0; --b, ++bit) {
      if (symbols24[i] >> b & 1) pack18[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
  }
}

// Joins the text bytes of title (0x80) and performer (0x81) packs, then cuts them at the zero
// bytes into one text per track, entry 0 being the disc. Packs must come in order, as a text can
// run on into the next one. The CRC bytes are not checked here.
bool DecodeCdTextPacks(const std::vector<uint8_t>& packs, CdTextStrings& out) {
  out = CdTextStrings{};
  std::string buf[2];
  int firstTrack[2] = {-1, -1};
  for (size_t at = 0; at + 18 <= packs.size(); at += 18) {
    const uint8_t* p = &packs[at];
    if (p[0] != 0x80 && p[0] != 0x81) continue;
    if ((p[3] >> 4 & 7) != 0 || (p[3] & 0x80)) continue;  // block 0, single-byte texts only
    int k = p[0] - 0x80;
    if (firstTrack[k] < 0) {
      // The low four bits give the position within a text. Starting at a nonzero one would give
      // the tail of a text to the wrong track.
      if ((p[3] & 15) != 0) continue;  // a text must start in this pack
      firstTrack[k] = p[1] & 0x7F;
    }
    buf[k].append(reinterpret_cast<const char*>(p + 4), 12);
  }
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string>& list = k == 0 ? out.titles : out.performers;
    if (firstTrack[k] < 0) continue;
    std::vector<std::string> pieces;
    std::string cur;
    // A text counts once its zero byte is seen, so one cut off at the end of the packs is left
    // out.
    for (char c : buf[k]) {
      if (c == 0) {
        pieces.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    size_t slot = size_t(firstTrack[k]);
    for (const std::string& s : pieces) {
      if (slot > 99) break;
      if (list.size() <= slot) list.resize(slot + 1);
      // A lone tab means the same text as the track before: "Album", "One", tab from track 0 gives
      // "Album", "One", "One".
      list[slot] = (s == "\t" && slot > 0) ? list[slot - 1] : s;
      ++slot;
    }
    // Padding after the last text makes empty trailing entries.
    while (!list.empty() && list.back().empty()) list.pop_back();
  }
  return !out.titles.empty() || !out.performers.empty();
}

}  // namespace swdrive
