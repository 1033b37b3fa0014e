// The device factory: one driver object per device the bus scan finds.
#pragma once

#include <cstdint>

class CHostAdapter;
class CScsiDevice;

// Makes the driver object for the INQUIRY data found at an address of the
// adapter, or null when the device is not one the engine drives. The caller
// owns the object.
CScsiDevice* CreateDevice(CHostAdapter* adapter, uint8_t target, uint8_t lun,
                          const uint8_t* inquiry);
