// Fuzz target: arbitrary bytes as a host's UTF-8 disc title, made ISO 8859-1
// and packed as CD-TEXT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/text_util.h"
#include "engine/disc/cdtext.h"
#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string utf8(reinterpret_cast<const char*>(data), size);
  const std::string latin1 = Latin1FromUtf8(utf8);
  // One byte out for every character in, never more bytes than came in.
  if (latin1.size() > utf8.size()) std::abort();
  CCdText text;
  text.SetTrackCount(1);
  if (!text.SetText(0, 0, latin1.substr(0, 259))) return 0;
  std::vector<uint8_t> packs(static_cast<size_t>(text.CountCdTextPacks()) * CDTEXT_PACK_SIZE);
  try {
    text.BuildCdTextPacks(packs.data());
  } catch (MSGVEC* e) {
    FreeEngineError(e);
  }
  return 0;
}
