// A device for register-level tests of the driver's primitives: each register reads from a
// script of values (the last one sticks), data words come from a queue, every write is logged,
// and the interrupt line rises when the test says.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "sim/bus/bus.h"

namespace sim {

class ScriptedDevice : public BusDevice {
 public:
  static constexpr uint8_t kAltStatus = 8;  // script key of the alternate status

  // Values that successive reads of a register return; the last value repeats. The alternate
  // status without a script of its own shows the status register's current value.
  void Script(uint8_t Register, std::vector<uint8_t> Values);
  // Words that successive data-port reads return (0 when empty).
  void QueueData(const std::vector<uint16_t>& Words);

  const std::vector<std::pair<uint8_t, uint8_t>>& Writes() const { return writes_; }
  const std::vector<uint16_t>& DataWritten() const { return data_written_; }
  std::vector<uint8_t> WritesTo(uint8_t Register) const;
  size_t Reads(uint8_t Register) const { return reads_[Register]; }
  size_t DataReads() const { return data_reads_; }

  void Attach(DeviceHost* Host) override { host_ = Host; }
  uint8_t ReadRegister(uint8_t Offset) override;
  void WriteRegister(uint8_t Offset, uint8_t Value) override;
  uint8_t ReadAltStatus() override;
  void WriteDeviceControl(uint8_t Value) override;
  uint16_t ReadData() override;
  void WriteData(uint16_t Word) override;
  bool InterruptLine() const override { return line_; }

 private:
  uint8_t Next(uint8_t Register, bool Consume);
  void SetLine(bool High);

  DeviceHost* host_ = nullptr;
  std::array<std::deque<uint8_t>, 9> scripts_;
  std::array<size_t, 9> reads_{};
  std::deque<uint16_t> data_;
  std::vector<std::pair<uint8_t, uint8_t>> writes_;  // (register, value); device control is 8
  std::vector<uint16_t> data_written_;
  size_t data_reads_ = 0;
  uint8_t device_head_ = 0;
  bool device_head_scripted_ = false;
  bool line_ = false;
};

}  // namespace sim
