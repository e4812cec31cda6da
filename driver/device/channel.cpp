#include "driver/device/channel.h"

DRIVER_BEGIN

namespace {

// A (mask, value) pair that no value read matches.
constexpr UCHAR NEVER = 1;

// One bounded wait: when it ends and how it stalls. A wait ends when the value read matches
// either (mask, value) pair; the second pair matches nothing unless it is given.
struct WAIT_RULE {
  UCHAR Mask1 = 0, Value1 = 0;
  UCHAR Mask2 = 0, Value2 = NEVER;
  ULONG StallBefore = 0;  // stall before every read (then no stall after)
  ULONG StallBusy = 0;    // stall after a read with BSY set that did not end the wait
  ULONG StallOther = 0;   // stall after any other read that did not end the wait
  ULONG Polls = 0;
};

constexpr WAIT_RULE kNotBusy = {
    .Mask1 = IDE_STATUS_BSY, .Value1 = 0, .StallBusy = 150, .StallOther = 150, .Polls = 20000};
constexpr WAIT_RULE kForDrq = {.Mask1 = IDE_STATUS_BSY | IDE_STATUS_DRQ,
                               .Value1 = IDE_STATUS_DRQ,
                               .StallBusy = 100,
                               .StallOther = 200,
                               .Polls = 1000};
constexpr WAIT_RULE kForDrqFixed = {.Mask1 = IDE_STATUS_DRQ,
                                    .Value1 = IDE_STATUS_DRQ,
                                    .StallBusy = 200,
                                    .StallOther = 200,
                                    .Polls = 1000};
constexpr WAIT_RULE kReadyOrError = {.Mask1 = IDE_STATUS_ERR,
                                     .Value1 = IDE_STATUS_ERR,
                                     .Mask2 = IDE_STATUS_MASK_INDEX,
                                     .Value2 = IDE_STATUS_IDLE,
                                     .StallBusy = 20,
                                     .StallOther = 20,
                                     .Polls = 65535};
constexpr WAIT_RULE kResetReady = {.Mask1 = 0xFF,
                                   .Value1 = IDE_STATUS_IDLE,
                                   .Mask2 = 0xFF,
                                   .Value2 = IDE_STATUS_RESET_SETTLED,
                                   .StallBusy = 5,
                                   .StallOther = 5,
                                   .Polls = 1000000};
constexpr WAIT_RULE kResetNotBusy = {
    .Mask1 = IDE_STATUS_BSY, .Value1 = 0, .StallBefore = 100, .Polls = 10001};
constexpr WAIT_RULE kStatusPhase = {
    .Mask1 = ATAPI_REASON_PHASE_MASK, .Value1 = PHASE_STATUS, .StallBefore = 100, .Polls = 5001};
constexpr WAIT_RULE kHungBusy = {
    .Mask1 = IDE_STATUS_BSY, .Value1 = 0, .StallBusy = 5000, .StallOther = 5000, .Polls = 10000};
constexpr WAIT_RULE kHungBusyConfirm = {
    .Mask1 = IDE_STATUS_BSY, .Value1 = 0, .StallBusy = 5000, .StallOther = 5000, .Polls = 10};
constexpr WAIT_RULE kSettleBusy = {
    .Mask1 = IDE_STATUS_BSY, .Value1 = 0, .StallBusy = 50, .StallOther = 50, .Polls = 10000};
constexpr WAIT_RULE kSettleDrq = {
    .Mask1 = IDE_STATUS_DRQ, .Value1 = 0, .StallBusy = 100, .StallOther = 100, .Polls = 5000};

// Runs a wait against one register; *Met tells whether it ended by its condition.
UCHAR RunWait(PUCHAR Register, const WAIT_RULE& Rule, BOOLEAN* Met = nullptr) {
  UCHAR value = 0;
  if (Met != nullptr) *Met = FALSE;
  for (ULONG poll = 0; poll < Rule.Polls; ++poll) {
    if (Rule.StallBefore != 0) ScsiPortStallExecution(Rule.StallBefore);
    value = ScsiPortReadPortUchar(Register);
    if ((value & Rule.Mask1) == Rule.Value1 || (value & Rule.Mask2) == Rule.Value2) {
      if (Met != nullptr) *Met = TRUE;
      return value;
    }
    if (Rule.StallBefore == 0) {
      ScsiPortStallExecution((value & IDE_STATUS_BSY) ? Rule.StallBusy : Rule.StallOther);
    }
  }
  return value;
}

PUCHAR StatusRegister(PADAPTER_EXTENSION Adapter, WAIT_REGISTER Register) {
  return Register == WAIT_ON_STATUS ? Adapter->TaskFile + IDE_REG_STATUS
                                    : Adapter->ControlPort + IDE_REG_ALT_STATUS;
}

PUCHAR AltStatus(PADAPTER_EXTENSION Adapter) {
  return Adapter->ControlPort + IDE_REG_ALT_STATUS;
}

// Transfer-control sequences around each kind of data-port transfer.
constexpr UCHAR kOpen16[] = {XFER_OPEN, XFER_ENABLE};
constexpr UCHAR kClose16[] = {XFER_IDLE};
// Extends the 16-bit opening by one byte; its closing steps back through XFER_ENABLE before
// XFER_IDLE, where the 16-bit closing goes straight to idle.
constexpr UCHAR kOpen32[] = {XFER_OPEN, XFER_ENABLE, XFER_PIO32};
constexpr UCHAR kClose32[] = {XFER_ENABLE, XFER_IDLE};
constexpr UCHAR kWindowOn[] = {XFER_OPEN, XFER_ENABLE, XFER_WINDOW};
constexpr UCHAR kWindowOff[] = {XFER_ENABLE, XFER_IDLE};
constexpr UCHAR kDiscovery[] = {XFER_ENABLE, XFER_IDLE};

// The array is taken by reference so that its length is deduced; the bytes are written singly, in
// array order.
template <ULONG N>
void WriteSequence(PADAPTER_EXTENSION Adapter, const UCHAR (&Sequence)[N]) {
  for (UCHAR value : Sequence) WriteTransferControl(Adapter, value);
}

constexpr ULONG PROBE_TRIES = 5;
constexpr ULONG PROBE_STALL_US = 100000;

}  // namespace

