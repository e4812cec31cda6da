// Device identification against a scripted device: which commands reach the device, when the
// routine gives up, and what it keeps.
#include "driver/device/identify.h"

#include <cstring>
#include <vector>

#include "tests/support/fixture.h"

namespace {

constexpr UCHAR kDeviceReset = 0x08;
constexpr UCHAR kIdentifyCommand = 0xEC;
constexpr UCHAR kIdentifyPacket = 0xA1;

using Bytes = std::vector<uint8_t>;

// 256 identify words whose word 0 is Config and whose other words count up.
std::vector<uint16_t> IdentifyWords(uint16_t Config) {
  std::vector<uint16_t> words(256);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(0x1000 + i);
  words[0] = Config;
  return words;
}

class IdentifyTest : public ChannelTest {
 protected:
  BOOLEAN Identify(UCHAR Command) { return drv::IdentifyDevice(Record(), 0, Command); }
  Bytes Commands() { return Device().WritesTo(kStatus); }
};

// The status right after selection decides whether IDENTIFY DEVICE is preceded by the resets that
// unmask a packet device. The device then raises DRQ at once.
struct PreCheckRow {
  UCHAR Status;
  UCHAR Command;
  bool PreCheck;
};

class IdentifyPreCheck : public IdentifyTest, public ::testing::WithParamInterface<PreCheckRow> {};

TEST_P(IdentifyPreCheck, RunsOnlyForIdentifyDeviceOnANotReadyStatus) {
  const PreCheckRow row = GetParam();
  Device().Script(kStatus, {row.Status, 0x58, 0x50});
  Device().QueueData(IdentifyWords(0x0040));

  const BOOLEAN identified = Identify(row.Command);

  const Bytes commands = Commands();
  ASSERT_FALSE(commands.empty());
  if (row.PreCheck) {
    // The packet-device reset goes first; here the device then shows DRQ instead of idle, so the
    // check refuses it before any IDENTIFY is sent.
    EXPECT_EQ(commands, Bytes{kDeviceReset});
    EXPECT_FALSE(identified);
  } else {
    EXPECT_EQ(commands, Bytes{row.Command});
    EXPECT_TRUE(identified);
  }
}

INSTANTIATE_TEST_SUITE_P(Status, IdentifyPreCheck,
                         ::testing::Values(PreCheckRow{0x50, kIdentifyCommand, false},
                                           PreCheckRow{0x51, kIdentifyCommand, false},
                                           PreCheckRow{0x52, kIdentifyCommand, false},
                                           PreCheckRow{0x53, kIdentifyCommand, false},
                                           PreCheckRow{0x00, kIdentifyCommand, true},
                                           PreCheckRow{0xD0, kIdentifyCommand, true},
                                           PreCheckRow{0x54, kIdentifyCommand, true},
                                           PreCheckRow{0x40, kIdentifyCommand, true},
                                           PreCheckRow{0x00, kIdentifyPacket, false}),
                         [](const auto& Info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "%s_%02X",
                                         Info.param.Command == kIdentifyCommand ? "Identify"
                                                                                : "IdentifyPacket",
                                         Info.param.Status);
                           return std::string(name);
                         });

TEST_F(IdentifyTest, PacketDeviceAbortingIdentifyDeviceFailsAfterTheFirstTry) {
  // Idle after selection, then ERR without DRQ and the packet signature in the cylinder registers.
  Device().Script(kStatus, {0x50, 0x51});
  Device().Script(sim::kRegCylinderLow, {0x14});
  Device().Script(sim::kRegCylinderHigh, {0xEB});
  const sim::Nanoseconds start = VirtualClock().Now();

  EXPECT_FALSE(Identify(kIdentifyCommand));

  EXPECT_EQ(Commands(), Bytes{kIdentifyCommand});  // no second pass, no DEVICE RESET
  EXPECT_EQ(Device().DataReads(), 0u);
  // One DRQ wait of 1000 polls at 200 us, not four, not eight.
  const sim::Nanoseconds elapsed = VirtualClock().Now() - start;
  EXPECT_GE(elapsed, 200 * sim::kMillisecond);
  EXPECT_LT(elapsed, 250 * sim::kMillisecond);
}

