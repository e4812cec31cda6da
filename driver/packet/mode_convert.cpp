// Mode data from a packet device, turned into what the host asked for. Packet devices answer
// only MODE SENSE(10) and return no block descriptor, so one is put in from the READ CAPACITY
// that preceded the command; a CD-ROM drive's 10-byte error recovery page is cut back to the
// 6-byte form the hosts know, and the drive is remembered as one that wants the long form back.
#include "driver/device/registers.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/packet.h"

DRIVER_BEGIN

namespace {

constexpr ULONG MODE6_DESCRIPTOR_MIN_ALLOCATION = MODE6_HEADER_BYTES + BLOCK_DESCRIPTOR_BYTES;

// The ten-byte mode data length counts the bytes behind its own two; the six-byte one those
// behind its one byte, which include 4 fewer header bytes and the 8 inserted descriptor bytes.
constexpr UCHAR MODE6_LENGTH_GAIN = 5;

// The read-write error recovery page as the device returns it (10 parameter bytes) and as the
// hosts expect it (6). The page starts right behind the ten-byte header.
constexpr ULONG RECOVERY_PAGE = MODE10_HEADER_BYTES;
constexpr ULONG SHORTENING = RECOVERY_PAGE_LONG - RECOVERY_PAGE_SHORT;
constexpr ULONG SHORT_PAGE_END = RECOVERY_PAGE + 2 + RECOVERY_PAGE_SHORT;
constexpr ULONG LONG_PAGE_END = RECOVERY_PAGE + 2 + RECOVERY_PAGE_LONG;

// Drives whose INQUIRY byte 3 shows 3 in its high four bits take the short page back.
constexpr UCHAR INQUIRY_VERSION_SHORT_PAGE = 3;

// Cuts the 10-byte recovery page of a CD-ROM drive to 6 bytes. Its last 4 parameter bytes go;
// pages behind it move down, so a reply for all pages keeps them whole. TRUE when it applied.
BOOLEAN ShortenRecoveryPage(PADAPTER_EXTENSION Adapter, UCHAR Dev, ULONG* Length) {
  // The page's code and length must both have arrived to be judged.
  if (*Length < RECOVERY_PAGE + 2 ||
      PacketDeviceType(Adapter->IdentifyCopy[Dev]) != DEVICE_TYPE_CDROM ||
      ScratchBuffer[RECOVERY_PAGE] != PAGE_ERROR_RECOVERY ||
      ScratchBuffer[RECOVERY_PAGE + 1] != RECOVERY_PAGE_LONG) {
    return FALSE;
  }
  ScratchBuffer[RECOVERY_PAGE + 1] = RECOVERY_PAGE_SHORT;
  ULONG length = *Length;
  if (length > LONG_PAGE_END) {
    MoveWithin(ScratchBuffer + SHORT_PAGE_END, ScratchBuffer + LONG_PAGE_END,
               length - LONG_PAGE_END);
  }
  // A reply cut short by the allocation length may hold fewer than the 4 bytes.
  if (length > SHORT_PAGE_END) *Length = length - Smaller(length - SHORT_PAGE_END, SHORTENING);
  if ((Adapter->InquiryVersion[Dev] >> 4) != INQUIRY_VERSION_SHORT_PAGE) {
    Adapter->LongRecoveryPage[Dev] = TRUE;
  }
  return TRUE;
}

// Makes room for the block descriptor at Offset and writes it: zero density code and block
// count, then the block length that READ CAPACITY reported. ScratchBuffer bounds the result.
ULONG InsertBlockDescriptor(PADAPTER_EXTENSION Adapter, UCHAR Dev, ULONG Offset, ULONG Gap,
                            ULONG Length) {
  ULONG total = Smaller(Length + Gap, SCRATCH_BUFFER_BYTES);
  MoveWithin(ScratchBuffer + Offset + Gap, ScratchBuffer + Offset, total - Offset - Gap);
  PUCHAR descriptor = ScratchBuffer + Offset + Gap - BLOCK_DESCRIPTOR_BYTES;
  for (ULONG i = 0; i < 4; ++i) descriptor[i] = 0;
  for (ULONG i = 0; i < 4; ++i) descriptor[4 + i] = Adapter->ReportedBlockLength[Dev][i];
  return total;
}

// Copies the converted data to the host's buffer, as much as it holds. A buffer smaller than
// the data takes its whole length and the request counts as fully moved (FALSE).
BOOLEAN Deliver(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, PUCHAR Destination,
                ULONG Bytes, PULONG Delivered) {
  const ULONG copied = Smaller(Bytes, Srb->DataTransferLength);
  ScsiPortMoveMemory(Destination, ScratchBuffer, copied);
  if (Delivered != nullptr) *Delivered = copied;
  if (Srb->DataTransferLength >= Bytes) return TRUE;
  Adapter->WordsRemaining = 0;
  return FALSE;
}

}  // namespace

