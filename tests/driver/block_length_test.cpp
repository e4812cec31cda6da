// The polled block-length query: one packet command, one data phase through ScratchBuffer, run
// against a scripted device so that each byte count the device offers is under the test's hand.
#include <vector>

#include "driver/request/request.h"
#include "tests/support/fixture.h"

namespace {

constexpr uint8_t kDrq = 0x58;  // DRDY, DSC, DRQ
constexpr uint8_t kIdle = 0x50;
constexpr uint8_t kError = 0x51;
constexpr uint8_t kReasonDataIn = 2;
constexpr uint8_t kReasonDataOut = 0;
constexpr uint8_t kReasonStatus = 3;

class BlockLengthQueryTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    Record()->PacketCdb[0] = 0x25;  // READ CAPACITY
  }

  // A device that asks for the packet, offers one data phase of ByteCount bytes, then shows the
  // status phase with FinalStatus.
  void ScriptDataPhase(uint8_t Reason, uint16_t ByteCount, uint8_t FinalStatus = kDrq) {
    Device().Script(sim::kRegStatusCommand, {kDrq, kDrq, kDrq, FinalStatus});
    Device().Script(sim::kRegSectorCount, {Reason, kReasonStatus});
    Device().Script(sim::kRegCylinderLow, {static_cast<uint8_t>(ByteCount)});
    Device().Script(sim::kRegCylinderHigh, {static_cast<uint8_t>(ByteCount >> 8)});
  }

  static std::vector<uint16_t> Words(size_t Count) {
    std::vector<uint16_t> words(Count);
    for (size_t i = 0; i < Count; ++i) words[i] = static_cast<uint16_t>(0x0100 + i);
    return words;
  }
};

TEST_F(BlockLengthQueryTest, ReadCapacityLandsInScratchBuffer) {
  ScriptDataPhase(kReasonDataIn, 8);
  // 00 05 14 C7 / 00 00 08 00, as the words arrive little-endian from the data port.
  Device().QueueData({0x0500, 0xC714, 0x0000, 0x0008});
  EXPECT_TRUE(drv::QueryBlockLength(Record(), 8));
  const std::vector<uint8_t> expected = {0x00, 0x05, 0x14, 0xC7, 0x00, 0x00, 0x08, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(drv::ScratchBuffer, drv::ScratchBuffer + 8), expected);
  // The byte count limit is programmed, then PACKET, and the 12-byte packet goes out.
  EXPECT_EQ(Device().WritesTo(sim::kRegCylinderLow), std::vector<uint8_t>{8});
  EXPECT_EQ(Device().WritesTo(sim::kRegCylinderHigh), std::vector<uint8_t>{0});
  ASSERT_EQ(Device().DataWritten().size(), 6u);
  EXPECT_EQ(Device().DataWritten()[0], 0x0025);
}

TEST_F(BlockLengthQueryTest, OddDataInCountReadsOneMoreWord) {
  ScriptDataPhase(kReasonDataIn, 7);
  Device().QueueData(Words(8));
  EXPECT_TRUE(drv::QueryBlockLength(Record(), 8));
  EXPECT_EQ(Device().DataReads(), 4u);
}

TEST_F(BlockLengthQueryTest, OddDataOutCountDropsTheLastByte) {
  ScriptDataPhase(kReasonDataOut, 7);
  EXPECT_TRUE(drv::QueryBlockLength(Record(), 8));
  EXPECT_EQ(Device().DataWritten().size(), 6u + 3u);
}

// A device may offer more than the 512 bytes ScratchBuffer holds: only what fits is read, the rest
// stays on the device for the next command's drain.
class OversizedQueryTest : public BlockLengthQueryTest,
                           public ::testing::WithParamInterface<uint16_t> {};

TEST_P(OversizedQueryTest, ReadsNoMoreThanScratchBufferHolds) {
  ScriptDataPhase(kReasonDataIn, GetParam());
  Device().QueueData(Words(GetParam() / 2 + 1));
  EXPECT_TRUE(drv::QueryBlockLength(Record(), 8));
  EXPECT_EQ(Device().DataReads(), drv::SCRATCH_BUFFER_BYTES / 2);
}

INSTANTIATE_TEST_SUITE_P(ByteCounts, OversizedQueryTest,
                         ::testing::Values(uint16_t(513), uint16_t(514), uint16_t(0x0400),
                                           uint16_t(0xFFFF)));

TEST_F(BlockLengthQueryTest, CheckConditionIsFalse) {
  Device().Script(sim::kRegStatusCommand, {kDrq, kDrq, kError, kError});
  Device().Script(sim::kRegSectorCount, {kReasonStatus});
  drv::ScratchBuffer[4] = 0xAA;
  EXPECT_FALSE(drv::QueryBlockLength(Record(), 8));
  EXPECT_EQ(Device().DataReads(), 0u);
  EXPECT_EQ(drv::ScratchBuffer[4], 0xAA);
}

TEST_F(BlockLengthQueryTest, DeviceThatNeverAsksForThePacket) {
  Device().Script(sim::kRegStatusCommand, {kIdle});
  sim::Nanoseconds start = VirtualClock().Now();
  EXPECT_FALSE(drv::QueryBlockLength(Record(), 8));
  EXPECT_TRUE(Device().DataWritten().empty());
  EXPECT_GE(VirtualClock().Now() - start, 200 * sim::kMillisecond - sim::kMillisecond);
  EXPECT_EQ(Device().WritesTo(sim::ScriptedDevice::kAltStatus).back(), 0x08);
}

TEST_F(BlockLengthQueryTest, FloatingBusSendsNothing) {
  Device().Script(sim::kRegStatusCommand, {0xFF});
  EXPECT_FALSE(drv::QueryBlockLength(Record(), 8));
  EXPECT_TRUE(Device().WritesTo(sim::kRegStatusCommand).empty());
}

}  // namespace
