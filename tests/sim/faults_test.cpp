// Injected device faults, seen from the register side.
#include "sim/devices/faults.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "tests/sim/bus_harness.h"

namespace {

using sim::Fault;
using sim::FaultKind;
using simtest::BusHarness;
using simtest::kBsy;
using simtest::kDrq;
using simtest::kErr;

// Arms faults in a simulated ATA disk or CD-ROM, issues commands through a BusHarness and checks
// what a host would see: status, error register, interrupt line and data words. A fault has to be
// injected before the command, packet or moment that triggers it. Its When field selects the
// trigger, the other fields its size or value. Time is virtual, so a wait of ten seconds just
// moves the clock. The fixtures build a new device and harness for each test, so no armed fault
// carries over to the next.
class DiskFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::AtaDiskConfig c;
    c.Cylinders = 2;
    // 2016 sectors of 512 bytes, 1008 for each of the two cylinders.
    disk_ = std::make_unique<sim::AtaDisk>(c, std::make_unique<sim::MemoryStore>(2016 * 512));
    bus_ = std::make_unique<BusHarness>(*disk_);
  }
  void Read(uint8_t Count) {
    bus_->SetLba(0, Count);
    bus_->Command(0x20);
  }
  // The default trigger is 0x20, the READ SECTORS opcode that Read() issues; a test using another
  // command must pass its own.
  Fault Make(FaultKind Kind, int Command = 0x20) {
    Fault f;
    f.Kind = Kind;
    f.When.Command = Command;
    return f;
  }

  // Declared before bus_, so it is destroyed after the harness that was built on it.
  std::unique_ptr<sim::AtaDisk> disk_;
  std::unique_ptr<BusHarness> bus_;
};

TEST_F(DiskFaultTest, BusyThatNeverClearsUntilSoftReset) {
  auto id = disk_->InjectFault(Make(FaultKind::kBusyStuck));
  Read(1);
  EXPECT_EQ(bus_->WaitNotBusy(10 * sim::kSecond) & kBsy, kBsy);
  EXPECT_EQ(disk_->FaultFired(id), 1u);
  // 0x50 is ready and seek complete, with BSY, DRQ and ERR clear.
  EXPECT_EQ(bus_->SoftReset(), 0x50);
}

TEST_F(DiskFaultTest, BusyForAChosenTime) {
  Fault f = Make(FaultKind::kBusyFor);
  f.Duration = 5 * sim::kMillisecond;
  disk_->InjectFault(f);
  Read(1);
  // 4.9 ms is just short of the 5 ms fault; the next step makes it 5.1 ms, when BSY gives way to
  // DRQ (0x58).
  bus_->Advance(4900 * sim::kMicrosecond);
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  bus_->Advance(200 * sim::kMicrosecond);
  EXPECT_EQ(bus_->AltStatus(), 0x58);
}

TEST_F(DiskFaultTest, DrqThatNeverComes) {
  disk_->InjectFault(Make(FaultKind::kNoDrq));
  Read(1);
  bus_->WaitNotBusy();
  bus_->Advance(sim::kSecond);
  EXPECT_EQ(bus_->AltStatus(), 0x50);
  EXPECT_FALSE(bus_->Irq());
}

TEST_F(DiskFaultTest, DrqLeftSetWithExtraWords) {
  Fault f = Make(FaultKind::kExtraWords, 0xEC);
  f.Count = 4;
  disk_->InjectFault(f);
  bus_->Command(0xEC);
  bus_->WaitNotBusy();
  // IDENTIFY DEVICE has 256 words. DRQ must outlast them and drop only after the four extra ones
  // are read.
  bus_->ReadWords(256);
  EXPECT_EQ(bus_->AltStatus(), 0x58);
  bus_->ReadWords(4);
  EXPECT_EQ(bus_->AltStatus(), 0x50);
}

struct ErrorCase {
  const char* Name;
  FaultKind Kind;
  uint32_t Count;
  // Words the host gets from a two-sector read before ERR: none, one block of 256, or both blocks
  // (512).
  size_t WordsBeforeError;
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second Test base
// beside the fixture's own.
class DiskErrorTest : public DiskFaultTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DiskErrorTest, ErrWithTheChosenValue) {
  Fault f = Make(GetParam().Kind);
  f.ErrorValue = 0x40;
  f.Count = GetParam().Count;
  disk_->InjectFault(f);
  Read(2);
  std::vector<uint16_t> data = bus_->ReadBlocks(256, 2);
  EXPECT_EQ(data.size(), GetParam().WordsBeforeError);
  // With AtStatus the error follows the last block, so the final status is read only once BSY
  // clears.
  bus_->WaitNotBusy();
  EXPECT_EQ(bus_->AltStatus(), 0x51);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x40);
}

