// The channel primitives every other Part builds on: the named bounded waits, the
// transfer-control framings around data-port transfers, the device-register check and the three
// resets. No wait fails by itself: each yields the last value it read and the caller judges it.
#pragma once

#include "driver/device/registers.h"

DRIVER_BEGIN

// Which status register a wait polls: the status register acknowledges the device's interrupt,
// the alternate status does not.
enum WAIT_REGISTER : UCHAR { WAIT_ON_STATUS, WAIT_ON_ALT_STATUS };

// BSY clear; 150 us after each busy read, 20000 polls (3 s). Idle: one read, no stall.
UCHAR WaitNotBusy(PADAPTER_EXTENSION Adapter, WAIT_REGISTER Register);
// Alternate status: DRQ set while BSY clear; 100 us after a busy read, 200 us after a read with
// neither BSY nor DRQ; 1000 polls.
UCHAR WaitForDrq(PADAPTER_EXTENSION Adapter);
// Status: DRQ set, BSY not looked at; 200 us after each read without DRQ; 1000 polls.
UCHAR WaitForDrqFixed(PADAPTER_EXTENSION Adapter);
// Status: TRUE on a status that is 0x50 with the index bit masked; FALSE on ERR or after 65535
// polls of 20 us.
BOOLEAN WaitReadyOrError(PADAPTER_EXTENSION Adapter);
// Alternate status exactly 0x50 or 0x00; 5 us after each other read; 1000000 polls.
UCHAR WaitResetReady(PUCHAR ControlPort);
// Alternate status BSY clear; 100 us before every read; 10001 polls.
UCHAR WaitResetNotBusy(PUCHAR ControlPort);
// Interrupt reason bits 1:0 both set; 100 us before every read; 5001 polls. Yields the reason.
UCHAR WaitStatusPhase(PADAPTER_EXTENSION Adapter);
// Status BSY clear; 5000 us after each busy read; 10000 polls (50 s).
UCHAR WaitHungBusy(PADAPTER_EXTENSION Adapter);
// Alternate status BSY clear; 5000 us after each busy read; 10 polls.
UCHAR WaitHungBusyConfirm(PADAPTER_EXTENSION Adapter);
// Alternate status BSY clear; 50 us after each busy read; 10000 polls.
UCHAR WaitSettleBusy(PADAPTER_EXTENSION Adapter);
// Alternate status DRQ clear; 100 us after each read with DRQ; 5000 polls.
UCHAR WaitSettleDrq(PADAPTER_EXTENSION Adapter);

constexpr ULONG DRAIN_LIMIT_WORDS = 65536;
// While the polled register shows DRQ with BSY clear, reads and drops one data word (no
// framing, no stall). With BSY set the other status bits mean nothing: the 0xFF of an empty
// socket is no data to drop. Returns the words dropped; DRAIN_LIMIT_WORDS means DRQ never went
// away.
ULONG DrainDataPort(PADAPTER_EXTENSION Adapter, WAIT_REGISTER Register);

// Presence check: writes 0xA0 to device/head and reads it back, up to 5 times, 100 ms after each
// read-back other than 0xA0 or 0x80. TRUE when a card answers.
BOOLEAN ProbeDeviceRegister(PADAPTER_EXTENSION Adapter);

// Reads device/head, sets 0xA0 in it, writes it back and reads it again; FALSE when the read-back
// differs (no working device).
BOOLEAN CheckDeviceRegister(PADAPTER_EXTENSION Adapter);

// The checks every path makes before it programs a command: a card answers (alternate status
// not 0xFF, nor 0x00 when PowerlessIsAbsent), the device/head register holds its value, the
// device is selected once it is not busy, and still answers (with ReadBackSelection, device/head
// must not read 0xFF or 0x00 either). FALSE: no device.
BOOLEAN OpenDevice(PADAPTER_EXTENSION Adapter, UCHAR Selection, BOOLEAN PowerlessIsAbsent,
                   BOOLEAN ReadBackSelection);

// Framed data-port transfers. The 32-bit forms move Words / 2 doublewords.
void ReadDataPort16(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words);
void WriteDataPort16(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words);
void ReadDataPort32(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words);
void WriteDataPort32(PADAPTER_EXTENSION Adapter, PUSHORT Buffer, ULONG Words);
// The 12 bytes of PacketCdb to the data port as 6 words, in the 16-bit framing.
void WritePacketCdb(PADAPTER_EXTENSION Adapter);
// The memory-window framing's opening (0x51 0x58 0x5D) and closing (0x58 0x50) bytes.
void WindowOn(PADAPTER_EXTENSION Adapter);
void WindowOff(PADAPTER_EXTENSION Adapter);
// Written once when the control block is mapped: 0x58 0x50 leaves the card idle.
void OpenTransferControl(PADAPTER_EXTENSION Adapter);

// Soft reset with the short recovery: TRUE when the alternate status showed 0x50 or 0x00.
BOOLEAN ResetChannel(PUCHAR ControlPort);
// Soft reset with the long recovery.
void ResetChannelLong(PUCHAR ControlPort);
// DEVICE RESET to one device; nothing is read back.
void ResetPacketDevice(PADAPTER_EXTENSION Adapter, UCHAR Device);
// DEVICE RESET to take a packet device out of the command it is in, waiting only as long as it
// stays busy: the request is ended at once, and the next one finds the device ready.
void EndPacketCommand(PADAPTER_EXTENSION Adapter, UCHAR Device);

DRIVER_END
