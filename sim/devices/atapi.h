// The ATAPI packet transport over the ATA engine, written once for every packet device: the
// signature rules, IDENTIFY PACKET DEVICE, the PACKET protocol (packet DRQ, data chunks no larger
// than the host's byte-count limit, the status phase with the sense key in the error register),
// the kept sense data for REQUEST SENSE, INQUIRY, and the removable-medium state every kind
// shares (medium, unit attention, prevent/allow, START STOP UNIT). A device kind supplies its
// command table through Execute and ReceiveData. The packet DRQ comes as identify word 0
// announces it: within 50 us, within 3 ms, or within 10 ms together with an interrupt.
//
// Choices where the protocol leaves room: a byte-count limit of 0 is taken as 0xFFFE, an odd
// limit is rounded down; the features register must be 0 (no DMA or overlap: ABRT otherwise);
// kept sense data is cleared by any command other than REQUEST SENSE and INQUIRY; a CHECK
// CONDITION whose key and flags are all zero (e.g. NO SENSE with FILEMARK) sets ABRT so that ERR
// never comes with a zero error register.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "porthost/scsi.h"
#include "sim/devices/ata_engine.h"
#include "sim/devices/block_store.h"

namespace sim {

// Sense keys, beside the operation codes of porthost/scsi.h.
namespace scsi {
constexpr uint8_t kNoSense = 0x00;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kMediumError = 0x03;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kUnitAttention = 0x06;
constexpr uint8_t kDataProtect = 0x07;
constexpr uint8_t kBlankCheck = 0x08;
}  // namespace scsi

// Interrupt reason register (the sector count register of a packet device).
constexpr uint8_t kReasonCoD = 0x01;
constexpr uint8_t kReasonIo = 0x02;

using Cdb = std::array<uint8_t, 12>;

// Big-endian fields of a CDB or of parameter data.
uint32_t GetBe(const uint8_t* Bytes, int Width);
void PutBe(uint8_t* Bytes, int Width, uint32_t Value);

struct Sense {
  uint8_t Key = 0;
  uint8_t Asc = 0;
  uint8_t Ascq = 0;
  bool Filemark = false;
  bool Eom = false;
  bool Ili = false;
  bool InfoValid = false;
  uint32_t Information = 0;
  // 18 bytes of fixed-format sense data (response code 0x70).
  std::vector<uint8_t> Fixed() const;
};

// A device kind's answer to one packet.
struct PacketReply {
  std::vector<uint8_t> Data;  // to the host, already cut to the command's allocation length
  uint32_t DataOutBytes = 0;  // non-zero: the device wants this many bytes from the host
  bool Check = false;         // CHECK CONDITION at the status phase, with Sense
  Sense Error;
  Nanoseconds Busy = 0;      // extra BSY before the data or status (seek, load, format)
  Nanoseconds DscClear = 0;  // DSC held clear this long after the status (background operation)

  static PacketReply Good() { return {}; }
  static PacketReply In(std::vector<uint8_t> Bytes, size_t AllocationLength);
  static PacketReply Out(uint32_t Bytes);
  static PacketReply Fail(uint8_t Key, uint8_t Asc, uint8_t Ascq = 0);
  static PacketReply Fail(const Sense& S);
};

// How a device asks for the packet after the PACKET command (identify word 0 bits 6-5, the
// value being the field's bits).
enum class PacketDrqType : uint8_t {
  kSlow = 0,       // 00: DRQ within 3 ms
  kInterrupt = 1,  // 01: DRQ within 10 ms, with INTRQ
  kFast = 2,       // 10: DRQ within 50 us
};

// The time from the PACKET command to the packet DRQ of a typical drive of each type: 2 ms for
// the slow type, 1 ms for the interrupt type, and for the fast type 50 us, no more than the
// command's own busy time.
Nanoseconds TypicalPacketDrq(PacketDrqType Type);

struct AtapiConfig {
  uint8_t DeviceType = 5;                    // word 0 bits 12-8 and INQUIRY byte 0
  bool Removable = true;                     // word 0 bit 7 and INQUIRY RMB
  PacketDrqType Drq = PacketDrqType::kFast;  // word 0 bits 6-5
  std::string Model = "SIM ATAPI";  // words 27-46 (40 characters), e.g. "UJDA110", "LF-D311"
  std::string Firmware = "1.0";     // words 23-26
  std::string Serial = "SIM0001";   // words 10-19
  std::vector<std::pair<uint8_t, uint16_t>> WordOverrides;  // raw identify words, set last
  uint8_t InquiryVersion = 0x00;                            // INQUIRY byte 2
  uint8_t InquiryByte3 = 0x21;  // INQUIRY byte 3: ATAPI version, response data format
  std::string Vendor = "SIM";   // INQUIRY bytes 8-15
  std::string Product;          // bytes 16-31 (empty: the model)
  std::string Revision;         // bytes 32-35 (empty: the firmware)
  AtaTiming Timing;
  // PACKET written -> DRQ for the packet, the command's own busy time included (0: the DRQ
  // type's typical time).
  Nanoseconds PacketDrq = 0;
  bool RefusesAllPages = false;  // MODE SENSE of page 3Fh: ILLEGAL REQUEST 24/00
  // Status 50h (DRDY, DSC) from power-on until the first reset, and DSC with the end of every
  // command, IDENTIFY PACKET DEVICE included, as QEMU's drive shows it; otherwise 00h until the
  // first command and DSC only after a packet command.
  bool ReadyAtPowerOn = false;
  Nanoseconds LoadBusy = 2 * kMillisecond;  // START STOP UNIT load or eject
  // After the host's first read of the status register in a command's status phase, the
  // alternate status shows BSY this long (0: never), as a drive still settling does.
  Nanoseconds BusyAfterStatus = 0;
};

// A mode page as the device keeps it: current, changeable mask and default values, each with
// the two-byte page header.
struct ModePage {
  std::vector<uint8_t> Current;
  std::vector<uint8_t> Changeable;
  std::vector<uint8_t> Default;
  uint8_t Code() const { return Current[0] & 0x3F; }
};

class AtapiDevice : public AtaEngine {
 public:
  explicit AtapiDevice(const AtapiConfig& Config);

