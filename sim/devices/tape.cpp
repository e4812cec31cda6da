#include "sim/devices/tape.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kMaxRecord = 0x00FFFFFF;
constexpr uint64_t kScanBlockBytes = 64 * 1024;
// Command-table flag: the command moves the medium, so it waits for a background operation.
constexpr uint8_t kMediumAccess = 0x80;

int32_t Signed24(const uint8_t* Bytes) {
  uint32_t v = GetBe(Bytes, 3);
  return (v & 0x800000) != 0 ? static_cast<int32_t>(v | 0xFF000000u) : static_cast<int32_t>(v);
}
}  // namespace

const AtapiDevice::Command<TapeDrive> TapeDrive::kCommands[] = {
    {scsi::kTestUnitReady, kNeedsMedium, &TapeDrive::TestUnitReady},
    {scsi::kRewind, kNeedsMedium | kMediumAccess, &TapeDrive::Rewind},
    {scsi::kReadBlockLimits, 0, &TapeDrive::ReadBlockLimits},
    {scsi::kRead6, kNeedsMedium | kMediumAccess, &TapeDrive::Read6},
    {scsi::kWrite6, kNeedsMedium | kMediumAccess, &TapeDrive::Write6},
    {scsi::kWriteFilemarks, kNeedsMedium | kMediumAccess, &TapeDrive::WriteFilemarks},
    {scsi::kSpace, kNeedsMedium | kMediumAccess, &TapeDrive::Space},
    {scsi::kErase, kNeedsMedium | kMediumAccess, &TapeDrive::Erase},
    {scsi::kLoadUnload, kMediumAccess, &TapeDrive::LoadUnload},
    {scsi::kPreventAllow, 0, &TapeDrive::PreventAllow},
    {scsi::kLocate, kNeedsMedium | kMediumAccess, &TapeDrive::Locate},
    {scsi::kReadPosition, kNeedsMedium, &TapeDrive::ReadPosition},
    {scsi::kModeSelect10, 0, &TapeDrive::ModeSelect},
    {scsi::kModeSense10, 0, &TapeDrive::ModeSense},
};

TapeDrive::TapeDrive(const TapeConfig& Config, std::unique_ptr<BlockStore> Cartridge)
    : AtapiDevice(Config.Atapi),
      config_(Config),
      block_bytes_(Config.FixedBlockBytes),
      write_protected_(Config.WriteProtected) {
  medium_ = std::move(Cartridge);
  if (medium_) Scan();
  // Device configuration: EOD defined by the format, early warning on.
  std::vector<uint8_t> config = {0x10, 0x0E, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x18, 0, 0, 0, 0, 0};
  // Data compression: not offered.
  std::vector<uint8_t> compression(16, 0);
  compression[0] = 0x0F;
  compression[1] = 0x0E;
  // Capabilities (ATAPI tape): lock, prevent, eject; 512- and 1024-byte blocks; 64 kB buffer.
  std::vector<uint8_t> caps = {0x2A, 0x12, 0,    0,    0x00, 0x00, 0x0D, 0x06, 0x01, 0x00,
                               0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00};
  auto fixed = [](const std::vector<uint8_t>& Page) {
    std::vector<uint8_t> mask(Page.size(), 0);
    mask[0] = Page[0];
    mask[1] = Page[1];
    return mask;
  };
  pages_ = {ModePage{config, fixed(config), config},
            ModePage{compression, fixed(compression), compression},
            ModePage{caps, fixed(caps), caps}};
}

bool TapeDrive::Protected() const {
  return write_protected_ || (medium_ && medium_->ReadOnly());
}

// A drive that comes up again has lost its place: the head is at the beginning of the medium
// and no background operation runs.
void TapeDrive::OnPowerOn() {
  AtapiDevice::OnPowerOn();
  pos_ = 0;
  background_until_ = 0;
}

void TapeDrive::MediumLoaded() {
  loaded_ = true;
  Scan();
}

