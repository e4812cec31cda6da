// Disk-path requests that must not disturb the channel or fault the driver: a request refused
// while another is on the channel, and a block address that the kept geometry cannot translate.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/driver/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Cdb10;

constexpr uint32_t kReadSectors = 0x20;
constexpr uint32_t kWriteSectors = 0x30;
constexpr uint32_t kReadVerify = 0x40;
constexpr uint32_t kGetMediaStatus = 0xDA;

class MendsTest : public disk_test::DiskTest {};

// ---- A refused request leaves the active one on the channel ----------------------------------

TEST_F(MendsTest, RequestRefusedWhileAnotherRunsLeavesItToComplete) {
  sim::AtaDiskConfig config;
  config.Timing.CommandBusy = 20 * sim::kMillisecond;  // the read is still seeking
  Start(config, "nomult", 4096);
  const Bytes data = disk_test::Pattern(4 * 512, 3);
  std::copy(data.begin(), data.end(), Store().Bytes().begin() + 8 * 512);

  sim::Request* active = Port().Submit(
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
    const sim::Request* refused = Port().Submit(refusal.Request, /*Force=*/true);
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

// ---- A geometry without sectors or heads -------------------------------------------------------

struct ZeroWordCase {
  const char* Name;
  uint8_t Word;  // identify word the new medium reports as 0
};

class UntranslatableAddress : public MendsTest,
                              public ::testing::WithParamInterface<ZeroWordCase> {};

// A removable disk without LBA: READ CAPACITY asks the device who it is and keeps the answer. A
// medium whose identify data has no sectors per track (or no heads) leaves no way to turn a block
// address into a cylinder, head and sector: the transfer is refused before any command goes out.
TEST_P(UntranslatableAddress, TransferIsRefusedWithAnError) {
  sim::AtaDiskConfig config;
  config.Removable = true;
  config.LbaSupported = false;
  config.Cylinders = 20;
  config.Heads = 4;
  config.SectorsPerTrack = 17;
  Start(config, "", 20 * 4 * 17);
  ASSERT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);

  // The drive now holds a medium that reports the zero word.
  config.WordOverrides = {{GetParam().Word, 0}};
  Insert(std::make_unique<sim::AtaDisk>(config,
                                        std::make_unique<sim::MemoryStore>(20 * 4 * 17 * 512)));
  ASSERT_EQ(Command({disk_test::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8)->SrbStatus,
            SRB_STATUS_SUCCESS);

  struct Transfer {
    const char* Name;
    sim::Request Request;
    bool ChecksMedia;  // the Windows 9x build asks GET MEDIA STATUS before reads and writes
  };
  sim::Request write = sim::Request::Scsi(Cdb10(disk_test::kWrite10, 40, 1), SRB_FLAGS_DATA_OUT);
  write.Data = disk_test::Pattern(512, 9);
  const Transfer transfers[] = {
      {"READ(10)", sim::Request::Scsi(Cdb10(disk_test::kRead10, 40, 1), SRB_FLAGS_DATA_IN, 512),
       true},
      {"WRITE(10)", write, true},
      {"VERIFY(10)", sim::Request::Scsi(Cdb10(disk_test::kVerify10, 40, 1)), false},
  };
  for (const Transfer& t : transfers) {
    SCOPED_TRACE(t.Name);
    const size_t mark = EventTrace().Mark();
    const sim::Request* r = Execute(t.Request);
    EXPECT_EQ(r->Completions, 1);
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR);
    const std::vector<uint32_t> commands = WritesTo("command", mark);
    for (uint32_t command : {kReadSectors, kWriteSectors, kReadVerify}) {
      EXPECT_EQ(std::count(commands.begin(), commands.end(), command), 0) << command;
    }
    EXPECT_EQ(commands, (t.ChecksMedia && drv::kWin9xBuild ? std::vector<uint32_t>{kGetMediaStatus}
                                                           : std::vector<uint32_t>{}));
  }
  // The channel is free for the next request.
  EXPECT_EQ(Command({disk_test::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8)->SrbStatus,
            SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Geometry, UntranslatableAddress,
                         ::testing::Values(ZeroWordCase{"NoSectorsPerTrack", 6},
                                           ZeroWordCase{"NoHeads", 3}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

// ---- A restart finds another disk --------------------------------------------------------------

// The multiple-mode count belongs to the disk it was found for. A restart that finds a disk whose
// set-up is skipped (reported 54 sectors and 7 heads) must not keep the old disk's count: that
// disk was never given SET MULTIPLE MODE and refuses READ MULTIPLE.
TEST_F(MendsTest, RestartWithAnotherDiskStartsAgainWithSingleSectorCommands) {
  if constexpr (drv::kWin9xBuild) GTEST_SKIP() << "the Windows 9x port driver has no restart";
  sim::AtaDiskConfig first;
  Start(first, "mult=8");
  ASSERT_EQ(Adapter()->BlockTransferCount[0], 8);

  sim::AtaDiskConfig second;
  second.Cylinders = 100;
  second.Heads = 7;
  second.SectorsPerTrack = 54;
  Insert(std::make_unique<sim::AtaDisk>(second,
                                        std::make_unique<sim::MemoryStore>(100 * 7 * 54 * 512)));
  ASSERT_EQ(Port().AdapterControl(ScsiStopAdapter, nullptr), ScsiAdapterControlSuccess);
  ASSERT_EQ(Port().AdapterControl(ScsiRestartAdapter, nullptr), ScsiAdapterControlSuccess);
  EXPECT_EQ(Adapter()->BlockTransferCount[0], 0);

  const size_t mark = EventTrace().Mark();
  sim::Request* r = Read(0, 4);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  const std::vector<uint32_t> commands = WritesTo("command", mark);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), 0x20u);  // READ SECTORS
}
