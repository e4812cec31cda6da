// The SCSI commands an ATA disk lacks, answered from its kept identify data or turned into the
// matching ATA command; reads, writes and verifies go on to the sector transfer.
#include "driver/device/channel.h"
#include "driver/device/identify.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/packet.h"
#include "driver/request/active_request.h"
#include "driver/request/request.h"
#include "driver/request/sense.h"

DRIVER_BEGIN

namespace {

constexpr UCHAR CDB4_START = 0x01;    // START STOP UNIT: spin up / load
constexpr UCHAR CDB4_PREVENT = 0x01;  // PREVENT ALLOW MEDIUM REMOVAL: lock the door

constexpr ULONG INQUIRY_BYTES = 36;
constexpr ULONG MODE_SENSE_BYTES = 64;

constexpr UCHAR ASC_LBA_OUT_OF_RANGE = 0x21;

constexpr UCHAR INQUIRY_DIRECT_ACCESS = 0x00;
constexpr UCHAR INQUIRY_OPTICAL_MEMORY = 0x07;
constexpr UCHAR INQUIRY_RMB = 0x80;
constexpr ULONG LARGEST_BLOCK_COUNT = 0xFFFFFF;  // 24 bits of the mode block descriptor
constexpr ULONG CLAMPED_LAST_BLOCK = 0xFFFFFF;   // what an old FDISK can still take

bool IsRemovable(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  return (Adapter->IdentifyCopy[Srb->TargetId][ID_WORD_CONFIG] & ID_CONFIG_REMOVABLE) != 0;
}

UCHAR Selection(PSCSI_REQUEST_BLOCK Srb) {
  return DeviceSelect(Srb->TargetId & 1);
}

// The command's completion interrupt finishes the request.
UCHAR IssueDiskCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Command) {
  ExpectInterrupt(Adapter);
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, Selection(Srb));
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, Command);
  return SRB_STATUS_PENDING;
}

// GET MEDIA STATUS, run here until the disk is no longer busy; yields the status it shows. The
// command moves no data: words a disk still offers after it are read and dropped, or the disk
// would ignore the command that follows and its words be taken for that command's data.
UCHAR CheckMedia(PADAPTER_EXTENSION Adapter) {
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_GET_MEDIA_STATUS);
  const UCHAR status = WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  if (!(status & IDE_STATUS_DRQ)) return status;
  DrainDataPort(Adapter, WAIT_ON_ALT_STATUS);
  return ReadAltStatus(Adapter);
}

// GET MEDIA STATUS before a read or READ CAPACITY: write protection says nothing about either,
// so WP is masked off and only what else the disk reports (a change, an eject request, no
// medium) fails the request, mapped at once. GO_ON when the request goes on; the media status
// interrupt is acknowledged either way.
constexpr UCHAR GO_ON = SRB_STATUS_PENDING;

UCHAR CheckMediaForReading(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR error = 0;
  if (CheckMedia(Adapter) & IDE_STATUS_ERR) {
    error = ReadTaskRegister(Adapter, IDE_REG_ERROR) & UCHAR(~IDE_ERROR_UNC_WP);
  }
  ReadStatus(Adapter);  // acknowledges GET MEDIA STATUS
  if (error == 0) return GO_ON;
  Srb->ScsiStatus = SCSISTAT_GOOD;
  return MapErrorValue(Adapter, Srb, error);
}

// Emulated replies never write past the host's buffer: a short one gets the leading bytes.
void CopyReply(PSCSI_REQUEST_BLOCK Srb, const UCHAR* Reply, ULONG Bytes, bool ZeroBuffer) {
  PUCHAR buffer = static_cast<PUCHAR>(Srb->DataBuffer);
  if (buffer == nullptr) return;
  const ULONG length = Srb->DataTransferLength;
  if (ZeroBuffer) {
    for (ULONG i = 0; i < length; ++i) buffer[i] = 0;
  }
  for (ULONG i = 0; i < Bytes && i < length; ++i) buffer[i] = Reply[i];
}