void TapeDrive::Scan() {
  runs_.clear();
  const uint64_t size = medium_->Size();
  // The headers come from the medium a block at a time, not one read each: a tape of millions of
  // filemarks holds millions of headers.
  std::vector<uint8_t> block;
  uint64_t block_at = 0;  // where block[0] lies on the medium
  auto header = [&](uint64_t At) {
    if (At < block_at || At + 4 > block_at + block.size()) {
      block_at = At;
      block.resize(static_cast<size_t>(std::min<uint64_t>(kScanBlockBytes, size - At)));
      medium_->Read(At, block.data(), block.size());
    }
    const uint8_t* h = &block[At - block_at];
    return h[0] | h[1] << 8 | h[2] << 16 | uint32_t{h[3]} << 24;
  };
  uint64_t at = 0;
  while (at + 4 <= size) {
    const uint32_t length = header(at);
    if (length > kMaxRecord || at + 4 + length > size) break;  // a torn tail ends the data
    AddEntries(length, 1);
    at += 4 + length;
  }
  pos_ = 0;
}

const TapeDrive::Run& TapeDrive::RunAt(uint32_t Address) const {
  auto after = std::upper_bound(runs_.begin(), runs_.end(), Address,
                                [](uint32_t A, const Run& R) { return A < R.First; });
  return *(after - 1);
}

uint64_t TapeDrive::EndOfData() const {
  return runs_.empty() ? 0 : runs_.back().OffsetOf(runs_.back().End());
}

void TapeDrive::AddEntries(uint32_t Length, uint32_t Count) {
  if (!runs_.empty() && runs_.back().Length == Length) {
    runs_.back().Count += Count;
  } else {
    runs_.push_back(Run{EndOfData(), Length, Entries(), Count});
  }
  pos_ = Entries();
}

void TapeDrive::TruncateAtHead() {
  const uint64_t end = pos_ < Entries() ? RunAt(pos_).OffsetOf(pos_) : EndOfData();
  while (!runs_.empty() && runs_.back().First >= pos_) runs_.pop_back();
  if (!runs_.empty() && runs_.back().End() > pos_) runs_.back().Count = pos_ - runs_.back().First;
  medium_->Truncate(end);
}

void TapeDrive::Append(const uint8_t* Data, uint32_t Length) {
  const uint64_t at = EndOfData();
  uint8_t header[4];
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(Length >> (8 * i));
  medium_->Write(at, header, sizeof header);
  if (Length != 0) medium_->Write(at + 4, Data, Length);
  AddEntries(Length, 1);
}

// Count filemarks at the head, written at once. A filemark is a header of four zero bytes, so
// the medium is cut at the end of data and extended by Count of them in zeros.
void TapeDrive::AppendFilemarks(uint32_t Count) {
  if (Count == 0) return;
  const uint64_t at = EndOfData();
  medium_->Truncate(at);
  medium_->Truncate(at + uint64_t{Count} * 4);
  AddEntries(0, Count);
}

PacketReply TapeDrive::Check(uint8_t Key, uint8_t Asc, uint8_t Ascq, int32_t Residue, bool Filemark,
                             bool Eom, bool Ili) {
  Sense s;
  s.Key = Key;
  s.Asc = Asc;
  s.Ascq = Ascq;
  s.Filemark = Filemark;
  s.Eom = Eom;
  s.Ili = Ili;
  s.InfoValid = true;
  s.Information = static_cast<uint32_t>(Residue);
  return PacketReply::Fail(s);
}

PacketReply TapeDrive::Background(PacketReply Reply) const {
  Reply.DscClear = config_.DscTime;
  return Reply;
}

