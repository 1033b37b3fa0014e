// Answers a scripted SCSI handler gives (header only: the ASPI provider's
// plain request and result records).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/aspi/provider.h"

namespace testsupport {

// Data in: as much of `data` as the request has room for.
inline void AnswerData(const aspi::ScsiRequest& request, aspi::ScsiResult& result,
                       const std::vector<uint8_t>& data) {
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(data.size()), request.length);
  if (n > 0) std::memcpy(request.data, data.data(), n);
  result.transferred = n;
}

// CHECK CONDITION with fixed-format sense data.
inline void AnswerCheckCondition(aspi::ScsiResult& result, uint8_t key, uint8_t asc, uint8_t ascq) {
  result.targetStatus = 2;
  result.senseLength = 18;
  std::memset(result.sense, 0, sizeof result.sense);
  result.sense[0] = 0x70;
  result.sense[2] = key;
  result.sense[7] = 10;
  result.sense[12] = asc;
  result.sense[13] = ascq;
}

}  // namespace testsupport
