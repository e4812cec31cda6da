// A tape drive (peripheral type 1) on a sequential medium kept in a BlockStore.
//
// Medium format (this simulator's own): a stream of entries from offset 0, each a 4-byte
// little-endian header followed by its payload. A header of 0 is a filemark (no payload); a
// header N from 1 to 0x00FFFFFF is a record of N bytes that follow it. The end of the stream is
// the end of recorded data: a write or an erase truncates the stream at the current position, as
// a sequential medium overwrites everything past the head. A short or malformed tail is read as
// the end of data. Block addresses (LOCATE, READ POSITION) count entries from the beginning.
//
// REWIND, WRITE FILEMARKS, SPACE, ERASE, LOAD UNLOAD and LOCATE complete at once and carry on in
// the background: DSC stays clear for DscTime, and a command that needs the medium during that
// time is refused NOT READY 04/01 (TEST UNIT READY, REQUEST SENSE and INQUIRY still answer).
// MODE SENSE(10) returns pages 10h, 0Fh and 2Ah with no block descriptor; MODE SELECT(10) takes
// an optional block descriptor whose block length sets the fixed-block length (0: none).
#pragma once

#include <memory>
#include <vector>

#include "sim/devices/atapi.h"

namespace sim {

struct TapeConfig {
  AtapiConfig Atapi = Defaults();
  uint32_t FixedBlockBytes = 512;  // block length for READ/WRITE with FIXED set (0: none)
  bool WriteProtected = false;
  Nanoseconds DscTime = 200 * kMillisecond;

  static AtapiConfig Defaults() {
    AtapiConfig c;
    c.DeviceType = 1;
    c.Model = "SIM TAPE";
    return c;
  }
};

class TapeDrive : public AtapiDevice {
 public:
  TapeDrive(const TapeConfig& Config, std::unique_ptr<BlockStore> Cartridge);

  // Entries before the head (the logical block address) and entries on the medium.
  uint32_t Position() const { return pos_; }
  uint32_t Entries() const { return runs_.empty() ? 0 : runs_.back().End(); }
  uint32_t FixedBlockBytes() const { return block_bytes_; }
  void SetWriteProtected(bool Protected) { write_protected_ = Protected; }

 protected:
  PacketReply Execute(const Cdb& Packet) override;
  PacketReply ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data) override;
  void MediumLoaded() override;
  void OnPowerOn() override;
  bool AcceptBlockDescriptor(const uint8_t* Descriptor) override;

 private:
  // Entries of one payload length that lie one after another on the medium, kept as one: a
  // WRITE FILEMARKS of millions of filemarks is one run, and SPACE crosses it in one step.
  struct Run {
    uint64_t Offset;  // of the first entry's header
    uint32_t Length;  // of each entry's payload; 0: filemarks
    uint32_t First;   // block address of the first entry
    uint32_t Count;

    uint32_t End() const { return First + Count; }
    uint64_t OffsetOf(uint32_t Address) const {
      return Offset + uint64_t{Address - First} * (4 + Length);
    }
  };

  PacketReply Rewind(const Cdb& Packet);
  PacketReply ReadBlockLimits(const Cdb& Packet);
  PacketReply Read6(const Cdb& Packet);
  PacketReply Write6(const Cdb& Packet);
  PacketReply WriteFilemarks(const Cdb& Packet);
  PacketReply Space(const Cdb& Packet);
  PacketReply Erase(const Cdb& Packet);
  PacketReply LoadUnload(const Cdb& Packet);
  PacketReply Locate(const Cdb& Packet);
  PacketReply ReadPosition(const Cdb& Packet);
  PacketReply ModeSense(const Cdb& Packet);
  PacketReply ModeSelect(const Cdb& Packet);

  void Scan();
  // The run that holds the entry at Address (below Entries()).
  const Run& RunAt(uint32_t Address) const;
  // Where the recorded data ends on the medium.
  uint64_t EndOfData() const;
  // Count entries of Length at the end of data; the head moves past them.
  void AddEntries(uint32_t Length, uint32_t Count);
  // Drops everything from the head on, then appends one entry.
  void TruncateAtHead();
  void Append(const uint8_t* Data, uint32_t Length);
  void AppendFilemarks(uint32_t Count);
  PacketReply Background(PacketReply Reply) const;
  static PacketReply Check(uint8_t Key, uint8_t Asc, uint8_t Ascq, int32_t Residue,
                           bool Filemark = false, bool Eom = false, bool Ili = false);
  bool Protected() const;

  static const Command<TapeDrive> kCommands[];
  TapeConfig config_;
  uint32_t block_bytes_;
  bool write_protected_;
  bool loaded_ = true;
  std::vector<Run> runs_;
  uint32_t pos_ = 0;
  Nanoseconds background_until_ = 0;
  std::vector<ModePage> pages_;
};

}  // namespace sim
