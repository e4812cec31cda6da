// The channel primitives against a scripted device: which register each wait polls, where it
// stops, how it stalls and how long it may take, the framings byte for byte, and the resets.
#include "driver/device/channel.h"

#include "tests/support/fixture.h"

namespace {

using sim::ScriptedDevice;
using sim::TraceKind;

// Runs each channel primitive against a scripted device and judges it by what it leaves behind:
// register reads and writes counted by the device, stalls and control-port writes recorded in the
// event trace. SetUp notes the trace position in mark_ once the base fixture is ready, so the
// helpers see only what the test itself caused. A test scripts register values first, then calls
// the primitive, then compares. The last value of a script keeps repeating, which is how a single
// value stands for a device that is stuck.
class Channel : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    mark_ = EventTrace().Mark();
  }
  // Gives the length of each stall since mark_, in order, so a test can tell where a wait paused
  // as well as for how long in total.
  std::vector<uint32_t> Stalls() {
    std::vector<uint32_t> stalls;
    for (size_t i = mark_; i < EventTrace().Events().size(); ++i) {
      const sim::TraceEvent& e = EventTrace().Events()[i];
      if (e.Kind == TraceKind::kStall) stalls.push_back(e.Value);
    }
    return stalls;
  }
  uint64_t Stalled() { return EventTrace().StalledMicroseconds(mark_); }
  std::vector<uint32_t> TransferControl() {
    return EventTrace().WritesTo("transfer-control", mark_);
  }
  std::vector<uint32_t> DeviceControl() { return EventTrace().WritesTo("device control", mark_); }
  size_t mark_ = 0;
};

// ---- Waits ---------------------------------------------------------------------------------

TEST_F(Channel, IdleWaitNotBusyCostsOneReadAndNoStall) {
  // Only the status register is scripted, yet the alternate status yields 0x50 too: without a
  // script of its own it answers from the status script, while reads are still counted per
  // register.
  Device().Script(kStatus, {0x50});
  EXPECT_EQ(drv::WaitNotBusy(Record(), drv::WAIT_ON_ALT_STATUS), 0x50);
  EXPECT_EQ(Device().Reads(kAlt), 1u);
  EXPECT_EQ(Device().Reads(kStatus), 0u);
  EXPECT_TRUE(Stalls().empty());
}

TEST_F(Channel, WaitNotBusyPollsTheRegisterTheCallerNames) {
  // Two busy values cost 150 microseconds apiece; the third read ends the wait, with no stall
  // after it.
  Device().Script(kStatus, {0x80, 0x80, 0x50});
  EXPECT_EQ(drv::WaitNotBusy(Record(), drv::WAIT_ON_STATUS), 0x50);
  EXPECT_EQ(Device().Reads(kStatus), 3u);
  EXPECT_EQ(Device().Reads(kAlt), 0u);
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{150, 150}));
}

// One row per wait. Polls and Microseconds together pin the stall per poll, so changing either the
// loop bound or the delay in the driver breaks the row.
struct Bound {
  const char* Name;
  UCHAR (*Wait)(drv::PADAPTER_EXTENSION);
  uint8_t Register;
  uint8_t Stuck;  // a value that never ends the wait
  size_t Polls;
  uint64_t Microseconds;
};

// This wrapper and the two below fit waits that take an extra argument or a bare control port to
// the single-argument pointer in Bound.
UCHAR NotBusyAlt(drv::PADAPTER_EXTENSION a) {
  return drv::WaitNotBusy(a, drv::WAIT_ON_ALT_STATUS);
}
UCHAR ResetReady(drv::PADAPTER_EXTENSION a) {
  return drv::WaitResetReady(a->ControlPort);
}
UCHAR ResetNotBusy(drv::PADAPTER_EXTENSION a) {
  return drv::WaitResetNotBusy(a->ControlPort);
}

class WaitBounds : public Channel, public ::testing::WithParamInterface<Bound> {};

