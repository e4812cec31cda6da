// Request dispatch, disk emulation, sector transfer, error mapping and the block-length query.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// HwStartIo. FALSE only when the request is turned away as busy.
BOOLEAN STDCALL StartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);

// The disk path: answers emulated commands or starts an ATA command (SRB_STATUS_PENDING).
UCHAR EmulateDiskCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// READ(10), WRITE(10), WRITE AND VERIFY(10): SRB_STATUS_PENDING, _BUSY or _TIMEOUT.
UCHAR TransferSectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);
// VERIFY(10) of the CDB's blocks (at least one): SRB_STATUS_PENDING, or SRB_STATUS_ERROR for a
// geometry that cannot translate the address.
UCHAR VerifySectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);
// At a verify command's completion: issues READ VERIFY SECTORS for the next part of a VERIFY(10)
// longer than one command; FALSE when every block has been verified.
BOOLEAN ContinueVerify(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// The CDB's logical block address (bytes 2-5) and a VERIFY(10)'s block count (bytes 7-8).
ULONG CdbBlockAddress(PSCSI_REQUEST_BLOCK Srb);
ULONG CdbTransferBlocks(PSCSI_REQUEST_BLOCK Srb);
// TRUE when Count blocks from First can all be put in the task file with the disk's addressing:
// 28-bit LBA, or cylinders up to 65535 and heads up to 15.
BOOLEAN BlocksAddressable(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG First,
                          ULONG Count);

// Turns the error register into the SRB status, ScsiStatus and (for a disk) sense data.
UCHAR MapDeviceError(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);
// The same for an error register value already read.
UCHAR MapErrorValue(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Error);
// CHECK CONDITION with the disk's fixed-format sense: the status to complete with.
UCHAR ReportDiskSense(PSCSI_REQUEST_BLOCK Srb, UCHAR Key, UCHAR Asc, UCHAR Ascq);

// Runs the packet in PacketCdb to its end by polling, its one data phase through ScratchBuffer.
// TRUE when the command ended with ERR clear. *Error (when given) gets the error register of a
// command that ended with ERR, else 0.
BOOLEAN QueryBlockLength(PADAPTER_EXTENSION Adapter, ULONG ByteCount, PUCHAR Error = nullptr);
// The internal READ CAPACITY before a MODE SENSE to a packet device, its block length kept in
// ReportedBlockLength. FALSE when the device answered it with a UNIT ATTENTION.
BOOLEAN LearnBlockLength(PADAPTER_EXTENSION Adapter, UCHAR Device);

DRIVER_END
