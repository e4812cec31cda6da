// Device discovery at initialisation: what is attached, the packet-device model quirks, and the
// disk's geometry and multiple-sector block.
#include "driver/device/discovery.h"

#include "driver/device/channel.h"
#include "driver/device/identify.h"
#include "driver/frame/scsi.h"
#include "driver/request/active_request.h"

DRIVER_BEGIN

namespace {

constexpr ULONG UJD_SETTLE_US = 100;
constexpr ULONG NO_DEVICE_RESET_US = 50000;

// Geometry translations some disks need, tried in this order on the values the rows before left.
struct GEOMETRY_FIXUP {
  USHORT Sectors, Heads;        // as reported
  USHORT NewSectors, NewHeads;  // as translated
  BOOLEAN SkipSetUp;            // the disk is left as it is: no geometry, no multiple mode
};

constexpr GEOMETRY_FIXUP kGeometryFixups[] = {
    {53, 7, 52, 14, FALSE},
    {53, 15, 52, 15, FALSE},
    {54, 7, 63, 16, TRUE},
};

// The fixed translation of a BIOS with the firmware marker; the Windows 2000 build uses it only
// while the cylinder count still fits 16 bits (0x880000 = 17 x 8 x 65536).
constexpr USHORT LEGACY_SECTORS = 17;
constexpr USHORT LEGACY_HEADS = 8;
constexpr ULONG LEGACY_CAPACITY_LIMIT = 0x880000;

// The sector count register and BlockTransferCount are one byte wide: the largest block the
// probe offers is 128 sectors.
constexpr ULONG MAX_MULTIPLE_BLOCK = 128;

// Model-number characters by their place: character 2n is the high byte of word 27 + n.
inline UCHAR ModelCharacter(const USHORT* Identify, ULONG Index) {
  USHORT word = Identify[ID_WORD_MODEL + Index / 2];
  return static_cast<UCHAR>((Index & 1) ? word : word >> 8);
}

// Compares the model's characters from First on; character 3 is never looked at.
BOOLEAN ModelMatches(const USHORT* Identify, ULONG First, const CHAR* Text, ULONG Length) {
  for (ULONG i = 0; i < Length; ++i) {
    if (ModelCharacter(Identify, First + i) != static_cast<UCHAR>(Text[i])) return FALSE;
  }
  return TRUE;
}

void RecordPacketDevice(PADAPTER_EXTENSION Adapter) {
  const USHORT* identify = Adapter->IdentifyCopy[0];
  Adapter->IsPacketDevice[0] = TRUE;
  Adapter->DevicePresent[0] = TRUE;
  Adapter->UjdQuirk[0] = FALSE;
  Adapter->UjdTimeoutQuirk[0] = FALSE;
  Adapter->LongRecoveryPage[0] = FALSE;
  Adapter->BlockLength[0] = DEFAULT_BLOCK_LENGTH;

  // The Windows 2000 build narrows the UJD family to its "110" models.
  BOOLEAN ujd = ModelMatches(identify, 0, "UJD", 3);
  if constexpr (kWin2000Build) ujd = ujd && ModelMatches(identify, 4, "110", 3);
  if (ujd) {
    Adapter->UjdQuirk[0] = TRUE;
    Adapter->UjdTimeoutQuirk[0] = TRUE;
  }
  if (ModelMatches(identify, 0, "LF-", 3)) Adapter->LongRecoveryPage[0] = TRUE;
}

// Capacity in sectors the cylinder count is recomputed from: the identified geometry, or in the
// Windows 2000 build the LBA sector count of a disk that has one.
uint64_t DiskCapacity(const USHORT* Identify) {
  if constexpr (kWin2000Build) {
    if (Identify[ID_WORD_CAPABILITIES] & ID_CAP_LBA) {
      return LbaSectorCount(Identify);
    }
  }
  return uint64_t(Identify[ID_WORD_CYLINDERS]) * Identify[ID_WORD_HEADS] *
         Identify[ID_WORD_SECTORS];
}

// Settles the geometry the driver translates with and programs it into the disk.
void SetUpDisk(PADAPTER_EXTENSION Adapter) {
  USHORT* identify = Adapter->IdentifyCopy[0];
  uint64_t capacity = DiskCapacity(identify);
  USHORT sectors = identify[ID_WORD_SECTORS];
  USHORT heads = identify[ID_WORD_HEADS];
  BOOLEAN skipSetUp = FALSE;
  for (const GEOMETRY_FIXUP& fixup : kGeometryFixups) {
    if (sectors == fixup.Sectors && heads == fixup.Heads) {
      sectors = fixup.NewSectors;
      heads = fixup.NewHeads;
      skipSetUp = skipSetUp || fixup.SkipSetUp;
    }
  }
  if (LegacyBiosGeometry && (kWin9xBuild || capacity < LEGACY_CAPACITY_LIMIT)) {
    sectors = LEGACY_SECTORS;
    heads = LEGACY_HEADS;
  }

  // No track geometry to translate with or to program: the disk cannot be addressed.
  ULONG sectorsPerCylinder = ULONG(sectors) * heads;
  if (sectorsPerCylinder == 0) {
    Adapter->DevicePresent[0] = FALSE;
    return;
  }
  uint64_t cylinders = capacity / sectorsPerCylinder;
  identify[ID_WORD_CYLINDERS] =
      static_cast<USHORT>(cylinders > MAX_CYLINDER ? MAX_CYLINDER : cylinders);
  identify[ID_WORD_HEADS] = heads;
  identify[ID_WORD_SECTORS] = sectors;
  if (skipSetUp) return;

  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, IDE_DH_SELECT);
  if (ReadAltStatus(Adapter) & IDE_STATUS_ERR) ResetChannelLong(Adapter->ControlPort);
  if (!SetDiskGeometry(Adapter, 0)) {
    Adapter->DevicePresent[0] = FALSE;
    return;
  }
  if (Adapter->MultipleDisabled == 0 && (identify[ID_WORD_MULTIPLE] & 0xFF) != 0) {
    SetMultipleMode(Adapter, 0);
  } else {
    Adapter->BlockTransferCount[0] = 0;
  }
}

