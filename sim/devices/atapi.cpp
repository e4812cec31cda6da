/*
 * Runs the command protocol of a simulated ATAPI drive on top of AtaEngine's register and timing
 * model. ExecuteCommand sends PACKET to StartPacket, PacketArrived picks the handler, and its
 * PacketReply goes through Proceed and StartDataPhase to the chunk loops and at last StatusPhase.
 * Each step schedules the next as a callback, so what must outlive a step is kept in members such
 * as reply_, data_, offset_ and limit_. A failed reply leaves its sense data in sense_ for a later
 * REQUEST SENSE. Medium changes set unit_attention_, which Gate or RequestSense reports once and
 * clears.
 */
#include "sim/devices/atapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "porthost/identify.h"

namespace sim {

// Width may be up to 4; a wider field would shift its leading bytes out of the result. Bytes 01 2C
// with Width 2 give 0x012C, 300.
uint32_t GetBe(const uint8_t* Bytes, int Width) {
  uint32_t value = 0;
  for (int i = 0; i < Width; ++i) value = value << 8 | Bytes[i];
  return value;
}

// Fills from the last byte backwards, so bits of Value above Width bytes are dropped: 0x12345 in
// two bytes is stored as 23 45.
void PutBe(uint8_t* Bytes, int Width, uint32_t Value) {
  for (int i = Width - 1; i >= 0; --i) {
    Bytes[i] = static_cast<uint8_t>(Value);
    Value >>= 8;
  }
}

std::vector<uint8_t> Sense::Fixed() const {
  std::vector<uint8_t> s(18, 0);
  s[0] = static_cast<uint8_t>(0x70 | (InfoValid ? 0x80 : 0));
  s[2] = static_cast<uint8_t>((Key & 0x0F) | (Filemark ? 0x80 : 0) | (Eom ? 0x40 : 0) |
                              (Ili ? 0x20 : 0));
  PutBe(&s[3], 4, Information);
  // Counts the bytes after this one: 18 in all less the first 8.
  s[7] = 10;  // additional sense length
  s[12] = Asc;
  s[13] = Ascq;
  return s;
}

Nanoseconds TypicalPacketDrq(PacketDrqType Type) {
  switch (Type) {
    case PacketDrqType::kSlow:
      return 2 * kMillisecond;
    case PacketDrqType::kInterrupt:
      return 1 * kMillisecond;
    case PacketDrqType::kFast:
      break;
  }
  // The fast type leaves the switch by break, so this also serves as the result for a value
  // outside the enumeration.
  return 50 * kMicrosecond;
}

// Only shortens, never pads. An allocation length of 0 leaves Data empty, and StartDataPhase then
// goes straight to the status phase.
PacketReply PacketReply::In(std::vector<uint8_t> Bytes, size_t AllocationLength) {
  PacketReply r;
  if (Bytes.size() > AllocationLength) Bytes.resize(AllocationLength);
  r.Data = std::move(Bytes);
  return r;
}

PacketReply PacketReply::Out(uint32_t Bytes) {
  PacketReply r;
  r.DataOutBytes = Bytes;
  return r;
}

PacketReply PacketReply::Fail(uint8_t Key, uint8_t Asc, uint8_t Ascq) {
  Sense s;
  s.Key = Key;
  s.Asc = Asc;
  s.Ascq = Ascq;
  return Fail(s);
}

PacketReply PacketReply::Fail(const Sense& S) {
  PacketReply r;
  r.Check = true;
  r.Error = S;
  return r;
}

AtapiDevice::AtapiDevice(const AtapiConfig& Config) : AtaEngine(Config.Timing), config_(Config) {
  // The type is taken from the finished word 0, so an override of that word counts here too. With
  // the default configuration word 0 is 0x85C0, and 0x85 & 0x1F gives type 5.
  DescribeDevice(DeviceClass::kPacket, static_cast<uint8_t>((IdentifyPacket()[0] >> 8) & 0x1F));
  WatchStatusReads();  // a status read ends the settling time some drives show after it
}

std::string AtapiDevice::CommandName(uint8_t Opcode) const {
  switch (Opcode) {
    case ata::kPacket:
      return "PACKET";
    case ata::kIdentifyPacketDevice:
      return "IDENTIFY PACKET DEVICE";
    case ata::kIdentifyDevice:
      return "IDENTIFY DEVICE";
    case ata::kDeviceReset:
      return "DEVICE RESET";
    default:
      return "(not a packet-device command)";
  }
}

IdentifyWords AtapiDevice::IdentifyPacket() const {
  namespace id = identify;
  IdentifyWords w{};
  // ATAPI device (bits 15-14 = 10b), 12-byte packets.
  w[id::kGeneralConfiguration] = static_cast<uint16_t>(0x8000 | (config_.DeviceType & 0x1F) << 8 |
                                                       (config_.Removable ? 0x0080 : 0) |
                                                       static_cast<uint8_t>(config_.Drq) << 5);
  PutAtaString(w, id::kSerialNumber, 10, config_.Serial);
  PutAtaString(w, id::kFirmwareRevision, 4, config_.Firmware);
  PutAtaString(w, id::kModelNumber, 20, config_.Model);
  w[id::kCapabilities] = 0x0200;  // LBA
  w[id::kPioTiming] = 0x0200;
  // Applied last so that an override replaces a computed word whole; it is not merged with it.
  for (const auto& [index, value] : config_.WordOverrides) w[index] = value;
  return w;
}

void AtapiDevice::LoadSignature() {
  cylinder_low_ = 0x14;
  cylinder_high_ = 0xEB;
  // A packet device shows status 0x00 after a reset until its next command; some show DRDY and
  // DSC from power-on.
  const bool shown = config_.ReadyAtPowerOn && powering_on_;
  SetReady(shown);
  SetDsc(shown);
  // Good for one signature only: OnPowerOn sets the flag, and a later reset without a power cycle
  // shows DRDY and DSC clear.
  powering_on_ = false;
}

bool AtapiDevice::AcceptsWhileBusy(uint8_t Opcode) const {
  return Opcode == ata::kDeviceReset;
}

// Only the first status read after StatusPhase starts the settling time. The flag is dropped
// before that, so a host polling the status does not keep extending it.
void AtapiDevice::StatusRegisterRead() {
  if (!status_unread_) return;
  status_unread_ = false;
  if (config_.BusyAfterStatus != 0) ShowAltStatusBusy(config_.BusyAfterStatus);
}

// Kept sense data, the prevent state and a pending unit attention survive a reset; only a power
// cycle drops the first two. KeepRecordedBytes comes before data_ is cleared, because SendChunk
// may have sent blocks that lie in data_ itself.
void AtapiDevice::OnReset() {
  status_unread_ = false;
  KeepRecordedBytes();
  reply_ = PacketReply{};
  data_.clear();
  ResetCommandSet();
}

// A power cycle drops the kept sense data, the prevent state and whatever command was in flight;
// the medium stays in the drive.
void AtapiDevice::OnPowerOn() {
  status_unread_ = false;
  sense_ = Sense{};
  prevent_ = false;
  limit_ = 0xFFFE;
  KeepRecordedBytes();
  reply_ = PacketReply{};
  data_.clear();
  offset_ = 0;
  one_chunk_ = false;
  // Tells the next LoadSignature that it follows a power-on, where ReadyAtPowerOn applies.
  powering_on_ = true;
  ResetCommandSet();
}

// Rebuilds sense data to match the injected error register, whose high nibble is the sense key:
// 0x54 gives key 5. Asc and Ascq stay 0, and a following REQUEST SENSE returns this sense.
void AtapiDevice::OnInjectedError(uint8_t Error) {
  sense_ = Sense{};
  sense_.Key = Error >> 4;
  sector_count_ = kReasonIo | kReasonCoD;
}

void AtapiDevice::ExecuteCommand(uint8_t Opcode) {
  // A status the host never read belongs to the previous command, so reads during this one must
  // not start its settling time.
  status_unread_ = false;
  switch (Opcode) {
    case ata::kPacket:
      StartPacket();
      return;
    case ata::kIdentifyPacketDevice: {
      if (config_.ReadyAtPowerOn) SetDsc(true);
      IdentifyWords w = IdentifyPacket();
      SendBlock(std::vector<uint16_t>(w.begin(), w.end()), true, [this] { Complete(false); });
      return;
    }
    case ata::kIdentifyDevice:
      // A packet device refuses IDENTIFY DEVICE and shows its signature, so that the host can
      // tell it from a disk.
      sector_count_ = 1;
      sector_number_ = 1;
      cylinder_low_ = 0x14;
      cylinder_high_ = 0xEB;
      Abort();
      return;
    case ata::kDeviceReset:
      StartDeviceReset();
      return;
    default:
      Abort();
      return;
  }
}

void AtapiDevice::StartPacket() {
  Record().HostData = true;
  if ((features_ & 0x03) != 0) return Abort();  // DMA or overlap asked for: not offered
  limit_ = static_cast<uint16_t>(cylinder_high_ << 8 | cylinder_low_);
  // Zero is tested before rounding, so that only a true 0 means the maximum. A limit of 1 rounds
  // down to 0 and is then raised to 2, while 0xFFFF becomes 0xFFFE. The result is even and
  // non-zero, without which the chunk loops could make no progress.
  if (limit_ == 0) limit_ = 0xFFFE;
  limit_ &= 0xFFFE;
  if (limit_ == 0) limit_ = 2;
  sector_count_ = kReasonCoD;
  // The DRQ type's time runs from the command write, so the command's own busy time counts.
  const Nanoseconds drq =
      config_.PacketDrq != 0 ? config_.PacketDrq : TypicalPacketDrq(config_.Drq);
  const Nanoseconds spent = Timing().CommandBusy;
  // Waits only for what the command's busy time has not used up: with a 2 ms DRQ time and 0.4 ms
  // already spent, 1.6 ms remain. If the busy time is the longer one, the wait is 0, not a
  // negative time.
  Busy(drq > spent ? drq - spent : 0, "packet DRQ", [this] {
    ReceiveBlock(
        6, config_.Drq == PacketDrqType::kInterrupt,
        [this](std::span<const uint8_t> Bytes) { PacketArrived(Bytes); }, BlockKind::kPacket);
  });
}

// Bytes must hold at least 12 bytes, which the 6-word block asked for in StartPacket provides.
void AtapiDevice::PacketArrived(std::span<const uint8_t> Bytes) {
  for (size_t i = 0; i < 12; ++i) packet_[i] = Bytes[i];
  if (Noting()) {
    char text[64];
    std::snprintf(text, sizeof text, "packet %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X",
                  packet_[0], packet_[1], packet_[2], packet_[3], packet_[4], packet_[5],
                  packet_[6], packet_[7], packet_[8], packet_[9]);
    Note(text);
  }
  Record().Packet = packet_[0];
  // Cleared before the command runs, so that sense left afterwards is its own. REQUEST SENSE still
  // needs the old data and clears it itself.
  if (packet_[0] != scsi::kRequestSense && packet_[0] != scsi::kInquiry) sense_ = Sense{};
  MatchPacketFaults(packet_[0]);
  RunAfterBusy(Timing().CommandBusy, "packet", [this] {
    // REQUEST SENSE and INQUIRY are answered here and never reach Execute or Gate, so a pending
    // unit attention or a missing medium does not make them fail.
    switch (packet_[0]) {
      case scsi::kRequestSense:
        Proceed(RequestSense(packet_));
        return;
      case scsi::kInquiry:
        Proceed(Inquiry(packet_));
        return;
      default:
        Proceed(Execute(packet_));
        return;
    }
  });
}

// Takes the first reply to a packet and also the one ReceiveData gives after data-out, so a
// command can pass through here several times before its status phase.
void AtapiDevice::Proceed(PacketReply Reply) {
  reply_ = std::move(Reply);
  if (reply_.Busy != 0) {
    Nanoseconds busy = reply_.Busy;
    reply_.Busy = 0;
    Busy(busy, "device busy", [this] { StartDataPhase(); });
    return;
  }
  StartDataPhase();
}

// Data for the host takes precedence over DataOutBytes. A reply with both Data and Check sends its
// data first and reports the error in the status phase.
void AtapiDevice::StartDataPhase() {
  if (!reply_.Data.empty()) {
    // The reply becomes the data phase's; the previous one's storage (its command's record, which
    // may have viewed it, was handed over when this command came) serves a later reply.
    spare_reply_.swap(data_);
    data_.swap(reply_.Data);
    reply_.Data.clear();
    Fault f;
    if (TakeFault(FaultKind::kOddByteCount, &f)) {
      // Takes Count bytes off but leaves at least one, so that a data phase still happens: 2048
      // bytes with a Count of 1 become 2047.
      data_.resize(data_.size() > f.Count ? data_.size() - f.Count : 1);
    }
    one_chunk_ = false;
    if (TakeFault(FaultKind::kOversizeByteCount, &f)) {
      // The extra bytes are zeros, and one_chunk_ makes SendChunk ignore the host's limit, so the
      // byte count can exceed what the host allowed.
      data_.resize(data_.size() + f.Count, 0);
      one_chunk_ = true;
    }
    offset_ = 0;
    return SendChunk();
  }
  if (reply_.DataOutBytes != 0) {
    data_.clear();
    return ReceiveChunk();
  }
  StatusPhase();
}

// Sends one piece and comes back through its callback until offset_ reaches the end. With 5000
// bytes and a limit of 2048 the chunks are 2048, 2048 and 904, the last shown as 0x88 low and 0x03
// high in the cylinder registers. Both limits are even, so only the last chunk can be odd.
void AtapiDevice::SendChunk() {
  size_t remaining = data_.size() - offset_;
  size_t chunk = std::min<size_t>(remaining, one_chunk_ ? 0xFFFE : limit_);
  sector_count_ = kReasonIo;
  cylinder_low_ = static_cast<uint8_t>(chunk);
  cylinder_high_ = static_cast<uint8_t>(chunk >> 8);
  auto after = [this, chunk] {
    offset_ += chunk;
    if (offset_ < data_.size()) {
      Busy(Timing().BlockBusy, "next chunk", [this] { SendChunk(); });
    } else {
      Busy(Timing().BlockBusy, "status", [this] { StatusPhase(); });
    }
  };
  // A chunk of whole words is read from the reply's data where it lies (kept as it is until the
  // next command); an odd chunk goes into words of its own, its last word's high byte a zero pad.
  if (chunk != 0 && chunk % 2 == 0) {
    return SendBlockInPlace(data_.data() + offset_, chunk / 2, true, std::move(after));
  }
  std::vector<uint16_t> words = BlockStorage((chunk + 1) / 2);
  if (chunk != 0) {
    // Cleared before the copy, which fills only the low half of the last word: a chunk of 3 bytes
    // takes 2 words and leaves one pad byte.
    words.back() = 0;
    std::memcpy(words.data(), data_.data() + offset_, chunk);
  }
  SendBlock(std::move(words), true, std::move(after), BlockKind::kData, chunk);
}

// The size of data_ is the progress count, so data_ must be empty before the first chunk. An odd
// chunk of 5 bytes is received as 3 words, and the insert leaves out the pad byte.
void AtapiDevice::ReceiveChunk() {
  size_t chunk = std::min<size_t>(reply_.DataOutBytes - data_.size(), limit_);
  sector_count_ = 0;  // data to the device
  cylinder_low_ = static_cast<uint8_t>(chunk);
  cylinder_high_ = static_cast<uint8_t>(chunk >> 8);
  ReceiveBlock((chunk + 1) / 2, true,
               [this, chunk](std::span<const uint8_t> Bytes) {
                 data_.insert(data_.end(), Bytes.begin(), Bytes.begin() + chunk);
                 if (data_.size() < reply_.DataOutBytes) {
                   Busy(Timing().BlockBusy, "next chunk", [this] { ReceiveChunk(); });
                   return;
                 }
                 Busy(Timing().BlockBusy, "data received", [this] {
                   // Moved out first because the next reply may reuse data_, either for data to
                   // the host or to count further data-out from zero.
                   std::vector<uint8_t> received = std::move(data_);
                   data_.clear();
                   Proceed(ReceiveData(packet_, received));
                 });
               },
               BlockKind::kData, chunk);
}

// Last step of every packet command. DSC is set first and then held clear if the reply describes a
// background operation. The error register is built from the sense: key 3 with Eom gives 0x32, key
// 5 alone gives 0x50.
void AtapiDevice::StatusPhase() {
  sector_count_ = kReasonIo | kReasonCoD;
  status_unread_ = true;
  SetDsc(true);
  if (reply_.DscClear != 0) HoldDscClear(reply_.DscClear);
  if (!reply_.Check) return Complete();
  sense_ = reply_.Error;
  uint8_t error =
      static_cast<uint8_t>(sense_.Key << 4 | (sense_.Eom ? 0x02 : 0) | (sense_.Ili ? 0x01 : 0));
  if (error == 0) error = kErrorAbrt;
  Fail(error);
}

// A device kind that does not override this accepts the data and discards it.
PacketReply AtapiDevice::ReceiveData(const Cdb&, const std::vector<uint8_t>&) {
  return PacketReply::Good();
}

bool AtapiDevice::AcceptBlockDescriptor(const uint8_t*) {
  return true;
}

// Kept sense wins, and a flag with key 0, such as a filemark, counts as kept. Only without it is a
// pending unit attention reported and used up, and after that a missing medium. A unit attention
// hidden behind kept sense therefore stays pending for a later command.
PacketReply AtapiDevice::RequestSense(const Cdb& Packet) {
  Sense s = sense_;
  if (s.Key == 0 && !s.Filemark && !s.Eom && !s.Ili) {
    if (unit_attention_) {
      unit_attention_ = false;
      s = Sense{scsi::kUnitAttention, 0x28, 0x00};
    } else if (!MediumPresent()) {
      s = Sense{scsi::kNotReady, 0x3A, 0x00};
    }
  }
  sense_ = Sense{};
  return PacketReply::In(s.Fixed(), Packet[4]);
}

PacketReply AtapiDevice::Inquiry(const Cdb& Packet) const {
  if ((Packet[1] & 0x01) != 0 || Packet[2] != 0) {
    return PacketReply::Fail(scsi::kIllegalRequest, 0x24);  // no vital product data pages
  }
  // Starting from spaces pads the short text fields; put cuts texts longer than their field.
  std::vector<uint8_t> d(36, ' ');
  d[0] = config_.DeviceType & 0x1F;
  d[1] = config_.Removable ? 0x80 : 0x00;
  d[2] = config_.InquiryVersion;
  d[3] = config_.InquiryByte3;
  d[4] = 31;  // additional length
  d[5] = d[6] = d[7] = 0;
  auto put = [&d](size_t At, size_t Width, const std::string& Text) {
    for (size_t i = 0; i < Width && i < Text.size(); ++i) d[At + i] = static_cast<uint8_t>(Text[i]);
  };
  put(8, 8, config_.Vendor);
  put(16, 16, config_.Product.empty() ? config_.Model : config_.Product);
  put(32, 4, config_.Revision.empty() ? config_.Firmware : config_.Revision);
  return PacketReply::In(std::move(d), Packet[4]);
}

// The unit attention goes before the medium check and is cleared as it is reported. After a medium
// is loaded, the first gated command fails with 28/00 and the same command sent again passes.
std::optional<PacketReply> AtapiDevice::Gate(uint8_t Flags) {
  if (unit_attention_) {
    unit_attention_ = false;
    return PacketReply::Fail(scsi::kUnitAttention, 0x28);
  }
  if ((Flags & kNeedsMedium) != 0 && !MediumPresent()) {
    return PacketReply::Fail(scsi::kNotReady, 0x3A);
  }
  return std::nullopt;
}

// Takes ownership and discards both the medium in the drive and one waiting in the tray. A null
// Medium empties the drive without raising a unit attention.
void AtapiDevice::LoadMedium(std::unique_ptr<BlockStore> Medium) {
  medium_ = std::move(Medium);
  tray_.reset();
  if (medium_) {
    unit_attention_ = true;
    MediumLoaded();
    Note("medium loaded");
  }
}

// Hands ownership to the caller, null if the drive is empty. It does not consult prevent_, unlike
// an eject by START STOP UNIT, and it clears it.
std::unique_ptr<BlockStore> AtapiDevice::EjectMedium() {
  prevent_ = false;
  Note("medium ejected");
  return std::move(medium_);
}

// Nothing is left to test here: Dispatch has already run Gate, which reports a unit attention and,
// if the table row asks for it, a missing medium.
PacketReply AtapiDevice::TestUnitReady(const Cdb&) {
  return PacketReply::Good();
}

// The low two bits of byte 4 choose the action: 2 ejects, 3 loads, 1 starts and 0 stops, which
// changes nothing here. An ejected medium waits in tray_, so MediumPresent is false until a load
// brings it back.
PacketReply AtapiDevice::StartStopUnit(const Cdb& Packet) {
  bool load_eject = (Packet[4] & 0x02) != 0;
  bool start = (Packet[4] & 0x01) != 0;
  PacketReply r;
  if (load_eject && !start) {
    if (prevent_) return PacketReply::Fail(scsi::kIllegalRequest, 0x53, 0x02);
    // Without the test, a second eject would overwrite the waiting medium with null.
    if (medium_) tray_ = std::move(medium_);
    Note("tray opened");
    r.Busy = config_.LoadBusy;
  } else if (load_eject && start) {
    if (!medium_ && tray_) {
      medium_ = std::move(tray_);
      unit_attention_ = true;
      MediumLoaded();
    }
    Note("tray closed");
    r.Busy = config_.LoadBusy;
    if (!medium_) return PacketReply::Fail(scsi::kNotReady, 0x3A);
  } else if (start && !medium_) {
    return PacketReply::Fail(scsi::kNotReady, 0x3A);
  }
  return r;
}

PacketReply AtapiDevice::PreventAllow(const Cdb& Packet) {
  prevent_ = (Packet[4] & 0x01) != 0;
  return PacketReply::Good();
}

// Byte 2 holds the page control in its top two bits and the page code below: 0x6A asks for the
// changeable mask of page 0x2A. Code 0x3F collects every page in list order.
PacketReply AtapiDevice::ModeSense10(const Cdb& Packet, const std::vector<ModePage>& Pages,
                                     uint8_t MediumType, uint8_t DeviceSpecific) const {
  uint8_t control = Packet[2] >> 6;
  uint8_t code = Packet[2] & 0x3F;
  if (control == 3) return PacketReply::Fail(scsi::kIllegalRequest, 0x39);  // no saved values
  if (code == 0x3F && config_.RefusesAllPages) {
    return PacketReply::Fail(scsi::kIllegalRequest, 0x24);  // pages one at a time only
  }
  std::vector<uint8_t> d(8, 0);
  bool found = false;
  for (const ModePage& page : Pages) {
    if (code != 0x3F && page.Code() != code) continue;
    const std::vector<uint8_t>& bytes = control == 0   ? page.Current
                                        : control == 1 ? page.Changeable
                                                       : page.Default;
    d.insert(d.end(), bytes.begin(), bytes.end());
    found = true;
  }
  if (!found) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  // Counts all that follows the length field, before the allocation length cuts the reply: one
  // 20-byte page makes 28 bytes and a length of 26, so the host can learn the full size from a
  // short read.
  PutBe(&d[0], 2, static_cast<uint32_t>(d.size() - 2));
  d[2] = MediumType;
  d[3] = DeviceSpecific;
  // Bytes 6-7: no block descriptor.
  return PacketReply::In(std::move(d), GetBe(&Packet[7], 2));
}

// Checks the packet only. The list itself arrives later through ReceiveData, and a length of 0 is
// a success that changes nothing.
PacketReply AtapiDevice::ModeSelect10(const Cdb& Packet) {
  if ((Packet[1] & 0x10) == 0) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);  // PF
  if ((Packet[1] & 0x01) != 0) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);  // SP
  uint32_t length = GetBe(&Packet[7], 2);
  if (length == 0) return PacketReply::Good();
  return PacketReply::Out(length);
}

