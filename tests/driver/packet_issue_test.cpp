// Starting packet commands: what reaches the device (the 12-byte packet, the byte count, the
// PACKET command), what is refused with which sense data, and the per-build rewrites. A scripted
// device that does not interrupt for the packet lets the issuing routine send the packet itself,
// so each rewritten packet is seen on the data port.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "driver/host/win9x.h"
#include "driver/packet/packet.h"
#include "sim/devices/cdrom.h"
#include "tests/support/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ATA status bytes the scripted device returns. 0x50 has BSY and DRQ clear, so the device is ready
// and asks for nothing. 0x58 adds bit 0x08, DRQ, which tells the host that the data port is open
// for the packet.
constexpr uint8_t kIdleStatus = 0x50;
constexpr uint8_t kDrqStatus = 0x58;
constexpr uint8_t kPacketCommand = 0xA0;
// SCSI peripheral device types. SetDeviceType places them in bits 8 to 12 of identify word 0,
// where an ATAPI device reports its type.
constexpr uint8_t kCdrom = 5;
constexpr uint8_t kOptical = 7;
constexpr uint8_t kTape = 1;

// The request block with the slot the Windows 9x port layer keeps right behind it.
struct HostedRequest {
  SCSI_REQUEST_BLOCK Srb;
  // Issue fills this from host_packet_, which stays null in these tests.
  PHOST_IO_PACKET HostPacket;
};
// Padding between the two members would move the slot away from the end of the request block, and
// the layout described above would no longer hold.
static_assert(offsetof(HostedRequest, HostPacket) == sizeof(SCSI_REQUEST_BLOCK));

// The sense fields a refusal must carry. ExpectRefused looks for them in fixed-format sense data:
// Key in byte 2, AdditionalLength in byte 7, Code in byte 12 and Qualifier in byte 13.
struct Sense {
  uint8_t Key, Code, Qualifier, AdditionalLength;
};
// Key 5 is an illegal request, key 3 a medium error. Additional length 0x0A counts the bytes after
// byte 7, which makes 18 in total, the size of the buffer Issue supplies. The invalid opcode
// refusal reports 0x0B instead, so the length is compared per refusal and not as one shared
// constant.
constexpr Sense kInvalidField = {0x05, 0x26, 0x00, 0x0A};
constexpr Sense kIncompatibleFormat = {0x03, 0x30, 0x02, 0x0A};
constexpr Sense kInvalidOpcode = {0x05, 0x20, 0x00, 0x0B};

