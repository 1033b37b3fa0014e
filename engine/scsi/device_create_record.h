// What the device factory hands to every device constructor.
#pragma once

#include <cstdint>

// Device kinds (FindDevice selects by the mask bit 1 << kind).
enum : uint8_t {
  DEVICE_KIND_OTHER = 0,
  DEVICE_KIND_RECORDER = 4,
  DEVICE_KIND_READER = 5,
  DEVICE_KIND_TRANSPORTER = 8,
};

// Starts zero-filled; texts are NUL-padded.
struct DeviceCreateRecord {
  uint8_t kind;
  uint8_t classId;
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  char vendor[9];
  char product[17];
  char revision[5];
};