TEST_P(WaitBounds, RunOutAfterTheirBoundAndYieldTheLastValue) {
  const Bound& b = GetParam();
  Device().Script(b.Register, {b.Stuck});
  // An alternate status wait that polled the status register by mistake would see 0x00 here
  // instead of the stuck value, and its result would differ.
  if (b.Register == kAlt) Device().Script(kStatus, {0x00});
  EXPECT_EQ(b.Wait(Record()), b.Stuck);
  EXPECT_EQ(Device().Reads(b.Register), b.Polls);
  EXPECT_EQ(Stalled(), b.Microseconds);
}

// Microseconds is Polls times the stall: NotBusy is 20000 x 150 = 3000000. ForDrq appears twice
// because its stall depends on the status, 200 when idle (1000 x 200) and 100 when busy (1000 x
// 100). ResetNotBusy and StatusPhase poll one time more than a round number, 10001 x 100 and 5001
// x 100. The stall after or before the final poll is counted too.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitBounds,
    ::testing::Values(Bound{"NotBusy", NotBusyAlt, kAlt, 0x80, 20000, 3000000},
                      Bound{"ForDrq", drv::WaitForDrq, kAlt, 0x50, 1000, 200000},
                      Bound{"ForDrqBusy", drv::WaitForDrq, kAlt, 0x88, 1000, 100000},
                      Bound{"ForDrqFixed", drv::WaitForDrqFixed, kStatus, 0x50, 1000, 200000},
                      Bound{"ResetReady", ResetReady, kAlt, 0x40, 1000000, 5000000},
                      Bound{"ResetNotBusy", ResetNotBusy, kAlt, 0x80, 10001, 1000100},
                      Bound{"StatusPhase", drv::WaitStatusPhase, sim::kRegSectorCount, 0x02, 5001,
                            500100},
                      Bound{"HungBusy", drv::WaitHungBusy, kStatus, 0x80, 10000, 50000000},
                      Bound{"HungBusyConfirm", drv::WaitHungBusyConfirm, kAlt, 0x80, 10, 50000},
                      Bound{"SettleBusy", drv::WaitSettleBusy, kAlt, 0x80, 10000, 500000},
                      Bound{"SettleDrq", drv::WaitSettleDrq, kAlt, 0x58, 5000, 500000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Channel, WaitForDrqRefusesBusyWithDrqAndStallsByWhatItSaw) {
  // 0x88 has DRQ but also BSY, so it is refused with a 100 stall; 0x50 is idle without DRQ and
  // costs 200; 0x58 ends the wait.
  Device().Script(kAlt, {0x88, 0x50, 0x58});
  EXPECT_EQ(drv::WaitForDrq(Record()), 0x58);
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{100, 200}));
}

TEST_F(Channel, WaitForDrqFixedIgnoresBusy) {
  // 0x80 lacks DRQ and costs one 200 stall, then 0x88 is accepted although BSY is still set, the
  // value WaitForDrq refuses.
  Device().Script(kStatus, {0x80, 0x88});
  EXPECT_EQ(drv::WaitForDrqFixed(Record()), 0x88);
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{200}));
}

struct ReadyCase {
  std::vector<uint8_t> Statuses;
  bool Success;
  size_t Reads;
};

class ReadyOrError : public Channel, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadyOrError, EndsOnReadyOrErrorOnly) {
  Device().Script(kStatus, GetParam().Statuses);
  EXPECT_EQ(bool(drv::WaitReadyOrError(Record())), GetParam().Success);
  EXPECT_EQ(Device().Reads(kStatus), GetParam().Reads);
  // The read that ends the wait is not followed by a stall, so three reads cost 2 x 20 = 40
  // microseconds.
  EXPECT_EQ(Stalled(), 20 * (GetParam().Reads - 1));
}

// 0x58 is ready but still has DRQ, so polling goes on, as it does for the busy 0xD0. 0xD1 ends the
// wait as a failure: the error bit counts even while BSY is set.
INSTANTIATE_TEST_SUITE_P(Table, ReadyOrError,
                         ::testing::Values(ReadyCase{{0x52}, true, 1}, ReadyCase{{0x50}, true, 1},
                                           ReadyCase{{0x51}, false, 1},
                                           ReadyCase{{0x58, 0xD0, 0x50}, true, 3},
                                           ReadyCase{{0xD0, 0xD1}, false, 2}));