// ---- Reply layouts ---------------------------------------------------------------------------

enum FIELD_SOURCE : UCHAR {
  FIELD_CONSTANT,         // Value
  FIELD_DEVICE_TYPE,      // INQUIRY byte 0
  FIELD_REMOVABLE,        // INQUIRY byte 1
  FIELD_STRING,           // Length characters from identify word Value, in reading order
  FIELD_SPACES,           // Length spaces
  FIELD_ALLOCATION,       // CDB byte 4
  FIELD_BLOCK_COUNT,      // 24-bit number of blocks
  FIELD_WORD_LOW,         // low byte of identify word Value
  FIELD_WORD_BIG_ENDIAN,  // identify word Value, high byte first
};

struct REPLY_FIELD {
  UCHAR Offset;
  FIELD_SOURCE Source;
  UCHAR Value;
  UCHAR Length;
};

constexpr REPLY_FIELD kInquiryReply[] = {
    {0, FIELD_DEVICE_TYPE, 0, 1},
    {1, FIELD_REMOVABLE, 0, 1},
    {8, FIELD_STRING, ID_WORD_MODEL, 20},  // vendor and the start of the product field
    {28, FIELD_SPACES, 0, 4},
    {32, FIELD_STRING, ID_WORD_FIRMWARE, 4},
};

constexpr REPLY_FIELD kModeSenseReply[] = {
    // Header and block descriptor.
    {0, FIELD_ALLOCATION, 0, 1},
    {3, FIELD_CONSTANT, 8, 1},  // block descriptor length
    {5, FIELD_BLOCK_COUNT, 0, 3},
    {10, FIELD_CONSTANT, 0x02, 1},  // block length 512
    // Page 01h, read-write error recovery.
    {12, FIELD_CONSTANT, 0x81, 1},
    {13, FIELD_CONSTANT, 0x06, 1},
    {15, FIELD_CONSTANT, 0x03, 1},  // read retry count
    {19, FIELD_CONSTANT, 0xFF, 1},
    // Page 03h, format device.
    {20, FIELD_CONSTANT, 0x83, 1},
    {21, FIELD_CONSTANT, 0x16, 1},
    {23, FIELD_WORD_LOW, ID_WORD_HEADS, 1},  // tracks per zone
    {31, FIELD_WORD_LOW, ID_WORD_SECTORS, 1},
    // Page 04h, rigid disk geometry.
    {44, FIELD_CONSTANT, 0x04, 1},
    {45, FIELD_CONSTANT, 0x12, 1},
    {47, FIELD_WORD_BIG_ENDIAN, ID_WORD_CYLINDERS, 2},
    {49, FIELD_WORD_LOW, ID_WORD_HEADS, 1},
};

ULONG GeometryBlocks(const USHORT* Identify) {
  return ULONG(Identify[ID_WORD_CYLINDERS]) * Identify[ID_WORD_HEADS] * Identify[ID_WORD_SECTORS];
}

ULONG ModeBlockCount(const USHORT* Identify) {
  const ULONG last = GeometryBlocks(Identify) - 1;
  if constexpr (kWin2000Build) {
    return last >= LARGEST_BLOCK_COUNT ? LARGEST_BLOCK_COUNT : last;
  } else {
    return last & LARGEST_BLOCK_COUNT;
  }
}

UCHAR InquiryDeviceType(bool Removable) {
  if constexpr (kWin2000Build) {
    return Removable ? INQUIRY_OPTICAL_MEMORY : INQUIRY_DIRECT_ACCESS;
  } else {
    return INQUIRY_DIRECT_ACCESS;
  }
}

