// The software CD drive behind the ASPI stand-in's provider seam.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/provider.h"
#include "platform/swdrive/swdrive.h"

namespace swdrive {

// A provider for the given drives (each at its configured adapter and
// target). Tests keep the drive handles to change media and faults.
std::shared_ptr<aspi::Provider> MakeAspiProvider(std::vector<std::shared_ptr<Drive>> drives,
                                                 std::string adapterId = "ATAPI");

}  // namespace swdrive
