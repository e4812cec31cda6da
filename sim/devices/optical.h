// An optical memory drive (peripheral type 7): a rewritable disc of 512- or 2048-byte blocks in a
// BlockStore, with READ(10), WRITE(10), WRITE AND VERIFY(10), VERIFY(10), READ CAPACITY, FORMAT
// UNIT as 04h or 24h (the disc is zeroed), MODE SENSE/SELECT(10) (page 01h, no block descriptor;
// the write protect bit in the device-specific byte) and the common removable-medium commands.
#pragma once

#include <memory>
#include <vector>

#include "sim/devices/atapi.h"

namespace sim {

struct OpticalConfig {
  AtapiConfig Atapi = Defaults();
  uint32_t BlockBytes = 512;  // 512 or 2048
  bool WriteProtected = false;
  Nanoseconds FormatBusy = 50 * kMillisecond;

  static AtapiConfig Defaults() {
    AtapiConfig c;
    c.DeviceType = 7;
    c.Model = "SIM MO DRIVE";
    return c;
  }
};

class OpticalDrive : public AtapiDevice {
 public:
  OpticalDrive(const OpticalConfig& Config, std::unique_ptr<BlockStore> Disc);

  uint32_t Blocks() const;
  void SetWriteProtected(bool Protected) { write_protected_ = Protected; }

 protected:
  PacketReply Execute(const Cdb& Packet) override;
  PacketReply ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data) override;
  void ResetCommandSet() override { format_header_.clear(); }

 private:
  PacketReply ReadCapacity(const Cdb& Packet);
  PacketReply Read10(const Cdb& Packet);
  PacketReply Write10(const Cdb& Packet);
  PacketReply Verify10(const Cdb& Packet);
  PacketReply FormatUnit(const Cdb& Packet);
  PacketReply ModeSense(const Cdb& Packet);
  PacketReply ModeSelect(const Cdb& Packet);
  PacketReply Format();
  bool Protected() const;

  static const Command<OpticalDrive> kCommands[];
  OpticalConfig config_;
  bool write_protected_;
  std::vector<ModePage> pages_;
  std::vector<uint8_t> format_header_;  // FORMAT UNIT parameter header while the list comes in
};

}  // namespace sim