TEST_F(Channel, WaitReadyOrErrorRunningOutIsFailure) {
  // DRQ without an error bit satisfies neither ending, so the poll count runs out at 65535 and
  // that is reported as failure.
  Device().Script(kStatus, {0x58});
  EXPECT_FALSE(drv::WaitReadyOrError(Record()));
  EXPECT_EQ(Device().Reads(kStatus), 65535u);
}

TEST_F(Channel, WaitResetReadyEndsOnExactlyIdleOrZero) {
  // 0x52 differs from idle 0x50 only in bit 1 and is still refused here, whereas WaitReadyOrError
  // accepts it.
  Device().Script(kAlt, {0x40, 0x52, 0x00});
  EXPECT_EQ(drv::WaitResetReady(Record()->ControlPort), 0x00);
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{5, 5}));
}

TEST_F(Channel, DrainDataPortStopsWhenDrqClearsOrAtItsLimit) {
  // DRQ is tested before a word is read: two statuses with it set give two words, and 0x50 stops
  // the drain.
  Device().Script(kStatus, {0x58, 0x58, 0x50});
  EXPECT_EQ(drv::DrainDataPort(Record(), drv::WAIT_ON_STATUS), 2u);
  EXPECT_EQ(Device().DataReads(), 2u);

  // DRQ now never clears, so only the limit ends the loop. The data read count is cumulative,
  // hence the 2 words from the first drain in the sum.
  Device().Script(kAlt, {0x58});
  EXPECT_EQ(drv::DrainDataPort(Record(), drv::WAIT_ON_ALT_STATUS), drv::DRAIN_LIMIT_WORDS);
  EXPECT_EQ(Device().DataReads(), 2u + 65536u);
  // Single-word reads without framing, and no stall.
  EXPECT_TRUE(TransferControl().empty());
  EXPECT_TRUE(Stalls().empty());

  // DRQ means nothing while BSY is set: an empty socket's 0xFF, a device still busy.
  for (uint8_t busy : {0xFF, 0x88}) {
    Device().Script(kStatus, {busy});
    EXPECT_EQ(drv::DrainDataPort(Record(), drv::WAIT_ON_STATUS), 0u) << int(busy);
  }
  EXPECT_EQ(Device().DataReads(), 2u + 65536u);
}

TEST_F(Channel, ProbeDeviceRegisterAcceptsA0Or80) {
  // 0x00 and 0xFF are rejected with a 100000 stall each, and 0x80 passes on the third try. 0xA0 is
  // written again before each try.
  Device().Script(sim::kRegDeviceHead, {0x00, 0xFF, 0x80});
  EXPECT_TRUE(drv::ProbeDeviceRegister(Record()));
  EXPECT_EQ(Device().WritesTo(sim::kRegDeviceHead), (std::vector<uint8_t>{0xA0, 0xA0, 0xA0}));
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{100000, 100000}));
}

TEST_F(Channel, ProbeDeviceRegisterGivesUpAfterFiveTries) {
  Device().Script(sim::kRegDeviceHead, {0xFF});
  EXPECT_FALSE(drv::ProbeDeviceRegister(Record()));
  EXPECT_EQ(Device().WritesTo(sim::kRegDeviceHead).size(), 5u);
  // Five failed tries at 100000 each, so the last failure stalls as well.
  EXPECT_EQ(Stalled(), 500000u);
}

TEST_F(Channel, CheckDeviceRegisterWritesBackWithA0Set) {
  // The first read gives 0x10, the write is 0x10 | 0xA0 = 0xB0, and reading 0xB0 back passes. In
  // the second script the register stays 0x00 after the write, so the check fails.
  Device().Script(sim::kRegDeviceHead, {0x10, 0xB0});
  EXPECT_TRUE(drv::CheckDeviceRegister(Record()));
  EXPECT_EQ(Device().WritesTo(sim::kRegDeviceHead), (std::vector<uint8_t>{0xB0}));
  Device().Script(sim::kRegDeviceHead, {0x00, 0x00});
  EXPECT_FALSE(drv::CheckDeviceRegister(Record()));
}

// ---- Framings ------------------------------------------------------------------------------

