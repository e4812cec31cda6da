// The per-adapter record and the driver-wide state.
#pragma once

#include "driver/frame/build.h"
#include "driver/host/port.h"

DRIVER_BEGIN

constexpr ULONG DEVICES_PER_ADAPTER = 1;

// How the data port is moved.
constexpr ULONG TRANSFER_PIO32 = 0;   // 32-bit port I/O (16-bit for an odd word count)
constexpr ULONG TRANSFER_PIO16 = 1;   // 16-bit port I/O only
constexpr ULONG TRANSFER_WINDOW = 2;  // the memory window where the direction allows it

// Bytes of identify data kept per device: words 0-58, and in the Windows 2000 build also 59-61
// (the LBA sector count in words 60-61).
constexpr ULONG IDENTIFY_COPY_BYTES = kWin2000Build ? 124 : 118;

constexpr ULONG SCRATCH_BUFFER_BYTES = 512;
constexpr ULONG PACKET_CDB_BYTES = 12;

// One record per adapter, allocated by the port driver and zero-filled by FindAdapter. "Per
// request" members belong to the request on the channel: the request owner (request/
// active_request.h) clears them all together when the request leaves the channel.
typedef struct _ADAPTER_EXTENSION {
  // Per request: the request on the channel, NULL when idle. Set by StartIo; cleared only by the
  // request owner (completion, refusal, bus reset, discovery).
  PSCSI_REQUEST_BLOCK ActiveRequest;
  // First of the 8 command-block ports, mapped from access range 0 by FindAdapter.
  PUCHAR TaskFile;
  // Control block, mapped from access range 1: +0 alternate status / device control, +1 the
  // card's write-only transfer-control register.
  PUCHAR ControlPort;
  // Per request: the next byte of the buffer being filled or emptied (DataBuffer, or
  // ScratchBuffer for redirected mode data); set by the paths that issue a command, advanced by
  // whoever moves a block. A packet device's odd block may leave it on an odd address.
  PUSHORT TransferPointer;
  // Per request: 16-bit words still expected; for a packet command the words of
  // PacketBytesLeft, an odd last byte counted as a word. Never below zero.
  ULONG WordsRemaining;
  // The raw 256 words of the last IDENTIFY (PACKET) DEVICE; written by identification and by a
  // removable disk's READ CAPACITY.
  USHORT IdentifyScratch[256];
  // The kept identify words 0-58 (Windows 2000 build: 0-61, with the LBA sector count). Copied by
  // identification; words 1, 3 and 6 hold the geometry discovery programmed into a disk.
  USHORT IdentifyCopy[DEVICES_PER_ADAPTER][IDENTIFY_COPY_BYTES / 2];
  // A device answered at discovery. Cleared by FindAdapter, set by discovery.
  BOOLEAN DevicePresent[DEVICES_PER_ADAPTER];
  // The device is an ATAPI packet device (discovery).
  BOOLEAN IsPacketDevice[DEVICES_PER_ADAPTER];
  // The packet device interrupts when it wants the packet (identify word 0 bits 6-5).
  BOOLEAN DrqInterrupts[DEVICES_PER_ADAPTER];
  // The packet device is a sequential-access (tape) device (identification).
  BOOLEAN IsTapeDevice[DEVICES_PER_ADAPTER];
  // Per request: an interrupt (or timer call) is expected for ActiveRequest. Set by the request
  // owner's ExpectInterrupt when a command goes out.
  BOOLEAN InterruptPending;
  // Outlives a request: the last tape command was one after which the drive must show DSC before
  // it takes the next (packet issue); a bus reset ends that wait (ResetBus).
  BOOLEAN DscRestricted;
  // TRANSFER_PIO32, TRANSFER_PIO16 or TRANSFER_WINDOW, from the options and the window found
  // (FindAdapter).
  ULONG TransferMode;
  // Data to the device may go through the window; FALSE with "mmw-" (FindAdapter).
  BOOLEAN WindowWrites;
  // Data from the device may come through the window; FALSE with "mmr-" (FindAdapter).
  BOOLEAN WindowReads;
  // The card's 4 KB memory window as mapped, when one was found and validated (FindAdapter).
  PUCHAR WindowBase;
  // Sectors per DRQ block after SET MULTIPLE MODE; 0: single-sector commands (discovery; a bus
  // reset sets it to 0 when the disk no longer takes the count).
  UCHAR BlockTransferCount[DEVICES_PER_ADAPTER];
  // "nomult": no multiple mode (FindAdapter; used as a flag).
  ULONG MultipleDisabled;
  // The largest sectors-per-block count the multiple-mode probe tries: "mult=N", else 8.
  ULONG MultipleLimit;
  // Per request: the MODE SENSE(6) on the channel went out as MODE SENSE(10) and its data are
  // converted back at the status phase (set by the CDB translation).
  BOOLEAN SenseTranslated;
  // "poll0": a transfer of a sector or more moves every block in one call (FindAdapter).
  BOOLEAN PollDevice[DEVICES_PER_ADAPTER];
  // The socket-controller slot that holds the card: 0, 1, or 0xFF for none (socket timing).
  UCHAR SocketIndex;
  // The slot's six timing registers as found before "fast" changed them (socket timing).
  UCHAR SavedTiming[6];
  // The medium's block length, four bytes in READ CAPACITY order, learnt before each MODE SENSE
  // to a packet device (StartIo); read by the mode data conversion.
  UCHAR ReportedBlockLength[DEVICES_PER_ADAPTER][4];
  // The 12-byte packet for the device: the CDB as the translation rewrote it, or the block-length
  // query's READ CAPACITY. Sent to the data port as 6 words.
  alignas(USHORT) UCHAR PacketCdb[PACKET_CDB_BYTES];
  // Model quirks learnt at discovery: START STOP UNIT answered by the driver; the 10-byte error
  // recovery page wanted back on MODE SELECT (also learnt from returned mode data).
  BOOLEAN UjdQuirk[DEVICES_PER_ADAPTER];
  BOOLEAN LongRecoveryPage[DEVICES_PER_ADAPTER];
  // Outlives a request: the block length in bytes the host chose for the packet device (2048 at
  // discovery; a MODE SELECT block descriptor changes it).
  ULONG BlockLength[DEVICES_PER_ADAPTER];
  // Windows 9x build: the host packet's short time-outs are lengthened for this drive.
  BOOLEAN UjdTimeoutQuirk[DEVICES_PER_ADAPTER];
  // No interrupt: every pending request is served from the 1 ms polling timer ("noint", or a
  // Windows 2000 presence check that found no card answering).
  BOOLEAN PollingMode;
  // Bytes programmed into the byte-count registers for the packet command on the channel
  // (packet issue and the CDB translation).
  ULONG PacketByteCount;
  // Outlives a request: INQUIRY byte 3 of a CD-ROM drive (Windows 2000 build: its low 4 bits),
  // saved at the INQUIRY's status phase; read by the recovery-page shortening.
  UCHAR InquiryVersion[DEVICES_PER_ADAPTER];
  // Windows 2000 build: "95fdisk", READ CAPACITY never above 0xFFFFFF.
  BOOLEAN CapacityClamp;
  // Windows 2000 build: the port driver stopped the adapter; cleared by InitializeAdapter.
  BOOLEAN AdapterStopped;
  // Per request: a VERIFY(10) longer than one READ VERIFY SECTORS command, the next block to
  // verify and the blocks still to go after the command running now.
  ULONG VerifyNextBlock;
  ULONG VerifyBlocksLeft;
  // Per request: bytes of a packet command's data phases still to move (PacketByteCount at the
  // start); what the device offers beyond them is read and dropped.
  ULONG PacketBytesLeft;
  // Per request: the block length a MODE SELECT block descriptor asks for (0: none); it becomes
  // BlockLength only when the request succeeds (FinishRequest), so a refused list changes
  // nothing.
  ULONG PendingBlockLength;
} ADAPTER_EXTENSION, *PADAPTER_EXTENSION;

// Driver-wide state, shared by every adapter the driver serves; zero when the driver loads.
extern UCHAR ScratchBuffer[SCRATCH_BUFFER_BYTES];  // aligned for doubleword transfers
extern BOOLEAN LegacyBiosGeometry;

DRIVER_END
