// The interrupt engine: every step of a pending request after its command went out. One routine
// serves both device kinds; PollTimer runs the very same routine when the adapter has no
// interrupt. A disk's phase comes from its status and the request's direction, a packet device's
// from its interrupt reason.
#include "driver/device/channel.h"
#include "driver/device/reset.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/data_block.h"
#include "driver/packet/packet.h"
#include "driver/request/active_request.h"
#include "driver/request/request.h"

DRIVER_BEGIN

namespace {

constexpr ULONG POLL_INTERVAL_US = 1000;  // the polling timer's period

// How long a data step waits for the device's next data request before it gives the request up:
// as long as the longest busy wait, 3 s, polled at the step's own stall.
constexpr ULONG DATA_REQUEST_WAIT_US = 3000000;
constexpr ULONG DATA_OUT_STALL_US = 20;
constexpr ULONG DATA_IN_STALL_US = 100;

constexpr ULONG DROP_CHUNK_WORDS = 64;

PUCHAR Bytes(PUSHORT Words) {
  return reinterpret_cast<PUCHAR>(Words);
}

// Bytes from At to the end of the buffer that holds it: ScratchBuffer, or the request's
// DataBuffer. 0 for a position outside both (or at an end).
ULONG RoomAt(PSCSI_REQUEST_BLOCK Srb, const void* At) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(At);
  auto within = [at](const void* Base, ULONG Length) -> ULONG {
    const uintptr_t base = reinterpret_cast<uintptr_t>(Base);
    if (Base == nullptr || at < base || at >= base + Length) return 0;
    return static_cast<ULONG>(base + Length - at);
  };
  const ULONG scratch = within(ScratchBuffer, SCRATCH_BUFFER_BYTES);
  return scratch != 0 ? scratch : within(Srb->DataBuffer, Srb->DataTransferLength);
}

ULONG RoomWords(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  return RoomAt(Srb, Adapter->TransferPointer) / 2;
}

// A disk's data request goes the way of its operation code (READ(10) in, WRITE(10) and WRITE
// AND VERIFY(10) out; the disk path refused flags that contradict it), else of the request's
// flags. PHASE_STATUS: the request has no data direction.
UCHAR DiskDataPhase(PSCSI_REQUEST_BLOCK Srb) {
  switch (Srb->Cdb[0]) {
    case SCSIOP_READ10:
      return PHASE_DATA_IN;
    case SCSIOP_WRITE10:
    case SCSIOP_WRITE_VERIFY10:
      return PHASE_DATA_OUT;
    default:
      break;
  }
  if (Srb->SrbFlags & SRB_FLAGS_DATA_IN) return PHASE_DATA_IN;
  if (Srb->SrbFlags & SRB_FLAGS_DATA_OUT) return PHASE_DATA_OUT;
  return PHASE_STATUS;
}

enum DATA_REQUEST : UCHAR {
  DATA_READY,         // DRQ set, BSY clear
  DATA_STATUS_PHASE,  // a packet device ended its data phase and shows its status
  DATA_GONE,          // an error, or no data request within the bound
};

// Polls the status register (acknowledging the device) for the next block's data request. A
// packet device's request is a block of this data phase only while its interrupt reason says so:
// words it offers with its status are none of the command's data.
DATA_REQUEST WaitDataRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG StallUs,
                             UCHAR Phase) {
  const bool packet = Adapter->IsPacketDevice[Srb->TargetId];
  for (ULONG poll = 0; poll < DATA_REQUEST_WAIT_US / StallUs; ++poll) {
    const UCHAR status = ReadStatus(Adapter);
    if ((status & (IDE_STATUS_BSY | IDE_STATUS_DRQ)) == IDE_STATUS_DRQ) {
      if (!packet) return DATA_READY;
      const UCHAR reason =
          ReadTaskRegister(Adapter, IDE_REG_INTERRUPT_REASON) & ATAPI_REASON_PHASE_MASK;
      if (reason == Phase) return DATA_READY;
      return reason == PHASE_STATUS ? DATA_STATUS_PHASE : DATA_GONE;
    }
    if (!(status & (IDE_STATUS_BSY | IDE_STATUS_DRQ))) {
      if (status & IDE_STATUS_ERR) return DATA_GONE;
      if (packet && (ReadTaskRegister(Adapter, IDE_REG_INTERRUPT_REASON) &
                     ATAPI_REASON_PHASE_MASK) == PHASE_STATUS) {
        return DATA_STATUS_PHASE;
      }
    }
    ScsiPortStallExecution(StallUs);
  }
  return DATA_GONE;
}