// Calls SendPacketCommand directly on a hand-filled adapter record and reads the result back from
// the register writes of the scripted device. A test sets the record, calls ScriptReady, then
// Issue, then the checking helpers. The script describes one pass through the issuing routine, so
// each further call that should reach the device is preceded by a new ScriptReady.
class PacketIssueTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // Device 0 is declared present and a packet device by hand, since no detection runs here. The
    // 2048-byte block length is the starting value that later tests compare with to show that a
    // refused or pending MODE SELECT has not changed it.
    drv::PADAPTER_EXTENSION record = Record();
    record->DevicePresent[0] = TRUE;
    record->IsPacketDevice[0] = TRUE;
    record->BlockLength[0] = 2048;
    SetDeviceType(kCdrom);
  }

  void SetDeviceType(uint8_t Type) {
    // Builds identify word 0: the top bits 10b mark an ATAPI device, bit 7 removable media, and
    // bits 8 to 12 hold the type. A CD-ROM gives 0x8580, an optical drive 0x8780, a tape 0x8180.
    // The tape flag is set along with it so that the two records of the type agree.
    Record()->IdentifyCopy[0][0] = static_cast<USHORT>(0x8080 | (Type << 8));
    Record()->IsTapeDevice[0] = Type == kTape;
  }

  // The device as the issuing routine meets it: idle through the selection and the byte count,
  // then DRQ for the packet. Status is what the waits before the tape rule see.
  void ScriptReady(uint8_t Status = kIdleStatus) {
    // The order matters: four reads of Status, two idle ones, then DRQ. A status read added to or
    // removed from the issuing routine shifts which wait meets which value, so this list has to
    // change with it.
    Device().Script(sim::ScriptedDevice::kAltStatus,
                    {Status, Status, Status, Status, kIdleStatus, kIdleStatus, kDrqStatus});
    Device().Script(sim::kRegStatusCommand, {kDrqStatus});
  }

  // Builds a fresh request around Cdb, runs it through the driver and returns the SRB status. Cdb
  // may hold at most 16 bytes, the size of the array in the request block. The buffers belong to
  // the fixture, so the pointers in request_ stay usable after the call, and some tests reuse them
  // for a second call.
  UCHAR Issue(const Bytes& Cdb, ULONG TransferLength = 0, const Bytes& Data = {}) {
    std::memset(&request_, 0, sizeof request_);
    std::memcpy(request_.Srb.Cdb, Cdb.data(), Cdb.size());
    request_.Srb.CdbLength = static_cast<UCHAR>(Cdb.size());
    request_.Srb.DataTransferLength = TransferLength;
    data_ = Data;
    // The buffer matches TransferLength up to 0xFFFF. Longer transfers get 16 bytes, because those
    // tests look at the packet and the programmed count and move no data; DataTransferLength still
    // states the full length.
    data_.resize(TransferLength < 0x10000 ? TransferLength : 16);
    request_.Srb.DataBuffer = data_.data();
    sense_.assign(18, 0);
    request_.Srb.SenseInfoBuffer = sense_.data();
    request_.Srb.SenseInfoBufferLength = 18;
    request_.HostPacket = host_packet_;
    // Both marks are taken just before the call, so SentPacket and PacketCommandWritten ignore
    // what earlier calls wrote.
    sent_words_ = Device().DataWritten().size();
    commands_ = Device().WritesTo(sim::kRegStatusCommand).size();
    return drv::SendPacketCommand(Record(), &request_.Srb);
  }

  // The packet the last Issue wrote to the data port.
  Bytes SentPacket() {
    const std::vector<uint16_t>& words = Device().DataWritten();
    Bytes packet;
    for (size_t i = sent_words_; i < words.size(); ++i) {
      // The data port is 16 bits wide and carries the low byte first: a packet starting 0x28, 0x01
      // arrives as the word 0x0128. Six words make the 12-byte packet.
      packet.push_back(static_cast<uint8_t>(words[i]));
      packet.push_back(static_cast<uint8_t>(words[i] >> 8));
    }
    return packet;
  }
  // Looks only at command register writes made since the last Issue took its mark, so a PACKET
  // command from an earlier call in the same test does not count.
  bool PacketCommandWritten() {
    std::vector<uint8_t> commands = Device().WritesTo(sim::kRegStatusCommand);
    for (size_t i = commands_; i < commands.size(); ++i) {
      if (commands[i] == kPacketCommand) return true;
    }
    return false;
  }
  // For a PACKET command the cylinder registers hold the byte count, low byte in cylinder low:
  // 0x1234 is written as 0x34 and 0x12. This takes the latest write to each register without
  // regard to the mark, so it is meaningful only after an Issue that programmed a count.
  ULONG ProgrammedByteCount() {
    return Device().WritesTo(sim::kRegCylinderLow).back() |
           (ULONG(Device().WritesTo(sim::kRegCylinderHigh).back()) << 8);
  }

  // Checks a refusal made by the driver itself: an error status that claims valid sense, CHECK
  // CONDITION, current fixed-format sense (0x70) with the expected fields, and no PACKET command
  // on the bus. Status is usually the result of an Issue written in the argument, which has
  // finished before the body reads request_ and sense_.
  void ExpectRefused(UCHAR Status, const Sense& Expected) {
    EXPECT_EQ(Status, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
    EXPECT_EQ(request_.Srb.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(sense_[0], 0x70);
    EXPECT_EQ(sense_[2], Expected.Key);
    EXPECT_EQ(sense_[7], Expected.AdditionalLength);
    EXPECT_EQ(sense_[12], Expected.Code);
    EXPECT_EQ(sense_[13], Expected.Qualifier);
    EXPECT_FALSE(PacketCommandWritten());
  }

  // Pads an expected packet with zeros to 12 bytes, so the tables can leave out trailing zeros.
  static Bytes Packet(Bytes Head) {
    Head.resize(12, 0);
    return Head;
  }

  HostedRequest request_;
  // data_ and sense_ own the memory that request_ points into. Resizing either one between a call
  // and its reuse could leave the request with a stale pointer.
  Bytes data_;
  Bytes sense_;
  PHOST_IO_PACKET host_packet_ = nullptr;
  size_t sent_words_ = 0;
  size_t commands_ = 0;
};

// ---- Translations ------------------------------------------------------------------------------

struct TranslationRow {
  const char* Name;
  // Rows that set only one of these come in pairs where the builds differ: READ(6) and SEEK(6) are
  // rewritten in the Windows 2000 build and pass unchanged in the other.
  bool Win9x, Win2000;  // builds the row applies to
  uint8_t DeviceType;
  ULONG BlockLength;
  Bytes Cdb;
  ULONG TransferLength;
  Bytes Expected;  // the packet on the data port
};

// Each row gives a host CDB and the packet it must become. Read6ToReadCd2336 reads 5 blocks of
// 2336 bytes, 11680 in all, so the address 0x001234 and the count 5 move into a READ CD packet
// (0xBE). Read6HighLbaBits keeps the low five bits of byte 1 as address bits, while LunBitsCleared
// drops the top three, turning 0x21 into 0x01. In the D4 and D8 rows bytes 7 to 9 move to 6 to 8,
// and the 0x66 in byte 6 is dropped.
const TranslationRow kTranslationRows[] = {
    {"FormatUnit", true, true, kCdrom, 2048, {0x04, 0x17, 0, 0, 0, 0}, 0, {0x24, 0x17}},
    {"LunBitsCleared",
     true,
     true,
     kCdrom,
     2048,
     {0x12, 0x21, 0, 0, 0x24, 0},
     36,
     {0x12, 0x01, 0, 0, 0x24}},
    {"Read6ToRead10",
     false,
     true,
     kCdrom,
     2048,
     {0x08, 0x00, 0x12, 0x34, 0x05, 0x00},
     5 * 2048,
     {0x28, 0, 0, 0x00, 0x12, 0x34, 0, 0, 0x05}},
    {"Read6HighLbaBits",
     false,
     true,
     kOptical,
     2048,
     {0x08, 0x1F, 0xFF, 0xFE, 0x01, 0x00},
     2048,
     {0x28, 0, 0, 0x1F, 0xFF, 0xFE, 0, 0, 0x01}},
    {"Read6ToReadCd2336",
     false,
     true,
     kCdrom,
     2336,
     {0x08, 0x00, 0x12, 0x34, 0x05, 0x00},
     11680,
     {0xBE, 0, 0, 0x00, 0x12, 0x34, 0, 0, 0x05, 0x58}},
    {"Read6Win9xUnchanged",
     true,
     false,
     kCdrom,
     2048,
     {0x08, 0x00, 0x12, 0x34, 0x05, 0x00},
     5 * 2048,
     {0x08, 0x00, 0x12, 0x34, 0x05}},
    {"Seek6ToSeek10",
     false,
     true,
     kCdrom,
     2048,
     {0x0B, 0x01, 0x23, 0x45, 0, 0},
     0,
     {0x2B, 0, 0, 0x01, 0x23, 0x45}},
    {"Seek6Win9xUnchanged",
     true,
     false,
     kCdrom,
     2048,
     {0x0B, 0x01, 0x23, 0x45, 0, 0},
     0,
     {0x0B, 0x01, 0x23, 0x45}},
    {"ModeSense6",
     true,
     true,
     kCdrom,
     2048,
     {0x1A, 0x08, 0x2A, 0x00, 0xFF, 0x00},
     0xFF,
     {0x5A, 0x08, 0x2A, 0, 0, 0x00, 0, 0, 0xFF}},
    {"Read10Cd2048",
     true,
     true,
     kCdrom,
     2048,
     {0x28, 0, 0, 0, 0x10, 0, 0, 0, 3, 0},
     3 * 2048,
     {0x28, 0, 0, 0, 0x10, 0, 0, 0, 3}},
    {"Read10Cd2352",
     true,
     true,
     kCdrom,
     2352,
     {0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0},
     4704,
     {0xBE, 0, 0, 0, 0x10, 0, 0, 0, 2, 0xF8}},
    {"Read10OpticalNotRewritten",
     true,
     true,
     kOptical,
     2352,
     {0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0},
     3000,
     {0x28, 0, 0, 0, 0x10, 0, 0, 0, 2}},
    {"ModeSense10",
     true,
     true,
     kCdrom,
     2048,
     {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0},
     0xFF,
     {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF}},
    {"VendorScan",
     true,
     true,
     kCdrom,
     2048,
     {0xCD, 0x10, 0, 0, 0x20, 0, 0, 0, 0, 0},
     0,
     {0xBA, 0x10, 0, 0, 0x20}},
    {"VendorD4",
     true,
     true,
     kCdrom,
     2048,
     {0xD4, 0x02, 0, 0, 0x10, 0, 0x66, 0x01, 0x02, 0x03},
     0x203 * 2352,
     {0xBE, 0x04, 0, 0, 0x10, 0, 0x01, 0x02, 0x03, 0x10}},
    {"VendorD8",
     true,
     true,
     kCdrom,
     2048,
     {0xD8, 0x00, 0, 0, 0x10, 0, 0x66, 0x00, 0x00, 0x01, 0, 0},
     2352,
     {0xBE, 0x04, 0, 0, 0x10, 0, 0x00, 0x00, 0x01, 0x10}},
    {"VendorD9",
     true,
     true,
     kCdrom,
     2048,
     {0xD9, 0x00, 0x07, 0, 0x02, 0x10, 0, 0x01, 0x02, 0x03},
     2352,
     {0xB9, 0x04, 0x00, 0, 0x02, 0x10, 0x01, 0x02, 0x03, 0x10}},
    {"InquiryUnchanged",
     true,
     true,
     kCdrom,
     2048,
     {0x12, 0, 0, 0, 0x24, 0},
     36,
     {0x12, 0, 0, 0, 0x24}},
};

class TranslationTest : public PacketIssueTest,
                        public ::testing::WithParamInterface<TranslationRow> {};

TEST_P(TranslationTest, PacketOnTheDataPort) {
  const TranslationRow& row = GetParam();
  // The build is fixed at compile time, so a row for the other build is skipped at run time and
  // still shows in the test list.
  if (!(drv::kWin2000Build ? row.Win2000 : row.Win9x)) GTEST_SKIP() << "other build";
  SetDeviceType(row.DeviceType);
  Record()->BlockLength[0] = row.BlockLength;
  ScriptReady();
  EXPECT_EQ(Issue(row.Cdb, row.TransferLength), SRB_STATUS_PENDING);
  EXPECT_EQ(SentPacket(), Packet(row.Expected));
  // Lengths below 64 KB are programmed as they are, such as 10240 for five 2048-byte blocks.
  // VendorD4 asks for 0x203 * 2352 bytes, which does not fit in 16 bits, so 0xFFFF is expected.
  EXPECT_EQ(ProgrammedByteCount(), row.TransferLength < 0x10000 ? row.TransferLength : 0xFFFF);
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TranslationTest, ::testing::ValuesIn(kTranslationRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// READ CD byte 9, the sector fields that make up one host block. The expectation comes from the
// CD model's sector layout: the fields the Windows 2000 build asks for make exactly one host
// block of a CD-ROM XA (mode 2 form 1) sector, the layout those block lengths are parts of; any
// other length, and every length in the Windows 9x build, asks for the whole raw sector.
struct SectorFieldsRow {
  ULONG BlockLength;
  bool PartOfAnXaSector;  // the Windows 2000 build names the fields that make it
};

class ReadCdFieldsTest : public PacketIssueTest,
                         public ::testing::WithParamInterface<SectorFieldsRow> {};

// Sends a one-block READ(10) to a CD-ROM with the row's block length and checks the READ CD packet
// it becomes. A mode 2 form 1 sector is 12 bytes of sync, 4 of header, 8 of subheader, 2048 of
// data and 280 of EDC and ECC. So 2060 is 4 + 8 + 2048, 2328 is 2048 + 280, and 2340 is the raw
// 2352 without sync.
TEST_P(ReadCdFieldsTest, ByteNineFollowsBlockLength) {
  const SectorFieldsRow& row = GetParam();
  Record()->BlockLength[0] = row.BlockLength;
  ScriptReady();
  EXPECT_EQ(Issue({0x28, 0, 0, 0, 0, 0x20, 0, 0, 1, 0}, row.BlockLength), SRB_STATUS_PENDING);
  const Bytes sent = SentPacket();
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9), Bytes({0xBE, 0, 0, 0, 0, 0x20, 0, 0, 1}));
  const uint8_t fields = sent[9];
  // Byte 9 is judged by the number of bytes it selects in the model, so the test needs no second
  // table of field values that could repeat a mistake in the driver's own.
  const uint32_t bytes =
      sim::CdRom::ReadCdSectorBytes(fields, sim::CdRomConfig::SectorMode::kMode2Form1);
  if (drv::kWin2000Build && row.PartOfAnXaSector) {
    EXPECT_EQ(bytes, row.BlockLength) << "byte 9 " << int(fields);
  } else {
    // The 2352 row lands here because its block is the whole sector, and 4096 because no set of
    // sector fields adds up to it.
    EXPECT_EQ(fields, 0xF8);
    EXPECT_EQ(bytes, 2352u);  // sync, headers, user data, EDC and ECC: the raw sector
  }
}

INSTANTIATE_TEST_SUITE_P(BlockLengths, ReadCdFieldsTest,
                         ::testing::Values(SectorFieldsRow{2052, true}, SectorFieldsRow{2056, true},
                                           SectorFieldsRow{2060, true}, SectorFieldsRow{2328, true},
                                           SectorFieldsRow{2336, true}, SectorFieldsRow{2340, true},
                                           SectorFieldsRow{2352, false},
                                           SectorFieldsRow{4096, false}),
                         [](const auto& Info) { return std::to_string(Info.param.BlockLength); });

// SCSI's READ(6) transfer length 0 means 256 blocks, which READ(10) must say as 0x0100.
TEST_F(PacketIssueTest, Read6OfZeroBlocksReads256) {
  if constexpr (!drv::kWin2000Build) GTEST_SKIP() << "READ(6) goes to the device unchanged";
  ScriptReady();
  // A count of 0 copied straight into READ(10) would ask for no blocks, while the host waits for
  // 256 * 2048 bytes.
  EXPECT_EQ(Issue({0x08, 0x00, 0x00, 0x40, 0x00, 0x00}, 256 * 2048), SRB_STATUS_PENDING);
  EXPECT_EQ(SentPacket(), Packet({0x28, 0, 0, 0, 0, 0x40, 0, 0x01, 0x00}));
}

// ---- Refusals ----------------------------------------------------------------------------------

TEST_F(PacketIssueTest, PartialBlockReadsAreRefused) {
  ScriptReady();
  // 3000 bytes is not a whole number of 2048-byte blocks, and the CDB asks for two blocks, 4096
  // bytes.
  ExpectRefused(Issue({0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0}, 3000), kIncompatibleFormat);
  // READ(6) is checked only where the driver rewrites it. Here the refusal also applies to an
  // optical drive, unlike the READ(10) row for optical drives in the table, which goes out
  // unchanged.
  if constexpr (drv::kWin2000Build) {
    SetDeviceType(kOptical);
    ScriptReady();
    ExpectRefused(Issue({0x08, 0, 0, 0x10, 2, 0}, 3000), kIncompatibleFormat);
  }
}

TEST_F(PacketIssueTest, RefusalLeavesHostBitsOfSenseAlone) {
  ScriptReady();
  // This first call is here for its side effect: it fills request_ with the transfer length and
  // the data and sense pointers that the second call reuses. The second call goes straight to the
  // driver, because Issue would clear the sense bytes prepared below.
  Issue({0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0}, 3000);
  // Refuse again with the host's own bits already in bytes 0 and 2.
  std::memset(&request_.Srb.Cdb[0], 0, 16);
  request_.Srb.Cdb[0] = 0x28;
  request_.Srb.Cdb[8] = 2;
  request_.Srb.CdbLength = 10;
  // The size is the same as before, so the vector keeps its storage and SenseInfoBuffer stays
  // valid.
  sense_.assign(18, 0);
  sense_[0] = 0x80;
  sense_[2] = 0xE0;
  sense_[1] = 0x5A;
  sense_[13] = 0x77;
  request_.Srb.SenseInfoBufferLength = 13;  // room up to byte 12 only
  ScriptReady();
  drv::SendPacketCommand(Record(), &request_.Srb);
  // The driver ORs its values into these bytes: 0x80 | 0x70 gives 0xF0, and key 3 over 0xE0 gives
  // 0xE3. Byte 1 is left alone, and byte 13 keeps 0x77 because the stated buffer ends before the
  // qualifier.
  EXPECT_EQ(sense_[0], 0xF0);
  EXPECT_EQ(sense_[1], 0x5A);
  EXPECT_EQ(sense_[2], 0xE3);
  EXPECT_EQ(sense_[12], 0x30);
  EXPECT_EQ(sense_[13], 0x77);
}

TEST_F(PacketIssueTest, StartStopToUjdDeviceIsRefused) {
  Record()->UjdQuirk[0] = TRUE;
  ScriptReady();
  ExpectRefused(Issue({0x1B, 0, 0, 0, 0x02, 0}), kInvalidOpcode);
  // Without a sense buffer no sense was written, so none is claimed valid.
  ScriptReady();
  // Clearing the whole request also nulls SenseInfoBuffer, which is the case under test.
  std::memset(&request_, 0, sizeof request_);
  request_.Srb.Cdb[0] = 0x1B;
  request_.Srb.CdbLength = 6;
  EXPECT_EQ(drv::SendPacketCommand(Record(), &request_.Srb), SRB_STATUS_ERROR);

  // The same command goes out once the flag is clear, which shows that the flag alone caused the
  // refusal.
  Record()->UjdQuirk[0] = FALSE;
  ScriptReady();
  EXPECT_EQ(Issue({0x1B, 0, 0, 0, 0x02, 0}), SRB_STATUS_PENDING);
}

// The LUN check must come before the CDB is edited and before the device is selected: the LUN bits
// in byte 1 (0x21) survive, unlike in the LunBitsCleared row, and no register is written. That is
// why no script is set up.
TEST_F(PacketIssueTest, LunOtherThanZeroTouchesNothing) {
  std::memset(&request_, 0, sizeof request_);
  request_.Srb.Lun = 1;
  request_.Srb.Cdb[0] = 0x12;
  request_.Srb.Cdb[1] = 0x21;
  request_.Srb.CdbLength = 6;
  EXPECT_EQ(drv::SendPacketCommand(Record(), &request_.Srb), SRB_STATUS_SELECTION_TIMEOUT);
  EXPECT_TRUE(Device().Writes().empty());
  EXPECT_EQ(request_.Srb.Cdb[1], 0x21);
}

TEST_F(PacketIssueTest, NoDrqForThePacketIsAnError) {
  // The status register keeps DRQ clear, so the packet must not be written to the data port. The
  // result is a plain error without the autosense flag, although Issue did supply a sense buffer.
  Device().Script(sim::kRegStatusCommand, {kIdleStatus});
  EXPECT_EQ(Issue({0x00, 0, 0, 0, 0, 0}), SRB_STATUS_ERROR);
  EXPECT_TRUE(SentPacket().empty());
}

// ---- MODE SELECT -------------------------------------------------------------------------------

// A MODE SELECT(6) list: 4-byte header, block descriptor of DescriptorBytes (block length
// BlockLength), then Pages.
Bytes SelectSixList(uint8_t DescriptorBytes, ULONG BlockLength, const Bytes& Pages) {
  Bytes list = {0, 0, 0, DescriptorBytes};
  if (DescriptorBytes == 8) {
    // The block length takes the last three bytes, high byte first: 2352 is 0x000930 and becomes
    // 00 09 30.
    Bytes descriptor = {0,
                        0,
                        0,
                        0,
                        0,
                        static_cast<uint8_t>(BlockLength >> 16),
                        static_cast<uint8_t>(BlockLength >> 8),
                        static_cast<uint8_t>(BlockLength)};
    list.insert(list.end(), descriptor.begin(), descriptor.end());
  }
  list.insert(list.end(), Pages.begin(), Pages.end());
  return list;
}

// Byte 1 of a page counts the bytes after it, so both pages are 2 + 6 = 8 bytes long. The long
// form of page 01h has 0x0A there and is 12 bytes long.
const Bytes kShortRecoveryPage = {0x01, 0x06, 0x80, 0x05, 0, 0, 0, 0};
const Bytes kCdParametersPage = {0x0D, 0x06, 0x00, 0x02, 0x00, 0x3C, 0x00, 0x4B};

// Copies the parameter list as the driver rebuilt it in its shared scratch buffer. Call it before
// another Issue, which may build a new list in the same place.
Bytes ScratchList(size_t Length) {
  return Bytes(drv::ScratchBuffer, drv::ScratchBuffer + Length);
}

TEST_F(PacketIssueTest, SelectSixBlockLengthOnlyThenReadCd) {
  Bytes list = SelectSixList(8, 2352, {});
  ScriptReady();
  // The list is 4 + 8 = 12 bytes, a header and a descriptor with no page. There is nothing to send
  // to the drive, so the driver completes the request itself with success.
  EXPECT_EQ(Issue({0x15, 0x10, 0, 0, 12, 0}, 12, list), SRB_STATUS_SUCCESS);
  EXPECT_EQ(request_.Srb.ScsiStatus, SCSISTAT_GOOD);
  EXPECT_FALSE(PacketCommandWritten());
  // The length holds once the request completes with that success.
  EXPECT_EQ(Record()->PendingBlockLength, 2352u);
  EXPECT_EQ(Record()->BlockLength[0], 2048u);
  // SendPacketCommand leaves the new length pending, so the test applies it by hand. The READ(10)
  // below then asks for 2 * 2352 = 4704 bytes and goes out as READ CD.
  Record()->BlockLength[0] = Record()->PendingBlockLength;

  ScriptReady();
  EXPECT_EQ(Issue({0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0}, 4704), SRB_STATUS_PENDING);
  EXPECT_EQ(SentPacket(), Packet({0xBE, 0, 0, 0, 0x10, 0, 0, 0, 2, 0xF8}));
}

// The host's 20 bytes are a 4-byte header, an 8-byte descriptor and the 8-byte page. The driver
// replaces header and descriptor with the 8-byte MODE SELECT(10) header, giving 8 + 8 = 16 bytes.
// For a long-page drive the page grows to 12 bytes, giving 20; its length byte becomes 0x0A and
// the first added byte 0xFF.
TEST_F(PacketIssueTest, SelectSixRecoveryPageWidenedForLongPageDrive) {
  struct Row {
    BOOLEAN LongPage;
    uint8_t Length;
    Bytes List;
  };
  const Bytes header = Bytes(8, 0);
  const Row rows[] = {
      {TRUE, 0x14,
       [&] {
         Bytes l = header;
         l.insert(l.end(), {0x01, 0x0A, 0x80, 0x05, 0, 0, 0, 0, 0xFF, 0, 0, 0});
         return l;
       }()},
      {FALSE, 0x10,
       [&] {
         Bytes l = header;
         l.insert(l.end(), kShortRecoveryPage.begin(), kShortRecoveryPage.end());
         return l;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.LongPage));
    Record()->LongRecoveryPage[0] = row.LongPage;
    ScriptReady();
    EXPECT_EQ(Issue({0x15, 0x10, 0, 0, 20, 0}, 20, SelectSixList(8, 2048, kShortRecoveryPage)),
              SRB_STATUS_PENDING);
    EXPECT_EQ(SentPacket(), Packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, row.Length}));
    // The byte count must follow the rebuilt list and not the host's 20 bytes, or the drive would
    // be offered more than the packet announces in the short case.
    EXPECT_EQ(ProgrammedByteCount(), row.Length);
    EXPECT_EQ(ScratchList(row.Length), row.List);
  }
}

