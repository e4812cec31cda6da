// READ(10), WRITE(10), WRITE AND VERIFY(10) and VERIFY(10) on an ATA disk: the task file from the
// CDB's block address, the command, and a write's first blocks.
#include "driver/device/channel.h"
#include "driver/packet/data_block.h"
#include "driver/request/request.h"

DRIVER_BEGIN

namespace {

constexpr ULONG SECTOR_BYTES = 512;
constexpr ULONG SECTOR_WORDS = SECTOR_BYTES / 2;

// A disk that shows neither BSY, DRQ nor ERR while a write still has words to give has left the
// data phase; it is asked again for at most this long before the write is given up.
constexpr ULONG WRITE_REPOLL_STALL_US = 200;
constexpr ULONG WRITE_REPOLL_LIMIT = 1000;

// Which routine programs the address: an LBA address always ends with device/head; a CHS address
// starts with it for a transfer and ends with it for a verify.
enum ADDRESS_USE : UCHAR { FOR_TRANSFER, FOR_VERIFY };

struct DISK_ADDRESS {
  UCHAR SectorNumber, CylinderLow, CylinderHigh, DeviceHead;
  bool Lba;
};

ULONG BlockAddress(PSCSI_REQUEST_BLOCK Srb) {
  return (ULONG(Srb->Cdb[2]) << 24) | (ULONG(Srb->Cdb[3]) << 16) | (ULONG(Srb->Cdb[4]) << 8) |
         Srb->Cdb[5];
}

// FALSE when the kept geometry has no sectors or heads to translate a CHS address with.
BOOLEAN TranslateAddress(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb,
                         DISK_ADDRESS* Address) {
  const UCHAR device = Srb->TargetId & 1;
  const USHORT* identify = Adapter->IdentifyCopy[Srb->TargetId];
  if (identify[ID_WORD_CAPABILITIES] & ID_CAP_LBA) {
    *Address = {Srb->Cdb[5], Srb->Cdb[4], Srb->Cdb[3],
                UCHAR(IDE_DH_LBA | (device << 4) | Srb->Cdb[2]), true};
    return TRUE;
  }
  const ULONG sectors = identify[ID_WORD_SECTORS];
  const ULONG heads = identify[ID_WORD_HEADS];
  if (sectors == 0 || heads == 0) return FALSE;
  const ULONG lba = BlockAddress(Srb);
  const ULONG head = (lba / sectors) % heads;
  const ULONG cylinder = lba / (sectors * heads);
  *Address = {UCHAR(lba % sectors + 1), UCHAR(cylinder), UCHAR(cylinder >> 8),
              UCHAR(DeviceSelect(device) | head), false};
  return TRUE;
}

// The sector count comes from the buffer, not the CDB; 256 sectors is written as 0.
void ProgramTaskFile(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb,
                     const DISK_ADDRESS& Address, ADDRESS_USE Use) {
  const bool deviceHeadFirst = !Address.Lba && Use == FOR_TRANSFER;
  WriteTaskRegister(Adapter, IDE_REG_SECTOR_COUNT,
                    UCHAR((Srb->DataTransferLength + SECTOR_BYTES - 1) / SECTOR_BYTES));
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

// The channel goes idle; StartIo completes the write with the status returned.
UCHAR AbandonWrite(PADAPTER_EXTENSION Adapter) {
  Adapter->WordsRemaining = 0;
  Adapter->InterruptPending = FALSE;
  Adapter->ActiveRequest = nullptr;
  return SRB_STATUS_TIMEOUT;
}

// Writes the first block, and with "poll0" every block, as the disk asks for each.
UCHAR WriteFirstBlocks(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  const UCHAR blockCount = Adapter->BlockTransferCount[Srb->TargetId];
  ULONG blockWords = SECTOR_WORDS;
  if (blockCount != 0) {
    blockWords = blockCount * SECTOR_WORDS;
    if (Adapter->WordsRemaining < blockWords) blockWords = Adapter->WordsRemaining;
  }
  WriteTaskRegister(Adapter, IDE_REG_COMMAND,
                    blockCount != 0 ? IDE_COMMAND_WRITE_MULTIPLE : IDE_COMMAND_WRITE_SECTORS);

  if (WaitNotBusy(Adapter, WAIT_ON_STATUS) & IDE_STATUS_BSY) return SRB_STATUS_BUSY;
  if (!(WaitForDrqFixed(Adapter) & IDE_STATUS_DRQ)) return AbandonWrite(Adapter);

  ULONG misses = 0;
  while (Adapter->WordsRemaining != 0) {
    if (Adapter->WordsRemaining < blockWords) blockWords = Adapter->WordsRemaining;
    const UCHAR status = WaitNotBusy(Adapter, WAIT_ON_STATUS);
    if (status & IDE_STATUS_ERR) return SRB_STATUS_PENDING;  // the interrupt maps the error
    if (!(status & IDE_STATUS_DRQ)) {
      if (++misses >= WRITE_REPOLL_LIMIT) return AbandonWrite(Adapter);
      ScsiPortStallExecution(WRITE_REPOLL_STALL_US);
      continue;
    }
    misses = 0;
    WriteDataBlock(Adapter, blockWords);
    Adapter->WordsRemaining -= blockWords;
    Adapter->TransferPointer += blockWords;
    // Without "poll0" each further block waits for the disk's interrupt.
    if (!Adapter->PollDevice[Srb->TargetId]) break;
  }
  return SRB_STATUS_PENDING;
}

}  // namespace

UCHAR TransferSectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS) & IDE_STATUS_BSY) return SRB_STATUS_BUSY;
  DISK_ADDRESS address;
  if (!TranslateAddress(Adapter, Srb, &address)) return SRB_STATUS_ERROR;

  Adapter->TransferPointer = static_cast<PUSHORT>(Srb->DataBuffer);
  Adapter->InterruptPending = TRUE;
  Adapter->WordsRemaining = Srb->DataTransferLength / 2;
  ProgramTaskFile(Adapter, Srb, address, FOR_TRANSFER);

  // The direction comes from the request's flags, not from the operation code.
  if (Srb->SrbFlags & SRB_FLAGS_DATA_IN) {
    WriteTaskRegister(Adapter, IDE_REG_COMMAND,
                      Adapter->BlockTransferCount[Srb->TargetId] != 0 ? IDE_COMMAND_READ_MULTIPLE
                                                                      : IDE_COMMAND_READ_SECTORS);
    return SRB_STATUS_PENDING;
  }
  // WRITE AND VERIFY(10) is written like WRITE(10); no verification follows.
  return WriteFirstBlocks(Adapter, Srb);
}

UCHAR VerifySectors(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  DISK_ADDRESS address;
  if (!TranslateAddress(Adapter, Srb, &address)) return SRB_STATUS_ERROR;
  Adapter->TransferPointer = static_cast<PUSHORT>(Srb->DataBuffer);
  Adapter->WordsRemaining = Srb->DataTransferLength / 2;
  Adapter->InterruptPending = TRUE;
  ProgramTaskFile(Adapter, Srb, address, FOR_VERIFY);
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_READ_VERIFY);
  return SRB_STATUS_PENDING;
}

DRIVER_END
