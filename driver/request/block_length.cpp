// One packet command run to its end by polling, outside the interrupt-driven request flow. It
// asks the medium's block length (READ CAPACITY) before a MODE SENSE, so that the mode data can
// carry a block descriptor; its one data phase goes through ScratchBuffer.
#include "driver/device/channel.h"
#include "driver/request/request.h"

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

}  // namespace

BOOLEAN QueryBlockLength(PADAPTER_EXTENSION Adapter, ULONG ByteCount, PUCHAR Error) {
  if (Error != nullptr) *Error = 0;
  if (!OpenDevice(Adapter, DeviceSelect(QUERY_DEVICE), FALSE, TRUE)) return FALSE;
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);

  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_LOW, static_cast<UCHAR>(ByteCount));
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_HIGH, static_cast<UCHAR>(ByteCount >> 8));
  WriteTaskRegister(Adapter, IDE_REG_FEATURES, 0);  // no DMA, no overlap
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_PACKET);
  WaitNotBusy(Adapter, WAIT_ON_STATUS);

  if (!(WaitForDrq(Adapter) & IDE_STATUS_DRQ)) {
    ReadStatus(Adapter);
    WriteDeviceControl(Adapter->ControlPort, IDE_DC_NORMAL);
    return FALSE;
  }
  ReadStatus(Adapter);
  WritePacketCdb(Adapter);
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