// Widening page 01h must not overwrite a page that follows it in the same list.
TEST_F(PacketIssueTest, SelectSixWideningKeepsFollowingPages) {
  Record()->LongRecoveryPage[0] = TRUE;
  Bytes pages = kShortRecoveryPage;
  pages.insert(pages.end(), kCdParametersPage.begin(), kCdParametersPage.end());
  ScriptReady();
  EXPECT_EQ(Issue({0x15, 0x10, 0, 0, 28, 0}, 28, SelectSixList(8, 2048, pages)),
            SRB_STATUS_PENDING);
  // The new header is 8 bytes, the widened page 12 and the second page 8. The second page
  // therefore starts at offset 20 in the scratch buffer, 4 further than without widening.
  EXPECT_EQ(SentPacket()[8], 8 + 12 + 8);
  Bytes expected(8, 0);
  expected.insert(expected.end(), {0x01, 0x0A, 0x80, 0x05, 0, 0, 0, 0, 0xFF, 0, 0, 0});
  expected.insert(expected.end(), kCdParametersPage.begin(), kCdParametersPage.end());
  EXPECT_EQ(ScratchList(expected.size()), expected);
}

TEST_F(PacketIssueTest, SelectSixUjdDeviceGetsPageCodeInByteTwo) {
  Record()->UjdQuirk[0] = TRUE;
  ScriptReady();
  EXPECT_EQ(Issue({0x15, 0x10, 0, 0, 20, 0}, 20, SelectSixList(8, 2048, kCdParametersPage)),
            SRB_STATUS_PENDING);
  // Byte 2 takes 0x0D from the first page of the list. The length is the 8-byte header plus the
  // 8-byte page.
  EXPECT_EQ(SentPacket(), Packet({0x55, 0x10, 0x0D, 0, 0, 0, 0, 0, 16}));
}