// Reads and drops words the device offers beyond the room left.
void DropWords(PADAPTER_EXTENSION Adapter, ULONG Words) {
  USHORT sink[DROP_CHUNK_WORDS];
  while (Words > 0) {
    const ULONG chunk = Smaller(Words, DROP_CHUNK_WORDS);
    ReadDataPort16(Adapter, sink, chunk);
    Words -= chunk;
  }
}

// Gives the device zero words where the buffer ends before the block does.
void PadWords(PADAPTER_EXTENSION Adapter, ULONG Words) {
  USHORT zeros[DROP_CHUNK_WORDS] = {};
  while (Words > 0) {
    const ULONG chunk = Smaller(Words, DROP_CHUNK_WORDS);
    WriteDataPort16(Adapter, zeros, chunk);
    Words -= chunk;
  }
}

// Whether Complete finishes a packet device's data (mode data conversion and the other
// fix-ups) before it reports success: at the status phase, once the device has settled.
enum FINISH_DATA : UCHAR { KEEP_DATA, FINISH_PACKET_DATA };

BOOLEAN Complete(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status,
                 ULONG Shortfall = 0, FINISH_DATA Finish = KEEP_DATA);
BOOLEAN StatusPhase(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// No block came: a packet device went on to its status phase, or the request has failed.
BOOLEAN LeaveDataPhase(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, DATA_REQUEST Request) {
  if (Request == DATA_STATUS_PHASE) return StatusPhase(Adapter, Srb);
  return Complete(Adapter, Srb, SRB_STATUS_ERROR);
}

// ---- Command phase ---------------------------------------------------------------------------

BOOLEAN CommandPhase(PADAPTER_EXTENSION Adapter) {
  WritePacketCdb(Adapter);
  return TRUE;
}

// ---- Packet blocks -----------------------------------------------------------------------------

// A packet device's block is counted in bytes: an odd byte count's last byte travels in the low
// half of one more word. Of what the device offers, the request takes no more than it still
// expects; the buffer bounds what is stored or sent; the rest of the device's words are read and
// dropped (or given as zero) so that the device always reaches its status phase.

void AdvanceBytes(PADAPTER_EXTENSION Adapter, ULONG Taken) {
  Adapter->TransferPointer = reinterpret_cast<PUSHORT>(Bytes(Adapter->TransferPointer) + Taken);
  Adapter->PacketBytesLeft -= Taken;
  Adapter->WordsRemaining = (Adapter->PacketBytesLeft + 1) / 2;
}

ULONG PacketBlockBytes(PADAPTER_EXTENSION Adapter, ULONG Offered) {
  return Smaller(Offered, Adapter->PacketBytesLeft);
}

// The odd last byte of a block: the low half of one more data word. Its high half is the
// device's pad byte, or a byte past the buffer, and is not stored.
void ReadOddByte(PADAPTER_EXTENSION Adapter, PUCHAR Position) {
  USHORT word = ScsiPortReadPortUshort(DataPort16(Adapter));
  ScsiPortReadRegisterBufferUchar(reinterpret_cast<PUCHAR>(&word), Position, 1);
}

// Stores Stored bytes of the device's block at TransferPointer; returns the data words read.
ULONG ReadPacketBytes(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG Stored) {
  ULONG words = Stored / 2;
  // The Windows 9x build reads an odd block as whole words where the pad byte still lands in
  // the buffer.
  if (kWin9xBuild && (Stored & 1) && RoomAt(Srb, Bytes(Adapter->TransferPointer)) > Stored) {
    ++words;
    ReadDataBlock(Adapter, words);
    return words;
  }
  if (words != 0) ReadDataBlock(Adapter, words);
  if (Stored & 1) {
    ReadOddByte(Adapter, Bytes(Adapter->TransferPointer) + Stored - 1);
    ++words;
  }
  return words;
}

// Sends Available bytes from TransferPointer; returns the data words written. The last word of
// an odd count carries the final byte and a zero pad byte, so nothing past the buffer is read.
ULONG WritePacketBytes(PADAPTER_EXTENSION Adapter, ULONG Available) {
  ULONG words = Available / 2;
  if (words != 0) WriteDataBlock(Adapter, words);
  if (Available & 1) {
    USHORT last = Bytes(Adapter->TransferPointer)[Available - 1];
    WriteDataPort16(Adapter, &last, 1);
    ++words;
  }
  return words;
}

// ---- Data-out phase --------------------------------------------------------------------------

BOOLEAN DiskDataOut(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  while (Adapter->WordsRemaining != 0) {
    const DATA_REQUEST request = WaitDataRequest(Adapter, Srb, DATA_OUT_STALL_US, PHASE_DATA_OUT);
    if (request != DATA_READY) return LeaveDataPhase(Adapter, Srb, request);
    const ULONG words = DiskBlockWords(Adapter, Srb);
    const UCHAR kept = WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
    // Never read past the buffer the block comes from.
    const ULONG available = Smaller(words, RoomWords(Adapter, Srb));
    WriteDataBlock(Adapter, available);
    PadWords(Adapter, words - available);
    Adapter->TransferPointer += words;
    Adapter->WordsRemaining -= words;
    // An error is taken at the device's next interrupt.
    if ((kept & IDE_STATUS_ERR) || !PollsEveryBlock(Adapter, Srb)) return TRUE;
  }
  // The device's next interrupt brings the status phase.
  return TRUE;
}

// A data phase the request cannot serve: the device asks for more data than the request holds
// (whatever the driver gave it would be taken as the command's data, a pad byte as list data,
// zeros as blocks), or moves data against the request's one direction. A device left waiting
// holds the channel until the port driver gives up: it is reset out of the command before it
// has what it asked for, and the request fails with nothing claimed.
BOOLEAN AbandonPacketCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  EndPacketCommand(Adapter, Srb->TargetId);
  Adapter->DscRestricted = FALSE;
  Srb->ScsiStatus = SCSISTAT_GOOD;
  FinishRequest(Adapter, Srb, SRB_STATUS_ERROR);
  return TRUE;
}

