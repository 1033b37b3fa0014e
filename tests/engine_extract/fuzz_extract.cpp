// Fuzz target: a drive whose landings, range, read sizes, disc end and
// retries come from the input, feeding the audio loop with jitter
// correction; then the same bytes as INQUIRY data for the device factory and
// as sub-channel answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "engine/extract/extract_loop.h"
#include "engine/extract/subchannel_codes.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/device_factory.h"
#include "engine/scsi/scsi_device.h"
#include "tests/engine_extract/fake_disc.h"

namespace {
void Discard(intptr_t, const uint8_t*, uint32_t, uint32_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t count = (data[0] | (data[1] << 8)) % 400;
  const bool jitter = data[2] & 1;
  const uint32_t blockSize = (data[2] & 6) == 2 ? 2368 : (data[2] & 6) == 4 ? 2448 : 2352;
  fake::Source source;
  if (data[2] & 8) source.discEnd = 1000 + count;  // the range ends at the lead-out
  for (size_t i = 3; i + 1 < size && source.script.size() < 64; i += 2) {
    source.script.push_back(static_cast<int16_t>(data[i] | (data[i + 1] << 8)) % 2400);
  }
  extract_detail::LoopOptions options;
  options.callback = Discard;
  options.retries = data[2] >> 4 & 3;
  try {
    extract_detail::ExtractAudio(source, blockSize, 1000, count, jitter, options);
  } catch (MSGVEC* e) {
    FreeEngineError(e);
  }

  uint8_t inquiry[44] = {};
  std::memcpy(inquiry, data, size < sizeof inquiry ? size : sizeof inquiry);
  CHostAdapter adapter;
  std::memcpy(adapter.m_adapterId, "IDE", 4);
  std::unique_ptr<CScsiDevice> device(CreateDevice(&adapter, 0, 0, inquiry));

  uint8_t answer[48] = {};
  std::memcpy(answer, data, size < sizeof answer ? size : sizeof answer);
  char out[13];
  ParseMediaCatalogNumber(answer, out);
  ParseIsrc(answer, out);
  return 0;
}
