// READ(10), WRITE(10), WRITE AND VERIFY(10) and VERIFY(10) on an ATA disk: the task file from the
// CDB's block address, the command, and a write's first blocks.
#include "driver/device/channel.h"
#include "driver/device/reset.h"
#include "driver/frame/bytes.h"
#include "driver/frame/scsi.h"
#include "driver/packet/data_block.h"
#include "driver/request/active_request.h"
#include "driver/request/request.h"

DRIVER_BEGIN

namespace {

// A disk that shows neither BSY, DRQ nor ERR while a write still has words to give has left the
// data phase; it is asked again after this stall. Those re-polls together get at most the
// longest single wait, 3 s, before the write is given up; a disk that is merely busy between
// blocks has each wait for BSY bounded on its own, however many blocks the write has.
constexpr ULONG WRITE_REPOLL_STALL_US = 200;
constexpr ULONG WRITE_REPOLL_BUDGET_US = 3000000;

// Which routine programs the address: an LBA address always ends with device/head; a CHS address
// starts with it for a transfer and ends with it for a verify.
enum ADDRESS_USE : UCHAR { FOR_TRANSFER, FOR_VERIFY };

struct DISK_ADDRESS {
  UCHAR SectorNumber, CylinderLow, CylinderHigh, DeviceHead;
  bool Lba;
};

bool UsesLba(const USHORT* Identify) {
  return (Identify[ID_WORD_CAPABILITIES] & ID_CAP_LBA) != 0;
}

// FALSE when the kept geometry has no sectors or heads to translate a CHS address with.
BOOLEAN TranslateAddress(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG Lba,
                         DISK_ADDRESS* Address) {
  const UCHAR device = Srb->TargetId & 1;
  const USHORT* identify = Adapter->IdentifyCopy[Srb->TargetId];
  if (UsesLba(identify)) {
    *Address = {UCHAR(Lba), UCHAR(Lba >> 8), UCHAR(Lba >> 16),
                UCHAR(IDE_DH_LBA | (ULONG(device) << 4) | ((Lba >> 24) & 0x0F)), true};
    return TRUE;
  }
  const ULONG sectors = identify[ID_WORD_SECTORS];
  const ULONG heads = identify[ID_WORD_HEADS];
  if (sectors == 0 || heads == 0) return FALSE;
  const ULONG head = (Lba / sectors) % heads;
  const ULONG cylinder = Lba / (sectors * heads);
  *Address = {UCHAR(Lba % sectors + 1), UCHAR(cylinder), UCHAR(cylinder >> 8),
              UCHAR(DeviceSelect(device) | head), false};
  return TRUE;
}

void ProgramTaskFile(PADAPTER_EXTENSION Adapter, ULONG Sectors, const DISK_ADDRESS& Address,
                     ADDRESS_USE Use) {
  const bool deviceHeadFirst = !Address.Lba && Use == FOR_TRANSFER;
  WriteTaskRegister(Adapter, IDE_REG_SECTOR_COUNT, UCHAR(Sectors));  // 256 is written as 0
  if (deviceHeadFirst) {
    WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, Address.DeviceHead);
  }
  WriteTaskRegister(Adapter, IDE_REG_SECTOR_NUMBER, Address.SectorNumber);
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_LOW, Address.CylinderLow);
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_HIGH, Address.CylinderHigh);
  if (!deviceHeadFirst) {
    WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, Address.DeviceHead);
  }
}

// StartIo completes the write with this status and leaves the channel idle. The disk is still
// inside the write command, waiting for data that will never come and taking the next command as
// part of it; a soft reset ends that command so that the next request finds the disk ready.
UCHAR AbandonWrite(PADAPTER_EXTENSION Adapter) {
  RecoverDisk(Adapter);
  return SRB_STATUS_TIMEOUT;
}

// Writes the first block, and with "poll0" every block, as the disk asks for each.
UCHAR WriteFirstBlocks(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  WriteTaskRegister(Adapter, IDE_REG_COMMAND,
                    Adapter->BlockTransferCount[Srb->TargetId] != 0 ? IDE_COMMAND_WRITE_MULTIPLE
                                                                    : IDE_COMMAND_WRITE_SECTORS);

  if (WaitNotBusy(Adapter, WAIT_ON_STATUS) & IDE_STATUS_BSY) return SRB_STATUS_BUSY;
  if (!(WaitForDrqFixed(Adapter) & IDE_STATUS_DRQ)) return AbandonWrite(Adapter);

  ULONG repollBudget = WRITE_REPOLL_BUDGET_US;
  while (Adapter->WordsRemaining != 0) {
    const ULONG blockWords = DiskBlockWords(Adapter, Srb);
    const UCHAR status = WaitNotBusy(Adapter, WAIT_ON_STATUS);
    if (status & IDE_STATUS_BSY) return AbandonWrite(Adapter);  // busy for a whole wait
    if (status & IDE_STATUS_ERR) return SRB_STATUS_PENDING;     // the interrupt maps the error
    if (!(status & IDE_STATUS_DRQ)) {
      if (repollBudget < WRITE_REPOLL_STALL_US) return AbandonWrite(Adapter);
      ScsiPortStallExecution(WRITE_REPOLL_STALL_US);
      repollBudget -= WRITE_REPOLL_STALL_US;
      continue;
    }
    WriteDataBlock(Adapter, blockWords);
    Adapter->WordsRemaining -= blockWords;
    Adapter->TransferPointer += blockWords;
    // Without "poll0" each further block waits for the disk's interrupt.
    if (!PollsEveryBlock(Adapter, Srb)) break;
  }
  return SRB_STATUS_PENDING;
}

