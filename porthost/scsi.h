// The SCSI words every host-side part shares: the operation codes the device models answer and
// the command-line host sends, and the names of the SRB and SCSI status values that the port
// drivers trace and the tools print.
#pragma once

#include <cstdint>

namespace sim {

namespace scsi {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRewind = 0x01;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kReadBlockLimits = 0x05;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kWriteFilemarks = 0x10;
constexpr uint8_t kSpace = 0x11;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kErase = 0x19;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kLoadUnload = 0x1B;  // the same code in the tape's command set
constexpr uint8_t kPreventAllow = 0x1E;
// FORMAT UNIT as the optical drives' packet command set knows it, with the fields of the
// six-byte CDB in the same places.
constexpr uint8_t kFormatUnitPacket = 0x24;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSeek10 = 0x2B;
constexpr uint8_t kLocate = 0x2B;  // the same code in the tape's command set
constexpr uint8_t kWriteVerify10 = 0x2E;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kReadPosition = 0x34;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kRead12 = 0xA8;
constexpr uint8_t kReadCdMsf = 0xB9;
constexpr uint8_t kScan = 0xBA;
constexpr uint8_t kReadCd = 0xBE;
}  // namespace scsi

const char* SrbStatusName(uint8_t SrbStatus);
const char* ScsiStatusName(uint8_t Status);

}  // namespace sim