// Of the 24 bytes sent by the host, the 8 of the descriptor are cut out, leaving 16. The
// descriptor length in header bytes 6 and 7 becomes 0 to match, 0x70 in byte 2 is kept, and CDB
// byte 1 goes out as 0x10 although the host sent 0.
TEST_F(PacketIssueTest, SelectTenDropsBlockDescriptor) {
  Bytes list = {0, 0, 0x70, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30};
  list.insert(list.end(), kCdParametersPage.begin(), kCdParametersPage.end());
  ScriptReady();
  EXPECT_EQ(Issue({0x55, 0x00, 0, 0, 0, 0, 0, 0, 24, 0}, 24, list), SRB_STATUS_PENDING);
  EXPECT_EQ(SentPacket(), Packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, 16}));
  Bytes expected = {0, 0, 0x70, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), kCdParametersPage.begin(), kCdParametersPage.end());
  EXPECT_EQ(ScratchList(16), expected);
  // The descriptor's length is kept for the drive's answer: only a success makes it hold.
  EXPECT_EQ(Record()->PendingBlockLength, 2352u);
  EXPECT_EQ(Record()->BlockLength[0], 2048u);
}

struct SelectRefusalRow {
  const char* Name;
  Bytes Cdb;
  Bytes List;
  ULONG TransferLength;
};

