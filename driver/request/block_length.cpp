// One packet command run to its end by polling, outside the interrupt-driven request flow. It
// asks the medium's block length (READ CAPACITY) before a MODE SENSE, so that the mode data can
// carry a block descriptor; its one data phase goes through ScratchBuffer.
#include "driver/device/channel.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/packet.h"
#include "driver/request/request.h"
#include "driver/request/sense.h"

DRIVER_BEGIN

namespace {

constexpr UCHAR QUERY_DEVICE = 0;
constexpr ULONG SCRATCH_WORDS = SCRATCH_BUFFER_BYTES / 2;

// The words of a data phase, never more than ScratchBuffer holds whatever the device offers;
// what a device offers beyond that stays on it and is drained before the next packet.
ULONG ScratchWords(ULONG Bytes) {
  ULONG words = Bytes / 2;
  return words < SCRATCH_WORDS ? words : SCRATCH_WORDS;
}

PUSHORT ScratchWordsBuffer() {
  return reinterpret_cast<PUSHORT>(ScratchBuffer);
}

void MoveDataPhase(PADAPTER_EXTENSION Adapter) {
  UCHAR status = ReadStatus(Adapter);
  UCHAR phase = ReadTaskRegister(Adapter, IDE_REG_INTERRUPT_REASON) & ATAPI_REASON_PHASE_MASK;
  if (!(status & IDE_STATUS_DRQ)) return;
  if (phase == PHASE_DATA_OUT) {
    // An odd last byte is not sent.
    WriteDataPort16(Adapter, ScratchWordsBuffer(), ScratchWords(ReadByteCount(Adapter)));
  } else if (phase == PHASE_DATA_IN) {
    // An odd count is read as one more whole word.
    ULONG bytes = ReadByteCount(Adapter);
    ReadDataPort16(Adapter, ScratchWordsBuffer(), ScratchWords(bytes + (bytes & 1)));
  }
}

bool SameLength(const UCHAR* Stored, const UCHAR (&Pattern)[4]) {
  for (ULONG i = 0; i < 4; ++i) {
    if (Stored[i] != Pattern[i]) return false;
  }
  return true;
}

void StoreLength(UCHAR* Stored, const UCHAR* Source) {
  for (ULONG i = 0; i < 4; ++i) Stored[i] = Source[i];
}

}  // namespace

// The mode data conversion reports the medium's block length in its block descriptor: learn it
// with an internal READ CAPACITY before the MODE SENSE goes out. FALSE when the device answered
// the query with a UNIT ATTENTION: that report is the host's, not the driver's to swallow.
BOOLEAN LearnBlockLength(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  const UCHAR type = PacketDeviceType(Adapter->IdentifyCopy[Device]);
  UCHAR* stored = Adapter->ReportedBlockLength[Device];

  for (UCHAR& byte : Adapter->PacketCdb) byte = 0;
  Adapter->PacketCdb[0] = SCSIOP_READ_CAPACITY;
  UCHAR error = 0;
  if (QueryBlockLength(Adapter, READ_CAPACITY_BYTES, &error)) {
    StoreLength(stored, ScratchBuffer + CAPACITY_BLOCK_LENGTH_OFFSET);
  } else if (PacketSenseKey(error) == SENSE_KEY_UNIT_ATTENTION) {
    return FALSE;
  } else {
    StoreLength(stored, type == DEVICE_TYPE_CDROM ? kBlockLength2048 : kBlockLength512);
  }

  // The medium's natural length (a CD's 2048, an optical disk's 512) is reported as the length
  // the host chose instead.
  if ((type == DEVICE_TYPE_CDROM && SameLength(stored, kBlockLength2048)) ||
      (type == DEVICE_TYPE_OPTICAL && SameLength(stored, kBlockLength512))) {
    const ULONG chosen = Adapter->BlockLength[Device];
    // Its low 16 bits, as the stored pattern's two low bytes.
    WriteBigEndian32(stored, chosen & 0xFFFF);
  }
  return TRUE;
}

BOOLEAN QueryBlockLength(PADAPTER_EXTENSION Adapter, ULONG ByteCount, PUCHAR Error) {
  if (Error != nullptr) *Error = 0;
  if (!OpenDevice(Adapter, DeviceSelect(QUERY_DEVICE), FALSE, TRUE)) return FALSE;
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);

  if (!StartPacketCommand(Adapter, ByteCount, PACKET_FOR_QUERY)) {
    ReadStatus(Adapter);
    WriteDeviceControl(Adapter->ControlPort, IDE_DC_NORMAL);
    return FALSE;
  }
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);

  MoveDataPhase(Adapter);

  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  WaitStatusPhase(Adapter);
  UCHAR status = ReadStatus(Adapter);
  WriteDeviceControl(Adapter->ControlPort, IDE_DC_NORMAL);
  if (!(status & IDE_STATUS_ERR)) return TRUE;
  if (Error != nullptr) *Error = ReadTaskRegister(Adapter, IDE_REG_ERROR);
  return FALSE;
}

DRIVER_END
