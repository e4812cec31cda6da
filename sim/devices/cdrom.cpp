#include "sim/devices/cdrom.h"

#include <array>

namespace sim {

namespace {

constexpr uint32_t kLeadInBlocks = 150;  // MSF 00:02:00 is block 0

void PutMsf(uint8_t* Out, uint32_t Lba) {
  uint32_t frames = Lba + kLeadInBlocks;
  Out[0] = static_cast<uint8_t>(frames / (60 * 75));
  Out[1] = static_cast<uint8_t>(frames / 75 % 60);
  Out[2] = static_cast<uint8_t>(frames % 75);
}

uint8_t Bcd(uint32_t Value) {
  return static_cast<uint8_t>((Value / 10) << 4 | Value % 10);
}

// The EDC of a CD sector: CRC-32 with polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, LSB first.
uint32_t Edc(const uint8_t* Bytes, size_t Length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int b = 0; b < 8; ++b) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0);
      t[i] = v;
    }
    return t;
  }();
  uint32_t edc = 0;
  for (size_t i = 0; i < Length; ++i) edc = (edc >> 8) ^ table[(edc ^ Bytes[i]) & 0xFF];
  return edc;
}

ModePage Page(std::vector<uint8_t> Current, std::vector<uint8_t> Changeable) {
  return ModePage{Current, std::move(Changeable), Current};
}

}  // namespace

const AtapiDevice::Command<CdRom> CdRom::kCommands[] = {
    {scsi::kTestUnitReady, kNeedsMedium, &CdRom::TestUnitReady},
    {scsi::kStartStopUnit, 0, &CdRom::StartStopUnit},
    {scsi::kPreventAllow, 0, &CdRom::PreventAllow},
    {scsi::kReadCapacity, kNeedsMedium, &CdRom::ReadCapacity},
    {scsi::kRead10, kNeedsMedium, &CdRom::Read10},
    {scsi::kSeek10, kNeedsMedium, &CdRom::Seek10},
    {scsi::kReadToc, kNeedsMedium, &CdRom::ReadToc},
    {scsi::kModeSelect10, 0, &CdRom::ModeSelect},
    {scsi::kModeSense10, 0, &CdRom::ModeSense},
    {scsi::kRead12, kNeedsMedium, &CdRom::Read12},
    {scsi::kReadCdMsf, kNeedsMedium, &CdRom::ReadCdMsf},
    {scsi::kScan, kNeedsMedium, &CdRom::Scan},
    {scsi::kReadCd, kNeedsMedium, &CdRom::ReadCd},
};

