// Fuzz target: arbitrary bytes as cue-sheet lines, then as a table of contents.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/engine.h"

// Feeds one input to two parsers: its newline-separated pieces go to a cue compiler until one
// returns a nonzero code, Finish follows if none did, and the same bytes then go to
// ParseTocIntoLayout either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CCueCompiler compiler;
  size_t start = 0;
  int32_t code = 0;
  // The <= yields one last empty line for empty input or a trailing newline.
  while (start <= text.size() && code == 0) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    code = compiler.Line(text.substr(start, end - start));
    start = end + 1;
  }
  if (code == 0) {
    CompiledCueSheet sheet;
    try {
      compiler.Finish(&sheet);
    } catch (MSGVEC* e) {
      FreeEngineError(e);
    }
  }
  DiscLayout layout;
  ParseTocIntoLayout(&layout, data, static_cast<uint32_t>(size));
  return 0;
}
