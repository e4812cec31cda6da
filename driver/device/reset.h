// Bus reset.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// HwResetBus. Completes the active request with SRB_STATUS_BUS_RESET and brings the device back;
// FALSE when a disk's channel did not come back from the soft reset.
BOOLEAN STDCALL ResetBus(PVOID HwDeviceExtension, ULONG PathId);

// Soft-resets the channel and gives the disk its kept geometry and multiple count again, leaving
// whatever request is on the channel alone; FALSE when the channel did not come back.
BOOLEAN RecoverDisk(PADAPTER_EXTENSION Adapter);

DRIVER_END
