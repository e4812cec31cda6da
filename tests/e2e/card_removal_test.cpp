// A card pulled out of its socket in the middle of a transfer: the request the driver holds ends
// (after the port driver's time-out, through the bus reset) instead of hanging, and later
// requests see no device.
#include "tests/support/disk_fixture.h"

namespace {

using namespace disk_test;

class CardRemovalTest : public DiskTest {};

TEST_F(CardRemovalTest, ARequestInFlightEndsWithTheBusResetAndTheNextFindsNoDevice) {
  sim::AtaDiskConfig config;
  config.Timing.BlockBusy = 2 * sim::kMillisecond;  // time enough to pull the card mid-read
  Start(config, "nomult");

  sim::Request read = sim::Request::Scsi(Cdb10(kRead10, 0, 16), SRB_FLAGS_DATA_IN, 16 * 512);
  read.TimeOutValue = 4;
  sim::RequestHandle r = Port().Submit(std::move(read));
  Port().RunFor(5 * sim::kMillisecond);
  ASSERT_EQ(r->Completions, 0);
  Rig().AdapterCard().Pull();

  Port().RunUntil([r] { return r->Completions > 0; }, 30 * sim::kSecond);
  EXPECT_EQ(r->Completions, 1);
  EXPECT_TRUE(r->TimedOut);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_BUS_RESET);
  // The reset could not bring the channel back, but it left the channel idle.
  EXPECT_FALSE(Learned().ChannelBusy);

  sim::RequestHandle next = Read(0, 1);
  EXPECT_EQ(next->SrbStatus, SRB_STATUS_NO_DEVICE);
}

TEST_F(CardRemovalTest, ResetRequestOnAnEmptySocketFailsAndIsLogged) {
  Start(sim::AtaDiskConfig{});
  Rig().AdapterCard().Pull();
  sim::Request reset;
  reset.Function = SRB_FUNCTION_RESET_BUS;
  sim::RequestHandle r = Port().Submit(std::move(reset), /*Force=*/true);
  Port().RunUntilIdle();
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR);
  ASSERT_EQ(Port().ErrorLog().size(), 1u);
  EXPECT_NE(Port().ErrorLog()[0].find("code 0x6 id 0x500"), std::string::npos);
}

// Without the interrupt the polling timer follows the command. A card pulled while the disk is
// busy and put back before the time-out holds a freshly powered disk, idle, that never ran the
// command: the request must not end as if it had.
struct PolledRow {
  const char* Name;
  Bytes Cdb;
  int Command;  // the ATA command the disk is busy with when the card goes
  bool Removable;
};

const PolledRow kPolledRows[] = {
    {"Verify", Cdb10(kVerify10, 0, 8), 0x40, false},
    {"DoorLock", Cdb6(kMediumRemoval, 0x01), 0xDE, true},
};

class PolledRemovalTest : public CardRemovalTest,
                          public ::testing::WithParamInterface<PolledRow> {};

TEST_P(PolledRemovalTest, CommandTheDiskNeverRanDoesNotSucceed) {
  const PolledRow& row = GetParam();
  sim::AtaDiskConfig config;
  config.Removable = row.Removable;
  sim::AtaDisk& disk = Start(config, "noint");
  sim::Fault busy;
  busy.Kind = sim::FaultKind::kBusyFor;
  busy.When.Command = row.Command;
  busy.Duration = 50 * sim::kMillisecond;
  disk.InjectFault(busy);

  sim::RequestHandle r = Port().Submit(sim::Request::Scsi(row.Cdb));
  Port().RunFor(10 * sim::kMillisecond);
  ASSERT_EQ(r->Completions, 0);
  Rig().AdapterCard().Pull();
  Port().RunFor(10 * sim::kMillisecond);
  Rig().AdapterCard().Reinsert();
  Port().RunUntil([r] { return r->Completions > 0; }, 30 * sim::kSecond);

  EXPECT_EQ(r->Completions, 1);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_NO_DEVICE);
  EXPECT_FALSE(disk.DoorLocked());
  EXPECT_FALSE(Learned().ChannelBusy);
}

INSTANTIATE_TEST_SUITE_P(Commands, PolledRemovalTest, ::testing::ValuesIn(kPolledRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
