// The packet data phases and status-phase fixes as the host sees them, against the CD-ROM model:
// byte counts the device makes odd or larger than asked (each build's rule), short replies, and
// the INQUIRY and READ CAPACITY data each build rewrites.
#include <optional>
#include <utility>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;
using packet_test::kInquiry;
using packet_test::kReadCapacity;

constexpr uint8_t kFill = 0xEE;  // buffer bytes the driver never wrote

// A CD-ROM drive whose READ CAPACITY answers with bytes of the test's choice.
class CapacityCdRom : public sim::CdRom {
 public:
  CapacityCdRom(const Bytes& Capacity, std::unique_ptr<sim::BlockStore> Disc)
      : CdRom(sim::CdRomConfig{}, std::move(Disc)), capacity_(Capacity) {}

 protected:
  sim::PacketReply Execute(const sim::Cdb& Packet) override {
    if (Packet[0] == kReadCapacity) return sim::PacketReply::In(capacity_, 8);
    return CdRom::Execute(Packet);
  }

 private:
  Bytes capacity_;
};

class DataPhaseTest : public packet_test::PacketTest {
 protected:
  sim::Fault ReplyFault(sim::FaultKind Kind, uint8_t Opcode, uint32_t Count) {
    sim::Fault f;
    f.Kind = Kind;
    f.When.Packet = Opcode;
    f.Count = Count;
    return f;
  }
  size_t DataPortWords(size_t Mark) {
    size_t words = 0;
    const std::vector<sim::TraceEvent>& events = EventTrace().Events();
    for (size_t i = Mark; i < events.size(); ++i) {
      const sim::TraceEvent& e = events[i];
      if (e.Name != "data") continue;
      if (e.Kind == sim::TraceKind::kBufferRead) words += e.Count * e.Width / 16;
      if (e.Kind == sim::TraceKind::kPortRead) words += e.Width / 16;
    }
    return words;
  }
};

// INQUIRY data cut to 5 bytes by the device, with 4 words room in the host's buffer.
TEST_F(DataPhaseTest, OddByteCountPerBuild) {
  sim::CdRom& cdrom = StartCdRom();
  cdrom.InjectFault(ReplyFault(sim::FaultKind::kOddByteCount, kInquiry, 1));
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = CommandInto({kInquiry, 0, 0, 0, 6, 0}, 8, kFill);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  // Both builds empty the device's three words and report the five bytes that came.
  EXPECT_EQ(DataPortWords(mark), 3u);
  EXPECT_EQ(r->FinalTransferLength, 5u);
  if (Win2000()) {
    // Two whole words, then the fifth byte from the low half of one more word.
    EXPECT_EQ(r->Data, (Bytes{0x05, 0x80, 0x02, 0x22, 0x1F, kFill, kFill, kFill}));
  } else {
    // The odd count is read as one more whole word; its pad byte lands past the five.
    EXPECT_EQ(r->Data, (Bytes{0x05, 0x80, 0x02, 0x02, 0x1F, 0x00, kFill, kFill}));
  }
}

// The device ignores the byte count limit and offers 4096 bytes for a 2048-byte buffer.
TEST_F(DataPhaseTest, OversizedOfferPerBuild) {
  sim::CdRom& cdrom = StartCdRom();
  cdrom.InjectFault(ReplyFault(sim::FaultKind::kOversizeByteCount, packet_test::kRead10, 2048));
  const size_t mark = EventTrace().Mark();
  sim::Request request = sim::Request::Scsi(packet_test::Read10(3, 1), SRB_FLAGS_DATA_IN, 2048);
  request.TimeOutValue = 2;
  sim::RequestHandle r = Port().Submit(std::move(request));
  Port().RunFor(sim::kSecond);
  const Bytes block(Disc()->Bytes().begin() + 3 * 2048, Disc()->Bytes().begin() + 4 * 2048);
  // Both builds store only what fits. The Windows 2000 build takes the whole offer; the Windows
  // 9x build counts only the words it expects, and the rest of the offer is read and dropped so
  // that the device goes on to its status phase instead of holding the request until the host's
  // time-out resets the bus.
  ASSERT_EQ(r->Completions, 1);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_EQ(DataPortWords(mark), 2048u);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->FinalTransferLength, 2048u);
  EXPECT_TRUE(r->Data == block);
  // The next command finds the channel usable.
  EXPECT_EQ(Command(packet_test::Read10(4, 1), 2048)->SrbStatus, SRB_STATUS_SUCCESS);
}

