// A CD-ROM drive (peripheral type 5) holding a single-session mode-1 data disc: an ISO image of
// 2048-byte sectors (file or memory), or no disc. READ CD and READ CD MSF build raw sectors from
// the user data: sync, header (MSF of the block + 150, mode 1), user data, EDC (the real CRC) and
// the 8 zero bytes and 276 ECC bytes (zeros: parity is not computed), as byte 9 selects. C2 error
// information reads as zeros; sub-channel data is not offered (ILLEGAL REQUEST 24/00).
#pragma once

#include <memory>
#include <vector>

#include "sim/devices/atapi.h"

namespace sim {

struct CdRomConfig {
  AtapiConfig Atapi = Defaults();
  // Page 01h in the 6-byte form of older drives (read retry count only) instead of the 10-byte
  // one.
  bool ShortRecoveryPage = false;
  // A vendor page 20h of 13 bytes in all (page length 11), bytes 2 to 5 changeable: mode data
  // of odd length.
  bool VendorPage = false;
  // Pages the drive does not have (MODE SENSE of one: ILLEGAL REQUEST 24/00), as QEMU's drive
  // has no CD device parameters page 0Dh.
  std::vector<uint8_t> AbsentPages;
  // The data track's sectors: mode 1 (an ISO 9660 disc) or mode 2 form 1 (CD-ROM XA, a
  // sub-header before the user data and a shorter EDC/ECC).
  enum class SectorMode : uint8_t { kMode1, kMode2Form1 };
  SectorMode Sectors = SectorMode::kMode1;

  static AtapiConfig Defaults() {
    AtapiConfig c;
    c.DeviceType = 5;
    c.Model = "SIM CD-ROM";
    return c;
  }
};

class CdRom : public AtapiDevice {
 public:
  static constexpr uint32_t kBlockBytes = 2048;

  // The bytes of one sector READ CD returns for its byte 9 (sync, header codes, user data,
  // EDC/ECC; no C2) from a track of this mode: each field as the sector's layout places it.
  static uint32_t ReadCdSectorBytes(uint8_t Fields, CdRomConfig::SectorMode Mode);

  // Disc may be nullptr: the drive starts empty.
  CdRom(const CdRomConfig& Config, std::unique_ptr<BlockStore> Disc);

  uint32_t Blocks() const;
  // Current mode page bytes (header included), for tests of MODE SELECT.
  const std::vector<ModePage>& Pages() const { return pages_; }

 protected:
  PacketReply Execute(const Cdb& Packet) override;
  PacketReply ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data) override;

 private:
  PacketReply ReadCapacity(const Cdb& Packet);
  PacketReply Read10(const Cdb& Packet);
  PacketReply Read12(const Cdb& Packet);
  PacketReply ReadCd(const Cdb& Packet);
  PacketReply ReadCdMsf(const Cdb& Packet);
  PacketReply RawSectors(const Cdb& Packet, uint32_t Lba, uint32_t Count);
  PacketReply Scan(const Cdb& Packet);
  PacketReply Seek10(const Cdb& Packet);
  PacketReply ReadToc(const Cdb& Packet);
  PacketReply ModeSense(const Cdb& Packet);
  PacketReply ModeSelect(const Cdb& Packet);
  PacketReply ReadBlocks(uint32_t Lba, uint32_t Count);
  std::vector<ModePage> PagesNow() const;

  static const Command<CdRom> kCommands[];
  std::vector<ModePage> pages_;
  CdRomConfig::SectorMode sectors_;
};

}  // namespace sim
