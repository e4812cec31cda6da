/*
 * Plays back prepared register values and data words and logs what the host writes. Register and
 * device control writes share one log, so their relative order is kept; data words have a separate
 * one. A status read also drops the interrupt line.
 */
#include "sim/devices/scripted_device.h"

namespace sim {

void ScriptedDevice::Script(uint8_t Register, std::vector<uint8_t> Values) {
  // Replaces whatever is left of an earlier script. Register must be 0 to 8, as the array index is
  // not checked.
  scripts_[Register].assign(Values.begin(), Values.end());
  if (Register == kRegDeviceHead) device_head_scripted_ = true;
}

void ScriptedDevice::QueueData(const std::vector<uint16_t>& Words) {
  data_.insert(data_.end(), Words.begin(), Words.end());
}

std::vector<uint8_t> ScriptedDevice::WritesTo(uint8_t Register) const {
  std::vector<uint8_t> values;
  for (auto& [reg, value] : writes_) {
    if (reg == Register) values.push_back(value);
  }
  return values;
}

uint8_t ScriptedDevice::Next(uint8_t Register, bool Consume) {
  std::deque<uint8_t>& script = scripts_[Register];
  if (script.empty()) return 0xFF;
  uint8_t value = script.front();
  // The last value is kept: {0x80, 0x50} reads as 0x80, 0x50, 0x50.
  if (Consume && script.size() > 1) script.pop_front();
  return value;
}

void ScriptedDevice::SetLine(bool High) {
  if (line_ == High) return;
  // Set before the host is told, so that InterruptLine already returns the new level.
  line_ = High;
  if (host_ != nullptr) host_->InterruptLineChanged();
}

uint8_t ScriptedDevice::ReadRegister(uint8_t Offset) {
  ++reads_[Offset];
  if (Offset == kRegDeviceHead && !device_head_scripted_) return device_head_;
  if (Offset == kRegStatusCommand) SetLine(false);  // reading status acknowledges
  return Next(Offset, true);
}

void ScriptedDevice::WriteRegister(uint8_t Offset, uint8_t Value) {
  writes_.emplace_back(Offset, Value);
  if (Offset == kRegDeviceHead) device_head_ = Value;
}

uint8_t ScriptedDevice::ReadAltStatus() {
  ++reads_[kAltStatus];
  // Peeks without consuming, so polling here does not use up values scripted for status reads.
  if (scripts_[kAltStatus].empty()) return Next(kRegStatusCommand, false);
  return Next(kAltStatus, true);
}

void ScriptedDevice::WriteDeviceControl(uint8_t Value) {
  writes_.emplace_back(kAltStatus, Value);
}

uint16_t ScriptedDevice::ReadData() {
  ++data_reads_;
  if (data_.empty()) return 0;
  uint16_t word = data_.front();
  data_.pop_front();
  return word;
}

void ScriptedDevice::WriteData(uint16_t Word) {
  data_written_.push_back(Word);
}

}  // namespace sim