UCHAR WaitNotBusy(PADAPTER_EXTENSION Adapter, WAIT_REGISTER Register) {
  return RunWait(StatusRegister(Adapter, Register), kNotBusy);
}

// After a timeout the value can still show DRQ with BSY, which RunIdentifyPass accepts as data on
// its way.
UCHAR WaitForDrq(PADAPTER_EXTENSION Adapter) {
  return RunWait(AltStatus(Adapter), kForDrq);
}

UCHAR WaitForDrqFixed(PADAPTER_EXTENSION Adapter) {
  return RunWait(StatusRegister(Adapter, WAIT_ON_STATUS), kForDrqFixed);
}

// Both ways of meeting the rule set met, so ERR is tested as well: 0x51 gives FALSE, 0x50 gives
// TRUE. A timeout on 0x80 has no ERR bit and is caught by met alone.
BOOLEAN WaitReadyOrError(PADAPTER_EXTENSION Adapter) {
  BOOLEAN met = FALSE;
  UCHAR status = RunWait(StatusRegister(Adapter, WAIT_ON_STATUS), kReadyOrError, &met);
  return met && !(status & IDE_STATUS_ERR);
}

UCHAR WaitResetReady(PUCHAR ControlPort) {
  return RunWait(ControlPort + IDE_REG_ALT_STATUS, kResetReady);
}

UCHAR WaitResetNotBusy(PUCHAR ControlPort) {
  return RunWait(ControlPort + IDE_REG_ALT_STATUS, kResetNotBusy);
}

// The result is an interrupt reason, not a status, so status bits such as BSY must not be tested
// in it.
UCHAR WaitStatusPhase(PADAPTER_EXTENSION Adapter) {
  return RunWait(Adapter->TaskFile + IDE_REG_INTERRUPT_REASON, kStatusPhase);
}

