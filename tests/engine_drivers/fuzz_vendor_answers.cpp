// Fuzz target: the vendor families' parsing of drive answers. Every command
// is answered from the input (a status choice, then up to 64 bytes of data
// in); each family then runs the operations that read what the drive says:
// page 1 and page 0x20 read-modify-writes, the disc status and cue sheet
// mode pages, the lead-in and lead-out lengths, the last track number and
// the Q fix-ups of 2368-byte reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/drivers/vendor_readers.h"
#include "engine/engine.h"
#include "engine/recorder/bcd_cue_recorders.h"
#include "engine/recorder/cdd2000_recorder.h"
#include "engine/recorder/cdu920_recorder.h"
#include "engine/recorder/xrw2010_recorder.h"
#include "engine/recording/recording.h"
#include "engine/scsi/aspi_transport.h"
#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"
#include "tests/engine_drivers/cue_points.h"

namespace {

struct Feed {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

Feed g_feed;

bool Answer(const aspi::ScsiRequest& request, aspi::ScsiResult& result) {
  if (request.cdb[0] == 0x12) return false;  // INQUIRY from the scripted texts
  const uint8_t choice = g_feed.Next();
  if (choice % 8 == 7) {
    result.targetStatus = 2;
    result.senseLength = 18;
    result.sense[0] = 0x70;
    result.sense[2] = g_feed.Next();
    result.sense[7] = 10;
    result.sense[12] = g_feed.Next();
    return true;
  }
  if (request.direction == aspi::DataDirection::In && request.data) {
    const uint32_t n = std::min<uint32_t>(request.length, choice % 64);
    for (uint32_t i = 0; i < n; ++i) request.data[i] = g_feed.Next();
    result.transferred = n;
  } else {
    result.transferred = request.length;
  }
  return true;
}

const char* const kProducts[] = {"CD-ROM XM-5901TA", "CD-ROM DRM-602X", "CD-ROM DRIVE:500", "CD-ROM CR-508",
                                 "CD-R   CDU920S",   "CDD2000",         "CDR100",           "XR-W2010"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<aspi::ScriptedProvider> bus = [] {
    auto b = std::make_shared<aspi::ScriptedProvider>(1, "AIC78XX");
    for (int t = 0; t < 8; ++t)
      b->AddDevice(0, t, 0, aspi::ScriptedProvider::MakeInquiry(5, "CORVANE", kProducts[t], "1.00"));
    b->SetHandler(Answer);
    aspi::InstallProviders({b});
    if (EngineInit(0, 0, 0) != 0) __builtin_trap();
    return b;
  }();
  g_feed = Feed{data, size, 0};
  bus->ClearLog();
  auto at = [](int t) { return FindDeviceAt(0xFFFF, 0, static_cast<uint32_t>(t), 0); };
  std::vector<uint8_t> buffer(2368 * 4);
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {2, 0, 300}, {2, 1, 450}, {0xAA, 1, 600}}, 2);
  RecordOptions options;
  options.cuePoints = &points;
  try {
    for (int t = 0; t < 4; ++t) {
      auto* r = dynamic_cast<CCdReader*>(at(t));
      if (!r) __builtin_trap();
      r->SetReadParameters(1 + (g_feed.Next() & 1), 2048);
      r->SetReadSpeed(g_feed.Next(), 0);
      r->ReadAudioChecked(buffer.data(), 2368, 4, 0, false);
      r->ReadAudioChecked(buffer.data(), 2352, 4, 0, false);
    }
    auto* cdu = dynamic_cast<CCdu920Recorder*>(at(4));
    auto* cdd = dynamic_cast<CCdd2000Recorder*>(at(5));
    auto* cdr = dynamic_cast<CCdr100Recorder*>(at(6));
    auto* xrw = dynamic_cast<CXrw2010Recorder*>(at(7));
    if (!cdu || !cdd || !cdr || !xrw) __builtin_trap();
    int32_t a = 0, b = 0, c = 0;
    cdu->GetDiscStatus(&a, &b, &c);
    cdu->PrepareCueSheetMode();
    cdr->GetLastTrackNumber();
    cdd->GetLastTrackNumber();
    cdd->FixReadBuffer(buffer.data(), 2352, 4);
    xrw->FixReadBuffer(buffer.data(), 2368, 4);
    // The start reads the lead-in and lead-out lengths; a start that passes
    // them writes at most the lead-in it allowed.
    const int32_t r = cdd->StartDao(&options);
    if (r == 0 && (cdd->LeadInLength() < 1 || cdd->LeadInLength() > kCddMaxLeadIn)) __builtin_trap();
  } catch (MSGVEC* e) {
    FreeEngineError(e);
  }
  return 0;
}
