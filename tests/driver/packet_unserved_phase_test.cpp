// Packet data phases a request cannot serve. A device that asks for more data than the request
// holds (optical and tape writes whose CDB names more blocks than the buffer has, a FORMAT UNIT
// parameter list shorter than the header the drive asks for): no byte the host did not give
// reaches the medium, the request ends at once without claiming success, and the next request
// finds the device ready. A device that moves data against the request's one direction flag:
// nothing is stored into the buffer or sent from it. A refusal at the packet's issue leaves the
// next command no DSC to wait for.
#include <memory>
#include <string>
#include <utility>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;

constexpr uint32_t kOpticalBlocks = 64;

struct ShortOutRow {
  const char* Name;
  bool Tape;
  Bytes Cdb;
  size_t HostBytes;
};

const ShortOutRow kShortOutRows[] = {
    // WRITE(10) of 2 blocks at LBA 4 with one block's data.
    {"OpticalWriteOfTwoBlocksWithOne", false, {0x2A, 0, 0, 0, 0, 4, 0, 0, 2, 0}, 512},
    {"OpticalWriteAndVerifyOfTwoBlocksWithOne", false, {0x2E, 0, 0, 0, 0, 4, 0, 0, 2, 0}, 512},
    // FORMAT UNIT with FMTDATA: the drive asks for the list's four-byte header.
    {"FormatListOfThreeBytes", false, {0x04, 0x10, 0, 0, 0, 0}, 3},
    {"FormatListOfTwoBytes", false, {0x04, 0x10, 0, 0, 0, 0}, 2},
    {"FormatListOfOneByte", false, {0x04, 0x10, 0, 0, 0, 0}, 1},
    // Fixed-block WRITE(6) of 2 blocks of 512 bytes with one block's data.
    {"TapeWriteOfTwoBlocksWithOne", true, {0x0A, 0x01, 0, 0, 2, 0}, 512},
};

