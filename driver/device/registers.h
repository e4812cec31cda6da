// The card's register map as the driver uses it, the values written to it, and the one-line
// accessors every other file speaks through.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// Command block, at TaskFile.
constexpr ULONG IDE_REG_DATA = 0;
constexpr ULONG IDE_REG_ERROR = 1;             // read
constexpr ULONG IDE_REG_FEATURES = 1;          // write
constexpr ULONG IDE_REG_SECTOR_COUNT = 2;      // write
constexpr ULONG IDE_REG_INTERRUPT_REASON = 2;  // read, packet device
constexpr ULONG IDE_REG_SECTOR_NUMBER = 3;
constexpr ULONG IDE_REG_CYLINDER_LOW = 4;   // also byte count low
constexpr ULONG IDE_REG_CYLINDER_HIGH = 5;  // also byte count high
constexpr ULONG IDE_REG_DEVICE_HEAD = 6;
constexpr ULONG IDE_REG_STATUS = 7;   // read: acknowledges the device's interrupt
constexpr ULONG IDE_REG_COMMAND = 7;  // write

// Control block, at ControlPort.
constexpr ULONG IDE_REG_ALT_STATUS = 0;        // read: no acknowledgement
constexpr ULONG IDE_REG_DEVICE_CONTROL = 0;    // write
constexpr ULONG IDE_REG_TRANSFER_CONTROL = 1;  // write only: the card's framing register

// Error register bits of an ATA disk.
constexpr UCHAR IDE_ERROR_AMNF = 0x01;
constexpr UCHAR IDE_ERROR_NM = 0x02;  // no media; TK0NF on a fixed disk
constexpr UCHAR IDE_ERROR_ABRT = 0x04;
constexpr UCHAR IDE_ERROR_MCR = 0x08;
constexpr UCHAR IDE_ERROR_IDNF = 0x10;
constexpr UCHAR IDE_ERROR_MC = 0x20;
constexpr UCHAR IDE_ERROR_UNC_WP = 0x40;  // UNC; write protected, as GET MEDIA STATUS reports it
constexpr UCHAR IDE_ERROR_BBK = 0x80;

// Status bits.
constexpr UCHAR IDE_STATUS_BSY = 0x80;
constexpr UCHAR IDE_STATUS_DRDY = 0x40;
constexpr UCHAR IDE_STATUS_DSC = 0x10;
constexpr UCHAR IDE_STATUS_DRQ = 0x08;
constexpr UCHAR IDE_STATUS_INDEX = 0x02;
constexpr UCHAR IDE_STATUS_ERR = 0x01;
constexpr UCHAR IDE_STATUS_IDLE = 0x50;      // DRDY | DSC
constexpr UCHAR IDE_STATUS_OPEN_BUS = 0xFF;  // nothing answers
// Status 0x00 means three things: a card without power (no device), a channel settled after
// its soft reset, and a packet device fresh out of DEVICE RESET.
constexpr UCHAR IDE_STATUS_POWERLESS = 0x00;
constexpr UCHAR IDE_STATUS_RESET_SETTLED = 0x00;
constexpr UCHAR IDE_STATUS_FRESHLY_RESET = 0x00;
constexpr UCHAR IDE_STATUS_MASK_INDEX = 0xFD;      // compare without the index bit
constexpr UCHAR IDE_STATUS_MASK_INDEX_ERR = 0xFC;  // ... and without ERR

// Interrupt reason bits of a packet device.
constexpr UCHAR ATAPI_REASON_COD = 0x01;
constexpr UCHAR ATAPI_REASON_IO = 0x02;
constexpr UCHAR ATAPI_REASON_PHASE_MASK = 0x03;

// Phases, in the interrupt reason's encoding (bit 1 I/O, bit 0 CoD).
constexpr UCHAR PHASE_DATA_OUT = 0;
constexpr UCHAR PHASE_COMMAND = 1;
constexpr UCHAR PHASE_DATA_IN = 2;
constexpr UCHAR PHASE_STATUS = 3;

