// Disk-path requests that must not disturb the channel: a request refused while another is on
// the channel, and a restart that finds another disk.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Cdb10;

class ChannelKeepsRequestTest : public disk_test::DiskTest {};

// ---- A refused request leaves the active one on the channel ----------------------------------

TEST_F(ChannelKeepsRequestTest, RequestRefusedWhileAnotherRunsLeavesItToComplete) {
  sim::AtaDiskConfig config;
  config.Timing.CommandBusy = 20 * sim::kMillisecond;  // the read is still seeking
  Start(config, "nomult", 4096);
  const Bytes data = disk_test::Pattern(4 * 512, 3);
  std::copy(data.begin(), data.end(), Store().Bytes().begin() + 8 * 512);

  sim::RequestHandle active = Port().Submit(
      sim::Request::Scsi(Cdb10(disk_test::kRead10, 8, 4), SRB_FLAGS_DATA_IN, 4 * 512));
  Port().RunFor(1 * sim::kMillisecond);
  ASSERT_EQ(active->Completions, 0);

  struct Refusal {
    const char* Name;
    sim::Request Request;
    UCHAR Status;
  };
  sim::Request otherTarget =
      sim::Request::Scsi(Cdb10(disk_test::kRead10, 0, 1), SRB_FLAGS_DATA_IN, 512);
  otherTarget.TargetId = 1;
  sim::Request unknownFunction;
  unknownFunction.Function = SRB_FUNCTION_FLUSH;
  const Refusal refusals[] = {
      {"target 1", otherTarget, SRB_STATUS_SELECTION_TIMEOUT},
      {"unknown function", unknownFunction, SRB_STATUS_INVALID_REQUEST},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.Name);
    sim::RequestHandle refused = Port().Submit(refusal.Request, /*Force=*/true);
    EXPECT_EQ(refused->Completions, 1);
    EXPECT_EQ(refused->SrbStatus, refusal.Status);
    EXPECT_EQ(active->Completions, 0);
  }

  Port().RunUntilIdle();
  EXPECT_EQ(active->Completions, 1);
  EXPECT_FALSE(active->TimedOut);
  EXPECT_EQ(active->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(active->Data == data);
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

}  // namespace

// ---- A restart finds another disk --------------------------------------------------------------

// The multiple-mode count belongs to the disk it was found for. A restart that finds a disk whose
// set-up is skipped (reported 54 sectors and 7 heads) must not keep the old disk's count: that
// disk was never given SET MULTIPLE MODE and refuses READ MULTIPLE.
TEST_F(ChannelKeepsRequestTest, RestartWithAnotherDiskStartsAgainWithSingleSectorCommands) {
  if (Win9x()) GTEST_SKIP() << "the Windows 9x port driver has no restart";
  sim::AtaDiskConfig first;
  Start(first, "mult=8");
  ASSERT_EQ(Learned().BlockTransferCount, 8);

  sim::AtaDiskConfig second;
  second.Cylinders = 100;
  second.Heads = 7;
  second.SectorsPerTrack = 54;
  Insert(std::make_unique<sim::AtaDisk>(second,
                                        std::make_unique<sim::MemoryStore>(100 * 7 * 54 * 512)));
  ASSERT_EQ(Port().AdapterControl(ScsiStopAdapter, nullptr), ScsiAdapterControlSuccess);
  ASSERT_EQ(Port().AdapterControl(ScsiRestartAdapter, nullptr), ScsiAdapterControlSuccess);
  EXPECT_EQ(Learned().BlockTransferCount, 0);

  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Read(0, 4);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  const std::vector<uint32_t> commands = WritesTo("command", mark);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), 0x20u);  // READ SECTORS
}