UCHAR WaitHungBusy(PADAPTER_EXTENSION Adapter) {
  return RunWait(StatusRegister(Adapter, WAIT_ON_STATUS), kHungBusy);
}

// Gives up after about 50 ms and, unlike WaitHungBusy, leaves a pending interrupt unacknowledged.
UCHAR WaitHungBusyConfirm(PADAPTER_EXTENSION Adapter) {
  return RunWait(AltStatus(Adapter), kHungBusyConfirm);
}

UCHAR WaitSettleBusy(PADAPTER_EXTENSION Adapter) {
  return RunWait(AltStatus(Adapter), kSettleBusy);
}

UCHAR WaitSettleDrq(PADAPTER_EXTENSION Adapter) {
  return RunWait(AltStatus(Adapter), kSettleDrq);
}

ULONG DrainDataPort(PADAPTER_EXTENSION Adapter, WAIT_REGISTER Register) {
  PUCHAR status = StatusRegister(Adapter, Register);
  ULONG words = 0;
  // The count is tested first, so at the limit the status is not read again.
  while (words < DRAIN_LIMIT_WORDS &&
         (ScsiPortReadPortUchar(status) & (IDE_STATUS_BSY | IDE_STATUS_DRQ)) == IDE_STATUS_DRQ) {
    ScsiPortReadPortUshort(DataPort16(Adapter));
    ++words;
  }
  return words;
}

BOOLEAN ProbeDeviceRegister(PADAPTER_EXTENSION Adapter) {
  for (ULONG attempt = 0; attempt < PROBE_TRIES; ++attempt) {
    WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, IDE_DH_SELECT);
    UCHAR readBack = ReadTaskRegister(Adapter, IDE_REG_DEVICE_HEAD);
    if (readBack == IDE_DH_SELECT || readBack == IDE_DH_BUSY_READBACK) return TRUE;
    // Also runs after the last failed try, so an empty socket costs 500 ms.
    ScsiPortStallExecution(PROBE_STALL_US);
  }
  return FALSE;
}

BOOLEAN CheckDeviceRegister(PADAPTER_EXTENSION Adapter) {
  // The OR keeps the device bit and head bits already there. An empty bus reads 0xFF, stays 0xFF
  // and would compare equal, so OpenDevice rules that value out before calling this.
  UCHAR value = ReadTaskRegister(Adapter, IDE_REG_DEVICE_HEAD) | IDE_DH_SELECT;
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, value);
  return ReadTaskRegister(Adapter, IDE_REG_DEVICE_HEAD) == value;
}

BOOLEAN OpenDevice(PADAPTER_EXTENSION Adapter, UCHAR Selection, BOOLEAN PowerlessIsAbsent,
                   BOOLEAN ReadBackSelection) {
  auto absent = [PowerlessIsAbsent](UCHAR Status) {
    return Status == IDE_STATUS_OPEN_BUS || (PowerlessIsAbsent && Status == IDE_STATUS_POWERLESS);
  };
  if (absent(ReadAltStatus(Adapter))) return FALSE;
  if (!CheckDeviceRegister(Adapter)) return FALSE;
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, Selection);
  // Asked again because the card may have been pulled during the wait, which can last 3 s.
  if (absent(ReadAltStatus(Adapter))) return FALSE;
  if (!ReadBackSelection) return TRUE;
  const UCHAR deviceHead = ReadTaskRegister(Adapter, IDE_REG_DEVICE_HEAD);
  return deviceHead != IDE_STATUS_OPEN_BUS && deviceHead != 0x00;
}

// Does not look at the status: the caller must have seen DRQ first.
void ReadDataPort16(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words) {
  WriteSequence(Adapter, kOpen16);
  ScsiPortReadPortBufferUshort(DataPort16(Adapter), Buffer, Words);
  WriteSequence(Adapter, kClose16);
}

