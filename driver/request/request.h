// Request dispatch, disk emulation, sector transfer, error mapping and the block-length query.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// HwStartIo. FALSE only when the request is turned away as busy.
BOOLEAN StartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);

// The disk path: answers emulated commands or starts an ATA command (SRB_STATUS_PENDING).
UCHAR EmulateDiskCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// READ(10), WRITE(10), WRITE AND VERIFY(10): SRB_STATUS_PENDING, _BUSY or _TIMEOUT.
UCHAR TransferSectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);
// VERIFY(10): always SRB_STATUS_PENDING.
UCHAR VerifySectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// Turns the error register into the SRB status, ScsiStatus and (for a disk) sense data.
UCHAR MapDeviceError(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// Runs the packet in PacketCdb to its end by polling, its one data phase through ScratchBuffer.
// TRUE when the command ended with ERR clear.
BOOLEAN QueryBlockLength(PADAPTER_EXTENSION Adapter, ULONG ByteCount);

DRIVER_END