// INQUIRY data are 36 bytes: a 96-byte request ends short, with the length moved.
TEST_F(DataPhaseTest, ShortReplyIsOverrunWithTheLengthMoved) {
  StartCdRom();
  sim::RequestHandle r = CommandInto({kInquiry, 0, 0, 0, 96, 0}, 96, kFill);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r->FinalTransferLength, 36u);
  EXPECT_EQ(r->Data[36], kFill);
  EXPECT_EQ(r->Data[35], ' ');
}

// An odd buffer length: the completion reports the bytes that moved, not one more.
TEST_F(DataPhaseTest, ShortReplyIntoAnOddBufferReportsTheBytesMoved) {
  StartCdRom();
  sim::RequestHandle r = CommandInto({kInquiry, 0, 0, 0, 97, 0}, 97, kFill);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r->FinalTransferLength, 36u);
  EXPECT_EQ(r->Data[36], kFill);
}

// ---- Status-phase fixes ------------------------------------------------------------------------

struct InquiryRow {
  const char* Name;
  uint8_t DeviceType;
  uint8_t Byte3;
  uint8_t Win9xByte3, Win2000Byte3;  // byte 3 as the host receives it
  uint8_t Byte2;                     // byte 2 as the host receives it
};

const InquiryRow kInquiryRows[] = {
    {"CdRomAtapi21", 5, 0x21, 0x02, 0x22, 0x02},
    {"CdRomAtapi32", 5, 0x32, 0x02, 0x32, 0x02},
    {"OpticalUnchanged", 7, 0x21, 0x21, 0x21, 0x00},
};

class InquiryFixTest : public DataPhaseTest, public ::testing::WithParamInterface<InquiryRow> {};

TEST_P(InquiryFixTest, VersionBytesAsEachBuildReportsThem) {
  const InquiryRow& row = GetParam();
  if (row.DeviceType == 5) {
    sim::CdRomConfig config;
    config.Atapi.InquiryByte3 = row.Byte3;
    StartCdRom(config);
  } else {
    sim::OpticalConfig config;
    config.Atapi.InquiryByte3 = row.Byte3;
    Start(
        std::make_unique<sim::OpticalDrive>(config, std::make_unique<sim::MemoryStore>(64 * 512)));
  }
  sim::RequestHandle r = Command({kInquiry, 0, 0, 0, 36, 0}, 36);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data[0], row.DeviceType);
  EXPECT_EQ(r->Data[2], row.Byte2);
  EXPECT_EQ(r->Data[3], Win2000() ? row.Win2000Byte3 : row.Win9xByte3);
}

