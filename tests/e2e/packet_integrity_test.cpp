// Packet requests whose every reported byte is the device's and whose every byte the device
// wanted is sent: odd lengths in either direction, a data phase that ends short, tape records in
// both builds, MODE SENSE(6) into a small buffer, and data without a buffer.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;
using packet_test::Pattern;
using namespace test_data;

constexpr uint8_t kWrite6 = 0x0A;

class PacketIntegrityTest : public packet_test::PacketTest {
 protected:
  sim::TapeDrive& StartTape(const std::string& Arguments = "") {
    return Start(
        std::make_unique<sim::TapeDrive>(sim::TapeConfig{}, std::make_unique<sim::MemoryStore>()),
        Arguments);
  }
  // Variable-length tape READ(6) / WRITE(6) of Bytes bytes.
  static Bytes TapeCdb(uint8_t Opcode, uint32_t Bytes) {
    return {Opcode, 0x00, uint8_t(Bytes >> 16), uint8_t(Bytes >> 8), uint8_t(Bytes), 0};
  }
};

// A device may send an odd last byte in a data phase of its own (the byte-count limit of an odd
// length is rounded down to whole words, so 35 bytes come as 34 and 1). Every byte reaches the
// buffer and the request succeeds with all of them.
TEST_F(PacketIntegrityTest, OddLengthInquiryReturnsEveryByte) {
  StartCdRom();
  sim::RequestHandle whole = Command({kInquiry, 0, 0, 0, 36, 0}, 36);
  ASSERT_EQ(whole->SrbStatus, SRB_STATUS_SUCCESS);
  sim::RequestHandle odd = Command({kInquiry, 0, 0, 0, 35, 0}, 35);
  EXPECT_EQ(odd->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(odd->FinalTransferLength, 35u);
  EXPECT_TRUE(odd->Data == Bytes(whole->Data.begin(), whole->Data.begin() + 35));
}

// A data phase that ends one byte short is an overrun reporting the bytes that came, in both
// builds, for READ(10) and READ(6).
struct ShortPhaseRow {
  const char* Name;
  Bytes Cdb;
};

class ShortPhaseTest : public PacketIntegrityTest,
                       public ::testing::WithParamInterface<ShortPhaseRow> {};

TEST_P(ShortPhaseTest, ReportsTheBytesThatCame) {
  // The Windows 9x build sends READ(6) as it is, which a CD-ROM drive does not know.
  if (Win9x() && GetParam().Cdb[0] == kRead6) GTEST_SKIP() << "no READ(6) rewrite";
  sim::CdRom& cdrom = StartCdRom();
  sim::Fault fault;
  fault.Kind = sim::FaultKind::kOddByteCount;
  fault.When.Command = packet_test::kPacketCommand;
  fault.Count = 1;
  cdrom.InjectFault(fault);
  sim::RequestHandle r = Execute(sim::Request::Scsi(GetParam().Cdb, SRB_FLAGS_DATA_IN, 4096));
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r->FinalTransferLength, 4095u);
  const Bytes disc(Disc()->Bytes().begin() + 2 * 2048, Disc()->Bytes().begin() + 2 * 2048 + 4095);
  EXPECT_TRUE(Bytes(r->Data.begin(), r->Data.begin() + 4095) == disc);
  EXPECT_EQ(Command(packet_test::Read10(4, 1), 2048)->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortPhaseTest,
                         ::testing::Values(ShortPhaseRow{"Read10", packet_test::Read10(2, 2)},
                                           ShortPhaseRow{"Read6", {kRead6, 0, 0, 2, 2, 0}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Odd tape records go out whole (the last word carries the final byte and a pad byte) and come
// back byte for byte, in both builds: a tape's READ(6) is sent as the host wrote it.
struct TapeRow {
  const char* Name;
  uint32_t Bytes;
  const char* Arguments;
};

class TapeRecordTest : public PacketIntegrityTest, public ::testing::WithParamInterface<TapeRow> {};

TEST_P(TapeRecordTest, RecordComesBackByteForByte) {
  const TapeRow& row = GetParam();
  StartTape(row.Arguments);
  const Bytes record = Pattern(row.Bytes, row.Bytes);
  sim::RequestHandle written = CommandOut(TapeCdb(kWrite6, row.Bytes), record);
  ASSERT_EQ(written->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_FALSE(written->TimedOut);
  ASSERT_EQ(Command({kRewind, 0, 0, 0, 0, 0})->SrbStatus, SRB_STATUS_SUCCESS);
  Port().RunFor(sim::kSecond);  // the rewind's positioning
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle read = Command(TapeCdb(kRead6, row.Bytes), row.Bytes);
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(read->FinalTransferLength, row.Bytes);
  EXPECT_TRUE(read->Data == record);
  ASSERT_FALSE(PacketsSince(mark).empty());
  EXPECT_EQ(PacketsSince(mark).back()[0], kRead6);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, TapeRecordTest,
                         ::testing::Values(TapeRow{"Odd1001", 1001, ""},
                                           TapeRow{"Odd1001Polled", 1001, "noint"},
                                           TapeRow{"Even4096", 4096, ""},
                                           TapeRow{"OneByte", 1, ""}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// MODE SENSE(6) into 8 to 11 bytes: the host gets the leading bytes of the whole converted data,
// whose header says that a block descriptor follows, and does.
TEST_F(PacketIntegrityTest, SmallModeSenseSixBufferGetsTheWholeDataHead) {
  StartCdRom();
  sim::RequestHandle whole = Command(packet_test::ModeSense6(0x2A, 0xFF), 0xFF);
  ASSERT_EQ(whole->Data[3], 8);
  for (uint8_t length : {8, 11}) {
    SCOPED_TRACE(length);
    sim::RequestHandle small = Command(packet_test::ModeSense6(0x2A, length), length);
    EXPECT_EQ(small->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(small->FinalTransferLength, length);
    EXPECT_EQ(small->Data[3], 8);
    // Byte 0 counts the whole data, as in the full reply.
    EXPECT_TRUE(Bytes(small->Data.begin(), small->Data.end()) ==
                Bytes(whole->Data.begin(), whole->Data.begin() + length));
  }
}

// Data without a buffer: refused before the block-length query and before the device is
// touched.
TEST_F(PacketIntegrityTest, DataWithoutABufferIsRefused) {
  StartCdRom();
  for (const Bytes& cdb : {packet_test::ModeSense6(0x2A, 0xFF), packet_test::Read10(0, 1),
                           Bytes{kInquiry, 0, 0, 0, 36, 0}}) {
    sim::Request r = sim::Request::Scsi(cdb, SRB_FLAGS_DATA_IN, 0xFF);
    r.NullDataBuffer = true;
    const size_t mark = EventTrace().Mark();
    sim::RequestHandle done = Execute(std::move(r));
    EXPECT_EQ(done->SrbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_TRUE(CommandsSince(mark).empty());
  }
  EXPECT_EQ(Command(packet_test::Read10(4, 1), 2048)->SrbStatus, SRB_STATUS_SUCCESS);
}

}  // namespace