TEST_F(IdentifyTest, BusyWithDrqOnTheLastPollCountsAsDrq) {
  std::vector<uint8_t> alt{0x50};     // before the command
  alt.insert(alt.end(), 1000, 0x88);  // every poll of the DRQ wait: BSY and DRQ
  alt.push_back(0x50);                // the device settles
  Device().Script(kAlt, alt);
  Device().Script(kStatus, {0x50, 0x58, 0x50});
  Device().QueueData(IdentifyWords(0x0040));

  EXPECT_TRUE(Identify(kIdentifyCommand));

  EXPECT_EQ(Commands(), Bytes{kIdentifyCommand});
  EXPECT_EQ(Device().DataReads(), 256u);
  EXPECT_EQ(Record()->IdentifyCopy[0][0], 0x0040);
  EXPECT_EQ(Record()->IdentifyCopy[0][46], 0x1000 + 46);
}

TEST_F(IdentifyTest, DeviceKeepingDrqAfterTheDataIsDrainedAndStillIdentified) {
  Device().Script(kAlt, {0x50, 0x58, 0x50});
  Device().Script(kStatus, {0x50, 0x58});  // DRQ never goes away
  Device().QueueData(IdentifyWords(0x0040));

  EXPECT_TRUE(Identify(kIdentifyCommand));

  // 256 words kept, then at most 65536 more read and dropped.
  EXPECT_EQ(Device().DataReads(), 256u + 65536u);
  EXPECT_EQ(Record()->IdentifyScratch[255], 0x1000 + 255);
}

TEST_F(IdentifyTest, KeepsTheBuildsPrefixOfTheData) {
  Device().Script(kStatus, {0x50, 0x58, 0x50});
  Device().QueueData(IdentifyWords(0x0040));
  std::memset(Record()->IdentifyCopy, 0xEE, sizeof Record()->IdentifyCopy);

  ASSERT_TRUE(Identify(kIdentifyCommand));

  const ULONG kept = drv::kWin2000Build ? 62 : 59;  // words 0-61 with the LBA count, or 0-58
  EXPECT_EQ(sizeof Record()->IdentifyCopy[0], kept * 2);
  EXPECT_EQ(Record()->IdentifyCopy[0][kept - 1], 0x1000 + kept - 1);
}

// Word 0 bit 5 (interrupt for the packet) and type 1 (sequential access) matter only for a packet
// device.
TEST_F(IdentifyTest, PacketFlagsComeOnlyFromIdentifyPacketDevice) {
  for (UCHAR command : {kIdentifyCommand, kIdentifyPacket}) {
    SCOPED_TRACE(command);
    Record()->DrqInterrupts[0] = FALSE;
    Record()->IsTapeDevice[0] = FALSE;
    Device().Script(kStatus, {0x50, 0x58, 0x50});
    Device().QueueData(IdentifyWords(0x8120));

    ASSERT_TRUE(Identify(command));

    const bool packet = command == kIdentifyPacket;
    EXPECT_EQ(Record()->DrqInterrupts[0] != 0, packet);
    EXPECT_EQ(Record()->IsTapeDevice[0] != 0, packet);
  }
}

TEST_F(IdentifyTest, ReadsTheDataWithTheSixteenBitFraming) {
  Device().Script(kStatus, {0x50, 0x58, 0x50});
  Device().QueueData(IdentifyWords(0x0040));
  const size_t mark = EventTrace().Mark();

  ASSERT_TRUE(Identify(kIdentifyCommand));

  EXPECT_EQ(EventTrace().WritesTo("transfer-control", mark),
            (std::vector<uint32_t>{0x51, 0x58, 0x50}));
}

}  // namespace
