// Starting a SCSI request on an ATAPI packet device: refusals, the 12-byte packet, the tape DSC
// rule, leftover data, the CDB rewrites, the byte count and the PACKET command with its two ways
// of handing over the packet.
#include "driver/device/channel.h"
#include "driver/device/identify.h"
#include "driver/frame/scsi.h"
#include "driver/host/win9x.h"
#include "driver/packet/packet.h"
#include "driver/packet/packet_sense.h"
#include "driver/request/active_request.h"

DRIVER_BEGIN

namespace {

// Tape commands after which the device must show seek-complete (DSC) before it takes the next.
constexpr UCHAR kDscRestrictive[] = {SCSIOP_REWIND, SCSIOP_WRITE_FILEMARKS, SCSIOP_SPACE,
                                     SCSIOP_ERASE,  SCSIOP_START_STOP_UNIT, SCSIOP_SEEK10};

constexpr ULONG DSC_BUSY_STALL_US = 1000;
constexpr ULONG BYTE_COUNT_LIMIT = 0x10000;  // the byte count registers hold 16 bits
constexpr UCHAR BYTE_COUNT_SATURATED = 0xFF;

// Host time-outs of 1 to 15 seconds are too short for the slow-spinning drives.
constexpr USHORT HOST_TIMEOUT_SHORTEST = 1;
constexpr USHORT HOST_TIMEOUT_SHORT_LIMIT = 15;
constexpr USHORT HOST_TIMEOUT_EXTENDED = 60;

bool IsDscRestrictive(UCHAR Opcode) {
  for (UCHAR opcode : kDscRestrictive) {
    if (opcode == Opcode) return true;
  }
  return false;
}

// The host's I/O packet beside the request: only the Windows 9x port layer keeps one.
PHOST_IO_PACKET HostPacket(PSCSI_REQUEST_BLOCK Srb) {
  if constexpr (kWin9xBuild) {
    return *HostPacketSlot(Srb);
  } else {
    return nullptr;
  }
}

// These drives mishandle START STOP UNIT, so the driver answers it for them.
UCHAR RefuseStartStop(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  return RefusalStatus(WritePacketSense(Srb, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE, 0,
                                        SENSE_ADDITIONAL_LENGTH_ISSUE));
}

// Drops what an earlier command left in the data port. A device that keeps DRQ for the whole
// 65536 words is stuck in its data phase: reset it, learn it again, and tell the port driver.
BOOLEAN DrainLeftoverData(PADAPTER_EXTENSION Adapter, UCHAR TargetId) {
  if (DrainDataPort(Adapter, WAIT_ON_ALT_STATUS) < DRAIN_LIMIT_WORDS) return TRUE;
  ResetPacketDevice(Adapter, TargetId);
  IdentifyDevice(Adapter, TargetId & 1, IDE_COMMAND_IDENTIFY_PACKET);
  ScsiPortNotification(ResetDetected, Adapter);
  return FALSE;
}

void ProgramByteCount(PADAPTER_EXTENSION Adapter, ULONG count) {
  UCHAR low = BYTE_COUNT_SATURATED;
  UCHAR high = BYTE_COUNT_SATURATED;
  if (count < BYTE_COUNT_LIMIT) {
    low = static_cast<UCHAR>(count);
    high = static_cast<UCHAR>(count >> 8);
  }
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_LOW, low);
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_HIGH, high);
  WriteTaskRegister(Adapter, IDE_REG_FEATURES, 0);  // no DMA, no overlap
}