template <ULONG N, ULONG Bytes>
void BuildReply(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, const REPLY_FIELD (&Fields)[N],
                UCHAR (&Reply)[Bytes]) {
  const USHORT* identify = Adapter->IdentifyCopy[Srb->TargetId];
  const bool removable = IsRemovable(Adapter, Srb);
  for (UCHAR& byte : Reply) byte = 0;
  for (const REPLY_FIELD& field : Fields) {
    PUCHAR at = Reply + field.Offset;
    switch (field.Source) {
      case FIELD_CONSTANT:
        *at = field.Value;
        break;
      case FIELD_DEVICE_TYPE:
        *at = InquiryDeviceType(removable);
        break;
      case FIELD_REMOVABLE:
        *at = removable ? INQUIRY_RMB : 0;
        break;
      case FIELD_STRING:
        // ATA strings keep the first character of each pair in the high byte.
        for (ULONG i = 0; i < field.Length; ++i) {
          const USHORT word = identify[field.Value + i / 2];
          at[i] = UCHAR((i & 1) ? word : word >> 8);
        }
        break;
      case FIELD_SPACES:
        for (ULONG i = 0; i < field.Length; ++i) at[i] = ' ';
        break;
      case FIELD_ALLOCATION:
        *at = Srb->Cdb[4];
        break;
      case FIELD_BLOCK_COUNT:
        WriteBigEndian24(at, ModeBlockCount(identify));
        break;
      case FIELD_WORD_LOW:
        *at = UCHAR(identify[field.Value]);
        break;
      case FIELD_WORD_BIG_ENDIAN:
        WriteBigEndian16(at, identify[field.Value]);
        break;
    }
  }
}

// ---- Commands --------------------------------------------------------------------------------

using DISK_HANDLER = UCHAR (*)(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

UCHAR Succeed(PADAPTER_EXTENSION, PSCSI_REQUEST_BLOCK) {
  return SRB_STATUS_SUCCESS;
}

UCHAR TestUnitReady(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK) {
  // The selection from the opening checks stands.
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_GET_MEDIA_STATUS);
  ExpectInterrupt(Adapter);
  return SRB_STATUS_PENDING;
}

// A parameter list is never sent; without words to move the completion counts as success.
void DropParameterList(PADAPTER_EXTENSION Adapter) {
  Adapter->TransferPointer = nullptr;
  Adapter->WordsRemaining = 0;
}

UCHAR FormatMedia(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  DropParameterList(Adapter);
  return IssueDiskCommand(Adapter, Srb, IDE_COMMAND_FORMAT_MEDIA);
}

UCHAR FormatFixedDisk(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK) {
  DropParameterList(Adapter);
  return SRB_STATUS_SUCCESS;
}

UCHAR Inquiry(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->Lun != 0 || !Adapter->DevicePresent[Srb->TargetId]) {
    return SRB_STATUS_SELECTION_TIMEOUT;
  }
  UCHAR reply[INQUIRY_BYTES];
  BuildReply(Adapter, Srb, kInquiryReply, reply);
  CopyReply(Srb, reply, sizeof reply, true);
  return SRB_STATUS_SUCCESS;
}

// Always the block descriptor and pages 01h, 03h and 04h, whatever page the CDB asks for.
UCHAR ModeSense(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR reply[MODE_SENSE_BYTES];
  BuildReply(Adapter, Srb, kModeSenseReply, reply);
  CopyReply(Srb, reply, sizeof reply, true);
  return SRB_STATUS_SUCCESS;
}

UCHAR StartStopUnit(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->Cdb[4] & CDB4_START) return SRB_STATUS_SUCCESS;
  return IssueDiskCommand(Adapter, Srb, IDE_COMMAND_MEDIA_EJECT);  // LOEJ is not looked at
}

UCHAR MediumRemoval(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  return IssueDiskCommand(
      Adapter, Srb, (Srb->Cdb[4] & CDB4_PREVENT) ? IDE_COMMAND_DOOR_LOCK : IDE_COMMAND_DOOR_UNLOCK);
}

ULONG StartingLastBlock(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  const USHORT* identify = Adapter->IdentifyCopy[Srb->TargetId];
  ULONG last = GeometryBlocks(identify) - 1;
  if constexpr (kWin2000Build) {
    if (identify[ID_WORD_CAPABILITIES] & ID_CAP_LBA) {
      last = LbaSectorCount(identify) - 1;
    }
    if (Adapter->CapacityClamp && last > CLAMPED_LAST_BLOCK) last = CLAMPED_LAST_BLOCK;
  }
  return last;
}

