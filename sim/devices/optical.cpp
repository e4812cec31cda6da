/*
 * Carries out the packet commands of a block-addressed disc held in a BlockStore. Execute picks a
 * handler from the command table, and the handler checks the request. Reads answer with their data
 * at once; a write or a format with a parameter list first asks for host data, which ReceiveData
 * handles with the same packet. ReceiveData does not repeat the range and protection checks, so
 * they must stay in the handlers. format_header_ links the two data rounds of a format and is
 * emptied by a command-set reset.
 */
#include "sim/devices/optical.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

// Read10 and Format use medium_ without a null check and rely on kNeedsMedium in their rows.
// ModeSense copes with an empty drive, so its row has no flag.
const AtapiDevice::Command<OpticalDrive> OpticalDrive::kCommands[] = {
    {scsi::kTestUnitReady, kNeedsMedium, &OpticalDrive::TestUnitReady},
    {scsi::kFormatUnit, kNeedsMedium, &OpticalDrive::FormatUnit},
    {scsi::kFormatUnitPacket, kNeedsMedium, &OpticalDrive::FormatUnit},
    {scsi::kStartStopUnit, 0, &OpticalDrive::StartStopUnit},
    {scsi::kPreventAllow, 0, &OpticalDrive::PreventAllow},
    {scsi::kReadCapacity, kNeedsMedium, &OpticalDrive::ReadCapacity},
    {scsi::kRead10, kNeedsMedium, &OpticalDrive::Read10},
    {scsi::kWrite10, kNeedsMedium, &OpticalDrive::Write10},
    {scsi::kWriteVerify10, kNeedsMedium, &OpticalDrive::Write10},
    {scsi::kVerify10, kNeedsMedium, &OpticalDrive::Verify10},
    {scsi::kModeSelect10, 0, &OpticalDrive::ModeSelect},
    {scsi::kModeSense10, 0, &OpticalDrive::ModeSense},
};

OpticalDrive::OpticalDrive(const OpticalConfig& Config, std::unique_ptr<BlockStore> Disc)
    : AtapiDevice(Config.Atapi), config_(Config), write_protected_(Config.WriteProtected) {
  // Blocks divides by this value, so zero must not get through either.
  if (config_.BlockBytes != 512 && config_.BlockBytes != 2048) {
    throw std::invalid_argument("OpticalDrive: block length must be 512 or 2048");
  }
  medium_ = std::move(Disc);
  // Read-write error recovery: AWRE/ARRE flags and the retry counts can change.
  std::vector<uint8_t> recovery = {0x01, 0x0A, 0xC0, 0x08, 0, 0, 0, 0, 0x08, 0, 0, 0};
  std::vector<uint8_t> changeable = {0x01, 0x0A, 0xC0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0};
  pages_ = {ModePage{recovery, changeable, recovery}};
}

// Rounds down: a 1300-byte store with 512-byte blocks has 2 blocks, and the last 276 bytes cannot
// be addressed. An empty drive has 0.
uint32_t OpticalDrive::Blocks() const {
  return medium_ ? static_cast<uint32_t>(medium_->Size() / config_.BlockBytes) : 0;
}

bool OpticalDrive::Protected() const {
  return write_protected_ || (medium_ && medium_->ReadOnly());
}

PacketReply OpticalDrive::Execute(const Cdb& Packet) {
  return Dispatch(*this, kCommands, Packet);
}

PacketReply OpticalDrive::ReadCapacity(const Cdb&) {
  std::vector<uint8_t> d(8, 0);
  // The reply holds the last block address, not the count: 1000 blocks give 999. Zero is handled
  // apart because 0 - 1 would wrap to 0xFFFFFFFF.
  PutBe(&d[0], 4, Blocks() == 0 ? 0 : Blocks() - 1);
  PutBe(&d[4], 4, config_.BlockBytes);
  return PacketReply::In(std::move(d), 8);
}