// Device control values: interrupts always enabled, bit 3 always set.
constexpr UCHAR IDE_DC_NORMAL = 0x08;
constexpr UCHAR IDE_DC_SOFT_RESET = 0x0C;

// Device/head values.
constexpr UCHAR IDE_DH_SELECT = 0xA0;  // device 0; OR 0x10 for device 1
constexpr UCHAR IDE_DH_LBA = 0xE0;
constexpr UCHAR IDE_DH_DEVICE1 = 0x10;
constexpr UCHAR IDE_DH_BUSY_READBACK = 0x80;  // a busy card may read back this

inline UCHAR DeviceSelect(UCHAR Device) {
  return static_cast<UCHAR>(IDE_DH_SELECT | ((Device & 1) << 4));
}

// Packet-device signature in cylinder low / high.
constexpr UCHAR ATAPI_SIGNATURE_LOW = 0x14;
constexpr UCHAR ATAPI_SIGNATURE_HIGH = 0xEB;

// Transfer-control register values.
constexpr UCHAR XFER_IDLE = 0x50;
constexpr UCHAR XFER_OPEN = 0x51;
constexpr UCHAR XFER_ENABLE = 0x58;
constexpr UCHAR XFER_PIO32 = 0x5C;
constexpr UCHAR XFER_WINDOW = 0x5D;

// ATA commands.
constexpr UCHAR IDE_COMMAND_DEVICE_RESET = 0x08;
constexpr UCHAR IDE_COMMAND_READ_SECTORS = 0x20;
constexpr UCHAR IDE_COMMAND_WRITE_SECTORS = 0x30;
constexpr UCHAR IDE_COMMAND_READ_VERIFY = 0x40;
constexpr UCHAR IDE_COMMAND_SET_GEOMETRY = 0x91;  // INITIALIZE DEVICE PARAMETERS
constexpr UCHAR IDE_COMMAND_PACKET = 0xA0;
constexpr UCHAR IDE_COMMAND_FORMAT_MEDIA = 0xC2;
constexpr UCHAR IDE_COMMAND_READ_MULTIPLE = 0xC4;
constexpr UCHAR IDE_COMMAND_WRITE_MULTIPLE = 0xC5;
constexpr UCHAR IDE_COMMAND_SET_MULTIPLE = 0xC6;
constexpr UCHAR IDE_COMMAND_GET_MEDIA_STATUS = 0xDA;
constexpr UCHAR IDE_COMMAND_DOOR_LOCK = 0xDE;
constexpr UCHAR IDE_COMMAND_DOOR_UNLOCK = 0xDF;
constexpr UCHAR IDE_COMMAND_MEDIA_EJECT = 0xED;

// Identify words.
constexpr ULONG ID_WORD_CONFIG = 0;
constexpr USHORT ID_CONFIG_REMOVABLE = 0x0080;
constexpr USHORT ID_CONFIG_DRQ_INTERRUPT = 0x0020;
constexpr ULONG ID_WORD_CYLINDERS = 1;
constexpr ULONG ID_WORD_HEADS = 3;
constexpr ULONG ID_WORD_SECTORS = 6;
constexpr ULONG ID_WORD_FIRMWARE = 23;
constexpr ULONG ID_WORD_MODEL = 27;
constexpr ULONG ID_WORD_MULTIPLE = 47;
constexpr ULONG ID_WORD_CAPABILITIES = 49;
constexpr USHORT ID_CAP_LBA = 0x0200;
constexpr ULONG ID_WORD_CURRENT_CAPACITY = 57;
constexpr ULONG ID_WORD_LBA_SECTORS = 60;

// A 32-bit count kept in two identify words, low word first (words 57-58, 60-61).
inline ULONG IdentifyLong(const USHORT* Identify, ULONG Word) {
  return Identify[Word] | (ULONG(Identify[Word + 1]) << 16);
}
inline ULONG LbaSectorCount(const USHORT* Identify) {
  return IdentifyLong(Identify, ID_WORD_LBA_SECTORS);
}

