#include "sim/devices/ata_disk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "porthost/identify.h"

namespace sim {

namespace {

constexpr uint32_t kMaxDerivedCylinders = 16383;

}  // namespace

const AtaDisk::Command AtaDisk::kCommands[] = {
    {ata::kDeviceReset, "DEVICE RESET", nullptr},
    {ata::kReadSectors, "READ SECTORS", &AtaDisk::ReadSectors},
    {ata::kReadSectorsNoRetry, "READ SECTORS (no retry)", &AtaDisk::ReadSectors},
    {ata::kWriteSectors, "WRITE SECTORS", &AtaDisk::WriteSectors},
    {ata::kWriteSectorsNoRetry, "WRITE SECTORS (no retry)", &AtaDisk::WriteSectors},
    {ata::kReadVerify, "READ VERIFY SECTORS", &AtaDisk::Verify},
    {ata::kReadVerifyNoRetry, "READ VERIFY SECTORS (no retry)", &AtaDisk::Verify},
    {ata::kInitializeDeviceParameters, "INITIALIZE DEVICE PARAMETERS",
     &AtaDisk::InitializeDeviceParameters},
    {ata::kPacket, "PACKET", nullptr},
    {ata::kIdentifyPacketDevice, "IDENTIFY PACKET DEVICE", nullptr},
    {ata::kFormatMedia, "FORMAT (removable media)", &AtaDisk::FormatMedia, true},
    {ata::kReadMultiple, "READ MULTIPLE", &AtaDisk::ReadMultiple},
    {ata::kWriteMultiple, "WRITE MULTIPLE", &AtaDisk::WriteMultiple},
    {ata::kSetMultipleMode, "SET MULTIPLE MODE", &AtaDisk::SetMultipleMode},
    {ata::kGetMediaStatus, "GET MEDIA STATUS", &AtaDisk::GetMediaStatus, true},
    {ata::kDoorLock, "DOOR LOCK", &AtaDisk::DoorLock, true},
    {ata::kDoorUnlock, "DOOR UNLOCK", &AtaDisk::DoorUnlock, true},
    {ata::kIdentifyDevice, "IDENTIFY DEVICE", &AtaDisk::IdentifyDevice},
    {ata::kMediaEject, "MEDIA EJECT", &AtaDisk::MediaEject, true},
};

// The table's rows by operation code (0: none), made once: every command is looked up here.
const AtaDisk::Command* AtaDisk::FindCommand(uint8_t Opcode) {
  static const std::array<uint8_t, 256> kRowOf = [] {
    std::array<uint8_t, 256> rows{};
    for (size_t i = 0; i < std::size(kCommands); ++i) {
      rows[kCommands[i].Opcode] = static_cast<uint8_t>(i + 1);
    }
    return rows;
  }();
  const uint8_t row = kRowOf[Opcode];
  return row != 0 ? &kCommands[row - 1] : nullptr;
}

AtaDisk::AtaDisk(const AtaDiskConfig& Config, std::unique_ptr<BlockStore> Store)
    : AtaEngine(Config.Timing), config_(Config), store_(std::move(Store)), medium_(Config.Medium) {
  if (!store_) throw std::invalid_argument("AtaDisk needs a backing store");
  if (config_.Heads == 0 || config_.Heads > 16 || config_.SectorsPerTrack == 0 ||
      config_.SectorsPerTrack > 255) {
    throw std::invalid_argument("AtaDisk: heads must be 1-16 and sectors per track 1-255");
  }
  uint32_t per_cylinder = uint32_t{config_.Heads} * config_.SectorsPerTrack;
  uint64_t stored = store_->Size() / kSectorBytes;
  if (config_.Cylinders != 0) {
    cylinders_ = config_.Cylinders;
  } else {
    cylinders_ = static_cast<uint16_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(kMaxDerivedCylinders, stored / per_cylinder)));
  }
  uint32_t chs_sectors = uint32_t{cylinders_} * per_cylinder;
  if (config_.LbaSectors != 0) {
    addressable_ = config_.LbaSectors;
  } else if (config_.Cylinders == 0 && config_.LbaSupported) {
    addressable_ = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(stored, chs_sectors), 0x0FFFFFFF));
  } else {
    addressable_ = chs_sectors;
  }
  cur_heads_ = config_.TranslationHeads != 0 ? config_.TranslationHeads : config_.Heads;
  cur_sectors_ =
      config_.TranslationSectors != 0 ? config_.TranslationSectors : config_.SectorsPerTrack;
  if (cur_heads_ > 16 || cur_sectors_ > 255) {
    throw std::invalid_argument("AtaDisk: a translation has 1-16 heads and 1-255 sectors");
  }
  DescribeDevice(DeviceClass::kDisk, 0);
}

