// Disc layout: clearing, and the walk over a table of contents.
#include "engine/disc/layout.h"

#include <algorithm>

#include "engine/scsi/cdb_fields.h"

namespace {

constexpr uint32_t kTocHeader = 4;
constexpr uint32_t kTocDescriptor = 8;
constexpr int kErrAnalyze = -121;

}  // namespace

void DiscLayout::Clear() {
  FreeCdText();
  firstTrack = lastTrack = trackCount = driveLastTrack = 0;
  leadOutLba = 0;
  catalogPresent = 0;
  std::fill(std::begin(catalog), std::end(catalog), '\0');
  for (TrackInfo& t : tracks) t = TrackInfo{};
}

int32_t ParseTocIntoLayout(DiscLayout* layout, const uint8_t* toc, uint32_t length) {
  if (length < kTocHeader) return kErrAnalyze;
  // The data length counts the bytes after its own two.
  const uint32_t dataLength = (static_cast<uint32_t>(toc[0]) << 8) | toc[1];
  // The length field leaves out its own two bytes, so they are added back: two tracks and a
  // lead-out give 26, held is 28, and (28 - 4) / 8 makes 3 descriptors. Taking the smaller of that
  // and `length` keeps the walk inside the buffer.
  const uint32_t held = std::min<uint32_t>(dataLength + 2, length);
  const uint32_t descriptors =
      held > kTocHeader ? std::min<uint32_t>((held - kTocHeader) / kTocDescriptor, DISC_TRACK_SLOTS)
                        : 0;
  int count = 0;
  bool leadOut = false;
  for (uint32_t i = 0; i < descriptors && count < DISC_TRACK_SLOTS; ++i) {
    const uint8_t* d = toc + kTocHeader + i * kTocDescriptor;
    const uint8_t control = d[1] & 0x0F;
    const uint8_t number = d[2] > DISC_MAX_TRACKS ? LEADOUT_TRACK : d[2];
    // The slot is filled before the entry is accepted. `count` rises only once a track's end is
    // known, so the lead-out lands in the slot just after the last track and is not counted.
    TrackInfo& t = layout->tracks[count];
    t.analysed = 1;
    t.trackNumber = number;
    t.startLba = static_cast<int32_t>(GetBe32(d + 4));
    t.dataTrack = (control & 0x04) ? 1 : 0;
    t.dcp = (control & 0x02) ? 1 : 0;
    t.fourChannel = (control & 0x08) ? 1 : 0;
    t.preEmphasis = (control & 0x01) ? 1 : 0;
    if (number == LEADOUT_TRACK) {
      layout->leadOutLba = t.startLba;
      leadOut = true;
      break;
    }
    // A track needs the next descriptor for its end, and room for it.
    if (count == DISC_MAX_TRACKS || i + 1 >= descriptors) break;
    // The end comes from the raw next descriptor, so the last track is measured up to the
    // lead-out. The subtraction runs in 64 bits because two extreme 32-bit addresses could
    // overflow.
    const int64_t next = static_cast<int32_t>(GetBe32(d + kTocDescriptor + 4));
    const int64_t frames = next - t.startLba;
    if (frames <= 0 || frames > INT32_MAX) return kErrAnalyze;
    t.dataFrames = static_cast<int32_t>(frames);
    t.sectorKind = t.dataTrack ? 1 : 0;
    ++count;
  }
  // On this failure the slots already walked stay filled, while the track count and first and last
  // numbers keep their former values.
  if (!leadOut || count == 0) return kErrAnalyze;
  layout->trackCount = static_cast<uint8_t>(count);
  layout->firstTrack = toc[2];
  layout->lastTrack = toc[3];
  return 0;
}