TEST_F(Channel, SixteenBitFraming) {
  std::vector<uint16_t> words(6);
  Device().QueueData({1, 2, 3, 4, 5, 6});
  drv::ReadDataPort16(Record(), words.data(), 6);
  EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  drv::WriteDataPort16(Record(), words.data(), 6);
  // The same three control values, 0x51, 0x58, 0x50, frame the read and then the write; the single
  // buffer read shows that all six words move in one burst.
  EXPECT_EQ(TransferControl(), (std::vector<uint32_t>{0x51, 0x58, 0x50, 0x51, 0x58, 0x50}));
  EXPECT_EQ(EventTrace().Count(TraceKind::kBufferRead, "data", mark_), 1u);
  EXPECT_EQ(Device().DataWritten(), words);
}

TEST_F(Channel, ThirtyTwoBitFramingMovesHalfTheWordCountInDoublewords) {
  // The count argument is in words for both widths: 8 words become 4 doublewords, with 0x5C added
  // between two 0x58 writes in the framing.
  std::vector<uint16_t> words(8);
  Device().QueueData({1, 2, 3, 4, 5, 6, 7, 8});
  drv::ReadDataPort32(Record(), words.data(), 8);
  EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  drv::WriteDataPort32(Record(), words.data(), 8);
  EXPECT_EQ(TransferControl(),
            (std::vector<uint32_t>{0x51, 0x58, 0x5C, 0x58, 0x50, 0x51, 0x58, 0x5C, 0x58, 0x50}));
  for (const sim::TraceEvent& e : EventTrace().Events()) {
    if (e.Kind == TraceKind::kBufferRead || e.Kind == TraceKind::kBufferWrite) {
      EXPECT_EQ(e.Width, 32u);
      EXPECT_EQ(e.Count, 4u);
    }
  }
}

TEST_F(Channel, WindowAndDiscoverySequences) {
  drv::OpenTransferControl(Record());
  drv::WindowOn(Record());
  drv::WindowOff(Record());
  // The trace is one running list over the three calls, so their order matters to the expected
  // sequence.
  EXPECT_EQ(TransferControl(), (std::vector<uint32_t>{0x58, 0x50, 0x51, 0x58, 0x5D, 0x58, 0x50}));
}

// ---- Resets --------------------------------------------------------------------------------

TEST_F(Channel, ResetChannelShortRecovery) {
  Device().Script(kAlt, {0x80, 0x50});
  EXPECT_TRUE(drv::ResetChannel(Record()->ControlPort));
  // 0x0C raises SRST (0x04) on top of 0x08, and 0x08 drops it again. The 5 after the 50000 stall
  // comes from the one busy read before 0x50.
  EXPECT_EQ(DeviceControl(), (std::vector<uint32_t>{0x0C, 0x08}));
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{50000, 5}));
}

TEST_F(Channel, ResetChannelFailsWhenTheDeviceNeverComesBack) {
  Device().Script(kAlt, {0x80});
  EXPECT_FALSE(drv::ResetChannel(Record()->ControlPort));
  // The 50000 reset stall plus the full ResetReady bound, 1000000 polls x 5.
  EXPECT_EQ(Stalled(), 50000u + 5000000u);
}

TEST_F(Channel, ResetChannelLongRecovery) {
  Device().Script(kAlt, {0x80, 0x80, 0x00});
  drv::ResetChannelLong(Record()->ControlPort);
  EXPECT_EQ(DeviceControl(), (std::vector<uint32_t>{0x0C, 0x08}));
  // The long reset stalls before every read of the alternate status.
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{500000, 100, 100, 100}));
}

TEST_F(Channel, ResetPacketDeviceSequencePerBuild) {
  Device().Script(kStatus, {0x00});
  drv::ResetPacketDevice(Record(), 0);
  EXPECT_EQ(Device().Writes(),
            (std::vector<std::pair<uint8_t, uint8_t>>{{6, 0xA0}, {7, 0x08}, {6, 0xA0}}));
  // Only the stall after the reset command differs by build, 5 milliseconds against a full second;
  // the register writes and the 500 stalls on either side are shared.
  const uint32_t recovery = drv::kWin2000Build ? 5000 : 1000000;
  EXPECT_EQ(Stalls(), (std::vector<uint32_t>{500, recovery, 500}));
}

}  // namespace
