/*
 * Turns one SCSI command and its answer into text and appends it to the file an environment
 * variable names. TraceCommand gathers the whole entry, detail lines included, in one string
 * before handing it to TraceText, which opens, appends and closes under one mutex, so entries from
 * several threads of the process do not mix.
 */
#include "platform/swdrive/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace swdrive {
namespace {

std::mutex g_traceMutex;

// An empty variable counts as unset. It is read again on each call, so nothing is cached.
const char* TracePath() {
  const char* path = std::getenv("CORVANE_SWDRIVE_TRACE");
  return path != nullptr && *path != 0 ? path : nullptr;
}

void Hex(std::string& out, const uint8_t* bytes, size_t count) {
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, " %02x", bytes[i]);
    out += buf;
  }
}

const char* DirectionName(Direction d) {
  switch (d) {
    case Direction::In: return "in";
    case Direction::Out: return "out";
    default: return "none";
  }
}

}  // namespace

void TraceText(const std::string& text) {
  const char* path = TracePath();
  if (path == nullptr) return;
  std::lock_guard<std::mutex> lock(g_traceMutex);
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void TraceCommand(const Command& c, const Response& r) {
  if (TracePath() == nullptr) return;
  std::string line = "cdb";
  if (c.cdb != nullptr) Hex(line, c.cdb, c.cdbLength);
  char tail[160];
  std::snprintf(tail, sizeof tail, " len %u dir %s -> st %u sense %x/%02x/%02x moved %u%s\n", c.length,
                DirectionName(c.direction), unsigned(r.status), unsigned(r.SenseKey()), unsigned(r.Asc()),
                unsigned(r.Ascq()), unsigned(r.transferred), r.aborted ? " aborted" : "");
  line += tail;
  // A missing CDB gives 0, which matches neither opcode tested below.
  const uint8_t op = c.cdb != nullptr && c.cdbLength > 0 ? c.cdb[0] : 0;
  if (op == 0x55 && c.data != nullptr && c.direction == Direction::Out) {
    line += "  page";
    Hex(line, c.data, c.length < 24 ? c.length : 24);
    line += "\n";
  }
  if (op == 0x5D && c.data != nullptr && c.direction == Direction::Out) {
    // Whole 8-byte entries only: a length of 20 gives two lines and leaves out the last 4 bytes.
    for (uint32_t i = 0; i + 8 <= c.length; i += 8) {
      line += "  cue";
      Hex(line, c.data + i, 8);
      line += "\n";
    }
  }
  TraceText(line);
}

}  // namespace swdrive