LONG ConvertModeSense6(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, PUCHAR Destination,
                       ULONG BytesReceived, PULONG Delivered) {
  UCHAR dev = Srb->TargetId;
  ULONG length = Smaller(BytesReceived, SCRATCH_BUFFER_BYTES);

  // Six-byte header byte k comes from ten-byte byte k + 1: of a reply shorter than the six-byte
  // header, only the bytes whose source arrived are delivered. The rest of ScratchBuffer holds an
  // earlier command's bytes.
  if (length < MODE6_HEADER_BYTES) {
    const ULONG known = length > 0 ? length - 1 : 0;
    if (known > 0) ScratchBuffer[0] = static_cast<UCHAR>(ScratchBuffer[1] + MODE6_LENGTH_GAIN);
    if (known > 1) ScratchBuffer[1] = ScratchBuffer[2];
    if (!Deliver(Adapter, Srb, Destination, known, Delivered)) return 0;
    return (LONG(BytesReceived) - LONG(known)) / 2;
  }

  UCHAR modeLength = ScratchBuffer[1];
  UCHAR mediumType = ScratchBuffer[2];
  UCHAR deviceParameter = ScratchBuffer[3];
  ScratchBuffer[0] = static_cast<UCHAR>(modeLength + MODE6_LENGTH_GAIN);
  ScratchBuffer[1] = mediumType;
  ScratchBuffer[2] = deviceParameter;
  // A whole ten-byte header received means the six-byte data get their descriptor behind the
  // header, which says so, whatever part of the data the host's buffer then takes.
  const bool descriptor = length >= MODE10_HEADER_BYTES;
  ScratchBuffer[3] = descriptor || Srb->DataTransferLength >= MODE6_DESCRIPTOR_MIN_ALLOCATION
                         ? static_cast<UCHAR>(BLOCK_DESCRIPTOR_BYTES)
                         : 0;

  if (descriptor) {
    if (length > MODE10_HEADER_BYTES && ShortenRecoveryPage(Adapter, dev, &length)) {
      ScratchBuffer[0] = static_cast<UCHAR>(ScratchBuffer[0] - SHORTENING);
    }
    // Pages move from behind the ten-byte header to behind the descriptor.
    length = InsertBlockDescriptor(
        Adapter, dev, MODE10_HEADER_BYTES,
        MODE6_HEADER_BYTES + BLOCK_DESCRIPTOR_BYTES - MODE10_HEADER_BYTES, length);
  }
  if (!Deliver(Adapter, Srb, Destination, length, Delivered)) return 0;
  return (LONG(BytesReceived) - LONG(length)) / 2;
}

LONG AdjustModeSense10(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, PUCHAR Destination,
                       ULONG BytesReceived, PULONG Delivered) {
  constexpr UCHAR MODE_SENSE10_CDB_BYTES = 10;
  UCHAR dev = Srb->TargetId;
  ULONG length = Smaller(BytesReceived, SCRATCH_BUFFER_BYTES);

  // A whole header received gets the descriptor, pages or not, so that the mode data length does
  // not depend on the allocation length the host chose.
  if (length >= MODE10_HEADER_BYTES) {
    if (ShortenRecoveryPage(Adapter, dev, &length)) {
      ScratchBuffer[1] = static_cast<UCHAR>(ScratchBuffer[1] - SHORTENING);
    }
    // Only the ten-byte CDB form gets a descriptor; longer vendor forms take the data as is.
    if (Srb->CdbLength == MODE_SENSE10_CDB_BYTES) {
      length =
          InsertBlockDescriptor(Adapter, dev, MODE10_HEADER_BYTES, BLOCK_DESCRIPTOR_BYTES, length);
      ScratchBuffer[7] = static_cast<UCHAR>(BLOCK_DESCRIPTOR_BYTES);
      WriteBigEndian16(ScratchBuffer, ReadBigEndian16(ScratchBuffer) + BLOCK_DESCRIPTOR_BYTES);
    }
  }
  if (!Deliver(Adapter, Srb, Destination, length, Delivered)) return 0;
  return (LONG(length) - LONG(BytesReceived)) / 2;
}

DRIVER_END