BOOLEAN PacketDataOut(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  for (;;) {
    const DATA_REQUEST request = WaitDataRequest(Adapter, Srb, DATA_OUT_STALL_US, PHASE_DATA_OUT);
    if (request != DATA_READY) return LeaveDataPhase(Adapter, Srb, request);
    const ULONG offered = ReadByteCount(Adapter);
    if (offered > Adapter->PacketBytesLeft) return AbandonPacketCommand(Adapter, Srb);
    const ULONG taken = offered;
    const UCHAR kept = WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
    const ULONG available = Smaller(taken, RoomAt(Srb, Bytes(Adapter->TransferPointer)));
    const ULONG sent = WritePacketBytes(Adapter, available);
    PadWords(Adapter, (taken + 1) / 2 - sent);
    AdvanceBytes(Adapter, taken);
    // An error is taken at the device's next interrupt; a block of nothing makes no progress.
    if ((kept & IDE_STATUS_ERR) || !PollsEveryBlock(Adapter, Srb) || taken == 0 ||
        Adapter->PacketBytesLeft == 0) {
      return TRUE;
    }
  }
}

// A request flagged for one direction only never has data moved the other way; with both
// flags or none the device's phase decides.
bool AgainstDirection(PSCSI_REQUEST_BLOCK Srb, UCHAR Phase) {
  const ULONG flags = Srb->SrbFlags & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT);
  return flags == (Phase == PHASE_DATA_IN ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN);
}

BOOLEAN DataOutPhase(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Adapter->IsPacketDevice[Srb->TargetId]) {
    if (AgainstDirection(Srb, PHASE_DATA_OUT)) return AbandonPacketCommand(Adapter, Srb);
    return PacketDataOut(Adapter, Srb);
  }
  return DiskDataOut(Adapter, Srb);
}

// ---- Data-in phase ---------------------------------------------------------------------------

BOOLEAN FinishDataIn(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (ReadAltStatus(Adapter) & IDE_STATUS_ERR) return Complete(Adapter, Srb, SRB_STATUS_ERROR);
  // A packet device ends with its own status phase; a disk is done with its last block.
  if (Adapter->WordsRemaining != 0 || Adapter->IsPacketDevice[Srb->TargetId]) return TRUE;
  return Complete(Adapter, Srb, SRB_STATUS_SUCCESS);
}