INSTANTIATE_TEST_SUITE_P(
    Points, DiskErrorTest,
    ::testing::Values(ErrorCase{"AtCommand", FaultKind::kErrorAtCommand, 1, 0},
                      ErrorCase{"MidTransfer", FaultKind::kErrorMidTransfer, 1, 256},
                      ErrorCase{"AtStatus", FaultKind::kErrorAtStatus, 1, 512}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DiskFaultTest, LostInterruptAndTheOrdinal) {
  Fault f = Make(FaultKind::kLostInterrupt);
  f.When.Ordinal = 2;  // the second READ SECTORS only
  disk_->InjectFault(f);
  for (bool expected : {true, false, true}) {
    Read(1);
    bus_->WaitNotBusy();
    EXPECT_EQ(bus_->Irq(), expected);
    // Reading Status, unlike AltStatus, acknowledges the interrupt. It therefore comes after the
    // Irq check, and leaves the line low for the next round.
    EXPECT_EQ(bus_->Status() & kDrq, kDrq);  // the data is there all the same
    bus_->ReadWords(256);
  }
}

TEST_F(DiskFaultTest, SpuriousInterruptWhileBusyAndAtATime) {
  disk_->InjectFault(Make(FaultKind::kSpuriousInterrupt));
  Read(1);
  EXPECT_TRUE(bus_->Irq());
  EXPECT_EQ(bus_->Status() & kBsy, kBsy);
  bus_->WaitNotBusy();
  // Acknowledges the read's own interrupt, so that the line can rise later only through the timed
  // fault.
  bus_->Status();
  bus_->ReadWords(256);
  Fault timed;
  timed.Kind = FaultKind::kSpuriousInterrupt;
  // After is a point on the virtual clock, not a delay, hence the added Now(). The checks fall 0.9
  // ms and 1.1 ms later.
  timed.When.After = bus_->Clock().Now() + sim::kMillisecond;
  disk_->InjectFault(timed);
  bus_->Advance(900 * sim::kMicrosecond);
  EXPECT_FALSE(bus_->Irq());
  bus_->Advance(200 * sim::kMicrosecond);
  EXPECT_TRUE(bus_->Irq());
  EXPECT_EQ(bus_->Status(), 0x50);
}

// A trigger for whichever command comes next raises the glitch at that command, while it is
// busy, whatever its opcode.
TEST_F(DiskFaultTest, SpuriousInterruptAtWhicheverCommandComesNext) {
  Fault f = Make(FaultKind::kSpuriousInterrupt, sim::kAnyCommand);
  auto id = disk_->InjectFault(f);
  bus_->Advance(sim::kMillisecond);
  EXPECT_FALSE(bus_->Irq());
  bus_->Command(0xEC);
  EXPECT_TRUE(bus_->Irq());
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  EXPECT_EQ(disk_->FaultFired(id), 1u);
}

TEST_F(DiskFaultTest, SoftResetThatNeverCompletes) {
  Fault f;
  f.Kind = FaultKind::kResetStuck;
  // A soft reset is made through the device control register and has no command opcode, so the
  // trigger names it with this constant.
  f.When.Command = sim::kSoftResetOpcode;
  disk_->InjectFault(f);
  EXPECT_EQ(bus_->SoftReset() & kBsy, kBsy);
  bus_->Advance(10 * sim::kSecond);
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  EXPECT_EQ(bus_->SoftReset(), 0x50);  // the next reset works
}

class PacketFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cd_ = std::make_unique<sim::CdRom>(sim::CdRomConfig{},
                                       std::make_unique<sim::MemoryStore>(10 * 2048));
    bus_ = std::make_unique<BusHarness>(*cd_);
  }
  std::unique_ptr<sim::CdRom> cd_;
  std::unique_ptr<BusHarness> bus_;
};

