// One data block between the device and TransferPointer, by the adapter's data-port mode, and a
// disk's block rule. Shared by the first write blocks of a disk write and by the interrupt
// engine's data phases.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// A disk's DRQ block: its multiple-mode sectors (one sector without multiple mode), never more
// than the words still expected.
ULONG DiskBlockWords(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);
// "poll0" for a transfer of a sector or more: every block moves within one call, each waiting
// only for its DRQ.
BOOLEAN PollsEveryBlock(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// Memory window when the mode and WindowWrites allow it, else 32-bit programmed I/O for an even
// count in PIO32 mode, else 16-bit programmed I/O. TransferPointer is not moved.
void WriteDataBlock(PADAPTER_EXTENSION Adapter, ULONG Words);
// The same choice with WindowReads.
void ReadDataBlock(PADAPTER_EXTENSION Adapter, ULONG Words);

DRIVER_END
