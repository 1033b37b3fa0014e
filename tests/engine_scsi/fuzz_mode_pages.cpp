// Fuzz target: arbitrary MODE SENSE answers through the device base's mode
// page work (error recovery, inactivity timer, block descriptor, the
// read-modify-write of any page and the plain MODE SENSE forms). A fake
// ASPI provider answers every MODE SENSE with the input's next answer (its
// data, how much of it moved, or a check condition) and MODE SELECT with
// good status or a failure.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/aspi_seam.h"
#include "engine/engine.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/kernel.h"
#include "tests/support/fuzz_input.h"

namespace {

// Feeds one stream of input bytes to both sides of a device: the entry point draws up to eight
// mode page operations from it, and this provider draws the drive's answers from the same Reader,
// so choices and answers interleave. The Rig installs the provider once and keeps it for later
// runs, while each run lends it a Reader through input before the first command and takes it back
// at the end. Errors the engine throws are freed and the run goes on with its next operation.
class ModeProvider : public aspi::Provider {
 public:
  testsupport::Reader* input = nullptr;

  std::string Name() const override { return "fuzz"; }
  int AdapterCount() override { return 1; }
  aspi::AdapterInfo Adapter(int) override {
    aspi::AdapterInfo info;
    info.adapterId = "FUZZ";
    return info;
  }
  bool HasDevice(int adapter, int target, int lun) override { return adapter == 0 && target == 0 && lun == 0; }
  bool CompletesAtOnce(const aspi::ScsiRequest&) override { return true; }
  aspi::Outcome Execute(const aspi::ScsiRequest& q, aspi::ScsiResult& a, const aspi::AbortToken&) override {
    testsupport::Reader& r = *input;
    const uint8_t op = q.cdb[0];
    if (op == 0x1A || op == 0x5A) {
      const uint8_t how = r.U8();
      if (how % 8 == 7) return Check(a, r);
      uint8_t answer[512] = {};
      const size_t n = r.Take(answer, r.U8() * 2u);
      // A 40-byte answer to a 12-byte request moves 12 bytes; a 4-byte answer moves 4 and so
      // becomes a short transfer.
      uint32_t moved = uint32_t(n) < q.length ? uint32_t(n) : q.length;
      if (how % 8 == 6) moved = q.length;  // the rest zero-filled
      if (q.direction == aspi::DataDirection::In && q.data) std::memcpy(q.data, answer, moved);
      a.transferred = q.direction == aspi::DataDirection::In ? moved : 0;
      return aspi::Outcome::Completed;
    }
    // The operation code is tested first, so other commands use up no input byte here.
    if ((op == 0x15 || op == 0x55) && r.U8() % 4 == 3) return Check(a, r);
    if (q.direction == aspi::DataDirection::Out) a.transferred = q.length;
    return aspi::Outcome::Completed;
  }

 private:
  static aspi::Outcome Check(aspi::ScsiResult& a, testsupport::Reader& r) {
    // The outcome stays Completed because the request itself ran; target status 2 carries the
    // failure. The sense is in fixed format, where the additional length of 10 after the first 8
    // bytes makes up the 18 reported.
    a.targetStatus = 2;
    a.senseLength = 18;
    a.sense[0] = 0x70;
    a.sense[2] = uint8_t(r.U8() & 15);
    a.sense[7] = 10;
    a.sense[12] = r.U8();
    a.sense[13] = r.U8();
    return aspi::Outcome::Completed;
  }
};

struct Rig {
  std::shared_ptr<ModeProvider> provider = std::make_shared<ModeProvider>();
  platform::ManualClock clock;
  bool loaded = false;
  Rig() {
    platform::SetClock(&clock);
    aspi::InstallProviders({provider});
    loaded = LoadAspi(1) == 0;
  }
};

struct Edit {
  testsupport::Reader* r;
};

bool Change(uint8_t* page, uint32_t length, void* context) {
  testsupport::Reader& r = *static_cast<Edit*>(context)->r;
  // An empty page has no byte to change, and the modulo below would divide by zero.
  if (length == 0) return r.Bool();
  for (uint32_t i = 0, n = r.Below(4); i < n; ++i) page[r.U8() % length] = r.U8();
  return r.U8() % 4 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (!rig.loaded) return 0;
  testsupport::Reader r(data, size);
  rig.provider->input = &r;
  // The zeroed address fields put the device at 0/0/0, the one address HasDevice accepts.
  DeviceCreateRecord record{};
  record.kind = DEVICE_KIND_RECORDER;
  std::strcpy(record.vendor, "FUZZ");
  std::strcpy(record.product, "MODE PAGES");
  std::strcpy(record.revision, "1.0");
  CScsiDevice device(record);
  uint8_t out[600];
  Edit edit{&r};
  for (int step = 0; step < 8 && !r.Done(); ++step) {
    const uint8_t op = r.U8();
    // The top bit picks the ten-byte form and the low three bits the operation: 0x86 is
    // ModifyModePage in its ten-byte form.
    const bool ten = op & 0x80;
    try {
      switch (op % 8) {
        case 0: device.WriteErrorRecoveryPage(ten, r.U8(), r.U8()); break;
        case 1: device.WriteInactivityTimer(ten, r.U8()); break;
        case 2: device.WriteBlockDescriptor(ten, r.U8(), r.U32(), r.U32()); break;
        case 3: device.SetErrorRecovery(r.U8(), r.U8()); break;
        case 4: device.SetBlockLength(r.U8(), r.U32(), r.U32()); break;
        case 5: device.SetInactivityTimer(r.U8()); break;
        case 6: device.ModifyModePage(uint8_t(r.U8() & 0x3F), ten, Change, &edit); break;
        default: {
          const uint32_t length = r.Below(sizeof out + 1);
          const uint8_t page = r.U8();
          // One input byte gives both fields: 0xAA becomes page code 0x2A with page control 2.
          if (ten) device.ModeSense10(out, length, uint8_t(page & 0x3F), uint8_t(page >> 6), r.Bool());
          else device.ModeSense6(out, length, uint8_t(page & 0x3F), uint8_t(page >> 6), r.Bool());
        }
      }
    } catch (MSGVEC* e) {
      FreeEngineError(e);
    }
  }
  // The Reader is a local of this run, but the provider outlives it.
  rig.provider->input = nullptr;
  return 0;
}
