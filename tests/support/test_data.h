// What the driver tests send and compare, in one place for every fixture: SCSI operation codes,
// CDB builders and data patterns. ATA opcodes come from the device models (sim::ata).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/devices/ata_engine.h"

namespace test_data {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRewind = 0x01;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kMediumRemoval = 0x1E;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kWriteVerify10 = 0x2E;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kReadCd = 0xBE;

// ATA commands the tests look for in the trace.
constexpr uint8_t kPacketCommand = sim::ata::kPacket;
constexpr uint8_t kIdentifyPacket = sim::ata::kIdentifyPacketDevice;
constexpr uint8_t kDeviceReset = sim::ata::kDeviceReset;

// A ten-byte CDB with a 32-bit block address and a 16-bit length (READ(10), WRITE(10), ...).
inline Bytes Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}
inline Bytes Cdb6(uint8_t Opcode, uint8_t Byte4 = 0) {
  return {Opcode, 0, 0, 0, Byte4, 0};
}
inline Bytes Read10(uint32_t Lba, uint16_t Blocks) {
  return Cdb10(kRead10, Lba, Blocks);
}
inline Bytes ModeSense6(uint8_t Page, uint8_t Allocation) {
  return {kModeSense6, 0, Page, 0, Allocation, 0};
}
inline Bytes ModeSense10(uint8_t Page, uint16_t Allocation) {
  return {kModeSense10, 0, Page, 0, 0, 0, 0, uint8_t(Allocation >> 8), uint8_t(Allocation), 0};
}

// A pattern that differs in every sector and every word.
inline Bytes Pattern(size_t Length, uint32_t Seed) {
  Bytes data(Length);
  uint32_t x = Seed * 2654435761u + 1;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes all;
  for (const Bytes& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace test_data