// Everything after the CDB copy; any result but SRB_STATUS_PENDING ends the request here.
UCHAR IssuePacket(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR dev = Srb->TargetId;
  if (!Adapter->IsPacketDevice[dev]) return SRB_STATUS_SELECTION_TIMEOUT;

  if (!OpenDevice(Adapter, DeviceSelect(dev), FALSE, TRUE)) return SRB_STATUS_NO_DEVICE;
  UCHAR status = WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);

  // A tape still positioning after REWIND, SPACE and the like takes no command until DSC.
  if (!(status & IDE_STATUS_DSC) && Adapter->IsTapeDevice[dev] && Adapter->DscRestricted) {
    ScsiPortStallExecution(DSC_BUSY_STALL_US);
    return SRB_STATUS_BUSY;
  }
  // Past the DSC check: the last command's positioning no longer holds the next one. This
  // command's own holds only once the device has it; a refusal below starts no positioning.
  Adapter->DscRestricted = FALSE;

  if ((status & IDE_STATUS_DRQ) && !DrainLeftoverData(Adapter, dev)) return SRB_STATUS_BUS_RESET;

  Adapter->TransferPointer = static_cast<PUSHORT>(Srb->DataBuffer);
  Adapter->PacketByteCount = Srb->DataTransferLength;

  UCHAR translated = TranslateCdb(Adapter, Srb);
  if (translated != 0) return translated;
  switch (Srb->Cdb[0]) {
    case SCSIOP_START_STOP_UNIT:
      if (Adapter->UjdQuirk[dev]) return RefuseStartStop(Srb);
      break;
    case SCSIOP_READ_CD:
      // The Windows 9x port layer does not know READ CD's length; its own packet may say less
      // than the buffer holds, never more.
      if constexpr (kWin9xBuild) {
        const ULONG hostCount = HostTransferLength(Adapter, Srb);
        if (hostCount != 0 && hostCount < Srb->DataTransferLength) {
          Srb->DataTransferLength = hostCount;
        }
        Adapter->PacketByteCount = Srb->DataTransferLength;
      }
      break;
    default:
      break;
  }

  // An odd count's last byte is expected too: it arrives (or leaves) in a word of its own.
  Adapter->PacketBytesLeft = Adapter->PacketByteCount;
  Adapter->WordsRemaining = (Adapter->PacketByteCount + 1) / 2;
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  if constexpr (kWin9xBuild) {
    if (Adapter->UjdTimeoutQuirk[dev]) ExtendHostTimeout(Adapter, Srb);
  }
  if (!StartPacketCommand(Adapter, Adapter->PacketByteCount,
                          Adapter->DrqInterrupts[dev] ? PACKET_AT_INTERRUPT : PACKET_POLLED)) {
    return SRB_STATUS_ERROR;
  }
  Adapter->DscRestricted = IsDscRestrictive(Srb->Cdb[0]);
  if (Adapter->PollingMode) ArmPollTimer(Adapter);
  ExpectInterrupt(Adapter);
  return SRB_STATUS_PENDING;
}

}  // namespace

BOOLEAN StartPacketCommand(PADAPTER_EXTENSION Adapter, ULONG ByteCount, PACKET_HANDOVER Handover) {
  ProgramByteCount(Adapter, ByteCount);
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_PACKET);
  if (Handover == PACKET_AT_INTERRUPT) return TRUE;
  // The device raises DRQ for the packet without an interrupt we could wait for.
  WaitNotBusy(Adapter, Handover == PACKET_FOR_QUERY ? WAIT_ON_STATUS : WAIT_ON_ALT_STATUS);
  if (!(WaitForDrq(Adapter) & IDE_STATUS_DRQ)) return FALSE;
  ReadStatus(Adapter);  // clears an interrupt raised together with DRQ
  if (Handover == PACKET_POLLED) WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  WritePacketCdb(Adapter);
  return TRUE;
}

UCHAR SendPacketCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->Lun != 0) return SRB_STATUS_SELECTION_TIMEOUT;

  Srb->Cdb[1] &= static_cast<UCHAR>(~CDB1_LUN_BITS);
  // PacketCdb holds 12 bytes; a longer CDB is cut to the packet's size.
  ULONG length = Srb->CdbLength < PACKET_CDB_BYTES ? Srb->CdbLength : PACKET_CDB_BYTES;
  for (ULONG i = 0; i < PACKET_CDB_BYTES; ++i) {
    Adapter->PacketCdb[i] = i < length ? Srb->Cdb[i] : 0;
  }

  // A refusal ends the request in StartIo, which releases the channel and with it a translation
  // flag that no status phase will clear.
  return IssuePacket(Adapter, Srb);
}

void ExtendHostTimeout(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  (void)Adapter;
  PHOST_IO_PACKET packet = HostPacket(Srb);
  if (packet == nullptr) return;
  if (packet->SecondTimeout >= HOST_TIMEOUT_SHORTEST &&
      packet->SecondTimeout <= HOST_TIMEOUT_SHORT_LIMIT) {
    packet->FirstTimeout = HOST_TIMEOUT_EXTENDED;
    packet->SecondTimeout = HOST_TIMEOUT_EXTENDED;
  }
}

ULONG HostTransferLength(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  (void)Adapter;
  PHOST_IO_PACKET packet = HostPacket(Srb);
  return packet == nullptr ? 0 : packet->TransferCount;
}

DRIVER_END