// Makes one page 0Dh that fills exactly the given number of bytes: Filler(248) has 246 in its
// length byte. The size must be from 2 to 257 for that byte to exist and hold the value. The
// parameter hides the Bytes alias, hence the spelled-out vector type.
Bytes Filler(size_t Bytes) {
  std::vector<uint8_t> pages(Bytes, 0);
  pages[0] = 0x0D;
  pages[1] = static_cast<uint8_t>(Bytes - 2);
  return pages;
}

// Each list breaks one rule. SixListOf252WithoutDescriptor would become 252 - 4 + 8 = 256 bytes,
// one more than 8 bits can say, and TenListOf256 is already there. SixListLongerThanBuffer claims
// 200 bytes in a 20-byte buffer. SixDescriptorCutShort announces an 8-byte descriptor but ends
// after 10 bytes, two short of its end. SixTwelveBytesWithoutDescriptor has the length of a list
// that only sets the block length, but no descriptor to take it from.
const SelectRefusalRow kSelectRefusals[] = {
    {"Six512ByteBlocks", {0x15, 0x10, 0, 0, 20, 0}, SelectSixList(8, 512, kShortRecoveryPage), 20},
    {"SixTwelveBytesWithoutDescriptor",
     {0x15, 0x10, 0, 0, 12, 0},
     SelectSixList(0, 0, kCdParametersPage),
     12},
    {"SixFirstPageZero", {0x15, 0x10, 0, 0, 20, 0}, SelectSixList(0, 0, Bytes(16, 0)), 20},
    // Lengths the 8-bit list length of the rebuilt command cannot carry, or that lie outside the
    // request's buffer.
    {"SixListOf252WithoutDescriptor",
     {0x15, 0x10, 0, 0, 252, 0},
     SelectSixList(0, 0, Filler(248)),
     252},
    {"SixDescriptorOfFourBytes",
     {0x15, 0x10, 0, 0, 20, 0},
     [] {
       Bytes l = {0, 0, 0, 4, 0, 0, 0x08, 0};
       l.insert(l.end(), kShortRecoveryPage.begin(), kShortRecoveryPage.end());
       l.resize(20, 0);
       return l;
     }(),
     20},
    {"SixListLongerThanBuffer", {0x15, 0x10, 0, 0, 200, 0}, SelectSixList(8, 2048, Filler(8)), 20},
    {"SixListShorterThanHeader", {0x15, 0x10, 0, 0, 2, 0}, Bytes{0, 0}, 2},
    {"SixDescriptorCutShort", {0x15, 0x10, 0, 0, 10, 0}, SelectSixList(8, 2352, {}), 10},
    {"TenListOf256",
     {0x55, 0x10, 0, 0, 0, 0, 0, 0x01, 0x00, 0},
     [] {
       Bytes l(8, 0);
       Bytes p = Filler(248);
       l.insert(l.end(), p.begin(), p.end());
       return l;
     }(),
     256},
    {"TenDescriptorOf16",
     {0x55, 0x10, 0, 0, 0, 0, 0, 0, 40, 0},
     [] {
       Bytes l = {0, 0, 0, 0, 0, 0, 0, 16};
       l.resize(24, 0);
       Bytes p = Filler(16);
       l.insert(l.end(), p.begin(), p.end());
       return l;
     }(),
     40},
    {"Ten512ByteBlocks",
     {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0},
     [] {
       // Bytes 14 and 15 of the list, 0x02 and 0x00, are the low part of the block length: 512.
       Bytes l = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00};
       l.insert(l.end(), kCdParametersPage.begin(), kCdParametersPage.end());
       return l;
     }(),
     24},
};

