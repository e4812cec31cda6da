// The fault matrix's three tables: the requests a host sends, one row per request class; the
// faults the device models can inject, one row per fault as a device shows it; and the data-port
// modes each build's options select. fault_matrix_test.cpp crosses them for the build under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/port.h"
#include "sim/bus/clock.h"
#include "sim/devices/faults.h"
#include "tests/support/fixture.h"
#include "tests/support/test_data.h"

namespace fault_matrix {

using test_data::Bytes;
using test_data::Cdb10;

enum class DeviceKind : uint8_t { kDisk, kRemovableDisk, kCdRom, kTape, kOptical };

inline bool IsPacket(DeviceKind Kind) {
  return Kind == DeviceKind::kCdRom || Kind == DeviceKind::kTape || Kind == DeviceKind::kOptical;
}

// ---- Request classes ------------------------------------------------------------------------

struct RequestClass {
  const char* Name;  // as the summary prints it
  const char* Id;    // the test's name
  DeviceKind Device;
  Bytes Cdb;
  ULONG Flags = 0;
  uint32_t Length = 0;  // DataTransferLength
  Bytes Data = {};      // data-out bytes; empty: a pattern of Length bytes
  // Which of the request's commands gets the fault (a packet device: of its PACKET commands): the
  // second is a MODE SENSE's own, after the block-length query, or the IDENTIFY DEVICE of a
  // removable disk's READ CAPACITY, after its GET MEDIA STATUS.
  uint32_t Ordinal = 1;
  uint32_t MidBlock = 0;  // the data block a mid-transfer error takes the place of
  std::optional<uint32_t> HostCount =
      std::nullopt;        // the Windows 9x port layer's packet beside the request
  bool Win9xOnly = false;  // only the Windows 9x port layer builds such a request
  // The Windows 9x build hands it to the device as it is, and the device refuses it: the next
  // request after a fault is the device's READ(10) instead.
  bool RefusedByWin9x = false;
};

constexpr ULONG kIn = SRB_FLAGS_DATA_IN;
constexpr ULONG kOut = SRB_FLAGS_DATA_OUT;

// The CD-ROM model's read error recovery page with new retry counts (bytes 3 and 8 change).
inline Bytes RecoveryPage() {
  return {0x01, 0x0A, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
}
inline Bytes SelectTenList() {
  return test_data::Concat({{0, 0, 0, 0, 0, 0, 0, 0}, RecoveryPage()});
}
// Header, a block descriptor of 2048-byte blocks, the page.
inline Bytes SelectSixList() {
  return test_data::Concat({{0, 0, 0, 8}, {0, 0, 0, 0, 0, 0, 0x08, 0x00}, RecoveryPage()});
}

// clang-format off
inline const std::vector<RequestClass>& RequestClasses() {
  using K = DeviceKind;
  static const std::vector<RequestClass> kClasses = {
      // ATA disk: transfers of two multiple-mode blocks, a verify of two commands.
      {.Name = "disk READ(10)", .Id = "DiskRead10", .Device = K::kDisk,
       .Cdb = Cdb10(0x28, 8, 16), .Flags = kIn, .Length = 16 * 512, .MidBlock = 1},
      {.Name = "disk WRITE(10)", .Id = "DiskWrite10", .Device = K::kDisk,
       .Cdb = Cdb10(0x2A, 8, 16), .Flags = kOut, .Length = 16 * 512, .MidBlock = 1},
      {.Name = "disk VERIFY(10)", .Id = "DiskVerify10", .Device = K::kDisk,
       .Cdb = Cdb10(0x2F, 8, 300)},
      // Commands the disk path answers itself.
      {.Name = "disk INQUIRY", .Id = "DiskInquiry", .Device = K::kDisk,
       .Cdb = {0x12, 0, 0, 0, 36, 0}, .Flags = kIn, .Length = 36},
      {.Name = "disk MODE SENSE(6)", .Id = "DiskModeSense6", .Device = K::kDisk,
       .Cdb = {0x1A, 0, 0x3F, 0, 64, 0}, .Flags = kIn, .Length = 64},
      {.Name = "disk READ CAPACITY", .Id = "DiskReadCapacity", .Device = K::kDisk,
       .Cdb = Cdb10(0x25, 0, 0), .Flags = kIn, .Length = 8},
      {.Name = "disk TEST UNIT READY", .Id = "DiskTestUnitReady", .Device = K::kDisk,
       .Cdb = {0x00, 0, 0, 0, 0, 0}},
      // Removable media: the emulated commands that become ATA media commands.
      {.Name = "removable READ(10)", .Id = "RemovableRead10", .Device = K::kRemovableDisk,
       .Cdb = Cdb10(0x28, 8, 16), .Flags = kIn, .Length = 16 * 512, .MidBlock = 1},
      {.Name = "removable TEST UNIT READY", .Id = "RemovableTestUnitReady",
       .Device = K::kRemovableDisk, .Cdb = {0x00, 0, 0, 0, 0, 0}},
      {.Name = "removable START STOP UNIT", .Id = "RemovableStartStopUnit",
       .Device = K::kRemovableDisk, .Cdb = {0x1B, 0, 0, 0, 0x02, 0}},
      {.Name = "removable PREVENT", .Id = "RemovablePrevent", .Device = K::kRemovableDisk,
       .Cdb = {0x1E, 0, 0, 0, 1, 0}},
      {.Name = "removable ALLOW", .Id = "RemovableAllow", .Device = K::kRemovableDisk,
       .Cdb = {0x1E, 0, 0, 0, 0, 0}},
      {.Name = "removable FORMAT UNIT", .Id = "RemovableFormatUnit", .Device = K::kRemovableDisk,
       .Cdb = {0x04, 0, 0, 0, 0, 0}, .Flags = kOut, .Length = 12},
      {.Name = "removable READ CAPACITY", .Id = "RemovableReadCapacity",
       .Device = K::kRemovableDisk, .Cdb = Cdb10(0x25, 0, 0), .Flags = kIn, .Length = 8},
      {.Name = "removable READ CAPACITY, its IDENTIFY", .Id = "RemovableReadCapacityIdentify",
       .Device = K::kRemovableDisk, .Cdb = Cdb10(0x25, 0, 0), .Flags = kIn, .Length = 8,
       .Ordinal = 2},
      // CD-ROM drive.
      {.Name = "CD READ(10)", .Id = "CdRead10", .Device = K::kCdRom,
       .Cdb = Cdb10(0x28, 4, 3), .Flags = kIn, .Length = 3 * 2048},
      {.Name = "CD READ(6)", .Id = "CdRead6", .Device = K::kCdRom,
       .Cdb = {0x08, 0, 0, 4, 2, 0}, .Flags = kIn, .Length = 2 * 2048, .RefusedByWin9x = true},
      {.Name = "CD READ CD", .Id = "CdReadCd", .Device = K::kCdRom,
       .Cdb = {0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0xF8, 0, 0}, .Flags = kIn, .Length = 2 * 2352},
      {.Name = "CD READ CD, host packet", .Id = "CdReadCdHostPacket", .Device = K::kCdRom,
       .Cdb = {0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0xF8, 0, 0}, .Flags = kIn, .Length = 3 * 2352,
       .HostCount = 2 * 2352, .Win9xOnly = true},
      {.Name = "CD MODE SENSE(6)", .Id = "CdModeSense6", .Device = K::kCdRom,
       .Cdb = {0x1A, 0, 0x01, 0, 0xFE, 0}, .Flags = kIn, .Length = 0xFE, .Ordinal = 2},
      {.Name = "CD MODE SENSE(10)", .Id = "CdModeSense10", .Device = K::kCdRom,
       .Cdb = {0x5A, 0, 0x01, 0, 0, 0, 0, 0x01, 0x00, 0}, .Flags = kIn, .Length = 0x100,
       .Ordinal = 2},
      // The fault meets the internal READ CAPACITY that goes before the MODE SENSE.
      {.Name = "CD block-length query", .Id = "CdBlockLengthQuery", .Device = K::kCdRom,
       .Cdb = {0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0}, .Flags = kIn, .Length = 0x100},
      {.Name = "CD MODE SELECT(6)", .Id = "CdModeSelect6", .Device = K::kCdRom,
       .Cdb = {0x15, 0x10, 0, 0, 24, 0}, .Flags = kOut, .Length = 24, .Data = SelectSixList()},
      {.Name = "CD MODE SELECT(10)", .Id = "CdModeSelect10", .Device = K::kCdRom,
       .Cdb = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, .Flags = kOut, .Length = 20,
       .Data = SelectTenList()},
      {.Name = "CD REQUEST SENSE", .Id = "CdRequestSense", .Device = K::kCdRom,
       .Cdb = {0x03, 0, 0, 0, 18, 0}, .Flags = kIn, .Length = 18},
      // Tape drive: fixed 512-byte blocks.
      {.Name = "tape READ(6)", .Id = "TapeRead6", .Device = K::kTape,
       .Cdb = {0x08, 0x01, 0, 0, 1, 0}, .Flags = kIn, .Length = 512},
      {.Name = "tape WRITE(6)", .Id = "TapeWrite6", .Device = K::kTape,
       .Cdb = {0x0A, 0x01, 0, 0, 1, 0}, .Flags = kOut, .Length = 512},
      {.Name = "tape WRITE FILEMARKS", .Id = "TapeWriteFilemarks", .Device = K::kTape,
       .Cdb = {0x10, 0, 0, 0, 1, 0}},
      {.Name = "tape SPACE", .Id = "TapeSpace", .Device = K::kTape,
       .Cdb = {0x11, 0x00, 0, 0, 1, 0}},
      {.Name = "tape REWIND", .Id = "TapeRewind", .Device = K::kTape,
       .Cdb = {0x01, 0, 0, 0, 0, 0}},
      // Optical memory drive.
      {.Name = "optical FORMAT UNIT", .Id = "OpticalFormatUnit", .Device = K::kOptical,
       .Cdb = {0x04, 0, 0, 0, 0, 0}},
  };
  return kClasses;
}
// clang-format on

// ---- Faults ---------------------------------------------------------------------------------

// Where a fault's trigger points: the request's first command (a packet device: the PACKET
// command), or the packet phase of a packet device (a disk has none: its command).
enum class Phase : uint8_t { kCommand, kPacket };

// The devices a fault row means something for.
enum class Applies : uint8_t { kAll, kDisk, kPacket };

// What happens to the card around the request.
enum class CardEvent : uint8_t {
  kNone,
  kGone,              // out of its socket before the request, put back once it has ended
  kPulledAndPutBack,  // pulled halfway through the request (or at PullAt), put back 20 ms later
};

struct InjectedFault {
  sim::FaultKind Kind;
  Phase At = Phase::kCommand;
  uint32_t Count = 1;
  sim::Nanoseconds Duration = 0;
  uint8_t DiskError = 0x04;    // error register of a disk
  uint8_t PacketError = 0x54;  // of a packet device: the sense key in bits 7-4
  bool MidBlock = false;       // Count is the request class's mid-transfer block
  // A spurious interrupt by itself, halfway through the time the request takes without a fault.
  bool Halfway = false;
};

struct FaultRow {
  std::string Name;
  Applies For = Applies::kAll;
  std::vector<InjectedFault> Faults = {};
  CardEvent Card = CardEvent::kNone;
  sim::Nanoseconds PullAt = 0;  // after the request is handed over; 0: halfway through it
};

// Error values that take different roads through the error map: a refusal (ABRT; ILLEGAL
// REQUEST), a medium error (IDNF; MEDIUM ERROR), and values the map gives no sense for (two
// error bits at once; a packet device's RECOVERED ERROR, which the map takes as success).
struct ErrorValues {
  const char* Name;
  uint8_t Disk, Packet;
};
inline constexpr ErrorValues kErrorValues[] = {
    {"refused", 0x04, 0x54},
    {"medium", 0x10, 0x34},
    {"no sense", 0x41, 0x14},
};

inline const std::vector<FaultRow>& FaultRows() {
  using sim::FaultKind;
  using A = Applies;
  static const std::vector<FaultRow> kRows = [] {
    std::vector<FaultRow> rows = {
        {.Name = "no fault"},
        {.Name = "BSY never clears", .Faults = {{.Kind = FaultKind::kBusyStuck}}},
        {.Name = "BSY for 0.5 s",
         .Faults = {{.Kind = FaultKind::kBusyFor, .Duration = 500 * sim::kMillisecond}}},
        // Longer than any one of the driver's busy waits (3 s), shorter than the time-out.
        {.Name = "BSY for 4 s",
         .Faults = {{.Kind = FaultKind::kBusyFor, .Duration = 4 * sim::kSecond}}},
        {.Name = "BSY never clears after the packet",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kBusyStuck, .At = Phase::kPacket}}},
        {.Name = "no DRQ", .Faults = {{.Kind = FaultKind::kNoDrq}}},
        {.Name = "no DRQ for the data",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kNoDrq, .At = Phase::kPacket}}},
        {.Name = "DRQ with extra words", .Faults = {{.Kind = FaultKind::kExtraWords, .Count = 8}}},
        {.Name = "byte count short by one",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kOddByteCount}}},
        {.Name = "byte count short and odd",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kOddByteCount, .Count = 3}}},
        {.Name = "byte count oversized",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kOversizeByteCount, .Count = 2048}}},
        {.Name = "byte count oversized and odd",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kOversizeByteCount, .Count = 1}}},
    };
    struct ErrorPhase {
      const char* Name;
      FaultKind Kind;
      bool MidBlock;
    };
    const ErrorPhase phases[] = {
        {"ERR at command", FaultKind::kErrorAtCommand, false},
        {"ERR mid-transfer", FaultKind::kErrorMidTransfer, true},
        {"ERR at status", FaultKind::kErrorAtStatus, false},
    };
    for (const ErrorPhase& phase : phases) {
      for (const ErrorValues& values : kErrorValues) {
        rows.push_back({.Name = std::string(phase.Name) + " (" + values.Name + ")",
                        .Faults = {{.Kind = phase.Kind,
                                    .At = Phase::kPacket,
                                    .DiskError = values.Disk,
                                    .PacketError = values.Packet,
                                    .MidBlock = phase.MidBlock}}});
      }
    }
    const std::vector<FaultRow> rest = {
        {.Name = "card gone, put back freshly powered", .Card = CardEvent::kGone},
        {.Name = "card pulled mid-request, put back freshly powered",
         .Card = CardEvent::kPulledAndPutBack},
        // The freshly powered device is idle: it must not pass for the end of the command it
        // never ran.
        {.Name = "card pulled while the device is busy, put back freshly powered",
         .Faults = {{.Kind = FaultKind::kBusyFor, .Duration = 200 * sim::kMillisecond}},
         .Card = CardEvent::kPulledAndPutBack,
         .PullAt = 20 * sim::kMillisecond},
        {.Name = "lost interrupt", .Faults = {{.Kind = FaultKind::kLostInterrupt}}},
        {.Name = "spurious interrupt while busy",
         .Faults = {{.Kind = FaultKind::kSpuriousInterrupt},
                    {.Kind = FaultKind::kBusyFor, .Duration = sim::kSecond}}},
        {.Name = "spurious interrupt mid-request",
         .Faults = {{.Kind = FaultKind::kSpuriousInterrupt, .Halfway = true}}},
        // A hung device that still raises its interrupt: the driver's longest wait, for BSY to
        // clear, runs out before the bus reset.
        {.Name = "BSY never clears, with an interrupt",
         .Faults = {{.Kind = FaultKind::kSpuriousInterrupt}, {.Kind = FaultKind::kBusyStuck}}},
        // A hung device, and the reset that should bring it back hangs too.
        {.Name = "soft reset never completes",
         .For = A::kDisk,
         .Faults = {{.Kind = FaultKind::kBusyStuck}, {.Kind = FaultKind::kResetStuck}}},
        {.Name = "DEVICE RESET never completes",
         .For = A::kPacket,
         .Faults = {{.Kind = FaultKind::kBusyStuck}, {.Kind = FaultKind::kResetStuck}}},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
  }();
  return kRows;
}

inline bool FaultApplies(const FaultRow& Row, DeviceKind Device) {
  switch (Row.For) {
    case Applies::kAll:
      return true;
    case Applies::kDisk:
      return !IsPacket(Device);
    case Applies::kPacket:
      return IsPacket(Device);
  }
  return true;
}

// ---- Modes ----------------------------------------------------------------------------------

// The data-port modes a build's options select, with and without the interrupt. The Windows 9x
// build keeps PIO16 only with a memory window present, so every one of its modes has the window.
struct Mode {
  const char* Name;
  const char* Arguments;
  bool Win2000;
  bool Window;
  uint32_t TransferMode;
};

inline constexpr Mode kModes[] = {
    {"PIO16", "pio", false, true, kTransferPio16},
    {"PIO16 noint", "pio noint", false, true, kTransferPio16},
    {"PIO32", "", false, true, kTransferPio32},
    {"PIO32 noint", "noint", false, true, kTransferPio32},
    {"window", "mmio", false, true, kTransferWindow},
    {"window noint", "mmio noint", false, true, kTransferWindow},
    {"PIO32", "", true, false, kTransferPio32},
    {"PIO32 noint", "noint", true, false, kTransferPio32},
};

}  // namespace fault_matrix
