// An ATA disk: IDENTIFY DEVICE from a configuration, CHS translation set by INITIALIZE DEVICE
// PARAMETERS, multiple mode, PIO reads, writes and verifies in 28-bit LBA or CHS form, and for a
// removable-media device the media commands and medium states. Data lives in a BlockStore of
// 512-byte sectors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "porthost/bytes.h"
#include "sim/devices/ata_engine.h"
#include "sim/devices/block_store.h"

namespace sim {

// State of a removable medium as GET MEDIA STATUS reports it.
struct AtaMediumState {
  bool Present = true;
  bool Changed = false;          // MC, reported once
  bool ChangeRequested = false;  // MCR: the eject button was pressed, reported once
  bool WriteProtected = false;   // WP
};

struct AtaDiskConfig {
  std::string Model = "SIM ATA DISK";  // words 27-46, 40 characters
  std::string Firmware = "1.0";        // words 23-26, 8 characters
  std::string Serial = "SIM0001";      // words 10-19, 20 characters
  // Default geometry (words 1, 3, 6). Cylinders 0: derived from the store's size, at most 16383.
  uint16_t Cylinders = 0;
  uint16_t Heads = 16;
  uint16_t SectorsPerTrack = 63;
  bool LbaSupported = true;  // word 49 bit 9
  // Addressable sectors (words 60-61). 0: cylinders x heads x sectors, or with Cylinders 0 and
  // LBA the store's size (at least one cylinder).
  uint32_t LbaSectors = 0;
  // Words 57-58 override; unset: the current translation's cylinders x heads x sectors.
  std::optional<uint32_t> CurrentCapacity;
  // The translation from power-on until INITIALIZE DEVICE PARAMETERS sets one: heads and
  // sectors per track, 0 for those of words 3 and 6. A card prepared for a BIOS translation runs
  // one while it still reports its native geometry.
  uint16_t TranslationHeads = 0;
  uint16_t TranslationSectors = 0;
  uint8_t MaxMultiple = 16;  // word 47 low byte; 0: READ/WRITE MULTIPLE not supported
  // The error register for a sector past the last addressable one (read, write or verify):
  // IDNF, or ABRT as some drives and QEMU's IDE disk report it.
  uint8_t OutOfRangeError = kErrorIdnf;
  bool Removable = false;  // word 0 bit 7, and the media commands
  // Removable: media status notification is on from power-on, so a medium change (MC) and the
  // eject button (MCR) are reported by READ, WRITE and VERIFY too (each once), not only by GET
  // MEDIA STATUS.
  bool MediaStatusOnAccess = false;
  AtaMediumState Medium;
  // Last word: raw identify words set after everything else (index, value).
  std::vector<std::pair<uint8_t, uint16_t>> WordOverrides;
  AtaTiming Timing;
  Nanoseconds FormatBusy = 10 * kMillisecond;  // C2h
  Nanoseconds EjectBusy = 1 * kMillisecond;    // MEDIA EJECT
};

class AtaDisk : public AtaEngine {
 public:
  static constexpr uint32_t kSectorBytes = 512;

  AtaDisk(const AtaDiskConfig& Config, std::unique_ptr<BlockStore> Store);
  ~AtaDisk() override;

  const AtaDiskConfig& Config() const { return config_; }
  BlockStore& Store() {
    WriteHeldSectors();
    // Whoever gets the store may change what it holds, or where it holds it.
    written_bytes_ = 0;
    if (run_in_store_) run_sectors_ = nullptr;
    return *store_;
  }
  // The identify data as IDENTIFY DEVICE would return it now.
  IdentifyWords Identify() const;
  uint32_t AddressableSectors() const { return addressable_; }
  // Current CHS translation and multiple count.
  uint16_t CurrentHeads() const { return cur_heads_; }
  uint16_t CurrentSectorsPerTrack() const { return cur_sectors_; }
  uint16_t CurrentCylinders() const;
  uint8_t MultipleCount() const { return multiple_; }

  // Removable medium (word 0 bit 7 devices).
  const AtaMediumState& Medium() const { return medium_; }
  void InsertMedium();  // present, and MC reported once
  void RemoveMedium();
  void PressEjectButton() { medium_.ChangeRequested = true; }
  void SetWriteProtected(bool Protected) { medium_.WriteProtected = Protected; }
  bool DoorLocked() const { return locked_; }

  bool ReadMedium(uint64_t Offset, size_t Length, std::vector<uint8_t>& Bytes) override;