// A removable medium may have changed: ask the device who it is now and keep the answer. Yields
// GO_ON, or the final status when the media status shows an error other than WP.
UCHAR RefreshRemovableIdentity(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb,
                               ULONG* LastBlock) {
  const UCHAR media = CheckMediaForReading(Adapter, Srb);
  if (media != GO_ON) return media;
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_IDENTIFY);
  WaitNotBusy(Adapter, WAIT_ON_STATUS);
  if (!(WaitForDrq(Adapter) & IDE_STATUS_DRQ)) return GO_ON;  // the kept capacity stands

  ReadDataPort16(Adapter, Adapter->IdentifyScratch, IDENTIFY_WORDS);
  // Words past the 256 are read and dropped, as at discovery: the next command must not find
  // the disk still offering data.
  DrainDataPort(Adapter, WAIT_ON_STATUS);
  USHORT* kept = Adapter->IdentifyCopy[Srb->TargetId];
  for (ULONG i = 0; i < IDENTIFY_COPY_BYTES / 2; ++i) {
    // The geometry stays the one discovery programmed into the disk: the fresh words hold the
    // disk's default translation, which later addresses must not be computed with.
    if (i == ID_WORD_CYLINDERS || i == ID_WORD_HEADS || i == ID_WORD_SECTORS) continue;
    kept[i] = Adapter->IdentifyScratch[i];
  }
  // The fresh current capacity is not clamped.
  *LastBlock = IdentifyLong(kept, ID_WORD_CURRENT_CAPACITY) - 1;
  return GO_ON;
}

UCHAR ReadCapacity(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  ULONG last = StartingLastBlock(Adapter, Srb);
  if (IsRemovable(Adapter, Srb)) {
    const UCHAR refreshed = RefreshRemovableIdentity(Adapter, Srb, &last);
    if (refreshed != GO_ON) return refreshed;
  }
  UCHAR reply[READ_CAPACITY_BYTES];
  WriteBigEndian32(reply + CAPACITY_LAST_BLOCK_OFFSET, last);
  WriteBigEndian32(reply + CAPACITY_BLOCK_LENGTH_OFFSET, SECTOR_BYTES);
  CopyReply(Srb, reply, sizeof reply, false);
  return SRB_STATUS_SUCCESS;
}

