// Device identification: IDENTIFY DEVICE or IDENTIFY PACKET DEVICE, with the signature checks that
// keep a packet device from being taken for a disk.
#include "driver/device/identify.h"

#include "driver/device/channel.h"

DRIVER_BEGIN

namespace {

constexpr ULONG TRIES_PER_PASS = 4;
// Byte count 512, in cylinder high / low, for a packet device answering IDENTIFY PACKET DEVICE.
constexpr UCHAR IDENTIFY_BYTE_COUNT_HIGH = 0x02;
constexpr UCHAR IDENTIFY_BYTE_COUNT_LOW = 0x00;

// Word 0 of IDENTIFY PACKET DEVICE: peripheral type in bits 11-8, 1 = sequential access.
constexpr USHORT ID_CONFIG_TYPE_LOW_MASK = 0x0F00;
constexpr USHORT ID_CONFIG_TYPE_TAPE = 0x0100;

enum PASS_RESULT { PASS_DRQ, PASS_NO_DRQ, PASS_SIGNATURE };

// The checks run when a device that is to get IDENTIFY DEVICE does not look ready: a packet
// device shows its signature after either reset, a disk comes back idle.
BOOLEAN DiskLooksReady(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  UCHAR select = DeviceSelect(Device);
  ResetPacketDevice(Adapter, Device);
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, select);
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  if (HasPacketSignature(Adapter)) return FALSE;

  ResetChannelLong(Adapter->ControlPort);
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, select);
  if (ReadTaskRegister(Adapter, IDE_REG_DEVICE_HEAD) != select) return FALSE;
  if (HasPacketSignature(Adapter)) return FALSE;
  return (ReadAltStatus(Adapter) & IDE_STATUS_MASK_INDEX) == IDE_STATUS_IDLE;
}

// Issues the command and gives the device four chances to raise DRQ. *FinalStatus is the status
// register read at DRQ, or the last busy-wait value of the last try.
PASS_RESULT RunIdentifyPass(PADAPTER_EXTENSION Adapter, UCHAR Command, UCHAR* FinalStatus) {
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, Command);
  for (ULONG attempt = 0; attempt < TRIES_PER_PASS; ++attempt) {
    // A last poll with BSY and DRQ together still counts: the data is on its way.
    if (WaitForDrq(Adapter) & IDE_STATUS_DRQ) {
      *FinalStatus = ReadStatus(Adapter);
      return HasPacketSignature(Adapter) ? PASS_SIGNATURE : PASS_DRQ;
    }
    // A packet device aborts IDENTIFY DEVICE and shows its signature.
    if (Command == IDE_COMMAND_IDENTIFY && HasPacketSignature(Adapter)) return PASS_SIGNATURE;
    *FinalStatus = WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  }
  return PASS_NO_DRQ;
}

}  // namespace

BOOLEAN IdentifyDevice(PADAPTER_EXTENSION Adapter, UCHAR Device, UCHAR Command) {
  if (Device >= DEVICES_PER_ADAPTER) return FALSE;  // the record keeps one device's data

  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, DeviceSelect(Device));
  UCHAR status = ReadStatus(Adapter);
  if (Command == IDE_COMMAND_IDENTIFY && (status & IDE_STATUS_MASK_INDEX_ERR) != IDE_STATUS_IDLE &&
      !DiskLooksReady(Adapter, Device)) {
    return FALSE;
  }

  // Written once: a second pass runs with whatever the device left in these registers.
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_HIGH, IDENTIFY_BYTE_COUNT_HIGH);
  WriteTaskRegister(Adapter, IDE_REG_CYLINDER_LOW, IDENTIFY_BYTE_COUNT_LOW);

  UCHAR finalStatus = 0;
  PASS_RESULT result = RunIdentifyPass(Adapter, Command, &finalStatus);
  if (result == PASS_NO_DRQ) {
    ResetPacketDevice(Adapter, Device);
    ReadAltStatus(Adapter);
    result = RunIdentifyPass(Adapter, Command, &finalStatus);
  }
  if (result == PASS_SIGNATURE) return FALSE;
  if (!(finalStatus & IDE_STATUS_DRQ)) return FALSE;
  if (Command == IDE_COMMAND_IDENTIFY && (finalStatus & IDE_STATUS_ERR)) return FALSE;

  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  ReadDataPort16(Adapter, Adapter->IdentifyScratch, IDENTIFY_WORDS);
  ScsiPortMoveMemory(Adapter->IdentifyCopy[Device], Adapter->IdentifyScratch, IDENTIFY_COPY_BYTES);

  if (Command == IDE_COMMAND_IDENTIFY_PACKET) {
    USHORT config = Adapter->IdentifyScratch[ID_WORD_CONFIG];
    if (config & ID_CONFIG_DRQ_INTERRUPT) Adapter->DrqInterrupts[Device] = TRUE;
    if ((config & ID_CONFIG_TYPE_LOW_MASK) == ID_CONFIG_TYPE_TAPE) {
      Adapter->IsTapeDevice[Device] = TRUE;
    }
  }

  // A device that offers more than 256 words gets the rest read and dropped.
  DrainDataPort(Adapter, WAIT_ON_STATUS);
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  return TRUE;
}

DRIVER_END
