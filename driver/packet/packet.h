// Packet issue, CDB translation, mode data conversion, memory-window transfers, and the
// interrupt engine with its polling timer.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// Starts one request on a packet device: SRB_STATUS_PENDING, or the request's final status.
UCHAR SendPacketCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// How a PACKET command's packet goes to the device once the command is written.
enum PACKET_HANDOVER : UCHAR {
  PACKET_AT_INTERRUPT,  // the device interrupts for it: the command phase sends it
  PACKET_POLLED,        // polled for DRQ, the device's interrupt cleared, sent once not busy
  PACKET_FOR_QUERY,     // the block-length query's form: its BSY wait on the status register
};
// Programs the byte count (0xFFFF from 65536 up) and writes PACKET; then, unless the device
// interrupts for it, waits for the packet DRQ and sends PacketCdb. FALSE when DRQ never came.
BOOLEAN StartPacketCommand(PADAPTER_EXTENSION Adapter, ULONG ByteCount, PACKET_HANDOVER Handover);

// Windows 9x build: the host I/O packet beside the request.
void ExtendHostTimeout(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);
ULONG HostTransferLength(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// Rewrites PacketCdb for the device: 0 to go on, or a final SRB status.
UCHAR TranslateCdb(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// Mode data conversion at the status phase; each returns the signed word count of its contract,
// and *Delivered (when given) the bytes the host's buffer received, to the byte.
LONG ConvertModeSense6(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, PUCHAR Destination,
                       ULONG BytesReceived, PULONG Delivered = nullptr);
LONG AdjustModeSense10(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, PUCHAR Destination,
                       ULONG BytesReceived, PULONG Delivered = nullptr);

// At a packet command's status phase: converts mode data and makes the CD-ROM fix-ups. Returns
// the bytes of DataTransferLength the host did not get (0 or less: all of them).
LONG FinishPacketData(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// Moves Words words between the device and TransferPointer through the memory window (reads
// that are not a multiple of 128 words fall back to programmed I/O).
void ReadMemoryWindow(PADAPTER_EXTENSION Adapter, ULONG Words);
void WriteMemoryWindow(PADAPTER_EXTENSION Adapter, ULONG Words);

// HwInterrupt: TRUE when the interrupt is claimed.
BOOLEAN STDCALL ServiceInterrupt(PVOID HwDeviceExtension);
// The 1 ms timer that stands in for the interrupt in polling mode; handed over through
// ScsiPortNotification, the port driver calls it as a PHW_TIMER.
void STDCALL PollTimer(PVOID HwDeviceExtension);
// Asks the port driver for the next PollTimer call, 1 ms from now.
void ArmPollTimer(PADAPTER_EXTENSION Adapter);

DRIVER_END
