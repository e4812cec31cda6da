// Register-level driving of one device model for the simulator tests: a tiny DeviceHost with a
// virtual clock, the register reads and writes a host makes, and the ATA and ATAPI protocol
// sequences (PIO blocks, a whole packet command) written out from the host's side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/bus/clock.h"

namespace simtest {

constexpr uint8_t kBsy = 0x80;
constexpr uint8_t kDrdy = 0x40;
constexpr uint8_t kDsc = 0x10;
constexpr uint8_t kDrq = 0x08;
constexpr uint8_t kErr = 0x01;

class TestHost : public sim::DeviceHost {
 public:
  sim::Clock& DeviceClock() override { return Clock; }
  void InterruptLineChanged() override { ++LineChanges; }
  void DeviceNote(const std::string& Text) override { Notes.push_back(Text); }
  void DeviceViolation(const std::string& Text) override { Violations.push_back(Text); }
  void CommandRetired(const sim::CommandTruth& Finished) override { Retired.push_back(Finished); }

  sim::Clock Clock;
  std::vector<std::string> Notes;
  std::vector<std::string> Violations;
  std::vector<sim::CommandTruth> Retired;
  int LineChanges = 0;
};

// One packet command as the host saw it.
struct PacketRun {
  bool PacketDrq = false;               // DRQ came for the packet
  bool PacketInterrupt = false;         // INTRQ was up when it came
  sim::Nanoseconds PacketDrqAfter = 0;  // from the PACKET command to that DRQ (or to BSY clear)
  std::vector<uint16_t> Chunks;         // byte count of each data DRQ
  std::vector<uint8_t> Data;            // bytes read (data-in)
  int DataInterrupts = 0;               // data DRQs that came with INTRQ
  bool Completed = false;               // reached a status with BSY and DRQ clear
  bool StatusInterrupt = false;
  uint8_t Status = 0;
  uint8_t Error = 0;
  uint8_t Reason = 0;
};

class BusHarness {
 public:
  explicit BusHarness(sim::BusDevice& Device) : device_(Device) { device_.Attach(&host_); }
  ~BusHarness() { device_.Attach(nullptr); }
  BusHarness(const BusHarness&) = delete;
  BusHarness& operator=(const BusHarness&) = delete;

  TestHost& Host() { return host_; }
  sim::Clock& Clock() { return host_.Clock; }
  sim::BusDevice& Device() { return device_; }

  uint8_t Status() { return device_.ReadRegister(sim::kRegStatusCommand); }
  uint8_t AltStatus() { return device_.ReadAltStatus(); }
  uint8_t Read(uint8_t Offset) { return device_.ReadRegister(Offset); }
  void Write(uint8_t Offset, uint8_t Value) { device_.WriteRegister(Offset, Value); }
  void Command(uint8_t Opcode) { Write(sim::kRegStatusCommand, Opcode); }
  void Control(uint8_t Value) { device_.WriteDeviceControl(Value); }
  bool Irq() const { return device_.InterruptLine(); }
  void Advance(sim::Nanoseconds Delta) { host_.Clock.Advance(Delta); }

  // Lets device time pass until the alternate status shows BSY clear (no acknowledge) or no
  // event is left before Limit; returns that alternate status.
  uint8_t WaitNotBusy(sim::Nanoseconds Limit = 60 * sim::kSecond) {
    sim::Nanoseconds until = Clock().Now() + Limit;
    while ((AltStatus() & kBsy) != 0) {
      if (!Clock().RunNextEvent(until)) break;
    }
    return AltStatus();
  }

  // Soft reset: SRST for 10 us, released, then waits for BSY clear.
  uint8_t SoftReset() {
    Control(0x0C);
    Advance(10 * sim::kMicrosecond);
    Control(0x08);
    return WaitNotBusy();
  }