// READ VERIFY SECTORS for the next part of the verify range, at most one command's sectors.
BOOLEAN IssueVerify(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG First, ULONG Count) {
  DISK_ADDRESS address;
  if (!TranslateAddress(Adapter, Srb, First, &address)) return FALSE;
  const ULONG sectors = Count < SECTORS_PER_COMMAND ? Count : SECTORS_PER_COMMAND;
  Adapter->VerifyNextBlock = First + sectors;
  Adapter->VerifyBlocksLeft = Count - sectors;
  ExpectInterrupt(Adapter);
  ProgramTaskFile(Adapter, sectors, address, FOR_VERIFY);
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_READ_VERIFY);
  return TRUE;
}

}  // namespace

ULONG CdbBlockAddress(PSCSI_REQUEST_BLOCK Srb) {
  return ReadBigEndian32(Srb->Cdb + 2);
}

ULONG CdbTransferBlocks(PSCSI_REQUEST_BLOCK Srb) {
  return ReadBigEndian16(Srb->Cdb + 7);
}

BOOLEAN BlocksAddressable(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, ULONG First,
                          ULONG Count) {
  if (Count == 0) return TRUE;
  const ULONG last = First + (Count - 1);
  if (last < First) return FALSE;  // past the 32-bit block address
  const USHORT* identify = Adapter->IdentifyCopy[Srb->TargetId];
  if (UsesLba(identify)) return last < LBA_LIMIT ? TRUE : FALSE;

  const ULONG sectors = identify[ID_WORD_SECTORS];
  const ULONG heads = identify[ID_WORD_HEADS];
  // A geometry that cannot translate at all is refused by the transfer itself.
  if (sectors == 0 || heads == 0) return TRUE;
  if (last / (sectors * heads) > MAX_CYLINDER) return FALSE;
  if (heads <= HEAD_LIMIT) return TRUE;
  // More heads than the register's 4 bits: every track of the range needs a head that fits.
  for (ULONG track = First / sectors; track <= last / sectors; ++track) {
    if (track % heads >= HEAD_LIMIT) return FALSE;
  }
  return TRUE;
}

UCHAR TransferSectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS) & IDE_STATUS_BSY) return SRB_STATUS_BUSY;
  DISK_ADDRESS address;
  if (!TranslateAddress(Adapter, Srb, CdbBlockAddress(Srb), &address)) return SRB_STATUS_ERROR;

  Adapter->TransferPointer = static_cast<PUSHORT>(Srb->DataBuffer);
  ExpectInterrupt(Adapter);
  Adapter->WordsRemaining = Srb->DataTransferLength / 2;
  // The buffer is a whole number of sectors, 1 to 256 (the disk path refused anything else).
  ProgramTaskFile(Adapter, Srb->DataTransferLength / SECTOR_BYTES, address, FOR_TRANSFER);

  // The operation code gives the direction; the disk path has checked that the flags agree.
  if (Srb->Cdb[0] == SCSIOP_READ10) {
    WriteTaskRegister(Adapter, IDE_REG_COMMAND,
                      Adapter->BlockTransferCount[Srb->TargetId] != 0 ? IDE_COMMAND_READ_MULTIPLE
                                                                      : IDE_COMMAND_READ_SECTORS);
    return SRB_STATUS_PENDING;
  }
  // WRITE AND VERIFY(10) is written like WRITE(10); no verification follows.
  return WriteFirstBlocks(Adapter, Srb);
}

UCHAR VerifySectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  Adapter->TransferPointer = static_cast<PUSHORT>(Srb->DataBuffer);
  Adapter->WordsRemaining = Srb->DataTransferLength / 2;
  if (!IssueVerify(Adapter, Srb, CdbBlockAddress(Srb), CdbTransferBlocks(Srb))) {
    return SRB_STATUS_ERROR;
  }
  return SRB_STATUS_PENDING;
}

BOOLEAN ContinueVerify(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (Adapter->VerifyBlocksLeft == 0) return FALSE;
  return IssueVerify(Adapter, Srb, Adapter->VerifyNextBlock, Adapter->VerifyBlocksLeft);
}

DRIVER_END