PacketReply OpticalDrive::Read10(const Cdb& Packet) {
  uint32_t lba = GetBe(&Packet[2], 4);
  uint32_t count = GetBe(&Packet[7], 2);
  // The sum is taken in 64 bits: in 32 bits, address 0xFFFFFFFF plus 1 block would wrap to 0 and
  // pass.
  if (uint64_t{lba} + count > Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);
  std::vector<uint8_t> d(size_t{count} * config_.BlockBytes);
  medium_->Read(uint64_t{lba} * config_.BlockBytes, d.data(), d.size());
  PacketReply r;
  r.Data = std::move(d);
  return r;
}

PacketReply OpticalDrive::Write10(const Cdb& Packet) {
  uint32_t lba = GetBe(&Packet[2], 4);
  uint32_t count = GetBe(&Packet[7], 2);
  if (uint64_t{lba} + count > Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);
  if (Protected()) return PacketReply::Fail(scsi::kDataProtect, 0x27);
  if (count == 0) return PacketReply::Good();
  // Nothing is stored yet. The largest request, 65535 blocks of 2048 bytes, is 134215680 bytes and
  // fits in 32 bits.
  return PacketReply::Out(count * config_.BlockBytes);
}

// Checks only the range and reads nothing from the disc.
PacketReply OpticalDrive::Verify10(const Cdb& Packet) {
  uint32_t lba = GetBe(&Packet[2], 4);
  uint32_t count = GetBe(&Packet[7], 2);
  if ((Packet[1] & 0x02) != 0) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);  // BYTCHK
  if (uint64_t{lba} + count > Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);
  return PacketReply::Good();
}

PacketReply OpticalDrive::FormatUnit(const Cdb& Packet) {
  if (Protected()) return PacketReply::Fail(scsi::kDataProtect, 0x27);
  // A header left by an unfinished format would make ReceiveData take the new header for a defect
  // list.
  format_header_.clear();
  // FMTDATA: a parameter list follows, starting with its four-byte header.
  if ((Packet[1] & 0x10) != 0) return PacketReply::Out(4);
  return Format();
}

PacketReply OpticalDrive::Format() {
  std::vector<uint8_t> zeros(64 * 1024, 0);
  uint64_t total = uint64_t{Blocks()} * config_.BlockBytes;
  // The last write is cut to what remains: for 100000 bytes the second one is 34464 long.
  for (uint64_t at = 0; at < total; at += zeros.size()) {
    medium_->Write(at, zeros.data(),
                   static_cast<size_t>(std::min<uint64_t>(zeros.size(), total - at)));
  }
  Note("disc formatted");
  PacketReply r;
  r.Busy = config_.FormatBusy;
  return r;
}

PacketReply OpticalDrive::ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data) {
  uint32_t lba = GetBe(&Packet[2], 4);
  switch (Packet[0]) {
    case scsi::kWrite10:
    case scsi::kWriteVerify10:
      medium_->Write(uint64_t{lba} * config_.BlockBytes, Data.data(), Data.size());
      return PacketReply::Good();
    case scsi::kModeSelect10:
      return ApplyModeSelect(Data, pages_);
    case scsi::kFormatUnit:
    case scsi::kFormatUnitPacket:
      // The first round stores the header. If its bytes 2 and 3 hold 8, eight more bytes are
      // requested and the next call, finding the header stored, formats. A length of 0 formats at
      // once.
      if (format_header_.empty()) {
        format_header_ = Data;
        // The defect list that the header announces comes next; its content is not used.
        if (uint32_t defects = GetBe(&Data[2], 2); defects != 0) return PacketReply::Out(defects);
      }
      format_header_.clear();
      return Format();
    default:
      return PacketReply::Good();
  }
}

PacketReply OpticalDrive::ModeSense(const Cdb& Packet) {
  // Protection is worked out on each call, so a change through SetWriteProtected shows in the next
  // reply.
  return ModeSense10(Packet, pages_, 0x00, Protected() ? 0x80 : 0x00);
}

PacketReply OpticalDrive::ModeSelect(const Cdb& Packet) {
  return ModeSelect10(Packet);
}

}  // namespace sim
