// Lookups in the drive database.
#include "engine/drivers/drive_db.h"

#include "engine/core/text_util.h"

// Finds drives by product name and models by class id. FindDriveEntry wraps each row's name in a
// one-item, null-ended list for MatchStringList; the first match in table order wins, and a row
// with an empty product ends the table.
const DriveEntry* FindDriveEntry(const char* product, const DriveEntry* table) {
  if (!product || !table) return nullptr;
  for (const DriveEntry* row = table; row->product[0]; ++row) {
    const char* const one[] = {row->product, nullptr};
    if (MatchStringList(product, one, 0) == 1) return row;
  }
  return nullptr;
}

bool IsAtapiAdapterName(const char* adapterId) {
  return adapterId && MatchStringList(adapterId, AtapiAdapterNames, 0) == 1;
}

const DriveModel* FindDriveModel(uint8_t classId) {
  // The table is sorted by class id.
  size_t lo = 0, hi = DriveModelCount;
  while (lo < hi) {
    // Rows below lo have smaller ids, rows from hi on do not. Seeking 5 in 1, 3, 5, 7: hi becomes
    // 2, then lo becomes 2, the match.
    size_t mid = (lo + hi) / 2;
    if (DriveModelTable[mid].classId < classId) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // lo equals the count when every id is smaller, so the bound is tested before the row is read.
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
