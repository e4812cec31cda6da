// What a packet command's data need once the device has shown its status: mode data built into
// the form the host asked for, and the CD-ROM drives' INQUIRY and READ CAPACITY answers made into
// what the hosts expect. Disks never come here.
#include "driver/device/registers.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/packet.h"

DRIVER_BEGIN

namespace {

// Windows 2000 build, CD-ROM READ CAPACITY: an unknown capacity (the two high bytes 0) becomes
// the largest positive block address; the block length is always reported as 2048. The capacity
// is judged only when both its high bytes arrived: a short reply's missing bytes are no zeros
// of the drive's.
constexpr UCHAR kUnknownLastBlock[4] = {0x7F, 0xFF, 0xFF, 0xFF};

// INQUIRY of a CD-ROM drive shows an ATAPI version; the host is shown SCSI-2.
constexpr UCHAR INQUIRY_VERSION_ANSI2 = 0x02;
constexpr UCHAR INQUIRY_RESPONSE_FORMAT_2 = 0x02;
constexpr UCHAR INQUIRY_FORMAT_KEPT_BITS = 0xF2;  // Windows 2000 build: bits 7-4 stay
constexpr UCHAR INQUIRY_VERSION_LOW_BITS = 0x0F;  // Windows 2000 build: what is remembered

[[maybe_unused]] void FixCdCapacity(PSCSI_REQUEST_BLOCK Srb, ULONG Received) {
  PUCHAR data = static_cast<PUCHAR>(Srb->DataBuffer);
  if (data == nullptr || Srb->DataTransferLength < READ_CAPACITY_BYTES) return;
  PUCHAR last = data + CAPACITY_LAST_BLOCK_OFFSET;
  if (Received >= CAPACITY_LAST_BLOCK_OFFSET + 2 && last[0] == 0 && last[1] == 0) {
    for (ULONG i = 0; i < 4; ++i) last[i] = kUnknownLastBlock[i];
  }
  for (ULONG i = 0; i < 4; ++i) data[CAPACITY_BLOCK_LENGTH_OFFSET + i] = kBlockLength2048[i];
}

// Each byte is rewritten only where the drive's own arrived; the version the drive shows is
// remembered only from a byte 3 it sent, not from what the buffer held before.
void FixCdInquiry(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG Received) {
  PUCHAR data = static_cast<PUCHAR>(Srb->DataBuffer);
  // A buffer too short for the format byte is left as the drive filled it.
  if (data == nullptr || Srb->DataTransferLength <= INQUIRY_FORMAT_OFFSET) return;
  const ULONG arrived = Smaller(Received, Srb->DataTransferLength);
  if (arrived <= INQUIRY_VERSION_OFFSET) return;
  data[INQUIRY_VERSION_OFFSET] = INQUIRY_VERSION_ANSI2;
  if (arrived <= INQUIRY_FORMAT_OFFSET) return;
  UCHAR& version = Adapter->InquiryVersion[Srb->TargetId];
  UCHAR& format = data[INQUIRY_FORMAT_OFFSET];
  if constexpr (kWin2000Build) {
    version = format & INQUIRY_VERSION_LOW_BITS;
    format = UCHAR((format & INQUIRY_FORMAT_KEPT_BITS) | INQUIRY_RESPONSE_FORMAT_2);
  } else {
    version = format;
    format = INQUIRY_RESPONSE_FORMAT_2;
  }
}

// Mode data arrived in ScratchBuffer and are built into the host's buffer. Returns the bytes of
// DataTransferLength the host did not get, counted to the byte.
LONG ConvertModeData(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG Received) {
  PUCHAR data = static_cast<PUCHAR>(Srb->DataBuffer);
  ULONG delivered = 0;
  if (Adapter->SenseTranslated) {
    ConvertModeSense6(Adapter, Srb, data, Received, &delivered);
  } else {
    AdjustModeSense10(Adapter, Srb, data, Received, &delivered);
  }
  return LONG(Srb->DataTransferLength) - LONG(delivered);
}

}  // namespace

LONG FinishPacketData(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  const UCHAR opcode = Srb->Cdb[0];
  const ULONG received = Adapter->PacketByteCount - Adapter->PacketBytesLeft;
  LONG missing = LONG(Adapter->PacketBytesLeft);
  if (opcode == SCSIOP_MODE_SENSE10 || Adapter->SenseTranslated) {
    missing = ConvertModeData(Adapter, Srb, received);
  }
  if (PacketDeviceType(Adapter->IdentifyCopy[Srb->TargetId]) == DEVICE_TYPE_CDROM) {
    if constexpr (kWin2000Build) {
      if (opcode == SCSIOP_READ_CAPACITY) FixCdCapacity(Srb, received);
    }
    if (opcode == SCSIOP_INQUIRY) FixCdInquiry(Adapter, Srb, received);
  }
  return missing;
}

DRIVER_END
