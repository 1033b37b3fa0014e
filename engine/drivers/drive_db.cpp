// Lookups in the drive database.
#include "engine/drivers/drive_db.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

const DriveEntry* FindDriveEntry(const char* product, const DriveEntry* table) {
  if (!product || !table) return nullptr;
  for (const DriveEntry* row = table; row->product[0]; ++row) {
    if (EqualsIgnoreCase(product, row->product)) return row;
  }
  return nullptr;
}

bool IsAtapiAdapterName(const char* adapterId) {
  if (!adapterId) return false;
  for (const char* const* name = AtapiAdapterNames; (*name)[0]; ++name) {
    if (EqualsIgnoreCase(adapterId, *name)) return true;
  }
  return false;
}

const DriveModel* FindDriveModel(uint8_t classId) {
  // The table is sorted by class id.
  size_t lo = 0, hi = DriveModelCount;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (DriveModelTable[mid].classId < classId) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < DriveModelCount && DriveModelTable[lo].classId == classId) return &DriveModelTable[lo];
  return nullptr;
}

bool IsRecorderFamily(DriverFamily family) {
  switch (family) {
    case DriverFamily::MmcRecorder:
    case DriverFamily::Cdd2000Recorder:
    case DriverFamily::Xrw2010Recorder:
    case DriverFamily::Cw7501Recorder:
    case DriverFamily::Cdr100Recorder:
    case DriverFamily::Cdu920Recorder:
      return true;
    default:
      return false;
  }
}
