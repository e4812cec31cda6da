// What the commands make of what discovery learned: the packet device's type, the class of the
// device found, and the name of the driver's transfer mode.
#pragma once

#include <cstdint>
#include <string>

#include "tools/build_api.h"

namespace tool {

// The peripheral device type a packet device reports in identify word 0 (bits 12-8).
constexpr uint8_t kPacketDirectAccess = 0x00, kPacketTape = 0x01, kPacketCdrom = 0x05,
                  kPacketOptical = 0x07;
inline uint8_t PacketDeviceType(const LearnedState& L) {
  return static_cast<uint8_t>((L.IdentifyWord0 >> 8) & 0x1F);
}

// "fixed disk", "removable disk", "cdrom", ...; "none" without a device.
std::string DeviceClass(const LearnedState& L);
// "TRANSFER_PIO32", "TRANSFER_PIO16", "TRANSFER_WINDOW" as the adapter record holds it.
const char* TransferModeName(uint32_t Mode);

}  // namespace tool