// What the task file can address: 28 bits of LBA, or 16 bits of cylinder and 4 of head.
constexpr ULONG LBA_LIMIT = 0x10000000;
constexpr ULONG MAX_CYLINDER = 0xFFFF;
constexpr ULONG HEAD_LIMIT = 16;
// The sector count register holds 8 bits; 0 means 256, the most one command moves.
constexpr ULONG SECTORS_PER_COMMAND = 256;

// Sizes of what crosses the data port.
constexpr ULONG IDENTIFY_WORDS = 256;
constexpr ULONG SECTOR_BYTES = 512;
constexpr ULONG SECTOR_WORDS = SECTOR_BYTES / 2;
constexpr ULONG PACKET_WORDS = PACKET_CDB_BYTES / 2;

// Peripheral device type of a packet device: bits 12-8 of identify word 0.
inline UCHAR PacketDeviceType(const USHORT* Identify) {
  return static_cast<UCHAR>((Identify[ID_WORD_CONFIG] >> 8) & 0x1F);
}
constexpr UCHAR DEVICE_TYPE_CDROM = 5;
constexpr UCHAR DEVICE_TYPE_OPTICAL = 7;

// Register accessors.
inline UCHAR ReadTaskRegister(PADAPTER_EXTENSION Adapter, ULONG Register) {
  return ScsiPortReadPortUchar(Adapter->TaskFile + Register);
}
inline void WriteTaskRegister(PADAPTER_EXTENSION Adapter, ULONG Register, UCHAR Value) {
  ScsiPortWritePortUchar(Adapter->TaskFile + Register, Value);
}
// Reads the status register: acknowledges a pending device interrupt.
inline UCHAR ReadStatus(PADAPTER_EXTENSION Adapter) {
  return ReadTaskRegister(Adapter, IDE_REG_STATUS);
}
// Reads the alternate status: leaves a pending interrupt alone.
inline UCHAR ReadAltStatus(PADAPTER_EXTENSION Adapter) {
  return ScsiPortReadPortUchar(Adapter->ControlPort + IDE_REG_ALT_STATUS);
}
inline void WriteDeviceControl(PUCHAR ControlPort, UCHAR Value) {
  ScsiPortWritePortUchar(ControlPort + IDE_REG_DEVICE_CONTROL, Value);
}
inline void WriteTransferControl(PADAPTER_EXTENSION Adapter, UCHAR Value) {
  ScsiPortWritePortUchar(Adapter->ControlPort + IDE_REG_TRANSFER_CONTROL, Value);
}
inline PUSHORT DataPort16(PADAPTER_EXTENSION Adapter) {
  return reinterpret_cast<PUSHORT>(Adapter->TaskFile + IDE_REG_DATA);
}
inline PULONG DataPort32(PADAPTER_EXTENSION Adapter) {
  return reinterpret_cast<PULONG>(Adapter->TaskFile + IDE_REG_DATA);
}
// The byte count a packet device offers for its data phase: low register, then high.
inline ULONG ReadByteCount(PADAPTER_EXTENSION Adapter) {
  const UCHAR low = ReadTaskRegister(Adapter, IDE_REG_CYLINDER_LOW);
  const UCHAR high = ReadTaskRegister(Adapter, IDE_REG_CYLINDER_HIGH);
  return low | (ULONG(high) << 8);
}
// Reads cylinder low, then cylinder high: the packet-device signature?
inline BOOLEAN HasPacketSignature(PADAPTER_EXTENSION Adapter) {
  UCHAR low = ReadTaskRegister(Adapter, IDE_REG_CYLINDER_LOW);
  UCHAR high = ReadTaskRegister(Adapter, IDE_REG_CYLINDER_HIGH);
  return low == ATAPI_SIGNATURE_LOW && high == ATAPI_SIGNATURE_HIGH;
}

DRIVER_END
