/*
 * Turns identify word 0 and the transfer mode number into names for display, with a fallback text
 * for values the tables do not hold.
 */
#include "tools/commands/learned_names.h"

#include <iterator>

namespace tool {

namespace {

struct PacketClass {
  uint8_t Type;
  const char* Name;
};

constexpr PacketClass kPacketClasses[] = {{kPacketDirectAccess, "packet direct-access"},
                                          {kPacketTape, "tape"},
                                          {kPacketCdrom, "cdrom"},
                                          {kPacketOptical, "optical"}};

// Indexed by the adapter record's TransferMode.
constexpr const char* kTransferModes[] = {"TRANSFER_PIO32", "TRANSFER_PIO16", "TRANSFER_WINDOW"};

}  // namespace

std::string DeviceClass(const LearnedState& L) {
  if (!L.DevicePresent) return "none";
  // Bit 7 of identify word 0 marks removable media.
  if (!L.IsPacketDevice) return (L.IdentifyWord0 & 0x0080) ? "removable disk" : "fixed disk";
  // Word 0x8580 gives 0x85 & 0x1F = 5, found in the table as "cdrom"; a type without an entry is
  // shown by its number.
  const uint8_t type = PacketDeviceType(L);
  for (const PacketClass& c : kPacketClasses) {
    if (c.Type == type) return c.Name;
  }
  return "packet device type " + std::to_string(type);
}

const char* TransferModeName(uint32_t Mode) {
  return Mode < std::size(kTransferModes) ? kTransferModes[Mode] : "unknown";
}

}  // namespace tool
