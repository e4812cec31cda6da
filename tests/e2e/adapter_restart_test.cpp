// Restarting a stopped adapter with a CD-ROM drive behind the card: the bus reset of the restart
// runs while the adapter still counts as stopped, so the drive is identified once, by the
// discovery that follows, and the drive takes requests afterwards.
#include <memory>
#include <vector>

#include "sim/devices/cdrom.h"
#include "tests/support/fixture.h"

namespace {

constexpr uint32_t kDeviceReset = 0x08;
constexpr uint32_t kIdentifyPacket = 0xA1;
using Bytes = std::vector<uint8_t>;

class AdapterRestart : public DriverTest {
 protected:
  void SetUp() override {
    if (!Win2000()) {
      GTEST_SKIP() << "only the Windows 2000 port driver stops and restarts the adapter";
    }
    Bytes disc(64 * sim::CdRom::kBlockBytes);
    for (size_t i = 0; i < disc.size(); ++i) disc[i] = uint8_t(i * 13 + i / 2048);
    disc_ = disc;
    Insert(std::make_unique<sim::CdRom>(sim::CdRomConfig{},
                                        std::make_unique<sim::MemoryStore>(std::move(disc))));
    Load("");
    ASSERT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
    ASSERT_TRUE(Learned().DevicePresent);
    ASSERT_TRUE(Learned().IsPacketDevice);
  }

  std::vector<uint32_t> Commands(size_t From) { return EventTrace().WritesTo("command", From); }

  // The alternate status the driver read last before the second command written since From.
  uint32_t StatusSeenAfterFirstCommand(size_t From) {
    const auto& events = EventTrace().Events();
    int commands = 0;
    uint32_t status = 0xFFFF;
    for (size_t i = From; i < events.size(); ++i) {
      const sim::TraceEvent& e = events[i];
      if (e.Kind == sim::TraceKind::kPortWrite && e.Name == "command" && ++commands == 2) break;
      if (commands == 1 && e.Kind == sim::TraceKind::kPortRead && e.Name == "alternate status") {
        status = e.Value;
      }
    }
    return status;
  }

  sim::RequestHandle ReadBlock(uint32_t Lba) {
    return Execute(sim::Request::Scsi({0x28, 0, 0, 0, 0, uint8_t(Lba), 0, 0, 1, 0},
                                      SRB_FLAGS_DATA_IN, sim::CdRom::kBlockBytes));
  }

  Bytes disc_;
};

TEST_F(AdapterRestart, ResetLeavesIdentificationToTheDiscoveryThatFollows) {
  // A running adapter's reset identifies the drive again: it shows 0x00 after DEVICE RESET.
  size_t mark = EventTrace().Mark();
  ASSERT_TRUE(Port().ResetBus(0));
  ASSERT_EQ(Commands(mark), (std::vector<uint32_t>{kDeviceReset, kIdentifyPacket}));
  ASSERT_EQ(StatusSeenAfterFirstCommand(mark), 0x00u);

  ASSERT_EQ(Port().AdapterControl(ScsiStopAdapter, nullptr), ScsiAdapterControlSuccess);
  mark = EventTrace().Mark();
  EXPECT_EQ(Port().AdapterControl(ScsiRestartAdapter, nullptr), ScsiAdapterControlSuccess);

  // The restart's own DEVICE RESET finds the same 0x00 but identifies nothing; discovery resets
  // the drive again and then identifies it.
  EXPECT_EQ(StatusSeenAfterFirstCommand(mark), 0x00u);
  EXPECT_EQ(Commands(mark), (std::vector<uint32_t>{kDeviceReset, kDeviceReset, kIdentifyPacket}));
  EXPECT_FALSE(Learned().AdapterStopped);
  EXPECT_TRUE(Learned().DevicePresent);
  EXPECT_TRUE(Learned().IsPacketDevice);

  // The drive answers requests after the restart.
  sim::RequestHandle inquiry =
      Execute(sim::Request::Scsi({0x12, 0, 0, 0, 36, 0}, SRB_FLAGS_DATA_IN, 36));
  EXPECT_EQ(inquiry->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(inquiry->Data[0], 0x05);  // CD-ROM
  sim::RequestHandle read = ReadBlock(5);
  for (int attempt = 0; attempt < 3 && read->SrbStatus != SRB_STATUS_SUCCESS; ++attempt) {
    read = ReadBlock(5);  // a unit attention from the resets comes first
  }
  ASSERT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(read->Data == Bytes(disc_.begin() + 5 * 2048, disc_.begin() + 6 * 2048));
}

}  // namespace