TEST_F(PacketFaultTest, OddAndOversizeByteCounts) {
  Fault odd;
  odd.Kind = FaultKind::kOddByteCount;
  odd.When.Packet = 0x12;
  cd_->InjectFault(odd);
  // The 36-byte INQUIRY reply is announced as 35 bytes.
  EXPECT_EQ(bus_->Packet({0x12, 0, 0, 0, 36}, 0xFFFE).Chunks, std::vector<uint16_t>{35});
  Fault big;
  big.Kind = FaultKind::kOversizeByteCount;
  big.When.Packet = 0x12;
  big.Count = 100;
  cd_->InjectFault(big);
  simtest::PacketRun r = bus_->Packet({0x12, 0, 0, 0, 36}, 16);
  // 36 bytes of reply plus the 100 of Count gives 136, well above the limit of 16 the host asked
  // for.
  EXPECT_EQ(r.Chunks, std::vector<uint16_t>{136});
  EXPECT_TRUE(r.Completed);
}

TEST_F(PacketFaultTest, NoDrqForThePacket) {
  Fault f;
  f.Kind = FaultKind::kNoDrq;
  // Triggering on PACKET itself (0xA0) stops the command before the device asks for its packet; a
  // When.Packet trigger acts only after the packet has arrived.
  f.When.Command = 0xA0;
  cd_->InjectFault(f);
  simtest::PacketRun r = bus_->Packet({0x00}, 0);
  EXPECT_FALSE(r.PacketDrq);
  EXPECT_FALSE(r.StatusInterrupt);
}

TEST_F(PacketFaultTest, ErrorChosenByPacketOpcodeKeepsMatchingSense) {
  Fault f;
  f.Kind = FaultKind::kErrorAtCommand;
  f.When.Packet = 0x28;
  // The high four bits hold the sense key, 3, and bit 2 is ABRT.
  f.ErrorValue = 0x34;  // MEDIUM ERROR with ABRT
  cd_->InjectFault(f);
  // TEST UNIT READY does not match the 0x28 trigger, so it passes and leaves the fault armed.
  EXPECT_EQ(bus_->Packet({0x00}, 0).Status & kErr, 0);
  simtest::PacketRun r = bus_->Packet({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 0xFFFE);
  EXPECT_TRUE(r.Data.empty());
  EXPECT_EQ(r.Status & kErr, kErr);
  EXPECT_EQ(r.Error, 0x34);
  // Both low bits set mark the status phase: the command ended without a data phase.
  EXPECT_EQ(r.Reason, 0x03);
  // Byte 2 of the REQUEST SENSE reply carries the sense key, which must agree with the 3 in the
  // error register.
  EXPECT_EQ(bus_->Packet({0x03, 0, 0, 0, 18}, 0xFFFE).Data[2], 0x03);
}

// A trigger for any packet waits for the packet: the PACKET command gets its DRQ, and the fault
// hits the second packet to arrive, whatever its operation code.
TEST_F(PacketFaultTest, AnyPacketTriggerCountsPacketsNotCommands) {
  Fault f;
  f.Kind = FaultKind::kNoDrq;
  f.When.Packet = sim::kAnyPacket;
  f.When.Ordinal = 2;
  auto id = cd_->InjectFault(f);
  simtest::PacketRun first = bus_->Packet({0x12, 0, 0, 0, 36}, 0xFFFE);
  EXPECT_TRUE(first.PacketDrq);
  EXPECT_EQ(first.Data.size(), 36u);
  EXPECT_EQ(cd_->FaultFired(id), 0u);
  simtest::PacketRun second = bus_->Packet({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 0xFFFE);
  EXPECT_TRUE(second.PacketDrq);
  EXPECT_TRUE(second.Data.empty());
  EXPECT_FALSE(second.StatusInterrupt);
  EXPECT_EQ(cd_->FaultFired(id), 1u);
}

TEST_F(PacketFaultTest, DeviceResetEndsAStuckCommandUnlessItIsStuckToo) {
  Fault busy;
  busy.Kind = FaultKind::kBusyStuck;
  busy.When.Packet = 0x00;
  cd_->InjectFault(busy);
  bus_->Packet({0x00}, 0);
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  // DEVICE RESET is the command a packet device accepts even while BSY is set.
  bus_->Command(0x08);
  // A packet device shows status 0x00 after this reset, not the 0x50 of a disk.
  EXPECT_EQ(bus_->WaitNotBusy(), 0x00);
  Fault stuck;
  stuck.Kind = FaultKind::kResetStuck;
  stuck.When.Command = 0x08;
  cd_->InjectFault(stuck);
  bus_->Command(0x08);
  EXPECT_EQ(bus_->WaitNotBusy(sim::kSecond) & kBsy, kBsy);
}

}  // namespace
