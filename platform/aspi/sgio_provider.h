// Linux SG_IO provider: the CD/DVD devices of the machine as ASPI targets.
#pragma once

#include <string>
#include <vector>

#include "platform/aspi/provider.h"

namespace aspi {

struct CdNode {
  std::string path;  // "/dev/sr0", or "/dev/sg3" for a CD device with no sr node
  int adapter = 0;   // 0 to 3
  int target = 0;    // 0 to 7
};

// Finds the CD/DVD nodes below devDir: /dev/srN sits at slot N (adapter N / 8,
// target N % 8) so that its address stays put when other drives come and go;
// a /dev/sgN whose sysfs device (below sysDir) is of type 5 and has no sr node
// takes the first free slot. Nodes beyond the 32 slots are left out.
CV_ASPI_EXPORT std::vector<CdNode> EnumerateCdNodes(const std::string& devDir,
                                                    const std::string& sysDir);

}  // namespace aspi
