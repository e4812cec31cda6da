// One data block between the device and TransferPointer, by the adapter's data-port mode. Shared
// by the first write blocks of a disk write and by the interrupt engine's data phases.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// Memory window when the mode and WindowWrites allow it, else 32-bit programmed I/O for an even
// count in PIO32 mode, else 16-bit programmed I/O. TransferPointer is not moved.
void WriteDataBlock(PADAPTER_EXTENSION Adapter, ULONG Words);
// The same choice with WindowReads.
void ReadDataBlock(PADAPTER_EXTENSION Adapter, ULONG Words);

DRIVER_END