PacketReply TapeDrive::Execute(const Cdb& Packet) {
  for (const Command<TapeDrive>& row : kCommands) {
    if (row.Opcode != Packet[0]) continue;
    if ((row.Flags & kMediumAccess) != 0 && DeviceClock().Now() < background_until_) {
      return PacketReply::Fail(scsi::kNotReady, 0x04, 0x01);  // still rewinding or spacing
    }
    if ((row.Flags & kNeedsMedium) != 0 && MediumPresent() && !loaded_) {
      return PacketReply::Fail(scsi::kNotReady, 0x3A);
    }
    PacketReply r = Dispatch(*this, kCommands, Packet);
    if (r.DscClear != 0) background_until_ = DeviceClock().Now() + r.DscClear;
    return r;
  }
  return PacketReply::Fail(scsi::kIllegalRequest, 0x20);
}

PacketReply TapeDrive::Rewind(const Cdb&) {
  pos_ = 0;
  return Background(PacketReply::Good());
}

PacketReply TapeDrive::ReadBlockLimits(const Cdb&) {
  std::vector<uint8_t> d = {0, 0, 0, 0, 0, 1};
  PutBe(&d[1], 3, kMaxRecord);
  return PacketReply::In(std::move(d), 6);
}

PacketReply TapeDrive::Read6(const Cdb& Packet) {
  bool fixed = (Packet[1] & 0x01) != 0;
  bool sili = (Packet[1] & 0x02) != 0;
  uint32_t length = GetBe(&Packet[2], 3);
  if (fixed && block_bytes_ == 0) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  if (length == 0) return PacketReply::Good();
  uint32_t records = fixed ? length : 1;
  uint32_t wanted = fixed ? block_bytes_ : length;
  std::vector<uint8_t> data;
  for (uint32_t n = 0; n < records; ++n) {
    int32_t residue = static_cast<int32_t>(fixed ? records - n : length);
    PacketReply end;
    if (pos_ >= Entries()) {
      end = Check(scsi::kBlankCheck, 0x00, 0x05, residue);  // end of data
    } else if (RunAt(pos_).Length == 0) {
      ++pos_;
      end = Check(scsi::kNoSense, 0x00, 0x01, residue, true);  // filemark
    } else {
      const Run& run = RunAt(pos_);
      const uint32_t record = run.Length;
      size_t take = std::min(record, wanted);
      size_t at = data.size();
      data.resize(at + take);
      medium_->Read(run.OffsetOf(pos_++) + 4, data.data() + at, take);
      if (record == wanted || (!fixed && sili && record < wanted)) continue;
      // Incorrect length: the residue is the requested count less the blocks read, the
      // wrong-length one not counted (fixed), or the bytes asked less the record's (variable).
      int32_t ili_residue = fixed ? static_cast<int32_t>(records - n)
                                  : static_cast<int32_t>(wanted) - static_cast<int32_t>(record);
      end = Check(scsi::kNoSense, 0x00, 0x00, ili_residue, false, false, true);
    }
    end.Data = std::move(data);
    return end;
  }
  PacketReply r;
  r.Data = std::move(data);
  return r;
}

PacketReply TapeDrive::Write6(const Cdb& Packet) {
  bool fixed = (Packet[1] & 0x01) != 0;
  uint32_t length = GetBe(&Packet[2], 3);
  if (fixed && block_bytes_ == 0) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  if (Protected()) return PacketReply::Fail(scsi::kDataProtect, 0x27);
  if (length == 0) return PacketReply::Good();
  return PacketReply::Out(fixed ? length * block_bytes_ : length);
}

PacketReply TapeDrive::ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data) {
  if (Packet[0] == scsi::kModeSelect10) return ApplyModeSelect(Data, pages_);
  if (Packet[0] != scsi::kWrite6) return PacketReply::Good();
  bool fixed = (Packet[1] & 0x01) != 0;
  TruncateAtHead();
  uint32_t record = fixed ? block_bytes_ : static_cast<uint32_t>(Data.size());
  for (size_t at = 0; at < Data.size(); at += record) {
    Append(Data.data() + at, record);
  }
  return PacketReply::Good();
}

