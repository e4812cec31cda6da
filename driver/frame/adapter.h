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

typedef struct _ADAPTER_EXTENSION {
  PSCSI_REQUEST_BLOCK ActiveRequest;
  PUCHAR TaskFile;
  PUCHAR ControlPort;
  PUSHORT TransferPointer;
  ULONG WordsRemaining;
  USHORT IdentifyScratch[256];
  USHORT IdentifyCopy[DEVICES_PER_ADAPTER][IDENTIFY_COPY_BYTES / 2];
  BOOLEAN DevicePresent[DEVICES_PER_ADAPTER];
  BOOLEAN IsPacketDevice[DEVICES_PER_ADAPTER];
  BOOLEAN DrqInterrupts[DEVICES_PER_ADAPTER];
  BOOLEAN IsTapeDevice[DEVICES_PER_ADAPTER];
  BOOLEAN InterruptPending;
  BOOLEAN DscRestricted;
  ULONG TransferMode;
  BOOLEAN WindowWrites;
  BOOLEAN WindowReads;
  PUCHAR WindowBase;
  UCHAR BlockTransferCount[DEVICES_PER_ADAPTER];
  ULONG MultipleDisabled;
  ULONG MultipleLimit;
  BOOLEAN SenseTranslated;
  BOOLEAN PollDevice[DEVICES_PER_ADAPTER];
  UCHAR SocketIndex;
  UCHAR SavedTiming[6];
  UCHAR ReportedBlockLength[DEVICES_PER_ADAPTER][4];
  alignas(USHORT) UCHAR PacketCdb[PACKET_CDB_BYTES];  // sent to the data port as 6 words
  BOOLEAN UjdQuirk[DEVICES_PER_ADAPTER];
  BOOLEAN LongRecoveryPage[DEVICES_PER_ADAPTER];
  ULONG BlockLength[DEVICES_PER_ADAPTER];
  BOOLEAN UjdTimeoutQuirk[DEVICES_PER_ADAPTER];
  BOOLEAN PollingMode;
  ULONG PacketByteCount;
  UCHAR InquiryVersion[DEVICES_PER_ADAPTER];
  BOOLEAN CapacityClamp;
  BOOLEAN AdapterStopped;
  // A VERIFY(10) longer than one READ VERIFY SECTORS command: the next block to verify and the
  // blocks still to go after the command running now.
  ULONG VerifyNextBlock;
  ULONG VerifyBlocksLeft;
  // Bytes of a packet command's data phases still to move (PacketByteCount at the start).
  ULONG PacketBytesLeft;
} ADAPTER_EXTENSION, *PADAPTER_EXTENSION;

// Driver-wide state, shared by every adapter the driver serves; zero when the driver loads.
extern UCHAR ScratchBuffer[SCRATCH_BUFFER_BYTES];  // aligned for doubleword transfers
extern BOOLEAN LegacyBiosGeometry;

DRIVER_END