CdRom::CdRom(const CdRomConfig& Config, std::unique_ptr<BlockStore> Disc)
    : AtapiDevice(Config.Atapi), sectors_(Config.Sectors) {
  medium_ = std::move(Disc);  // in the drive at power-on: no unit attention
  pages_ = {
      // Read error recovery, the 10-byte form of a CD-ROM device: read and write retry counts
      // changeable.
      Page({0x01, 0x0A, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0x01, 0x0A, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}),
      // CD device parameters: inactivity timer, 60 S units per M, 75 F units per S.
      Page({0x0D, 0x06, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x4B},
           {0x0D, 0x06, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00}),
      // CD audio control: IMMED, ports 0 and 1 on channels 1 and 2 at full volume.
      Page({0x0E, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x02, 0xFF, 0x00, 0x00,
            0x00, 0x00},
           {0x0E, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF,
            0x0F, 0xFF}),
      // Capabilities and mechanical status: reads mode 2 forms, audio play, lock, eject, tray
      // loader; 24x (4224 kB/s); 256 volume levels; 128 kB buffer.
      Page({0x2A, 0x14, 0x00, 0x00, 0x71, 0x00, 0x29, 0x03, 0x10, 0x80, 0x01,
            0x00, 0x00, 0x80, 0x10, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           std::vector<uint8_t>(22, 0)),
  };
  pages_[3].Changeable[0] = 0x2A;
  pages_[3].Changeable[1] = 0x14;
  if (Config.ShortRecoveryPage) {
    pages_[0] = Page({0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00},
                     {0x01, 0x06, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00});
  }
  for (uint8_t code : Config.AbsentPages) {
    std::erase_if(pages_, [code](const ModePage& P) { return P.Code() == code; });
  }
  if (Config.VendorPage) {
    pages_.push_back(
        Page({0x20, 0x0B, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB},
             {0x20, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  }
}

uint32_t CdRom::Blocks() const {
  return medium_ ? static_cast<uint32_t>(medium_->Size() / kBlockBytes) : 0;
}

PacketReply CdRom::Execute(const Cdb& Packet) {
  return Dispatch(*this, kCommands, Packet);
}

PacketReply CdRom::ReceiveData(const Cdb& Packet, const std::vector<uint8_t>& Data) {
  if (Packet[0] != scsi::kModeSelect10) return PacketReply::Good();
  return ApplyModeSelect(Data, pages_);
}

PacketReply CdRom::ReadCapacity(const Cdb&) {
  std::vector<uint8_t> d(8, 0);
  PutBe(&d[0], 4, Blocks() == 0 ? 0 : Blocks() - 1);
  PutBe(&d[4], 4, kBlockBytes);
  return PacketReply::In(std::move(d), 8);
}

PacketReply CdRom::ReadBlocks(uint32_t Lba, uint32_t Count) {
  if (uint64_t{Lba} + Count > Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);
  std::vector<uint8_t> d = ReplyStorage(size_t{Count} * kBlockBytes);
  medium_->Read(uint64_t{Lba} * kBlockBytes, d.data(), d.size());
  PacketReply r;
  r.Data = std::move(d);
  return r;
}

PacketReply CdRom::Read10(const Cdb& Packet) {
  return ReadBlocks(GetBe(&Packet[2], 4), GetBe(&Packet[7], 2));
}

PacketReply CdRom::Read12(const Cdb& Packet) {
  return ReadBlocks(GetBe(&Packet[2], 4), GetBe(&Packet[6], 4));
}

PacketReply CdRom::ReadCd(const Cdb& Packet) {
  return RawSectors(Packet, GetBe(&Packet[2], 4), GetBe(&Packet[6], 3));
}

PacketReply CdRom::ReadCdMsf(const Cdb& Packet) {
  auto frames = [&Packet](int At) {
    return (uint32_t{Packet[At]} * 60 + Packet[At + 1]) * 75 + Packet[At + 2];
  };
  uint32_t start = frames(3);
  uint32_t end = frames(6);
  if (start < kLeadInBlocks || end < start) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  return RawSectors(Packet, start - kLeadInBlocks, end - start);
}

namespace {

// Where a 2352-byte sector of each mode keeps its fields: mode 1 has no sub-header, and its
// EDC/ECC field (EDC, 8 zero bytes, P and Q parity) follows the user data directly; mode 2 form 1
// has an 8-byte sub-header (file, channel, submode, coding, written twice) and a 280-byte
// EDC/ECC field.
struct SectorLayout {
  uint8_t Mode;  // header byte 15
  uint32_t SubHeader, SubHeaderBytes;
  uint32_t User;
  uint32_t EdcEcc, EdcEccBytes;
};

constexpr uint32_t kSyncBytes = 12;
constexpr uint32_t kHeaderAt = 12, kHeaderBytes = 4;
constexpr uint32_t kRawSectorBytes = 2352;

constexpr SectorLayout kMode1Layout = {0x01, 16, 0, 16, 2064, 288};
constexpr SectorLayout kMode2Form1Layout = {0x02, 16, 8, 24, 2072, 280};

const SectorLayout& LayoutOf(CdRomConfig::SectorMode Mode) {
  return Mode == CdRomConfig::SectorMode::kMode2Form1 ? kMode2Form1Layout : kMode1Layout;
}

// READ CD byte 9's fields.
struct Fields {
  bool Sync, Header, SubHeader, User, EdcEcc;
  uint8_t C2;
};

Fields DecodeFields(uint8_t Byte9) {
  const uint8_t headers = (Byte9 >> 5) & 0x03;  // 1 header, 2 sub-header, 3 both
  return {(Byte9 & 0x80) != 0, headers == 1 || headers == 3, headers == 2 || headers == 3,
          (Byte9 & 0x10) != 0, (Byte9 & 0x08) != 0,          uint8_t((Byte9 >> 1) & 0x03)};
}

// Expected sector type (CDB byte 1 bits 4-2) that the track's sectors satisfy: any (0), or the
// track's own mode.
bool SectorTypeMatches(uint8_t Type, CdRomConfig::SectorMode Mode) {
  if (Type == 0) return true;
  return Mode == CdRomConfig::SectorMode::kMode2Form1 ? Type == 4 : Type == 2;
}

}  // namespace

uint32_t CdRom::ReadCdSectorBytes(uint8_t Byte9, CdRomConfig::SectorMode Mode) {
  const SectorLayout& layout = LayoutOf(Mode);
  const Fields f = DecodeFields(Byte9);
  return (f.Sync ? kSyncBytes : 0) + (f.Header ? kHeaderBytes : 0) +
         (f.SubHeader ? layout.SubHeaderBytes : 0) + (f.User ? kBlockBytes : 0) +
         (f.EdcEcc ? layout.EdcEccBytes : 0);
}

PacketReply CdRom::RawSectors(const Cdb& Packet, uint32_t Lba, uint32_t Count) {
  uint8_t sector_type = (Packet[1] >> 2) & 0x07;
  if (sector_type >= 6) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  // The disc holds one data track: asking for audio or sectors of another mode is refused.
  if (!SectorTypeMatches(sector_type, sectors_)) {
    return PacketReply::Fail(scsi::kIllegalRequest, 0x64);
  }
  const Fields fields = DecodeFields(Packet[9]);
  if (fields.C2 == 3 || (Packet[10] & 0x07) != 0) {
    return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  }
  if (uint64_t{Lba} + Count > Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);

  const SectorLayout& layout = LayoutOf(sectors_);
  std::vector<uint8_t> out;
  std::vector<uint8_t> raw(kRawSectorBytes, 0);
  auto take = [&out, &raw](uint32_t At, uint32_t Bytes) {
    out.insert(out.end(), raw.begin() + At, raw.begin() + At + Bytes);
  };
  for (uint32_t n = 0; n < Count; ++n) {
    uint32_t lba = Lba + n;
    std::fill(raw.begin(), raw.end(), 0);
    for (int i = 1; i <= 10; ++i) raw[i] = 0xFF;  // sync: 00 FF x10 00
    uint8_t msf[3];
    PutMsf(msf, lba);
    raw[12] = Bcd(msf[0]);
    raw[13] = Bcd(msf[1]);
    raw[14] = Bcd(msf[2]);
    raw[15] = layout.Mode;
    // A form 1 sub-header: file 0, channel 0, submode data (08h), coding 0, written twice.
    if (layout.SubHeaderBytes != 0) raw[layout.SubHeader + 2] = raw[layout.SubHeader + 6] = 0x08;
    medium_->Read(uint64_t{lba} * kBlockBytes, &raw[layout.User], kBlockBytes);
    // The EDC covers sync, header and user data in mode 1, sub-header and user data in form 1.
    const uint32_t covered = layout.SubHeaderBytes != 0 ? layout.SubHeader : 0;
    uint32_t edc = Edc(raw.data() + covered, layout.EdcEcc - covered);
    for (int i = 0; i < 4; ++i) raw[layout.EdcEcc + i] = static_cast<uint8_t>(edc >> (8 * i));
    // The rest of the EDC/ECC field (mode 1's 8 zero bytes, the P and Q parity) is left zero.
    if (fields.Sync) take(0, kSyncBytes);
    if (fields.Header) take(kHeaderAt, kHeaderBytes);
    if (fields.SubHeader && layout.SubHeaderBytes != 0) {
      take(layout.SubHeader, layout.SubHeaderBytes);
    }
    if (fields.User) take(layout.User, kBlockBytes);
    if (fields.EdcEcc) take(layout.EdcEcc, layout.EdcEccBytes);
    if (fields.C2 == 1) out.insert(out.end(), 294, 0);
    if (fields.C2 == 2) out.insert(out.end(), 296, 0);
  }
  PacketReply r;
  r.Data = std::move(out);
  return r;
}

PacketReply CdRom::Scan(const Cdb& Packet) {
  uint8_t type = Packet[9] >> 6;
  uint32_t lba = 0;
  if (type == 0) {
    lba = GetBe(&Packet[2], 4);
  } else if (type == 1) {
    uint32_t frames = (uint32_t{Packet[3]} * 60 + Packet[4]) * 75 + Packet[5];
    if (frames < kLeadInBlocks) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
    lba = frames - kLeadInBlocks;
  } else if (type == 2) {
    if (Packet[5] != 1) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  } else {
    return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  }
  if (lba >= Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);
  return PacketReply::Good();
}

PacketReply CdRom::Seek10(const Cdb& Packet) {
  if (GetBe(&Packet[2], 4) >= Blocks()) return PacketReply::Fail(scsi::kIllegalRequest, 0x21);
  return PacketReply::Good();
}

PacketReply CdRom::ReadToc(const Cdb& Packet) {
  bool msf = (Packet[1] & 0x02) != 0;
  uint8_t format = Packet[2] & 0x0F;
  uint8_t track = Packet[6];
  auto descriptor = [msf](std::vector<uint8_t>& d, uint8_t Number, uint32_t Lba) {
    uint8_t entry[8] = {0, 0x14, Number, 0, 0, 0, 0, 0};  // ADR 1, data track
    if (msf) {
      PutMsf(&entry[5], Lba);
    } else {
      PutBe(&entry[4], 4, Lba);
    }
    d.insert(d.end(), entry, entry + 8);
  };
  std::vector<uint8_t> d = {0, 0, 1, 1};  // first and last track (or session) 1
  if (format == 0) {
    if (track > 1 && track != 0xAA) return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
    if (track <= 1) descriptor(d, 1, 0);
    descriptor(d, 0xAA, Blocks());
  } else if (format == 1) {
    descriptor(d, 1, 0);
  } else {
    return PacketReply::Fail(scsi::kIllegalRequest, 0x24);
  }
  PutBe(&d[0], 2, static_cast<uint32_t>(d.size() - 2));
  return PacketReply::In(std::move(d), GetBe(&Packet[7], 2));
}

std::vector<ModePage> CdRom::PagesNow() const {
  std::vector<ModePage> pages = pages_;
  // Mechanical status: the lock state follows PREVENT ALLOW MEDIUM REMOVAL.
  if (prevent_) pages[3].Current[6] |= 0x02;
  return pages;
}

PacketReply CdRom::ModeSense(const Cdb& Packet) {
  // Medium type: 120 mm data disc, or door closed with no disc.
  return ModeSense10(Packet, PagesNow(), MediumPresent() ? 0x01 : 0x70, 0x00);
}

PacketReply CdRom::ModeSelect(const Cdb& Packet) {
  return ModeSelect10(Packet);
}

}  // namespace sim