// A power cycle forgets what INITIALIZE DEVICE PARAMETERS, SET MULTIPLE MODE and DOOR LOCK set;
// the medium stays in the drive.
void AtaDisk::OnPowerOn() {
  WriteHeldSectors();
  cur_heads_ = config_.TranslationHeads != 0 ? config_.TranslationHeads : config_.Heads;
  cur_sectors_ =
      config_.TranslationSectors != 0 ? config_.TranslationSectors : config_.SectorsPerTrack;
  multiple_ = 0;
  locked_ = false;
  xfer_ = Transfer{};
}

AtaDisk::~AtaDisk() {
  // The blocks of a write command the host left unfinished, as a drive writes what it took.
  try {
    WriteHeldSectors();
  } catch (const std::exception&) {
  }
}

bool AtaDisk::ReadMedium(uint64_t Offset, size_t Length, std::vector<uint8_t>& Bytes) {
  WriteHeldSectors();
  // The run just written is what the store holds there: a request's whole run is handed over in
  // its storage (Bytes' storage holds the next run), a part of it copied.
  // (Not while a block arrives into held_: its storage stays where the block lands.)
  if (written_bytes_ != 0 && Offset == written_offset_ && Length == written_bytes_ &&
      !ReceivingInPlace()) {
    Bytes.swap(held_);
    Bytes.resize(Length);
    written_bytes_ = 0;
    return true;
  }
  if (written_bytes_ != 0 && Offset >= written_offset_ &&
      Offset + Length <= written_offset_ + written_bytes_) {
    const uint8_t* from = held_.data() + (Offset - written_offset_);
    Bytes.assign(from, from + Length);
    return true;
  }
  // The store fills every byte, zeros past its end.
  Bytes.resize(Length);
  if (Length != 0) store_->Read(Offset, Bytes.data(), Length);
  return true;
}

std::string AtaDisk::CommandName(uint8_t Opcode) const {
  const Command* row = FindCommand(Opcode);
  return row != nullptr ? row->Name : "(unknown)";
}

uint16_t AtaDisk::CurrentCylinders() const {
  if (cur_heads_ == config_.Heads && cur_sectors_ == config_.SectorsPerTrack) return cylinders_;
  uint32_t per_cylinder = uint32_t{cur_heads_} * cur_sectors_;
  return static_cast<uint16_t>(std::min<uint32_t>(65535, addressable_ / per_cylinder));
}