// Blocks the task file cannot address are refused before anything is written for them: the
// register would wrap the address onto another sector (or onto device 1).
bool OutOfRange(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG Blocks, UCHAR* Status) {
  if (BlocksAddressable(Adapter, Srb, CdbBlockAddress(Srb), Blocks)) return false;
  *Status = ReportDiskSense(Srb, SENSE_KEY_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
  return true;
}

UCHAR ReadWriteFixed(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR status;
  if (OutOfRange(Adapter, Srb, Srb->DataTransferLength / SECTOR_BYTES, &status)) return status;
  if (Srb->DataTransferLength == 0) return SRB_STATUS_SUCCESS;  // nothing to move
  return TransferSectors(Adapter, Srb);
}

// The Windows 9x build looks at the medium before every read and write of a removable device.
UCHAR ReadWriteRemovable(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR status;
  if (OutOfRange(Adapter, Srb, Srb->DataTransferLength / SECTOR_BYTES, &status)) return status;
  if (Srb->DataTransferLength == 0) return SRB_STATUS_SUCCESS;
  if constexpr (kWin9xBuild) {
    if (Srb->Cdb[0] == SCSIOP_READ10) {
      const UCHAR media = CheckMediaForReading(Adapter, Srb);
      if (media != GO_ON) return media;
    } else if (CheckMedia(Adapter) & IDE_STATUS_ERR) {
      // The interrupt maps the error: a write-protected medium is a MEDIUM ERROR for a write.
      ExpectInterrupt(Adapter);
      return SRB_STATUS_PENDING;
    } else {
      ReadStatus(Adapter);  // acknowledges GET MEDIA STATUS
    }
  }
  return TransferSectors(Adapter, Srb);
}

// The CDB names the blocks; a verify moves no data, so the buffer's length says nothing.
UCHAR Verify(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR status;
  if (OutOfRange(Adapter, Srb, CdbTransferBlocks(Srb), &status)) return status;
  if (CdbTransferBlocks(Srb) == 0) return SRB_STATUS_SUCCESS;
  return VerifySectors(Adapter, Srb);
}

struct DISK_COMMAND {
  UCHAR Opcode;
  DISK_HANDLER Removable;
  DISK_HANDLER Fixed;
};

constexpr DISK_COMMAND kDiskCommands[] = {
    {SCSIOP_TEST_UNIT_READY, TestUnitReady, Succeed},
    {SCSIOP_FORMAT_UNIT, FormatMedia, FormatFixedDisk},
    {SCSIOP_INQUIRY, Inquiry, Inquiry},
    {SCSIOP_MODE_SENSE6, ModeSense, ModeSense},
    {SCSIOP_START_STOP_UNIT, StartStopUnit, Succeed},
    {SCSIOP_MEDIUM_REMOVAL, MediumRemoval, Succeed},
    {SCSIOP_READ_CAPACITY, ReadCapacity, ReadCapacity},
    {SCSIOP_READ10, ReadWriteRemovable, ReadWriteFixed},
    {SCSIOP_WRITE10, ReadWriteRemovable, ReadWriteFixed},
    {SCSIOP_WRITE_VERIFY10, ReadWriteRemovable, ReadWriteFixed},
    {SCSIOP_VERIFY10, Verify, Verify},
};

bool IsSectorTransfer(UCHAR Opcode) {
  return Opcode == SCSIOP_READ10 || Opcode == SCSIOP_WRITE10 || Opcode == SCSIOP_WRITE_VERIFY10;
}

// A request the disk path cannot carry out as asked, refused before the device is touched: data
// without a buffer to hold it; a read or write whose buffer is not the blocks its CDB names (the
// sector count comes from the buffer, so a longer one would write blocks the CDB never named);
// one whose flags contradict its operation code (both flags set: the operation code decides); more
// than the 256 sectors the sector count register can express. A transfer of no blocks and no
// bytes moves nothing, whatever its flags.
bool RequestExpressible(PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->DataTransferLength != 0 && Srb->DataBuffer == nullptr) return false;
  const UCHAR opcode = Srb->Cdb[0];
  if (!IsSectorTransfer(opcode)) return true;
  const ULONG blocks = CdbTransferBlocks(Srb);
  if (Srb->DataTransferLength != blocks * SECTOR_BYTES) return false;
  if (blocks == 0) return true;
  const ULONG needed = opcode == SCSIOP_READ10 ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT;
  if (!(Srb->SrbFlags & needed)) return false;
  return blocks <= SECTORS_PER_COMMAND;
}

UCHAR Dispatch(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  for (const DISK_COMMAND& command : kDiskCommands) {
    if (command.Opcode != Srb->Cdb[0]) continue;
    return (IsRemovable(Adapter, Srb) ? command.Removable : command.Fixed)(Adapter, Srb);
  }
  return SRB_STATUS_BAD_FUNCTION;
}

}  // namespace

UCHAR EmulateDiskCommand(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (!RequestExpressible(Srb)) return SRB_STATUS_INVALID_REQUEST;
  // A card without power reads 0x00 as well as a floating bus reads 0xFF.
  if (!OpenDevice(Adapter, Selection(Srb), TRUE, FALSE)) return SRB_STATUS_NO_DEVICE;

  Adapter->TransferPointer = static_cast<PUSHORT>(Srb->DataBuffer);
  Adapter->WordsRemaining = Srb->DataTransferLength / 2;

  const UCHAR status = Dispatch(Adapter, Srb);
  if (status == SRB_STATUS_PENDING && Adapter->PollingMode) {
    ArmPollTimer(Adapter);
  }
  return status;
}

DRIVER_END