BOOLEAN DiskDataIn(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  while (Adapter->WordsRemaining != 0) {
    const DATA_REQUEST request = WaitDataRequest(Adapter, Srb, DATA_IN_STALL_US, PHASE_DATA_IN);
    if (request != DATA_READY) return LeaveDataPhase(Adapter, Srb, request);
    const ULONG words = DiskBlockWords(Adapter, Srb);
    WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
    const ULONG stored = Smaller(words, RoomWords(Adapter, Srb));
    ReadDataBlock(Adapter, stored);
    DropWords(Adapter, words - stored);
    Adapter->TransferPointer += words;
    Adapter->WordsRemaining -= words;
    if ((ReadAltStatus(Adapter) & IDE_STATUS_ERR) || !PollsEveryBlock(Adapter, Srb)) break;
  }
  return FinishDataIn(Adapter, Srb);
}

BOOLEAN PacketDataIn(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Adapter->PacketBytesLeft == 0) {
    // An offer when nothing more is expected would hold the device in its data phase until
    // the port driver gives up: it is read and dropped so that the device goes on to its
    // status.
    WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
    DropWords(Adapter, (ReadByteCount(Adapter) + 1) / 2);
  }
  while (Adapter->PacketBytesLeft != 0) {
    const DATA_REQUEST request = WaitDataRequest(Adapter, Srb, DATA_IN_STALL_US, PHASE_DATA_IN);
    if (request != DATA_READY) return LeaveDataPhase(Adapter, Srb, request);
    const ULONG offered = ReadByteCount(Adapter);
    const ULONG taken = PacketBlockBytes(Adapter, offered);
    WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
    // Every byte that fits the buffer is stored, an odd last one too.
    const ULONG stored = Smaller(taken, RoomAt(Srb, Bytes(Adapter->TransferPointer)));
    const ULONG read = ReadPacketBytes(Adapter, Srb, stored);
    DropWords(Adapter, (offered + 1) / 2 - read);
    AdvanceBytes(Adapter, taken);
    if ((ReadAltStatus(Adapter) & IDE_STATUS_ERR) || !PollsEveryBlock(Adapter, Srb) || taken == 0) {
      break;
    }
  }
  return FinishDataIn(Adapter, Srb);
}

BOOLEAN DataInPhase(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Adapter->IsPacketDevice[Srb->TargetId]) {
    if (AgainstDirection(Srb, PHASE_DATA_IN)) return AbandonPacketCommand(Adapter, Srb);
    return PacketDataIn(Adapter, Srb);
  }
  return DiskDataIn(Adapter, Srb);
}

// ---- Status phase ----------------------------------------------------------------------------

BOOLEAN StatusPhase(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  // Every byte the command expected moved, or the host is told how many did; the data are
  // finished once, by the call that completes the request.
  if (Adapter->IsPacketDevice[Srb->TargetId]) {
    return Complete(Adapter, Srb, SRB_STATUS_SUCCESS, 0, FINISH_PACKET_DATA);
  }
  // A verify longer than one command goes on with its next part; its interrupt comes back here.
  if (Srb->Cdb[0] == SCSIOP_VERIFY10 && ContinueVerify(Adapter, Srb)) return TRUE;
  // The bytes that really moved: a disk moves whole words, so an odd buffer length's last byte
  // never moves. FORMAT UNIT drops its parameter list by design and counts as complete.
  const ULONG words = Srb->DataTransferLength / 2;
  const ULONG moved = 2 * (words - Smaller(Adapter->WordsRemaining, words));
  const ULONG shortfall = Srb->Cdb[0] == SCSIOP_FORMAT_UNIT ? 0 : Srb->DataTransferLength - moved;
  if (shortfall == 0) return Complete(Adapter, Srb, SRB_STATUS_SUCCESS);
  return Complete(Adapter, Srb, SRB_STATUS_DATA_OVERRUN, shortfall);
}

// ---- Completion ------------------------------------------------------------------------------