IdentifyWords AtaDisk::Identify() const {
  namespace id = identify;
  IdentifyWords w{};
  w[id::kGeneralConfiguration] =
      config_.Removable ? 0x0080 : 0x0040;  // removable media, or fixed device
  w[id::kCylinders] = cylinders_;
  w[id::kHeads] = config_.Heads;
  w[id::kSectorsPerTrack] = config_.SectorsPerTrack;
  PutAtaString(w, id::kSerialNumber, 10, config_.Serial);
  PutAtaString(w, id::kFirmwareRevision, 4, config_.Firmware);
  PutAtaString(w, id::kModelNumber, 20, config_.Model);
  w[id::kMaxMultiple] =
      config_.MaxMultiple != 0 ? static_cast<uint16_t>(0x8000 | config_.MaxMultiple) : 0;
  w[id::kCapabilities] = config_.LbaSupported ? 0x0200 : 0x0000;
  w[id::kPioTiming] = 0x0200;  // PIO timing mode 2
  w[id::kFieldValidity] = 0x0001;
  uint16_t cur_cylinders = CurrentCylinders();
  w[id::kCurrentCylinders] = cur_cylinders;
  w[id::kCurrentHeads] = cur_heads_;
  w[id::kCurrentSectorsPerTrack] = cur_sectors_;
  uint32_t current =
      config_.CurrentCapacity.value_or(uint32_t{cur_cylinders} * cur_heads_ * cur_sectors_);
  w[id::kCurrentCapacity] = static_cast<uint16_t>(current);
  w[id::kCurrentCapacity + 1] = static_cast<uint16_t>(current >> 16);
  w[id::kMultipleSetting] = multiple_ != 0 ? static_cast<uint16_t>(0x0100 | multiple_) : 0;
  if (config_.LbaSupported) {
    w[id::kLbaSectors] = static_cast<uint16_t>(addressable_);
    w[id::kLbaSectors + 1] = static_cast<uint16_t>(addressable_ >> 16);
  }
  for (const auto& [index, value] : config_.WordOverrides) w[index] = value;
  return w;
}

void AtaDisk::InsertMedium() {
  medium_.Present = true;
  medium_.Changed = true;
  Note("medium inserted");
}

void AtaDisk::RemoveMedium() {
  medium_.Present = false;
  medium_.Changed = false;
  medium_.ChangeRequested = false;
  locked_ = false;
  Note("medium removed");
}

void AtaDisk::LoadSignature() {
  cylinder_low_ = 0x00;
  cylinder_high_ = 0x00;
  SetReady(true);
  SetDsc(true);
}

void AtaDisk::ExecuteCommand(uint8_t Opcode) {
  // What an unfinished write command took is on the medium before the next command runs.
  WriteHeldSectors();
  const Command* row = FindCommand(Opcode);
  if (row == nullptr || row->Run == nullptr || (row->RemovableOnly && !config_.Removable)) {
    return Abort();
  }
  (this->*row->Run)();
}

void AtaDisk::IdentifyDevice() {
  IdentifyWords w = Identify();
  SendBlock(std::vector<uint16_t>(w.begin(), w.end()), true, [this] { Complete(false); });
}

void AtaDisk::ReadMultiple() {
  if (multiple_ == 0) return Abort();
  StartRead(multiple_);
}

void AtaDisk::WriteMultiple() {
  if (multiple_ == 0) return Abort();
  StartWrite(multiple_);
}

void AtaDisk::DoorLock() {
  if (!medium_.Present) return Fail(kErrorNm);
  locked_ = true;
  Complete();
}

void AtaDisk::DoorUnlock() {
  locked_ = false;
  Complete();
}

void AtaDisk::MediaEject() {
  if (locked_) return Abort();
  if (!medium_.Present) return Complete();
  Busy(config_.EjectBusy, "medium eject", [this] {
    RemoveMedium();
    Complete();
  });
}

// The format command of removable media: nothing to move, the medium stays as it is.
void AtaDisk::FormatMedia() {
  if (uint8_t error = MediumError(true); error != 0) return Fail(error);
  Busy(config_.FormatBusy, "format", [this] { Complete(); });
}

void AtaDisk::InitializeDeviceParameters() {
  uint16_t heads = static_cast<uint16_t>((device_head_ & kHeadNumberMask) + 1);
  uint16_t sectors = sector_count_;
  if (sectors == 0 || heads > 16) return Abort();
  cur_heads_ = heads;
  cur_sectors_ = sectors;
  Note("translation now " + std::to_string(CurrentCylinders()) + "/" + std::to_string(heads) + "/" +
       std::to_string(sectors));
  Complete();
}

