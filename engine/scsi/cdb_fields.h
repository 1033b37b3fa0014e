// Big-endian fields of CDBs and of the data drives answer with.
#pragma once

#include "platform/byte_order.h"
