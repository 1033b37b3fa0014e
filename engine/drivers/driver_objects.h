// The creation point of every driver class id: the family's class, built
// with the model's row.
#pragma once

#include "engine/scsi/device_create_record.h"

class CScsiDevice;

// Null for class ids without a driver or when memory runs out; a throwing
// constructor's exception passes on (the object's memory is freed).
CScsiDevice* CreateDriverObject(const DeviceCreateRecord& record);