  std::vector<uint16_t> ReadWords(size_t Count) {
    std::vector<uint16_t> words(Count);
    for (uint16_t& w : words) w = device_.ReadData();
    return words;
  }
  void WriteWords(const std::vector<uint16_t>& Words) {
    for (uint16_t w : Words) device_.WriteData(w);
  }
  static std::vector<uint8_t> Bytes(const std::vector<uint16_t>& Words) {
    std::vector<uint8_t> b;
    for (uint16_t w : Words) {
      b.push_back(static_cast<uint8_t>(w));
      b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
  }
  static std::vector<uint16_t> Words(const std::vector<uint8_t>& Bytes) {
    std::vector<uint16_t> w((Bytes.size() + 1) / 2, 0);
    for (size_t i = 0; i < Bytes.size(); ++i) {
      w[i / 2] |= static_cast<uint16_t>(Bytes[i] << ((i & 1) ? 8 : 0));
    }
    return w;
  }

  // ATA task file for a 28-bit LBA command, and for a CHS one.
  void SetLba(uint32_t Lba, uint8_t Count) {
    Write(sim::kRegSectorCount, Count);
    Write(sim::kRegSectorNumber, static_cast<uint8_t>(Lba));
    Write(sim::kRegCylinderLow, static_cast<uint8_t>(Lba >> 8));
    Write(sim::kRegCylinderHigh, static_cast<uint8_t>(Lba >> 16));
    Write(sim::kRegDeviceHead, static_cast<uint8_t>(0xE0 | ((Lba >> 24) & 0x0F)));
  }
  void SetChs(uint16_t Cylinder, uint8_t Head, uint8_t Sector, uint8_t Count) {
    Write(sim::kRegSectorCount, Count);
    Write(sim::kRegSectorNumber, Sector);
    Write(sim::kRegCylinderLow, static_cast<uint8_t>(Cylinder));
    Write(sim::kRegCylinderHigh, static_cast<uint8_t>(Cylinder >> 8));
    Write(sim::kRegDeviceHead, static_cast<uint8_t>(0xA0 | (Head & 0x0F)));
  }

  // A PIO data-in command: reads every DRQ block of BlockWords words as it comes; returns the
  // data, and the interrupts seen per block in Interrupts.
  std::vector<uint16_t> ReadBlocks(size_t BlockWords, size_t Blocks, int* Interrupts = nullptr) {
    std::vector<uint16_t> data;
    for (size_t b = 0; b < Blocks; ++b) {
      WaitNotBusy();
      if (Interrupts != nullptr && Irq()) ++*Interrupts;
      if ((Status() & kDrq) == 0) break;
      std::vector<uint16_t> block = ReadWords(BlockWords);
      data.insert(data.end(), block.begin(), block.end());
    }
    return data;
  }

  // Runs one packet command through every phase the device offers: the packet, each data
  // chunk (read, or written from Out), and the status.
  PacketRun Packet(const std::vector<uint8_t>& Cdb, uint16_t ByteCountLimit,
                   const std::vector<uint8_t>& Out = {}) {
    PacketRun run;
    Write(sim::kRegErrorFeatures, 0);
    Write(sim::kRegCylinderLow, static_cast<uint8_t>(ByteCountLimit));
    Write(sim::kRegCylinderHigh, static_cast<uint8_t>(ByteCountLimit >> 8));
    const sim::Nanoseconds issued = Clock().Now();
    Command(0xA0);
    WaitNotBusy();
    run.PacketDrqAfter = Clock().Now() - issued;
    run.PacketInterrupt = Irq();
    if ((AltStatus() & kDrq) == 0) return Finish(run);
    run.PacketDrq = true;
    Status();
    std::vector<uint8_t> packet = Cdb;
    packet.resize(12, 0);
    WriteWords(Words(packet));
    size_t sent = 0;
    for (int phase = 0; phase < 100000; ++phase) {
      WaitNotBusy();
      bool irq = Irq();
      uint8_t reason = Read(sim::kRegSectorCount);
      if ((AltStatus() & (kBsy | kDrq)) != kDrq) return Finish(run);
      Status();
      if (irq) ++run.DataInterrupts;
      uint16_t count =
          static_cast<uint16_t>(Read(sim::kRegCylinderLow) | Read(sim::kRegCylinderHigh) << 8);
      run.Chunks.push_back(count);
      size_t words = (count + 1u) / 2;
      if ((reason & 0x02) != 0) {
        std::vector<uint8_t> bytes = Bytes(ReadWords(words));
        run.Data.insert(run.Data.end(), bytes.begin(), bytes.begin() + count);
      } else {
        std::vector<uint8_t> chunk(count, 0);
        for (size_t i = 0; i < count && sent + i < Out.size(); ++i) chunk[i] = Out[sent + i];
        sent += count;
        WriteWords(Words(chunk));
      }
    }
    return Finish(run);
  }

 private:
  PacketRun& Finish(PacketRun& Run) {
    uint8_t alt = AltStatus();
    Run.Completed = (alt & (kBsy | kDrq)) == 0;
    Run.StatusInterrupt = Irq();
    Run.Reason = Read(sim::kRegSectorCount);
    Run.Error = Read(sim::kRegErrorFeatures);
    Run.Status = Status();
    return Run;
  }

  TestHost host_;
  sim::BusDevice& device_;
};

}  // namespace simtest