class SelectRefusalTest : public PacketIssueTest,
                          public ::testing::WithParamInterface<SelectRefusalRow> {};

TEST_P(SelectRefusalTest, RefusedWithInvalidFieldAndNothingSent) {
  const SelectRefusalRow& row = GetParam();
  ScriptReady();
  ExpectRefused(Issue(row.Cdb, row.TransferLength, row.List), kInvalidField);
  // The descriptor of a refused list must not take effect, so the length from SetUp is still in
  // force.
  EXPECT_EQ(Record()->BlockLength[0], 2048u);
}

INSTANTIATE_TEST_SUITE_P(Lists, SelectRefusalTest, ::testing::ValuesIn(kSelectRefusals),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A list whose page 01h would grow past what the 8-bit length can say is refused too.
TEST_F(PacketIssueTest, SelectSixWideningBeyondByteLengthIsRefused) {
  Record()->LongRecoveryPage[0] = TRUE;
  Bytes pages = kShortRecoveryPage;
  Bytes filler = Filler(235);
  pages.insert(pages.end(), filler.begin(), filler.end());
  Bytes list = SelectSixList(0, 0, pages);  // 4 + 8 + 235 = 247 bytes: rebuilt 251, widened 255
  ASSERT_EQ(list.size(), 247u);
  ScriptReady();
  EXPECT_EQ(Issue({0x15, 0x10, 0, 0, 247, 0}, 247, list), SRB_STATUS_PENDING);
  EXPECT_EQ(SentPacket()[8], 255);

  list.push_back(0);
  // Index 13 is the length byte of the second page. It grows together with the list, so the page
  // still ends where the list ends and the size is the one thing wrong: 248 bytes become 252 when
  // rebuilt and 256 when widened.
  list[4 + 8 + 1] = static_cast<uint8_t>(list[4 + 8 + 1] + 1);
  ScriptReady();
  ExpectRefused(Issue({0x15, 0x10, 0, 0, 248, 0}, 248, list), kInvalidField);
}

// ---- Packet set-up and issue -------------------------------------------------------------------

TEST_F(PacketIssueTest, ByteCountProgramming) {
  // The values lie on both sides of the 16-bit limit. 0x10000 cut to 16 bits would program 0, so
  // longer transfers must be capped at 0xFFFF. The command is not a block read, so a length such
  // as 0x1234 is not refused as a partial block.
  for (ULONG length : {ULONG(0x1234), ULONG(0xFFFF), ULONG(0x10000), ULONG(0x20000)}) {
    SCOPED_TRACE(length);
    ScriptReady();
    EXPECT_EQ(Issue({0x3C, 0x02, 0, 0, 0, 0, 0x02, 0, 0, 0}, length), SRB_STATUS_PENDING);
    EXPECT_EQ(ProgrammedByteCount(), length < 0x10000 ? length : 0xFFFF);
    // A zero features register asks for the data by PIO and not by DMA.
    EXPECT_EQ(Device().WritesTo(sim::kRegErrorFeatures).back(), 0);
  }
}

TEST_F(PacketIssueTest, ShortCdbIsZeroFilled) {
  ScriptReady();
  Issue({0x12, 0, 0, 0, 0x24, 0});
  // The packet is 12 bytes long even for a 6-byte CDB; the device waits for all six words before
  // it acts.
  EXPECT_EQ(SentPacket(), Packet({0x12, 0, 0, 0, 0x24, 0}));
}

// PacketCdb holds 12 bytes: a 16-byte CDB is cut to them, and nothing behind the packet in the
// adapter record changes (here the byte that marks a drive whose START STOP UNIT is refused).
TEST_F(PacketIssueTest, LongCdbIsCutToTwelveBytes) {
  ScriptReady();
  Bytes cdb = {0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0x0C, 0x01, 0x01, 0x01, 0x01};
  EXPECT_EQ(Issue(cdb), SRB_STATUS_PENDING);
  EXPECT_EQ(SentPacket(), Bytes(cdb.begin(), cdb.begin() + 12));
  ScriptReady();
  // The four bytes cut from the long CDB are 0x01. Had one of them reached the flag behind the
  // packet, this START STOP UNIT would be refused.
  EXPECT_EQ(Issue({0x1B, 0, 0, 0, 0x02, 0}), SRB_STATUS_PENDING);
}

TEST_F(PacketIssueTest, PollingModeArmsTheTimer) {
  Record()->PollingMode = TRUE;
  // The mark is taken before the call, so exactly one timer request must come from this Issue.
  size_t mark = EventTrace().Mark();
  ScriptReady();
  EXPECT_EQ(Issue({0x00, 0, 0, 0, 0, 0}), SRB_STATUS_PENDING);
  EXPECT_EQ(EventTrace().Count(sim::TraceKind::kNotify, "RequestTimerCall", mark), 1u);
}

// A device that interrupts for the packet gets only the PACKET command here.
TEST_F(PacketIssueTest, DrqInterruptDeviceGetsPacketLater) {
  Record()->DrqInterrupts[0] = TRUE;
  // The script offers DRQ as usual, so the missing packet below is due to the DrqInterrupts flag
  // and not to a device that never asked for it.
  ScriptReady();
  EXPECT_EQ(Issue({0x00, 0, 0, 0, 0, 0}), SRB_STATUS_PENDING);
  EXPECT_TRUE(PacketCommandWritten());
  EXPECT_TRUE(SentPacket().empty());
}

}  // namespace
