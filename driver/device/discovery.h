// Device discovery and disk set-up at initialisation.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// HwInitialize. Always TRUE.
BOOLEAN STDCALL InitializeAdapter(PVOID HwDeviceExtension);
// The body of the initialisation (run with the interrupt blocked in the Windows 9x build, handed
// over through ScsiPortNotification: the port driver calls it as a PHW_INITIALIZE).
BOOLEAN STDCALL InitializeDevices(PVOID HwDeviceExtension);
// TRUE when a device was found.
BOOLEAN DiscoverDevices(PADAPTER_EXTENSION Adapter);
// INITIALIZE DEVICE PARAMETERS with the kept geometry; TRUE when the disk accepted it.
BOOLEAN SetDiskGeometry(PADAPTER_EXTENSION Adapter, UCHAR Device);
// Probes SET MULTIPLE MODE counts upwards; leaves the result in BlockTransferCount[Device].
void SetMultipleMode(PADAPTER_EXTENSION Adapter, UCHAR Device);
// SET MULTIPLE MODE with the kept BlockTransferCount, when it is not 0; a disk that refuses it
// gets single-sector commands from then on.
void RestoreMultipleMode(PADAPTER_EXTENSION Adapter, UCHAR Device);

DRIVER_END