  const AtapiConfig& Config() const { return config_; }
  IdentifyWords IdentifyPacket() const;
  // Sense data kept from the last CHECK CONDITION (key 0 when none).
  const Sense& KeptSense() const { return sense_; }
  // Byte-count limit of the running (or last) PACKET command, as the device uses it.
  uint16_t ByteCountLimit() const { return limit_; }

  // The medium. Loading raises a unit attention (28/00), reported once.
  void LoadMedium(std::unique_ptr<BlockStore> Medium);
  std::unique_ptr<BlockStore> EjectMedium();
  bool MediumPresent() const { return medium_ != nullptr; }
  BlockStore* Medium() { return medium_.get(); }

 protected:
  // Command-table flags.
  static constexpr uint8_t kNeedsMedium = 0x01;

  template <typename D>
  struct Command {
    uint8_t Opcode;
    uint8_t Flags;
    PacketReply (D::*Run)(const Cdb&);
  };

  // The command set of the device kind.
  virtual PacketReply Execute(const Cdb& Packet) = 0;
  // Data-out commands: the bytes the host sent; may ask for more with DataOutBytes.
  virtual PacketReply ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data);
  virtual void ResetCommandSet() {}
  virtual void MediumLoaded() {}
  // A MODE SELECT block descriptor (8 bytes); false refuses the parameter list.
  virtual bool AcceptBlockDescriptor(const uint8_t* Descriptor);

  // Runs the table row for the packet's operation code after the unit-attention and medium
  // checks; an unknown operation code is ILLEGAL REQUEST 20/00.
  template <typename D, size_t N>
  PacketReply Dispatch(D& Self, const Command<D> (&Table)[N], const Cdb& Packet) {
    for (const Command<D>& row : Table) {
      if (row.Opcode != Packet[0]) continue;
      if (std::optional<PacketReply> refused = Gate(row.Flags)) return *refused;
      return (Self.*row.Run)(Packet);
    }
    return PacketReply::Fail(scsi::kIllegalRequest, 0x20);
  }
  std::optional<PacketReply> Gate(uint8_t Flags);

  // Commands every removable packet device answers the same way.
  PacketReply TestUnitReady(const Cdb& Packet);
  PacketReply StartStopUnit(const Cdb& Packet);
  PacketReply PreventAllow(const Cdb& Packet);
  // MODE SENSE(10) over a page list (no block descriptor); MODE SELECT(10) with PF.
  PacketReply ModeSense10(const Cdb& Packet, const std::vector<ModePage>& Pages, uint8_t MediumType,
                          uint8_t DeviceSpecific) const;
  PacketReply ModeSelect10(const Cdb& Packet);
  PacketReply ApplyModeSelect(const std::vector<uint8_t>& Data, std::vector<ModePage>& Pages);

  // AtaEngine
  void LoadSignature() override;
  void ExecuteCommand(uint8_t Opcode) override;
  bool AcceptsWhileBusy(uint8_t Opcode) const override;
  void OnReset() override;
  void OnPowerOn() override;
  void OnInjectedError(uint8_t Error) override;
  std::string CommandName(uint8_t Opcode) const override;
  void StatusRegisterRead() override;

  std::unique_ptr<BlockStore> medium_;
  std::unique_ptr<BlockStore> tray_;  // an ejected medium, loaded again by START STOP UNIT
  bool unit_attention_ = false;
  bool prevent_ = false;

  // Storage for a reply of Bytes bytes, its contents left as they were (the model fills all of
  // them): an earlier reply's, so that a read's data takes no allocation.
  std::vector<uint8_t> ReplyStorage(size_t Bytes) {
    std::vector<uint8_t> bytes;
    bytes.swap(spare_reply_);
    bytes.resize(Bytes);
    return bytes;
  }

 private:
  void StartPacket();
  void PacketArrived(std::span<const uint8_t> Bytes);
  void Proceed(PacketReply Reply);
  void StartDataPhase();
  void SendChunk();
  void ReceiveChunk();
  void StatusPhase();
  PacketReply RequestSense(const Cdb& Packet);
  PacketReply Inquiry(const Cdb& Packet) const;

  AtapiConfig config_;
  Sense sense_;
  uint16_t limit_ = 0xFFFE;
  Cdb packet_{};
  PacketReply reply_;
  std::vector<uint8_t> data_;         // the reply's data, or the host's data coming in
  std::vector<uint8_t> spare_reply_;  // an earlier reply's storage, for ReplyStorage
  size_t offset_ = 0;
  bool one_chunk_ = false;      // oversize fault: ignore the limit
  bool powering_on_ = false;    // the signature is loaded for a power-on, not a reset
  bool status_unread_ = false;  // a status phase whose status the host has not read yet
};

}  // namespace sim