// One SET MULTIPLE MODE; TRUE when the disk took the count.
BOOLEAN OfferMultipleBlock(PADAPTER_EXTENSION Adapter, UCHAR Count) {
  WriteTaskRegister(Adapter, IDE_REG_SECTOR_COUNT, Count);
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_SET_MULTIPLE);
  return !(WaitNotBusy(Adapter, WAIT_ON_STATUS) & IDE_STATUS_ERR);
}

}  // namespace

BOOLEAN InitializeAdapter(PVOID HwDeviceExtension) {
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  if constexpr (kWin9xBuild) {
    ScsiPortNotification(CallDisableInterrupts, adapter, InitializeDevices);
  } else {
    InitializeDevices(adapter);
    adapter->AdapterStopped = FALSE;
  }
  return TRUE;
}

BOOLEAN InitializeDevices(PVOID HwDeviceExtension) {
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  DiscoverDevices(adapter);
  // For these drives the status is read once more after a short pause, which clears an
  // interrupt they may still hold from discovery.
  if (adapter->UjdQuirk[0]) {
    ScsiPortStallExecution(UJD_SETTLE_US);
    ReadStatus(adapter);
  }
  return TRUE;
}

BOOLEAN DiscoverDevices(PADAPTER_EXTENSION Adapter) {
  BOOLEAN found = FALSE;
  ReleaseChannel(Adapter);
  // Single-sector commands until the multiple-mode probe finds otherwise: a rediscovery must not
  // keep the count of a disk that is no longer the one in the socket.
  Adapter->BlockTransferCount[0] = 0;

  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, IDE_DH_SELECT);
  if (ReadAltStatus(Adapter) != IDE_STATUS_OPEN_BUS) {
    BOOLEAN packet = FALSE;
    if (HasPacketSignature(Adapter)) {
      ResetPacketDevice(Adapter, 0);
      WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
      packet = TRUE;
    } else if (IdentifyDevice(Adapter, 0, IDE_COMMAND_IDENTIFY)) {
      Adapter->DevicePresent[0] = TRUE;
      Adapter->IsPacketDevice[0] = FALSE;
      found = TRUE;
    } else {
      // IDENTIFY DEVICE failed: a packet device shows itself after its own reset.
      ResetPacketDevice(Adapter, 0);
      WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
      packet = HasPacketSignature(Adapter);
    }
    if (packet) {
      if (IdentifyDevice(Adapter, 0, IDE_COMMAND_IDENTIFY_PACKET)) {
        RecordPacketDevice(Adapter);
        found = TRUE;
      } else {
        Adapter->DevicePresent[0] = FALSE;
      }
    }
  }

  if (found && Adapter->DevicePresent[0] && !Adapter->IsPacketDevice[0]) SetUpDisk(Adapter);

  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, IDE_DH_SELECT);
  if (!found) {
    // Nothing answered: leave the channel soft-reset, without waiting for it.
    WriteDeviceControl(Adapter->ControlPort, IDE_DC_SOFT_RESET);
    ScsiPortStallExecution(NO_DEVICE_RESET_US);
    WriteDeviceControl(Adapter->ControlPort, IDE_DC_NORMAL);
  }
  return found;
}

// The record keeps device 0 only; the device number goes into the device/head values.
BOOLEAN SetDiskGeometry(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  const USHORT* identify = Adapter->IdentifyCopy[0];
  // Device bit and heads - 1 only: this command's selection keeps bits 7 and 5 clear.
  UCHAR selection =
      static_cast<UCHAR>(((Device & 1) << 4) + static_cast<UCHAR>(identify[ID_WORD_HEADS] - 1));
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, selection);
  WriteTaskRegister(Adapter, IDE_REG_SECTOR_COUNT, static_cast<UCHAR>(identify[ID_WORD_SECTORS]));
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_SET_GEOMETRY);
  return WaitReadyOrError(Adapter);
}

void SetMultipleMode(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, DeviceSelect(Device));
  ULONG limit =
      Adapter->MultipleLimit < MAX_MULTIPLE_BLOCK ? Adapter->MultipleLimit : MAX_MULTIPLE_BLOCK;
  // Rising powers of two from 2, stopping at the first refusal or past the limit.
  ULONG count = 2;
  while (OfferMultipleBlock(Adapter, static_cast<UCHAR>(count))) {
    count *= 2;
    if (count > limit) break;
  }
  count /= 2;  // the last count taken, or 1 when even 2 was refused
  if (count != 0 && !OfferMultipleBlock(Adapter, static_cast<UCHAR>(count))) count = 0;
  WriteDeviceControl(Adapter->ControlPort, IDE_DC_NORMAL);
  Adapter->BlockTransferCount[0] = static_cast<UCHAR>(count);
}

void RestoreMultipleMode(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  const UCHAR count = Adapter->BlockTransferCount[0];
  if (count == 0) return;
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, DeviceSelect(Device));
  if (!OfferMultipleBlock(Adapter, count)) Adapter->BlockTransferCount[0] = 0;
}

DRIVER_END