void AtaDisk::SetMultipleMode() {
  uint8_t count = sector_count_;
  if (count == 0) {
    multiple_ = 0;
    return Complete();
  }
  bool power_of_two = (count & (count - 1)) == 0;
  if (config_.MaxMultiple == 0 || count > config_.MaxMultiple || !power_of_two) return Abort();
  multiple_ = count;
  Complete();
}

void AtaDisk::GetMediaStatus() {
  uint8_t error = 0;
  if (!medium_.Present) {
    error |= kErrorNm;
  } else {
    if (medium_.Changed) error |= kErrorMc;
    // A medium on an image opened read-only is write-protected, as the drive reports it.
    if (medium_.WriteProtected || store_->ReadOnly()) error |= kErrorWp;
  }
  if (medium_.ChangeRequested) error |= kErrorMcr;
  // Changes are reported once.
  medium_.Changed = false;
  medium_.ChangeRequested = false;
  if (error != 0) return Fail(error);
  Complete();
}

uint8_t AtaDisk::MediumError(bool Write) const {
  if (config_.Removable) {
    if (!medium_.Present) return kErrorNm;
    if (Write && (medium_.WriteProtected || store_->ReadOnly())) return kErrorWp;
  } else if (Write && store_->ReadOnly()) {
    return kErrorAbrt;
  }
  return 0;
}

uint8_t AtaDisk::MediumAccessError(bool Write) {
  uint8_t error = MediumError(Write);
  if (!config_.Removable || !config_.MediaStatusOnAccess || error == kErrorNm) return error;
  uint8_t events = 0;
  if (medium_.Changed) events |= kErrorMc;
  if (medium_.ChangeRequested) events |= kErrorMcr;
  medium_.Changed = false;
  medium_.ChangeRequested = false;
  return events != 0 ? events : error;
}

bool AtaDisk::DecodeAddress(uint32_t& Lba, uint8_t& Error) const {
  if ((device_head_ & kHeadLba) != 0) {
    if (!config_.LbaSupported) {
      Error = kErrorAbrt;
      return false;
    }
    Lba = static_cast<uint32_t>(device_head_ & kHeadNumberMask) << 24 |
          uint32_t{cylinder_high_} << 16 | uint32_t{cylinder_low_} << 8 | sector_number_;
    return true;
  }
  uint32_t cylinder = uint32_t{cylinder_high_} << 8 | cylinder_low_;
  uint32_t head = device_head_ & kHeadNumberMask;
  uint32_t sector = sector_number_;
  if (sector == 0 || sector > cur_sectors_ || head >= cur_heads_ ||
      cylinder >= CurrentCylinders()) {
    Error = config_.OutOfRangeError;
    return false;
  }
  Lba = (cylinder * cur_heads_ + head) * cur_sectors_ + sector - 1;
  return true;
}

void AtaDisk::SetFailingAddress(uint32_t Lba) {
  if ((device_head_ & kHeadLba) != 0) {
    sector_number_ = static_cast<uint8_t>(Lba);
    cylinder_low_ = static_cast<uint8_t>(Lba >> 8);
    cylinder_high_ = static_cast<uint8_t>(Lba >> 16);
    device_head_ = static_cast<uint8_t>((device_head_ & 0xF0) | ((Lba >> 24) & kHeadNumberMask));
    return;
  }
  uint32_t per_cylinder = uint32_t{cur_heads_} * cur_sectors_;
  uint32_t cylinder = Lba / per_cylinder;
  sector_number_ = static_cast<uint8_t>(Lba % cur_sectors_ + 1);
  cylinder_low_ = static_cast<uint8_t>(cylinder);
  cylinder_high_ = static_cast<uint8_t>(cylinder >> 8);
  device_head_ = static_cast<uint8_t>((device_head_ & 0xF0) | ((Lba / cur_sectors_) % cur_heads_));
}