 protected:
  void LoadSignature() override;
  void ExecuteCommand(uint8_t Opcode) override;
  void OnPowerOn() override;
  std::string CommandName(uint8_t Opcode) const override;

 private:
  struct Transfer {
    uint32_t Lba = 0;
    uint32_t Remaining = 0;  // sectors
    uint32_t PerBlock = 1;   // sectors per DRQ block
  };

  // The command's starting address from the task file; false (with the error) when invalid.
  bool DecodeAddress(uint32_t& Lba, uint8_t& Error) const;
  void SetFailingAddress(uint32_t Lba);
  uint32_t SectorCount() const { return sector_count_ == 0 ? 256 : sector_count_; }
  // Media checks for a medium access; 0 when the access may go on.
  uint8_t MediumError(bool Write) const;
  // The same for READ, WRITE and VERIFY, which also report the medium events pending.
  uint8_t MediumAccessError(bool Write);
  bool BeginTransfer(bool Write, uint32_t PerBlock);
  void StartRead(uint32_t PerBlock);
  void StartWrite(uint32_t PerBlock);
  void ReadBlock();
  // A block outside the command's run: past the medium's end, or from a store handed out while
  // the command ran.
  [[gnu::noinline]] void ReadBlockOutsideRun(uint32_t Sectors);
  // A block the store can only copy out, into the block's words (the rare case: an image file's
  // read run serves its blocks in place).
  [[gnu::noinline]] void SendBlockFromStore(uint64_t Offset, size_t Bytes);
  // The steps of a read command's block chain: the host has taken the block, and the busy
  // period before the next block is over.
  static void ReadBlockTaken(AtaEngine& Engine);
  static void NextReadBlock(AtaEngine& Engine) { static_cast<AtaDisk&>(Engine).ReadBlock(); }
  void WriteBlock(bool Interrupt);
  // A write command's blocks from a store that keeps its sectors elsewhere (an image file) are
  // held and written in one run when the command has them all (or ends, or another access to
  // the medium comes first); a medium in memory takes each block at once.
  // Room in held_ for Length bytes of the sectors from Lba (the run held so far written out
  // first if they do not follow it); nullptr for a medium in memory, which takes each block
  // where it lies.
  uint8_t* HeldRoom(uint32_t Lba, size_t Length);
  void HoldSectors(uint32_t Lba, const void* Bytes, size_t Length);
  void WriteHeldSectors();
  void Verify();
  void InitializeDeviceParameters();
  void SetMultipleMode();
  void GetMediaStatus();
  // The handlers of the command table that the helpers above do not serve as they are.
  void IdentifyDevice();
  void ReadSectors() { StartRead(1); }
  void WriteSectors() { StartWrite(1); }
  void ReadMultiple();
  void WriteMultiple();
  void DoorLock();
  void DoorUnlock();
  void MediaEject();
  void FormatMedia();

  // A command the disk knows: its name in the trace and what runs it (nullptr: named only, and
  // refused with ABRT). A removable-media command is refused by a fixed disk.
  struct Command {
    uint8_t Opcode;
    const char* Name;
    void (AtaDisk::*Run)();
    bool RemovableOnly = false;
  };
  static const Command kCommands[];
  static const Command* FindCommand(uint8_t Opcode);

  AtaDiskConfig config_;
  std::unique_ptr<BlockStore> store_;
  uint16_t cylinders_;
  uint32_t addressable_;
  uint16_t cur_heads_;
  uint16_t cur_sectors_;
  uint8_t multiple_ = 0;
  AtaMediumState medium_;
  bool locked_ = false;
  Transfer xfer_;
  uint32_t block_sectors_ = 0;  // the sectors of the read block the host is taking
  // The sectors of the running read command from a store that holds them elsewhere: the blocks
  // are served from here in place (and stay until the next read, as the command's record is a
  // view of them).
  LineAlignedBytes read_run_;
  // The running read command's sectors from read_run_lba_ on, where its blocks are served from:
  // the store's own memory (run_in_store_) or read_run_; nullptr: found block by block.
  const uint8_t* run_sectors_ = nullptr;
  bool run_in_store_ = false;
  uint32_t read_run_lba_ = 0;
  uint32_t read_run_sectors_ = 0;
  std::vector<uint8_t> held_;  // storage for the write command's blocks not yet in the store
  size_t held_bytes_ = 0;
  uint64_t held_offset_ = 0;
  // The run last written to the store from held_, whose bytes are still there: the medium's
  // bytes at written_offset_ without reading them back.
  size_t written_bytes_ = 0;
  uint64_t written_offset_ = 0;
};

}  // namespace sim
