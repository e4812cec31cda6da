// Rewrites the packet in PacketCdb into the forms the packet devices behind this card accept:
// six-byte commands become ten-byte ones, reads of CD-ROM sectors that are not 2048 bytes long
// become READ CD, and four vendor opcodes become READ CD, READ CD MSF or SCAN. MODE SELECT lists
// are rebuilt in ScratchBuffer in the ten-byte form, without the block descriptor that the
// devices reject; the block length it carries is kept for the reads.
#include "driver/device/registers.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/packet.h"
#include "driver/packet/packet_sense.h"

DRIVER_BEGIN

namespace {

// ---- Refusals ----------------------------------------------------------------------------------

struct REFUSAL {
  UCHAR SenseKey;
  UCHAR Code;
  UCHAR Qualifier;
};

// A block length the drives cannot return, or a parameter list that cannot be carried over.
constexpr REFUSAL kInvalidParameterList = {SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_LIST, 0};
// A read that is not a whole number of blocks of the host-selected length.
constexpr REFUSAL kIncompatibleFormat = {SENSE_MEDIUM_ERROR, ASC_CANNOT_READ_MEDIUM,
                                         ASCQ_INCOMPATIBLE_FORMAT};

UCHAR Refuse(PSCSI_REQUEST_BLOCK Srb, const REFUSAL& Refusal) {
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  return RefusalStatus(WritePacketSense(Srb, Refusal.SenseKey, Refusal.Code, Refusal.Qualifier,
                                        SENSE_ADDITIONAL_LENGTH_TRANSLATE));
}

// ---- Helpers -----------------------------------------------------------------------------------

constexpr UCHAR MAX_LIST_BYTES = 0xFF;  // the rebuilt list length lives in packet byte 8 alone
constexpr ULONG SELECT6_HEADER_BYTES = MODE6_HEADER_BYTES;
constexpr ULONG SELECT10_HEADER_BYTES = MODE10_HEADER_BYTES;

// The 4 bytes that widen the hosts' 6-byte recovery page to the 10-byte form.
constexpr UCHAR kRecoveryPageTail[] = {0xFF, 0, 0, 0};  // write retry count 255, then reserved

UCHAR DeviceType(PADAPTER_EXTENSION Adapter, UCHAR Dev) {
  return PacketDeviceType(Adapter->IdentifyCopy[Dev]);
}

// ---- READ CD -----------------------------------------------------------------------------------

struct SECTOR_FIELDS {
  ULONG BlockLength;
  UCHAR Fields;  // READ CD byte 9: sync, headers, user data, EDC and ECC
};

constexpr UCHAR READ_CD_ALL_FIELDS = 0xF8;  // sync, all headers, user data, EDC and ECC
constexpr SECTOR_FIELDS kSectorFields[] = {
    {2052, 0x30},  // 4-byte header, user data
    {2056, 0x50},  // subheader, user data
    {2060, 0x70},  // all headers, user data
    {2328, 0x18},  // user data, EDC and ECC
    {2336, 0x58},  // subheader, user data, EDC and ECC
    {2340, 0x78},  // all headers, user data, EDC and ECC
};

UCHAR ReadCdFields(ULONG BlockLength) {
  // The Windows 9x build asks for the whole raw sector whatever length the host chose.
  if constexpr (kWin2000Build) {
    for (const SECTOR_FIELDS& row : kSectorFields) {
      if (row.BlockLength == BlockLength) return row.Fields;
    }
  }
  return READ_CD_ALL_FIELDS;
}

// READ(10) layout to READ CD: the LBA and the count stay put, byte 6 becomes the count's high
// byte, and byte 9 names the sector fields that make up the host's block.
UCHAR ReadAsReadCd(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR dev = Srb->TargetId;
  ULONG blockLength = Adapter->BlockLength[dev];
  if (DeviceType(Adapter, dev) != DEVICE_TYPE_CDROM || blockLength == DEFAULT_BLOCK_LENGTH) {
    return 0;
  }
  Adapter->PacketCdb[0] = SCSIOP_READ_CD;
  Adapter->PacketCdb[9] = ReadCdFields(blockLength);
  return 0;
}

UCHAR ReadSixAsTen(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  // A transfer length of 0 in READ(6) means 256 blocks; READ(10) says so explicitly.
  if (Srb->Cdb[4] == 0) Adapter->PacketCdb[7] = 1;
  return ReadAsReadCd(Adapter, Srb);
}

// ---- MODE SENSE --------------------------------------------------------------------------------

// The answer lands in ScratchBuffer; the status phase converts it into the host's buffer.
UCHAR ModeSenseSix(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK) {
  Adapter->SenseTranslated = TRUE;
  Adapter->TransferPointer = reinterpret_cast<PUSHORT>(ScratchBuffer);
  return 0;
}

UCHAR ModeSenseTen(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK) {
  Adapter->TransferPointer = reinterpret_cast<PUSHORT>(ScratchBuffer);
  return 0;
}

// ---- MODE SELECT -------------------------------------------------------------------------------

// The parts of a host's MODE SELECT list, checked against the request's buffer.
struct MODE_LIST {
  const UCHAR* Data;
  ULONG Length;           // bytes of the list
  ULONG Descriptor;       // block descriptor bytes: 0 or 8
  ULONG FirstPage;        // offset of the first page
  const UCHAR* BlockLen;  // low 16 bits of the descriptor's block length, or NULL
};

// Reads the list's header. FALSE when the list does not lie inside the request's buffer, its
// header and block descriptor do not fit in it, or the descriptor is not the single one the
// devices know.
BOOLEAN ParseModeList(PSCSI_REQUEST_BLOCK Srb, ULONG Length, ULONG HeaderBytes, MODE_LIST* List) {
  const UCHAR* data = static_cast<const UCHAR*>(Srb->DataBuffer);
  if (data == nullptr || Length < HeaderBytes || Length > Srb->DataTransferLength) return FALSE;
  // The descriptor length is the header's last two bytes in the ten-byte form, its last byte in
  // the six-byte form.
  const ULONG descriptor = HeaderBytes == SELECT10_HEADER_BYTES
                               ? ReadBigEndian16(data + HeaderBytes - 2)
                               : data[HeaderBytes - 1];
  if (descriptor != 0 && descriptor != BLOCK_DESCRIPTOR_BYTES) return FALSE;
  if (Length < HeaderBytes + descriptor) return FALSE;
  List->Data = data;
  List->Length = Length;
  List->Descriptor = descriptor;
  List->FirstPage = HeaderBytes + descriptor;
  List->BlockLen = descriptor != 0 ? data + HeaderBytes + 6 : nullptr;
  return TRUE;
}

// The page code byte of the first page, 0 when the list carries no page.
UCHAR FirstPageByte(const MODE_LIST& List) {
  return List.FirstPage < List.Length ? List.Data[List.FirstPage] : 0;
}

// A block descriptor sets the host's block length once the MODE SELECT succeeds; the drives
// cannot return shorter blocks.
BOOLEAN TakeBlockLength(PADAPTER_EXTENSION Adapter, const MODE_LIST& List) {
  if (List.BlockLen == nullptr) return TRUE;
  ULONG blockLength = ReadBigEndian16(List.BlockLen);
  if (blockLength < DEFAULT_BLOCK_LENGTH) return FALSE;
  Adapter->PendingBlockLength = blockLength;
  return TRUE;
}

// Copies the pages behind an 8-byte header already in ScratchBuffer; N is the rebuilt length.
void CopyPages(const MODE_LIST& List, ULONG N) {
  ScsiPortMoveMemory(ScratchBuffer + SELECT10_HEADER_BYTES,
                     const_cast<PUCHAR>(List.Data + List.FirstPage), N - SELECT10_HEADER_BYTES);
}

void SendFromScratch(PADAPTER_EXTENSION Adapter, ULONG N) {
  Adapter->PacketCdb[8] = static_cast<UCHAR>(N);
  Adapter->PacketByteCount = N;
  Adapter->TransferPointer = reinterpret_cast<PUSHORT>(ScratchBuffer);
}

// Drives with LongRecoveryPage want the 10-byte error recovery page. The 4 added bytes go right
// behind the page's 6, and whatever pages follow move up to make room.
BOOLEAN WidenRecoveryPage(PADAPTER_EXTENSION Adapter, UCHAR Dev, ULONG* N) {
  constexpr ULONG page = SELECT10_HEADER_BYTES;
  constexpr ULONG shortEnd = page + 2 + RECOVERY_PAGE_SHORT;
  constexpr ULONG widening = RECOVERY_PAGE_LONG - RECOVERY_PAGE_SHORT;
  if (!Adapter->LongRecoveryPage[Dev] || DeviceType(Adapter, Dev) != DEVICE_TYPE_CDROM ||
      ScratchBuffer[page] != PAGE_ERROR_RECOVERY ||
      ScratchBuffer[page + 1] != RECOVERY_PAGE_SHORT) {
    return TRUE;
  }
  if (*N + widening > MAX_LIST_BYTES) return FALSE;
  if (*N > shortEnd) {
    MoveWithin(ScratchBuffer + shortEnd + widening, ScratchBuffer + shortEnd, *N - shortEnd);
  }
  ScratchBuffer[page + 1] = RECOVERY_PAGE_LONG;
  for (ULONG i = 0; i < widening; ++i) ScratchBuffer[shortEnd + i] = kRecoveryPageTail[i];
  *N += widening;
  return TRUE;
}

// The six-byte list: 4-byte header, block descriptor, pages.
UCHAR ModeSelectSix(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR dev = Srb->TargetId;
  MODE_LIST list;
  if (!ParseModeList(Srb, Srb->Cdb[4], SELECT6_HEADER_BYTES, &list)) {
    return Refuse(Srb, kInvalidParameterList);
  }
  // Ten-byte header instead of the four-byte one, and no block descriptor.
  ULONG n = list.Length + SELECT10_HEADER_BYTES - SELECT6_HEADER_BYTES - list.Descriptor;
  if (n > MAX_LIST_BYTES) return Refuse(Srb, kInvalidParameterList);
  if (!TakeBlockLength(Adapter, list)) return Refuse(Srb, kInvalidParameterList);

  // A list that only sets the block length is done: the devices take none.
  constexpr ULONG headerAndDescriptor = SELECT6_HEADER_BYTES + BLOCK_DESCRIPTOR_BYTES;
  if (list.Length <= headerAndDescriptor || FirstPageByte(list) == 0) {
    if (list.Descriptor == 0) return Refuse(Srb, kInvalidParameterList);
    Srb->ScsiStatus = SCSISTAT_GOOD;
    return SRB_STATUS_SUCCESS;
  }

  for (ULONG i = 0; i < SELECT10_HEADER_BYTES; ++i) ScratchBuffer[i] = 0;
  CopyPages(list, n);
  if (!WidenRecoveryPage(Adapter, dev, &n)) return Refuse(Srb, kInvalidParameterList);

  PUCHAR packet = Adapter->PacketCdb;
  packet[0] = SCSIOP_MODE_SELECT10;
  packet[1] |= MODE_SELECT_PF;
  packet[2] = Adapter->UjdQuirk[dev] ? FirstPageByte(list) : 0;
  packet[4] = 0;
  packet[7] = 0;
  SendFromScratch(Adapter, n);
  return 0;
}

// The ten-byte list: 8-byte header, block descriptor, pages.
UCHAR ModeSelectTen(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR dev = Srb->TargetId;
  MODE_LIST list;
  ULONG length = ReadBigEndian16(Srb->Cdb + 7);
  if (length > MAX_LIST_BYTES || !ParseModeList(Srb, length, SELECT10_HEADER_BYTES, &list)) {
    return Refuse(Srb, kInvalidParameterList);
  }
  if (!TakeBlockLength(Adapter, list)) return Refuse(Srb, kInvalidParameterList);

  ULONG n = list.Length - list.Descriptor;
  ScsiPortMoveMemory(ScratchBuffer, const_cast<PUCHAR>(list.Data), SELECT10_HEADER_BYTES);
  ScratchBuffer[7] = 0;  // no block descriptor
  CopyPages(list, n);

  PUCHAR packet = Adapter->PacketCdb;
  packet[1] |= MODE_SELECT_PF;
  if (Adapter->UjdQuirk[dev]) packet[2] = FirstPageByte(list);
  packet[7] = 0;
  SendFromScratch(Adapter, n);
  return 0;
}

// ---- The table ---------------------------------------------------------------------------------

// One packet byte: keeps the bits in Keep and adds Value, or takes byte Source of the request's
// CDB when Source is not FIXED.
struct PACKET_BYTE {
  UCHAR Byte;
  UCHAR Keep;
  UCHAR Value;
  UCHAR Source;
};
constexpr UCHAR FIXED = 0xFF;

constexpr PACKET_BYTE Set(UCHAR Byte, UCHAR Value) {
  return {Byte, 0, Value, FIXED};
}
constexpr PACKET_BYTE FromCdb(UCHAR Byte, UCHAR Source) {
  return {Byte, 0, 0, Source};
}
// Bits 4-0 of byte 1 of a six-byte command are LBA bits, which the ten-byte form moves out.
constexpr PACKET_BYTE KeepLunBits(UCHAR Byte) {
  return {Byte, CDB1_LUN_BITS, 0, FIXED};
}

// Which requests a row applies to.
enum CDB_CHECK : UCHAR {
  CHECK_NONE,
  CHECK_WHOLE_BLOCKS,  // the length must be whole blocks of the host's block length
  CHECK_CDROM_BLOCKS,  // CD-ROM devices only, and whole blocks; others pass unchanged
  // Block devices only, and whole blocks; a tape's command goes out as the host sent it (its
  // READ(6) counts bytes or blocks in 24 bits, and it has no READ(10)).
  CHECK_BLOCK_DEVICE_WHOLE_BLOCKS,
};

typedef UCHAR (*TRANSLATE_STEP)(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

constexpr ULONG MAX_PACKET_BYTES = 8;

struct CDB_TRANSLATION {
  UCHAR Opcode;
  bool Applies;  // in this build
  CDB_CHECK Check;
  UCHAR ByteCount;
  PACKET_BYTE Bytes[MAX_PACKET_BYTES];
  TRANSLATE_STEP Step;  // after the byte rewrites; NULL for none
};

constexpr CDB_TRANSLATION kTranslations[] = {
    {SCSIOP_FORMAT_UNIT, true, CHECK_NONE, 1, {Set(0, PACKET_OP_FORMAT_UNIT)}, nullptr},
    {SCSIOP_READ6,
     kWin2000Build,
     CHECK_BLOCK_DEVICE_WHOLE_BLOCKS,
     8,
     {Set(0, SCSIOP_READ10), KeepLunBits(1), Set(2, 0), FromCdb(3, 1), FromCdb(4, 2), FromCdb(5, 3),
      Set(7, 0), FromCdb(8, 4)},
     ReadSixAsTen},
    {SCSIOP_SEEK6,
     kWin2000Build,
     CHECK_NONE,
     6,
     {Set(0, SCSIOP_SEEK10), KeepLunBits(1), Set(2, 0), FromCdb(3, 1), FromCdb(4, 2),
      FromCdb(5, 3)},
     nullptr},
    {SCSIOP_MODE_SELECT6, true, CHECK_NONE, 0, {}, ModeSelectSix},
    {SCSIOP_MODE_SENSE6,
     true,
     CHECK_NONE,
     5,
     {Set(0, SCSIOP_MODE_SENSE10), FromCdb(2, 2), Set(4, 0), Set(7, 0), FromCdb(8, 4)},
     ModeSenseSix},
    {SCSIOP_READ10, true, CHECK_CDROM_BLOCKS, 0, {}, ReadAsReadCd},
    {SCSIOP_MODE_SELECT10, true, CHECK_NONE, 0, {}, ModeSelectTen},
    {SCSIOP_MODE_SENSE10, true, CHECK_NONE, 0, {}, ModeSenseTen},
    {VENDOR_OP_SCAN, true, CHECK_NONE, 1, {Set(0, SCSIOP_SCAN)}, nullptr},
    // Vendor audio reads: CD-DA sectors, user data only.
    {VENDOR_OP_READ_CDDA,
     true,
     CHECK_NONE,
     6,
     {Set(0, SCSIOP_READ_CD), Set(1, 0x04), FromCdb(6, 7), FromCdb(7, 8), FromCdb(8, 9),
      Set(9, 0x10)},
     nullptr},
    {VENDOR_OP_READ_CDDA_ALT,
     true,
     CHECK_NONE,
     6,
     {Set(0, SCSIOP_READ_CD), Set(1, 0x04), FromCdb(6, 7), FromCdb(7, 8), FromCdb(8, 9),
      Set(9, 0x10)},
     nullptr},
    {VENDOR_OP_READ_CDDA_MSF,
     true,
     CHECK_NONE,
     7,
     {Set(0, SCSIOP_READ_CD_MSF), Set(1, 0x04), Set(2, 0), FromCdb(6, 7), FromCdb(7, 8),
      FromCdb(8, 9), Set(9, 0x10)},
     nullptr},
};

const CDB_TRANSLATION* FindTranslation(UCHAR Opcode) {
  for (const CDB_TRANSLATION& row : kTranslations) {
    if (row.Applies && row.Opcode == Opcode) return &row;
  }
  return nullptr;
}

}  // namespace

UCHAR TranslateCdb(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  const CDB_TRANSLATION* row = FindTranslation(Srb->Cdb[0]);
  if (row == nullptr) return 0;

  UCHAR dev = Srb->TargetId;
  if (row->Check == CHECK_CDROM_BLOCKS && DeviceType(Adapter, dev) != DEVICE_TYPE_CDROM) return 0;
  if (row->Check == CHECK_BLOCK_DEVICE_WHOLE_BLOCKS && Adapter->IsTapeDevice[dev]) return 0;
  if (row->Check != CHECK_NONE && Srb->DataTransferLength % Adapter->BlockLength[dev] != 0) {
    return Refuse(Srb, kIncompatibleFormat);
  }

  for (ULONG i = 0; i < row->ByteCount; ++i) {
    const PACKET_BYTE& b = row->Bytes[i];
    UCHAR value = b.Source == FIXED ? b.Value : Srb->Cdb[b.Source];
    Adapter->PacketCdb[b.Byte] = static_cast<UCHAR>((Adapter->PacketCdb[b.Byte] & b.Keep) | value);
  }
  return row->Step != nullptr ? row->Step(Adapter, Srb) : 0;
}

DRIVER_END