class ShortDataOutTest : public packet_test::PacketTest,
                         public ::testing::WithParamInterface<ShortOutRow> {
 protected:
  // TEST UNIT READY until the device has reported whatever a reset left it to report.
  void ExpectReady() {
    sim::RequestHandle r = Command({0x00, 0, 0, 0, 0, 0});
    if (r->SrbStatus != SRB_STATUS_SUCCESS) r = Command({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  }
};

TEST_P(ShortDataOutTest, EndsAtOnceWithNothingOfItsOwnOnTheMedium) {
  const ShortOutRow& row = GetParam();
  sim::TapeDrive* tape = nullptr;
  sim::MemoryStore* medium = nullptr;
  if (row.Tape) {
    tape = &Start(
        std::make_unique<sim::TapeDrive>(sim::TapeConfig{}, std::make_unique<sim::MemoryStore>()));
  } else {
    auto disc = std::make_unique<sim::MemoryStore>(packet_test::Pattern(kOpticalBlocks * 512, 3));
    medium = disc.get();
    Start(std::make_unique<sim::OpticalDrive>(sim::OpticalConfig{}, std::move(disc)));
  }
  ExpectReady();
  const Bytes before = medium != nullptr ? medium->Bytes() : Bytes{};

  sim::Request write = sim::Request::Scsi(row.Cdb, SRB_FLAGS_DATA_OUT);
  write.Data = packet_test::Pattern(row.HostBytes, 9);
  write.TimeOutValue = 10;
  sim::RequestHandle r = Execute(std::move(write));

  EXPECT_NE(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_LT(r->Finished - r->Started, sim::kSecond);
  EXPECT_LE(r->FinalTransferLength, row.HostBytes);
  if (medium != nullptr) {
    EXPECT_TRUE(medium->Bytes() == before) << "the medium changed";
  }
  if (tape != nullptr) {
    EXPECT_EQ(tape->Entries(), 0u) << "a record was written";
  }

  ExpectReady();
  if (tape != nullptr) {
    // A write of what the buffer holds goes through.
    sim::Request one = sim::Request::Scsi({0x0A, 0x01, 0, 0, 1, 0}, SRB_FLAGS_DATA_OUT);
    one.Data = packet_test::Pattern(512, 4);
    EXPECT_EQ(Execute(std::move(one))->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(tape->Entries(), 1u);
  } else {
    sim::RequestHandle read = Command({0x28, 0, 0, 0, 0, 4, 0, 0, 2, 0}, 1024);
    EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(read->Data == Bytes(before.begin() + 4 * 512, before.begin() + 6 * 512));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortDataOutTest, ::testing::ValuesIn(kShortOutRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Data against the request's direction -------------------------------------------------------

constexpr uint8_t kFill = 0xEE;

struct DirectionRow {
  const char* Name;
  bool Write;   // WRITE(10) of one block to an optical drive, else INQUIRY to it
  ULONG Flags;  // the request's direction flags
  bool Served;  // the phase goes the flags' way (or they leave it to the device)
};

const DirectionRow kDirectionRows[] = {
    {"InquiryFlaggedOut", false, SRB_FLAGS_DATA_OUT, false},
    {"WriteFlaggedIn", true, SRB_FLAGS_DATA_IN, false},
    {"InquiryBothFlags", false, SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT, true},
    {"WriteBothFlags", true, SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT, true},
    {"InquiryNoFlags", false, 0, true},
    {"WriteNoFlags", true, 0, true},
};

class DirectionTest : public packet_test::PacketTest,
                      public ::testing::WithParamInterface<DirectionRow> {};

TEST_P(DirectionTest, NothingMovesAgainstTheOneFlagGiven) {
  const DirectionRow& row = GetParam();
  auto disc = std::make_unique<sim::MemoryStore>(packet_test::Pattern(kOpticalBlocks * 512, 3));
  sim::MemoryStore* medium = disc.get();
  Start(std::make_unique<sim::OpticalDrive>(sim::OpticalConfig{}, std::move(disc)));
  Command({0x00, 0, 0, 0, 0, 0});  // the power-on unit attention
  const Bytes before = medium->Bytes();

  sim::Request r = row.Write
                       ? sim::Request::Scsi({0x2A, 0, 0, 0, 0, 4, 0, 0, 1, 0}, row.Flags)
                       : sim::Request::Scsi({packet_test::kInquiry, 0, 0, 0, 36, 0}, row.Flags);
  r.Data = row.Write ? packet_test::Pattern(512, 9) : Bytes(36, kFill);
  r.TimeOutValue = 10;
  sim::RequestHandle done = Execute(std::move(r));

  EXPECT_FALSE(done->TimedOut);
  EXPECT_LT(done->Finished - done->Started, sim::kSecond);
  if (row.Served) {
    EXPECT_EQ(done->SrbStatus, SRB_STATUS_SUCCESS);
  } else {
    EXPECT_NE(done->SrbStatus, SRB_STATUS_SUCCESS);
    if (row.Write) {
      EXPECT_TRUE(medium->Bytes() == before) << "data went to the device";
    } else {
      EXPECT_EQ(done->Data, Bytes(36, kFill)) << "data were stored into the buffer";
    }
  }
  sim::RequestHandle read = Command({0x28, 0, 0, 0, 0, 4, 0, 0, 1, 0}, 512);
  if (read->SrbStatus != SRB_STATUS_SUCCESS) read = Command({0x28, 0, 0, 0, 0, 4, 0, 0, 1, 0}, 512);
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, DirectionTest, ::testing::ValuesIn(kDirectionRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- No DSC wait left by a refusal --------------------------------------------------------------

// After a bus reset the tape shows no DSC until a packet command of its own completes. A REWIND
// refused at issue (the drive never asks for the packet) starts no positioning: the next command
// must not be turned away as busy waiting for one, which would hold every later command too.
class DscTest : public packet_test::PacketTest {};

TEST_F(DscTest, RefusedRewindLeavesNoDscWait) {
  sim::TapeDrive& tape = Start(
      std::make_unique<sim::TapeDrive>(sim::TapeConfig{}, std::make_unique<sim::MemoryStore>()));
  sim::Request reset;
  reset.Function = SRB_FUNCTION_RESET_BUS;
  ASSERT_EQ(Execute(std::move(reset))->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_FALSE(tape.PeekStatus() & sim::kStatusDsc);

  sim::Fault noPacketDrq;
  noPacketDrq.Kind = sim::FaultKind::kNoDrq;
  noPacketDrq.When.Command = 0xA0;
  tape.InjectFault(noPacketDrq);
  EXPECT_EQ(Command({0x01, 0, 0, 0, 0, 0})->SrbStatus, SRB_STATUS_ERROR);

  sim::RequestHandle next = Command({0x00, 0, 0, 0, 0, 0});
  if (next->SrbStatus == SRB_STATUS_ERROR) next = Command({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(next->SrbStatus, SRB_STATUS_SUCCESS);
}

}  // namespace
