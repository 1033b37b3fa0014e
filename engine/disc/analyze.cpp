// Disc analysis: the table of contents of the disc in a reader as a layout.
#include <cstring>

#include "engine/disc/layout.h"
#include "engine/engine.h"
#include "engine/scsi/scsi_device.h"

namespace {

// READ TOC format 0: a 4-byte header and up to 100 descriptors of 8 bytes.
constexpr uint16_t kTocBytes = 804;
constexpr uint8_t kLoadTries = 30;

}  // namespace

void AnalyzeDisc(DiscLayout* layout, CCdReader* reader, bool readSectorModes,
                 bool readIsrcAndCatalog, bool readCdText) {
  if (!layout || !reader) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  layout->Clear();
  if (readSectorModes || readIsrcAndCatalog || readCdText) {
    ThrowEngineError(ERR_NOT_IMPLEMENTED, 0, 0, 0);
  }
  reader->LoadDiscChecked(kLoadTries, true, true);
  uint8_t toc[kTocBytes];
  std::memset(toc, 0, sizeof(toc));
  reader->ReadTocChecked(toc, sizeof(toc), 0, true);
  const int32_t code = ParseTocIntoLayout(layout, toc, sizeof(toc));
  if (code != 0) {
    layout->Clear();
    ThrowEngineError(code, 0, 0, 0);
  }
  layout->driveLastTrack = static_cast<uint8_t>(reader->GetLastTrackNumber());
}