PacketReply TapeDrive::WriteFilemarks(const Cdb& Packet) {
  if (Protected()) return PacketReply::Fail(scsi::kDataProtect, 0x27);
  uint32_t count = GetBe(&Packet[2], 3);
  if (count != 0) TruncateAtHead();
  AppendFilemarks(count);
  return Background(PacketReply::Good());
}

PacketReply TapeDrive::Space(const Cdb& Packet) {
  uint8_t code = Packet[1] & 0x07;
  int32_t count = Signed24(&Packet[2]);
  PacketReply r;
  if (code == 3) {  // end of data
    pos_ = Entries();
  } else if (code == 0 || code == 1) {
    const bool blocks = code == 0;
    const bool forward = count > 0;
    int32_t left = count < 0 ? -count : count;
    // A run at a time: the head crosses the entries of a run it does not count (records while
    // spacing over filemarks), and as many of those it counts as are left.
    while (left > 0) {
      if (forward ? pos_ >= Entries() : pos_ == 0) {
        r = forward ? Check(scsi::kBlankCheck, 0x00, 0x05, left)
                    : Check(scsi::kNoSense, 0x00, 0x04, left, false, true);  // beginning of medium
        break;
      }
      const Run& run = RunAt(forward ? pos_ : pos_ - 1);
      const bool marks = run.Length == 0;
      if (blocks && marks) {
        // Forwards the head passes the filemark; backwards it stops on its beginning side.
        pos_ = forward ? pos_ + 1 : pos_ - 1;
        r = Check(scsi::kNoSense, 0x00, 0x01, left, true);
        break;
      }
      uint32_t crossed = forward ? run.End() - pos_ : pos_ - run.First;
      if (blocks != marks) {
        crossed = std::min(crossed, static_cast<uint32_t>(left));
        left -= static_cast<int32_t>(crossed);
      }
      pos_ = forward ? pos_ + crossed : pos_ - crossed;
    }
  } else {
    r = PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  }
  return Background(std::move(r));
}

PacketReply TapeDrive::Erase(const Cdb&) {
  if (Protected()) return PacketReply::Fail(scsi::kDataProtect, 0x27);
  TruncateAtHead();
  return Background(PacketReply::Good());
}

PacketReply TapeDrive::LoadUnload(const Cdb& Packet) {
  if (!MediumPresent()) return PacketReply::Fail(scsi::kNotReady, 0x3A);
  pos_ = 0;
  loaded_ = (Packet[4] & 0x01) != 0;
  return Background(PacketReply::Good());
}

PacketReply TapeDrive::Locate(const Cdb& Packet) {
  uint32_t address = GetBe(&Packet[3], 4);
  if (address > Entries()) {
    pos_ = Entries();
    return Background(Check(scsi::kBlankCheck, 0x00, 0x05, 0));
  }
  pos_ = address;
  return Background(PacketReply::Good());
}

PacketReply TapeDrive::ReadPosition(const Cdb& Packet) {
  if ((Packet[1] & 0x1F) != 0) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  std::vector<uint8_t> d(20, 0);
  d[0] = pos_ == 0 ? 0x80 : 0x00;  // BOP
  PutBe(&d[4], 4, pos_);           // first block location
  PutBe(&d[8], 4, pos_);           // last block location: nothing is buffered
  return PacketReply::In(std::move(d), 20);
}

PacketReply TapeDrive::ModeSense(const Cdb& Packet) {
  return ModeSense10(Packet, pages_, 0x00, Protected() ? 0x80 : 0x00);
}

PacketReply TapeDrive::ModeSelect(const Cdb& Packet) {
  return ModeSelect10(Packet);
}

bool TapeDrive::AcceptBlockDescriptor(const uint8_t* Descriptor) {
  uint32_t length = GetBe(&Descriptor[5], 3);
  if (length > kMaxRecord) return false;
  block_bytes_ = length;
  return true;
}

}  // namespace sim
