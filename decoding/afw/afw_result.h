// Result codes of the decoding framework and its modules: 0 or a positive
// count or id for success, these negative codes for failure.
#pragma once

#include <cstdint>

enum : int32_t {
  AFW_OK = 0,
  AFW_ERR_FAIL = -1,
  AFW_ERR_NO_MEMORY = -100,
  AFW_ERR_PARAM = -102,
  AFW_ERR_INTERNAL = -103,
  AFW_ERR_NEED_DATA = -104,
  AFW_ERR_VERSION = -106,
  AFW_ERR_NO_MODULE = -507,
  AFW_ERR_NO_INPUT_MODULE = -508,
  AFW_ERR_NO_OUTPUT_MODULE = -509,
  AFW_ERR_END_OF_INPUT = -514,
  AFW_ERR_NO_CODEC = -600,
  AFW_ERR_BITSTREAM = -700,
  AFW_ERR_NO_PROPERTY = -900,
  AFW_ERR_PROPERTY_KIND = -901,
};