// Expects an 8-byte header, an optional 8-byte block descriptor and then whole pages. Each entry
// of Pages needs Changeable to be at least as long as Current, since both are indexed together.
PacketReply AtapiDevice::ApplyModeSelect(const std::vector<uint8_t>& Data,
                                         std::vector<ModePage>& Pages) {
  const PacketReply bad_list = PacketReply::Fail(scsi::kIllegalRequest, 0x26);
  if (Data.size() < 8) return PacketReply::Fail(scsi::kIllegalRequest, 0x1A);
  size_t descriptors = GetBe(&Data[6], 2);
  if (descriptors != 0 && descriptors != 8) return bad_list;
  if (8 + descriptors > Data.size()) return PacketReply::Fail(scsi::kIllegalRequest, 0x1A);
  if (descriptors == 8 && !AcceptBlockDescriptor(&Data[8])) return bad_list;
  // Check every page before changing any.
  std::vector<std::pair<ModePage*, size_t>> found;
  for (size_t at = 8 + descriptors; at < Data.size();) {
    if (at + 2 > Data.size()) return bad_list;
    uint8_t code = Data[at] & 0x3F;
    // The length byte leaves out the two header bytes, so 0x0A means a page of 12 bytes.
    size_t length = Data[at + 1] + size_t{2};
    ModePage* page = nullptr;
    for (ModePage& p : Pages) {
      if (p.Code() == code) page = &p;
    }
    // An unknown page, a page in another length (the short form of a page this device keeps
    // long) or a change to a field that cannot change is refused.
    if (page == nullptr || length != page->Current.size() || at + length > Data.size()) {
      return bad_list;
    }
    for (size_t i = 2; i < length; ++i) {
      // Bits clear in the mask must arrive unchanged. With Changeable 0x0F and Current 0x35, an
      // incoming 0x3A passes, while 0x45 differs in the fixed upper half and is refused.
      uint8_t fixed = static_cast<uint8_t>(~page->Changeable[i]);
      if ((Data[at + i] & fixed) != (page->Current[i] & fixed)) return bad_list;
    }
    found.emplace_back(page, at);
    at += length;
  }
  // Reached only when the whole list is valid, so a refused list leaves every page as it was. The
  // stored pointers hold because Pages is not resized in between.
  for (auto& [page, at] : found) {
    for (size_t i = 2; i < page->Current.size(); ++i) {
      page->Current[i] = static_cast<uint8_t>((page->Current[i] & ~page->Changeable[i]) |
                                              (Data[at + i] & page->Changeable[i]));
    }
  }
  return PacketReply::Good();
}

}  // namespace sim