// Ends the request with Status; an overrun lowers DataTransferLength by Shortfall bytes. A device
// that has not settled leaves the request on the channel untouched: the call that completes it
// later finishes its data, so that the fix-ups run exactly once.
BOOLEAN Complete(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status, ULONG Shortfall,
                 FINISH_DATA Finish) {
  Srb->ScsiStatus = SCSISTAT_GOOD;
  const bool deviceError = Status == SRB_STATUS_ERROR;
  const bool packet = Adapter->IsPacketDevice[Srb->TargetId];
  // A failed MODE SENSE(6) has no mode data to convert: only a success finishes packet data.
  if (deviceError) Status = MapDeviceError(Adapter, Srb);

  // A device still busy, or still offering data, is left for a later interrupt or timer call.
  const UCHAR settled = WaitSettleBusy(Adapter);
  if (settled & IDE_STATUS_BSY) return TRUE;
  if ((settled & IDE_STATUS_DRQ) && (WaitSettleDrq(Adapter) & IDE_STATUS_DRQ)) return TRUE;

  // A packet device's RECOVERED ERROR ends its command as a success, wherever the error came:
  // its data are finished as at a status phase, and the host is told the bytes that moved.
  if (packet && Status == SRB_STATUS_SUCCESS && (deviceError || Finish == FINISH_PACKET_DATA)) {
    const LONG missing = FinishPacketData(Adapter, Srb);
    if (missing > 0) {
      Status = SRB_STATUS_DATA_OVERRUN;
      Shortfall = Smaller(ULONG(missing), Srb->DataTransferLength);
    }
  }
  if (Status == SRB_STATUS_DATA_OVERRUN) Srb->DataTransferLength -= Shortfall;
  // A positioning command the device refused started no positioning: the next command does not
  // wait for a DSC that the device has no reason to show.
  if (Status != SRB_STATUS_SUCCESS) Adapter->DscRestricted = FALSE;
  FinishRequest(Adapter, Srb, Status);
  return TRUE;
}

}  // namespace

BOOLEAN ServiceInterrupt(PVOID HwDeviceExtension) {
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  PSCSI_REQUEST_BLOCK srb = adapter->ActiveRequest;
  if (!adapter->DevicePresent[0] || srb == nullptr) return FALSE;

  UCHAR status = ReadStatus(adapter);  // acknowledges the device
  if (!adapter->InterruptPending) return FALSE;

  // A device busy for about 50 s is hung: the bus reset completes the request.
  if (status & IDE_STATUS_BSY) {
    status = WaitHungBusy(adapter);
    if (status & IDE_STATUS_BSY) status = WaitHungBusyConfirm(adapter);
    if (status & IDE_STATUS_BSY) {
      ResetBus(adapter, srb->PathId);
      return TRUE;
    }
  }

  const bool drq = (status & IDE_STATUS_DRQ) != 0;
  if ((status & IDE_STATUS_ERR) && !drq) {
    // REQUEST SENSE goes on to its data even with ERR showing.
    if (srb->Cdb[0] != SCSIOP_REQUEST_SENSE) return Complete(adapter, srb, SRB_STATUS_ERROR);
  }

  UCHAR phase = PHASE_STATUS;
  if (adapter->IsPacketDevice[srb->TargetId]) {
    phase = ReadTaskRegister(adapter, IDE_REG_INTERRUPT_REASON) & ATAPI_REASON_PHASE_MASK;
  } else if (drq) {
    phase = DiskDataPhase(srb);
    if (phase == PHASE_STATUS) return Complete(adapter, srb, SRB_STATUS_ERROR);
  }

  if (drq && phase == PHASE_COMMAND) return CommandPhase(adapter);
  if (drq && phase == PHASE_DATA_OUT) return DataOutPhase(adapter, srb);
  if (drq && phase == PHASE_DATA_IN) return DataInPhase(adapter, srb);
  if (!drq && phase == PHASE_STATUS) return StatusPhase(adapter, srb);
  return FALSE;
}

void PollTimer(PVOID HwDeviceExtension) {
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  if (!adapter->DevicePresent[0] || adapter->ActiveRequest == nullptr) return;
  const UCHAR status = ReadAltStatus(adapter);
  // No card answers: the command cannot end. A card put back before a later poll holds a freshly
  // powered device whose idle status would pass for the command's end.
  if (status == IDE_STATUS_OPEN_BUS) {
    FinishRequest(adapter, adapter->ActiveRequest, SRB_STATUS_NO_DEVICE);
    return;
  }
  if (!(status & IDE_STATUS_BSY)) {
    ServiceInterrupt(adapter);
    if (adapter->ActiveRequest == nullptr) return;
  }
  ArmPollTimer(adapter);
}

void ArmPollTimer(PADAPTER_EXTENSION Adapter) {
  ScsiPortNotification(RequestTimerCall, Adapter, PollTimer, POLL_INTERVAL_US);
}

DRIVER_END