// Checks the medium and the address and sets up the transfer; false when the command has failed.
bool AtaDisk::BeginTransfer(bool Write, uint32_t PerBlock) {
  Record().HostData = true;
  uint8_t error = MediumAccessError(Write);
  uint32_t lba = 0;
  if (error == 0) DecodeAddress(lba, error);
  if (error != 0) {
    Fail(error);
    return false;
  }
  xfer_ = Transfer{lba, SectorCount(), PerBlock};
  return true;
}

void AtaDisk::StartRead(uint32_t PerBlock) {
  if (!BeginTransfer(false, PerBlock)) return;
  // The command's sectors on the medium are found once, not block by block: where a medium in
  // memory holds them, or, for a store that keeps them elsewhere (an image file), read into
  // read_run_ in one go. The blocks are then served from there in place.
  run_sectors_ = nullptr;
  run_in_store_ = false;
  const uint32_t sectors =
      xfer_.Lba < addressable_ ? std::min(xfer_.Remaining, addressable_ - xfer_.Lba) : 0;
  const uint64_t offset = uint64_t{xfer_.Lba} * kSectorBytes;
  const size_t run_bytes = size_t{sectors} * kSectorBytes;
  if (sectors != 0) {
    if (const uint8_t* view = store_->View(offset, run_bytes)) {
      run_sectors_ = view;
      run_in_store_ = true;
    } else {
      read_run_.Resize(run_bytes);
      store_->Read(offset, read_run_.data(), read_run_.size());
      run_sectors_ = read_run_.data();
    }
    read_run_lba_ = xfer_.Lba;
    read_run_sectors_ = sectors;
  }
  ReadBlock();
}

void AtaDisk::ReadBlock() {
  const uint32_t n = std::min(xfer_.Remaining, xfer_.PerBlock);
  // The usual block lies among the command's sectors found at its start, on the medium.
  if (run_sectors_ != nullptr && xfer_.Lba >= read_run_lba_ &&
      xfer_.Lba + n <= read_run_lba_ + read_run_sectors_) {
    AddSectors(Record().Read, xfer_.Lba, n);
    block_sectors_ = n;
    const uint8_t* sectors = run_sectors_ + size_t{xfer_.Lba - read_run_lba_} * kSectorBytes;
    return SendBlockInPlace(sectors, size_t{n} * kSectorBytes / 2, true, &AtaDisk::ReadBlockTaken);
  }
  ReadBlockOutsideRun(n);
}

void AtaDisk::ReadBlockOutsideRun(uint32_t Sectors) {
  if (uint64_t{xfer_.Lba} + Sectors > addressable_) {
    SetFailingAddress(std::max(xfer_.Lba, addressable_));
    return Fail(config_.OutOfRangeError);
  }
  AddSectors(Record().Read, xfer_.Lba, Sectors);
  block_sectors_ = Sectors;
  const uint64_t offset = uint64_t{xfer_.Lba} * kSectorBytes;
  const size_t bytes = size_t{Sectors} * kSectorBytes;
  // The store was handed out while the command ran: its bytes are found again for each block;
  // otherwise the sectors go from the store into the block's words (the low byte of each word is
  // the first byte on the medium, as in the host's memory).
  if (const uint8_t* sectors = store_->View(offset, bytes)) {
    return SendBlockInPlace(sectors, bytes / 2, true, &AtaDisk::ReadBlockTaken);
  }
  SendBlockFromStore(offset, bytes);
}

void AtaDisk::SendBlockFromStore(uint64_t Offset, size_t Bytes) {
  std::vector<uint16_t> words = BlockStorage(Bytes / 2);
  store_->Read(Offset, words.data(), Bytes);
  SendBlock(std::move(words), true, [this] { ReadBlockTaken(*this); });
}

void AtaDisk::ReadBlockTaken(AtaEngine& Engine) {
  auto& disk = static_cast<AtaDisk&>(Engine);
  Transfer& xfer = disk.xfer_;
  xfer.Lba += disk.block_sectors_;
  xfer.Remaining -= disk.block_sectors_;
  // PIO in: the last block's data ends the command; no interrupt follows it.
  if (xfer.Remaining == 0) return disk.Complete(false);
  disk.Busy(disk.Timing().BlockBusy, "next read block", &AtaDisk::NextReadBlock);
}