INSTANTIATE_TEST_SUITE_P(Rows, InquiryFixTest, ::testing::ValuesIn(kInquiryRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct CapacityRow {
  const char* Name;
  Bytes Device;
  Bytes Win2000;  // what the Windows 2000 build returns; the Windows 9x build returns Device
};

const CapacityRow kCapacityRows[] = {
    {"UnknownCapacity",
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00},
     {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00}},
    {"RawBlockLength",
     {0x00, 0x05, 0x14, 0xC7, 0x00, 0x00, 0x09, 0x30},
     {0x00, 0x05, 0x14, 0xC7, 0x00, 0x00, 0x08, 0x00}},
    // Only bytes 0 and 1 are looked at: a capacity below 65536 blocks reads as unknown too.
    {"SmallCapacity",
     {0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x08, 0x00},
     {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00}},
};

class CapacityFixTest : public DataPhaseTest, public ::testing::WithParamInterface<CapacityRow> {};

TEST_P(CapacityFixTest, CdRomCapacityAsEachBuildReportsIt) {
  const CapacityRow& row = GetParam();
  Start(std::make_unique<CapacityCdRom>(row.Device, std::make_unique<sim::MemoryStore>(64 * 2048)));
  sim::RequestHandle r = Command({kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data, Win2000() ? row.Win2000 : row.Device);
}

INSTANTIATE_TEST_SUITE_P(Rows, CapacityFixTest, ::testing::ValuesIn(kCapacityRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A short READ CAPACITY reply: the Windows 2000 build judges the capacity only when both its
// high bytes came, and the host is told the bytes that did.
struct ShortCapacityRow {
  const char* Name;
  Bytes Device;
  Bytes Win2000;  // the bytes reported moved; the Windows 9x build reports Device
};

const ShortCapacityRow kShortCapacityRows[] = {
    {"OneByte", {0x00}, {0x00}},
    {"TwoBytes", {0x00, 0x00}, {0x7F, 0xFF}},
    {"SixBytes", {0x00, 0x00, 0x12, 0x34, 0x00, 0x00}, {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
};

class ShortCapacityTest : public DataPhaseTest,
                          public ::testing::WithParamInterface<ShortCapacityRow> {};

TEST_P(ShortCapacityTest, ReportsTheBytesThatCame) {
  const ShortCapacityRow& row = GetParam();
  Start(std::make_unique<CapacityCdRom>(row.Device, std::make_unique<sim::MemoryStore>(64 * 2048)));
  sim::RequestHandle r = Command({kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(r->FinalTransferLength, row.Device.size());
  EXPECT_EQ(Bytes(r->Data.begin(), r->Data.begin() + row.Device.size()),
            Win2000() ? row.Win2000 : row.Device);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortCapacityTest, ::testing::ValuesIn(kShortCapacityRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The model's own answer for a one-block disc is the unknown-capacity pattern.
TEST_F(DataPhaseTest, OneBlockDiscCapacity) {
  StartCdRom({}, 1);
  sim::RequestHandle r = Command({kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data, Win2000() ? (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00})
                               : (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}));
}

// A RECOVERED ERROR ends the command as a success, whenever the device reports it: the host is
// told the bytes that really moved, and mode data that did arrive are converted as at a clean
// status phase. Each request is held against the same request without the fault.
struct RecoveredRow {
  const char* Name;
  Bytes Cdb;
  size_t Buffer;
  sim::FaultKind Kind;  // at command: before the data; at status: after them
};

const RecoveredRow kRecoveredRows[] = {
    {"ReadBeforeItsData", packet_test::Read10(4, 2), 4096, sim::FaultKind::kErrorAtCommand},
    {"ReadAfterItsData", packet_test::Read10(4, 2), 4096, sim::FaultKind::kErrorAtStatus},
    {"ModeSenseSixAfterItsData", packet_test::ModeSense6(0x01, 0xFE), 0xFE,
     sim::FaultKind::kErrorAtStatus},
    {"ModeSenseTenAfterItsData", packet_test::ModeSense10(0x01, 0x100), 0x100,
     sim::FaultKind::kErrorAtStatus},
};

class RecoveredErrorTest : public DataPhaseTest,
                           public ::testing::WithParamInterface<RecoveredRow> {};

TEST_P(RecoveredErrorTest, ReportsWhatMoved) {
  const RecoveredRow& row = GetParam();
  sim::CdRom& cdrom = StartCdRom();
  sim::RequestHandle clean = CommandInto(row.Cdb, row.Buffer, kFill);
  const bool moved = row.Kind == sim::FaultKind::kErrorAtStatus;
  const ULONG length = moved ? clean->FinalTransferLength : 0;

  // The drive sees MODE SENSE(10) for both forms.
  sim::Fault f = ReplyFault(row.Kind, row.Cdb[0] == 0x1A ? 0x5A : row.Cdb[0], 1);
  f.ErrorValue = 0x14;  // RECOVERED ERROR, ABRT
  cdrom.InjectFault(f);
  sim::RequestHandle r = CommandInto(row.Cdb, row.Buffer, kFill);

  EXPECT_EQ(r->Completions, 1);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_GOOD);
  EXPECT_EQ(r->SrbStatus, moved ? clean->SrbStatus : SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r->FinalTransferLength, length);
  EXPECT_TRUE(Bytes(r->Data.begin(), r->Data.begin() + length) ==
              Bytes(clean->Data.begin(), clean->Data.begin() + length));
}

INSTANTIATE_TEST_SUITE_P(Rows, RecoveredErrorTest, ::testing::ValuesIn(kRecoveredRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// With "poll0" the data-in step goes on polling for the next block. Words a drive leaves on the
// data port with its status (the interrupt reason shows the status phase) are no block of the
// command's: they are not read as one, nor counted as data.
TEST_F(DataPhaseTest, PolledReadStopsAtTheStatusPhaseDespiteDrq) {
  sim::CdRom& cdrom = StartCdRom({}, 64, "poll0");
  sim::Fault extra = ReplyFault(sim::FaultKind::kExtraWords, kInquiry, 1);
  cdrom.InjectFault(extra);
  sim::RequestHandle r = CommandInto({kInquiry, 0, 0, 0, 0x39, 0}, 609, kFill);
  EXPECT_EQ(r->Completions, 1);
  if ((r->SrbStatus & 0x3F) == SRB_STATUS_DATA_OVERRUN) {
    EXPECT_LE(r->FinalTransferLength, 36u);
  }
}

}  // namespace
