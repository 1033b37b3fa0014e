// The control's calls into the engine's device objects.
#include "control/drives.h"

#include <memory>

#include "engine/disc/layout.h"
#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"

namespace {

constexpr uint32_t kCdKinds = 0x30;  // recorders and readers

CCdReader* Reader(CScsiDevice* d) { return dynamic_cast<CCdReader*>(d); }
CCdRecorder* Recorder(CScsiDevice* d) {
  return d != nullptr && d->m_kind == DEVICE_KIND_RECORDER ? dynamic_cast<CCdRecorder*>(d)
                                                            : nullptr;
}

}  // namespace

void ListDrives(int32_t table[8], int32_t* count) {
  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  const bool newer = GetVersionEx(&version) && version.dwMajorVersion >= 5;
  *count = 0;
  for (uint32_t adapter = 0; adapter < 4; ++adapter) {
    for (uint32_t target = 0; target < 8; ++target) {
      if (*count >= 8) return;
      if (FindDeviceAt(kCdKinds, adapter, target, 0) == nullptr) continue;
      int32_t id = static_cast<int32_t>((adapter << 16) | (target << 8));
      if (newer) id |= 0x01000000;
      table[(*count)++] = id;
    }
  }
}

CScsiDevice* DeviceFromId(int32_t deviceId) {
  const uint32_t id = static_cast<uint32_t>(deviceId);
  // Adapter 0xFF means "any device" to the lookup; as a drive id (-1 is an
  // unfilled table entry) it names none.
  if (((id >> 16) & 0xFF) == 0xFF) return nullptr;
  return FindDeviceAt(kCdKinds, id >> 16, id >> 8, 0);
}

int32_t DriveTestUnitReady(CScsiDevice* device) { return device->TestUnitReady(); }

void DriveEject(CScsiDevice* device) {
  if (CCdReader* r = Reader(device)) r->EjectDiscChecked(false);
}

void DriveLoad(CScsiDevice* device) {
  if (CCdReader* r = Reader(device)) r->LoadDisc();
}

int32_t DriveDiscKnown(CScsiDevice* device) {
  CCdRecorder* r = Recorder(device);
  if (r == nullptr) return 0;  // a reader has no writable disc state
  int32_t erasable = 0, state = 0, session = 0;
  const int32_t code = r->GetDiscStatusChecked(&erasable, &state, &session, false);
  if (code != 0) return code;
  return state >= 1 && state <= 3 ? 1 : 0;
}

std::string DriveText(CScsiDevice* device, int which) {
  switch (which) {
    case 0: return device->m_vendor;
    case 1: return device->m_product;
    default: return device->m_revision;
  }
}

int32_t DriveKind(CScsiDevice* device) { return device->m_kind; }

int32_t DrivePreventRemoval(CScsiDevice* device, int32_t prevent) {
  return device->PreventMediumRemovalChecked(prevent != 0, false);
}

int32_t DriveTopWriteSpeed(CScsiDevice* device) {
  CCdRecorder* r = Recorder(device);
  return r != nullptr ? r->m_topWriteSpeed : -1000;
}

bool DriveReadsAudio(CScsiDevice* device) {
  CCdReader* r = Reader(device);
  return r != nullptr && (r->m_capabilities & 0x01) != 0;
}

int32_t DriveTrackRange(CScsiDevice* device, int32_t track, int32_t* first, int32_t* last) {
  CCdReader* r = Reader(device);
  if (r == nullptr) return -1000;
  try {
    if (track == 0) {
      *first = 0;
      *last = r->FindLastReadableSector();
      return *last < 0 ? *last : 0;
    }
    auto layout = std::make_unique<DiscLayout>();
    AnalyzeDisc(layout.get(), r);
    const int n = layout->trackCount;
    for (int i = 0; i < n && i + 1 < DISC_TRACK_SLOTS; ++i) {
      if (layout->tracks[i].trackNumber != track) continue;
      *first = layout->tracks[i].startLba;
      *last = layout->tracks[i + 1].startLba - 1;
      return *last >= *first ? 0 : -1002;
    }
    return -1002;
  } catch (MSGVEC* error) {
    const int32_t code = error != nullptr ? error->code : ERR_BUGCHECK;
    FreeEngineError(error);
    return code;
  }
}