void AtaDisk::StartWrite(uint32_t PerBlock) {
  if (!BeginTransfer(true, PerBlock)) return;
  // PIO out: the first block is asked for without an interrupt.
  WriteBlock(false);
}

void AtaDisk::WriteBlock(bool Interrupt) {
  uint32_t n = std::min(xfer_.Remaining, xfer_.PerBlock);
  if (uint64_t{xfer_.Lba} + n > addressable_) {
    WriteHeldSectors();
    SetFailingAddress(std::max(xfer_.Lba, addressable_));
    return Fail(config_.OutOfRangeError);
  }
  const size_t bytes = size_t{n} * kSectorBytes;
  auto then = [this, n](std::span<const uint8_t> Bytes) {
    HoldSectors(xfer_.Lba, Bytes.data(), Bytes.size());
    AddSectors(Record().Written, xfer_.Lba, n);
    xfer_.Lba += n;
    xfer_.Remaining -= n;
    // Once the host has handed over the command's last block, its data are in the
    // store, whatever happens to the host afterwards.
    if (xfer_.Remaining == 0) WriteHeldSectors();
    Busy(Timing().BlockBusy, "write block", [this] {
      if (xfer_.Remaining == 0) return Complete(true);
      WriteBlock(true);
    });
  };
  // A medium held in a file takes the block where the command's run is held for it.
  if (uint8_t* room = HeldRoom(xfer_.Lba, bytes)) {
    return ReceiveDataBlockInto(room, bytes / 2, Interrupt, std::move(then));
  }
  ReceiveBlock(bytes / 2, Interrupt, std::move(then));
}

uint8_t* AtaDisk::HeldRoom(uint32_t Lba, size_t Length) {
  const uint64_t offset = uint64_t{Lba} * kSectorBytes;
  // A medium in memory takes each block where it lies.
  if (store_->View(offset, Length) != nullptr) return nullptr;
  if (held_bytes_ != 0 && offset != held_offset_ + held_bytes_) WriteHeldSectors();
  written_bytes_ = 0;  // held_ takes other bytes now
  if (held_bytes_ == 0) held_offset_ = offset;
  if (held_.size() < held_bytes_ + Length) held_.resize(held_bytes_ + Length);
  return held_.data() + held_bytes_;
}

void AtaDisk::HoldSectors(uint32_t Lba, const void* Bytes, size_t Length) {
  uint8_t* room = HeldRoom(Lba, Length);
  if (room == nullptr) return store_->Write(uint64_t{Lba} * kSectorBytes, Bytes, Length);
  // A block that arrived in place is already there; one that arrived elsewhere, or before the
  // held run moved on (written out while the block came in), is copied.
  if (room != Bytes) std::memmove(room, Bytes, Length);
  held_bytes_ += Length;
}

void AtaDisk::WriteHeldSectors() {
  if (held_bytes_ == 0) return;
  // Let go of them first: a store that fails the write does not get them again.
  const size_t bytes = held_bytes_;
  held_bytes_ = 0;
  written_bytes_ = 0;
  store_->Write(held_offset_, held_.data(), bytes);
  written_offset_ = held_offset_;
  written_bytes_ = bytes;
}

void AtaDisk::Verify() {
  Record().HostData = true;
  uint8_t error = MediumAccessError(false);
  uint32_t lba = 0;
  if (error == 0) DecodeAddress(lba, error);
  if (error != 0) return Fail(error);
  uint32_t count = SectorCount();
  if (uint64_t{lba} + count > addressable_) {
    SetFailingAddress(std::max(lba, addressable_));
    return Fail(config_.OutOfRangeError);
  }
  Busy(Timing().BlockBusy, "verify", [this, lba, count] {
    AddSectors(Record().Verified, lba, count);
    Complete();
  });
}

}  // namespace sim
