// Bus reset: what happens to the request on the channel, and how each kind of device is brought
// back.
#include "driver/device/reset.h"

#include <utility>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "tests/support/fixture.h"

namespace {

// kAlt: also the device control writes.
constexpr UCHAR kDeviceResetCommand = 0x08;
constexpr UCHAR kIdentifyPacketCommand = 0xA1;
constexpr UCHAR kSetGeometry = 0x91;

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// The recovery against a scripted device, on a record that discovery would have left.
class ResetChannelTest : public ChannelTest {
 protected:
  void Disk(USHORT Heads, USHORT Sectors) {
    Record()->DevicePresent[0] = TRUE;
    Record()->IdentifyCopy[0][3] = Heads;
    Record()->IdentifyCopy[0][6] = Sectors;
  }
  void PacketDevice() {
    Record()->DevicePresent[0] = TRUE;
    Record()->IsPacketDevice[0] = TRUE;
  }
  BOOLEAN Reset(ULONG PathId = 0) { return drv::ResetBus(Record(), PathId); }
  size_t NextRequests() { return EventTrace().Count(sim::TraceKind::kNotify, "NextRequest"); }
  size_t Completions() {
    size_t n = 0;
    for (const sim::TraceEvent& e : EventTrace().Events()) {
      if (e.Kind == sim::TraceKind::kNotify && e.Name.rfind("ScsiPortCompleteRequest", 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(ResetChannelTest, WithoutARequestNothingIsCompletedButTheDiskIsReset) {
  Disk(16, 63);
  Device().Script(kStatus, {0x50});

  EXPECT_TRUE(Reset());

  EXPECT_EQ(Completions(), 0u);
  EXPECT_EQ(NextRequests(), 0u);
  EXPECT_EQ(Device().WritesTo(kAlt), (Bytes{0x0C, 0x08}));
}

// The stored geometry goes back to the disk after the soft reset: heads - 1 with bits 7 and 5
// clear, then the sectors per track, then INITIALIZE DEVICE PARAMETERS.
TEST_F(ResetChannelTest, DiskGetsTheStoredGeometryAgain) {
  Disk(16, 63);
  Device().Script(kStatus, {0x50});

  EXPECT_TRUE(Reset());

  EXPECT_EQ(Device().Writes(), (Writes{{kAlt, 0x0C},
                                       {kAlt, 0x08},
                                       {sim::kRegDeviceHead, 0x0F},
                                       {sim::kRegSectorCount, 63},
                                       {kStatus, kSetGeometry}}));
}

TEST_F(ResetChannelTest, DiskThatStaysBusyAfterTheSoftResetFails) {
  Disk(16, 63);
  Device().Script(kStatus, {0xD0});
  EventTrace().SetEnabled(false);  // a million polls
  const sim::Nanoseconds start = VirtualClock().Now();

  EXPECT_FALSE(Reset());

  EXPECT_GE(VirtualClock().Now() - start, 5 * sim::kSecond);
  EXPECT_TRUE(Device().WritesTo(kStatus).empty());  // no geometry after a failed reset
}

TEST_F(ResetChannelTest, RefusedGeometryIsNotAFailure) {
  Disk(16, 63);
  Device().Script(kAlt, {0x50});
  Device().Script(
      kStatus,
      {0x51});  // ERR for INITIALIZE DEVICE PARAMETERS  // ERR after INITIALIZE DEVICE PARAMETERS

  EXPECT_TRUE(Reset());
  EXPECT_TRUE(Record()->DevicePresent[0]);
}

TEST_F(ResetChannelTest, NoDeviceOnlyClearsTheChannel) {
  Record()->InterruptPending = TRUE;

  EXPECT_TRUE(Reset());

  EXPECT_FALSE(Record()->InterruptPending);
  EXPECT_TRUE(Device().Writes().empty());
}

// A packet device is identified again only when it shows the freshly reset status 0x00, and, in
// the Windows 2000 build, only while the adapter runs.
struct PacketResetRow {
  const char* Name;
  uint8_t StatusAfterReset;
  bool Stopped;
  bool Reidentified;
};

class PacketReset : public ResetChannelTest,
                    public ::testing::WithParamInterface<PacketResetRow> {};

TEST_P(PacketReset, ReidentifiesOnlyAFreshlyResetDevice) {
  const PacketResetRow& row = GetParam();
  PacketDevice();
  Record()->AdapterStopped = row.Stopped;
  // Reads of the alternate status: before the reset, in its busy wait, the one that decides, then
  // an identification that gets its data at once.
  Device().Script(kAlt, {0x50, 0x50, row.StatusAfterReset, 0x50, 0x58, 0x50});
  Device().Script(kStatus, {0x50, 0x58, 0x50});
  Device().QueueData(std::vector<uint16_t>(256, 0x8580));

  EXPECT_TRUE(Reset());

  const bool reidentified = row.Reidentified && !(row.Stopped && drv::kWin2000Build);
  EXPECT_EQ(Device().WritesTo(kStatus),
            (reidentified ? Bytes{kDeviceResetCommand, kIdentifyPacketCommand}
                          : Bytes{kDeviceResetCommand}));
}

INSTANTIATE_TEST_SUITE_P(Status, PacketReset,
                         ::testing::Values(PacketResetRow{"Zero", 0x00, false, true},
                                           PacketResetRow{"Idle", 0x50, false, false},
                                           PacketResetRow{"Ready", 0x40, false, false},
                                           PacketResetRow{"ZeroWhileStopped", 0x00, true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The port driver's own reset, with the miniport loaded and a disk behind the card.
class ResetBusTest : public DriverTest {
 protected:
  sim::AtaDisk& LoadDisk(uint16_t Heads, uint16_t Sectors) {
    sim::AtaDiskConfig config;
    config.Cylinders = 1000;
    config.Heads = Heads;
    config.SectorsPerTrack = Sectors;
    sim::AtaDisk& disk =
        Insert(std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>()));
    Load("");
    return disk;
  }
  // READ(10) of one block that the disk never finishes.
  sim::RequestHandle StartHungRead(sim::AtaDisk& Disk) {
    sim::Fault stuck;
    stuck.Kind = sim::FaultKind::kBusyStuck;  // whichever read command the disk gets next
    Disk.InjectFault(stuck);
    sim::Request read =
        sim::Request::Scsi({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_FLAGS_DATA_IN, 512);
    read.PathId = 0;
    sim::RequestHandle r = Port().Submit(read);
    Port().RunFor(10 * sim::kMillisecond);
    return r;
  }
  size_t Count(const std::string& Name, size_t From) {
    return EventTrace().Count(sim::TraceKind::kNotify, Name, From);
  }
};

TEST_F(ResetBusTest, ActiveRequestIsCompletedOnceUnderItsOwnAddress) {
  sim::AtaDisk& disk = LoadDisk(16, 63);
  sim::RequestHandle read = StartHungRead(disk);
  ASSERT_EQ(read->Completions, 0) << sim::SrbStatusName(read->SrbStatus);
  ASSERT_NE(Adapter()->ActiveRequest, nullptr);
  const size_t mark = EventTrace().Mark();

  EXPECT_TRUE(Port().ResetBus(7));  // a path the request is not on

  EXPECT_EQ(read->Completions, 1);
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(Count("ScsiPortCompleteRequest SRB_STATUS_BUS_RESET path 0 target 0 lun 0", mark), 1u);
  EXPECT_EQ(Count("NextRequest", mark), 1u);
  EXPECT_EQ(Adapter()->ActiveRequest, nullptr);
  EXPECT_EQ(Adapter()->WordsRemaining, 0u);
  EXPECT_EQ(Adapter()->TransferPointer, nullptr);
  EXPECT_FALSE(Adapter()->InterruptPending);

  // The channel takes the next request.
  disk.ClearFaults();
  sim::RequestHandle next =
      Execute(sim::Request::Scsi({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_FLAGS_DATA_IN, 512));
  EXPECT_EQ(next->SrbStatus, SRB_STATUS_SUCCESS);
}

TEST_F(ResetBusTest, IdleChannelSendsNoCompletionAndNoNextRequest) {
  LoadDisk(16, 63);
  const size_t mark = EventTrace().Mark();

  EXPECT_TRUE(Port().ResetBus(0));

  EXPECT_EQ(Count("NextRequest", mark), 0u);
  for (const sim::TraceEvent& e : EventTrace().Events()) {
    EXPECT_NE(e.Name.rfind("ScsiPortCompleteRequest", 0), 0u);
  }
}

// A card put back in its socket holds a disk that has forgotten its translation and its
// multiple count: the reset gives it both again, and the reads that follow are READ MULTIPLE
// as before. A disk that then refuses the count gets single-sector commands instead.
TEST_F(ResetBusTest, PoweredUpDiskGetsItsMultipleCountAgain) {
  sim::AtaDisk& disk = LoadDisk(16, 63);
  const UCHAR count = Adapter()->BlockTransferCount[0];
  ASSERT_NE(count, 0);
  Rig().AdapterCard().Pull();
  Rig().AdapterCard().Reinsert();
  ASSERT_EQ(disk.MultipleCount(), 0);

  EXPECT_TRUE(Port().ResetBus(0));
  EXPECT_EQ(disk.MultipleCount(), count);
  EXPECT_EQ(Adapter()->BlockTransferCount[0], count);
  sim::RequestHandle read =
      Execute(sim::Request::Scsi({0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SRB_FLAGS_DATA_IN, 16 * 512));
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(EventTrace().WritesTo("command").back(), sim::ata::kReadMultiple);

  sim::Fault refuse;
  refuse.Kind = sim::FaultKind::kErrorAtCommand;
  refuse.When.Command = sim::ata::kSetMultipleMode;
  disk.InjectFault(refuse);
  EXPECT_TRUE(Port().ResetBus(0));
  EXPECT_EQ(Adapter()->BlockTransferCount[0], 0);
  read =
      Execute(sim::Request::Scsi({0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SRB_FLAGS_DATA_IN, 16 * 512));
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(EventTrace().WritesTo("command").back(), sim::ata::kReadSectors);
}

// A disk whose set-up discovery skipped (54 sectors, 7 heads reported) is given the translated
// 16 heads and 63 sectors by every reset.
TEST_F(ResetBusTest, SkippedDiskGetsTheStoredGeometry) {
  sim::AtaDisk& disk = LoadDisk(7, 54);
  ASSERT_EQ(disk.CurrentHeads(), 7);
  ASSERT_EQ(disk.CurrentSectorsPerTrack(), 54);

  for (int reset = 0; reset < 2; ++reset) {
    EXPECT_TRUE(Port().ResetBus(0));
    EXPECT_EQ(disk.CurrentHeads(), 16);
    EXPECT_EQ(disk.CurrentSectorsPerTrack(), 63);
  }
  EXPECT_EQ(EventTrace().WritesTo("command").back(), 0x91u);
}

// A MODE SENSE(6) goes to the device as MODE SENSE(10) and its reply is converted back at the
// status phase. When a reset ends it first, the next request's data must not be converted.
TEST_F(ResetBusTest, ResetEndsATranslatedModeSenseWithoutLeavingItsConversionBehind) {
  auto& cdrom = Insert(std::make_unique<sim::CdRom>(sim::CdRomConfig{},
                                                    std::make_unique<sim::MemoryStore>(64 * 2048)));
  Load("");
  const std::vector<uint8_t> modeSense10 = {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF, 0};
  auto ready = [&] {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (Execute(sim::Request::Scsi({0x00, 0, 0, 0, 0, 0}))->SrbStatus == SRB_STATUS_SUCCESS)
        return;
    }
    FAIL() << "device never became ready";
  };
  ready();
  sim::RequestHandle before = Execute(sim::Request::Scsi(modeSense10, SRB_FLAGS_DATA_IN, 0xFF));
  // The page list is shorter than the buffer: the request ends as an underrun.
  ASSERT_EQ(before->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_GT(before->FinalTransferLength, 8u);

  sim::Fault stuck;
  stuck.Kind = sim::FaultKind::kBusyStuck;
  stuck.When.Packet = 0x5A;
  cdrom.InjectFault(stuck);
  sim::RequestHandle sense6 =
      Port().Submit(sim::Request::Scsi({0x1A, 0, 0x3F, 0, 0xFF, 0}, SRB_FLAGS_DATA_IN, 0xFF));
  Port().RunFor(10 * sim::kMillisecond);
  ASSERT_EQ(sense6->Completions, 0);

  EXPECT_TRUE(Port().ResetBus(0));
  EXPECT_EQ(sense6->SrbStatus, SRB_STATUS_BUS_RESET);

  // The very next request is a MODE SENSE(10) of the host's own.
  cdrom.ClearFaults();
  sim::RequestHandle after = Execute(sim::Request::Scsi(modeSense10, SRB_FLAGS_DATA_IN, 0xFF));
  EXPECT_EQ(after->SrbStatus, before->SrbStatus);
  EXPECT_EQ(after->FinalTransferLength, before->FinalTransferLength);
  EXPECT_EQ(after->Data, before->Data);
}

}  // namespace