void WriteDataPort16(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words) {
  WriteSequence(Adapter, kOpen16);
  ScsiPortWritePortBufferUshort(DataPort16(Adapter), Buffer, Words);
  WriteSequence(Adapter, kClose16);
}

void WritePacketCdb(PADAPTER_EXTENSION Adapter) {
  WriteDataPort16(Adapter, reinterpret_cast<PUSHORT>(Adapter->PacketCdb), PACKET_WORDS);
}

// Words must be even, since the division drops an odd last word: 256 words are 128 doublewords,
// 255 only 127.
void ReadDataPort32(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words) {
  WriteSequence(Adapter, kOpen32);
  ScsiPortReadPortBufferUlong(DataPort32(Adapter), reinterpret_cast<PULONG>(Buffer), Words / 2);
  WriteSequence(Adapter, kClose32);
}

void WriteDataPort32(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words) {
  WriteSequence(Adapter, kOpen32);
  ScsiPortWritePortBufferUlong(DataPort32(Adapter), reinterpret_cast<PULONG>(Buffer), Words / 2);
  WriteSequence(Adapter, kClose32);
}

// The card stays in window mode on return, until WindowOff is called.
void WindowOn(PADAPTER_EXTENSION Adapter) {
  WriteSequence(Adapter, kWindowOn);
}
void WindowOff(PADAPTER_EXTENSION Adapter) {
  WriteSequence(Adapter, kWindowOff);
}
void OpenTransferControl(PADAPTER_EXTENSION Adapter) {
  WriteSequence(Adapter, kDiscovery);
}

namespace {
constexpr ULONG SOFT_RESET_SHORT_US = 50000;
constexpr ULONG SOFT_RESET_LONG_US = 500000;
constexpr ULONG PACKET_RESET_SELECT_US = 500;
// The Windows 9x build gives a packet device a full second to come out of DEVICE RESET.
constexpr ULONG PACKET_RESET_RECOVERY_US = kWin2000Build ? 5000 : 1000000;
}  // namespace

BOOLEAN ResetChannel(PUCHAR ControlPort) {
  WriteDeviceControl(ControlPort, IDE_DC_SOFT_RESET);
  ScsiPortStallExecution(SOFT_RESET_SHORT_US);
  WriteDeviceControl(ControlPort, IDE_DC_NORMAL);
  UCHAR status = WaitResetReady(ControlPort);
  // These are the two values that end the wait, so any other value means it timed out.
  return status == IDE_STATUS_IDLE || status == IDE_STATUS_RESET_SETTLED;
}

void ResetChannelLong(PUCHAR ControlPort) {
  WriteDeviceControl(ControlPort, IDE_DC_SOFT_RESET);
  ScsiPortStallExecution(SOFT_RESET_LONG_US);
  WriteDeviceControl(ControlPort, IDE_DC_NORMAL);
  // The result is dropped; a caller that needs a ready device must check for itself, as
  // DiskLooksReady does.
  WaitResetNotBusy(ControlPort);
}

void EndPacketCommand(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, DeviceSelect(Device));
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_DEVICE_RESET);
  ScsiPortStallExecution(PACKET_RESET_SELECT_US);
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
}

void ResetPacketDevice(PADAPTER_EXTENSION Adapter, UCHAR Device) {
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, DeviceSelect(Device));
  ScsiPortStallExecution(PACKET_RESET_SELECT_US);
  // Sent without waiting for BSY to clear, since ATA lets a busy device take DEVICE RESET.
  WriteTaskRegister(Adapter, IDE_REG_COMMAND, IDE_COMMAND_DEVICE_RESET);
  ScsiPortStallExecution(PACKET_RESET_RECOVERY_US);
  // Selected again so that the wait polls this device whatever the reset left in the register.
  WriteTaskRegister(Adapter, IDE_REG_DEVICE_HEAD, DeviceSelect(Device));
  WaitNotBusy(Adapter, WAIT_ON_ALT_STATUS);
  ScsiPortStallExecution(PACKET_RESET_SELECT_US);
}

DRIVER_END
