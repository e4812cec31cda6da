// Starting packet commands against the device models: the packet phase of each DRQ type, the
// tape's DSC rule after REWIND, data an earlier command left in the data port, and the Windows 9x
// host packet beside each request (READ CD's length, the UJD drives' longer time-outs).
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;
using packet_test::kTestUnitReady;

class PacketRequestTest : public packet_test::PacketTest {};

// ---- The packet phase ------------------------------------------------------------------------

// The drive asks for the packet as identify word 0 says. For the 50 us and 3 ms types the
// driver waits for DRQ in StartIo and writes the packet there; for the interrupt type it leaves
// StartIo at once and writes the packet when the interrupt (or, with "noint", the timer) finds
// the drive asking for it.
struct PhaseRow {
  const char* Name;
  const char* Arguments;
};

const PhaseRow kPhaseRows[] = {{"Interrupt", ""}, {"Noint", "noint"}};

using PacketPhaseTest = packet_test::DrqTableTest<PhaseRow>;

TEST_P(PacketPhaseTest, PacketGoesOutWhenTheDriveAsks) {
  StartCdRom({}, 64, Row().Arguments);
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Command(packet_test::Read10(5, 2), 4096);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(r->Data ==
              Bytes(Disc()->Bytes().begin() + 5 * 2048, Disc()->Bytes().begin() + 7 * 2048));
  ASSERT_EQ(PacketsSince(mark), (std::vector<Bytes>{packet_test::Read10(5, 2)}));

  // The PACKET command, the drive's DRQ for the packet, and the 6 words of the packet.
  const std::vector<sim::TraceEvent>& events = EventTrace().Events();
  size_t command = 0, drq = 0, packet = 0;
  std::string routine, inside;
  bool interrupt = false;
  for (size_t i = mark; i < events.size() && packet == 0; ++i) {
    const sim::TraceEvent& e = events[i];
    if (e.Kind == sim::TraceKind::kCall) inside = e.Name;
    if (e.Kind == sim::TraceKind::kPortWrite && e.Name == "command" &&
        e.Value == packet_test::kPacketCommand) {
      command = i;
    }
    if (command == 0) continue;
    if (e.Kind == sim::TraceKind::kDevice && e.Name == "DRQ: 6 words from the host") drq = i;
    if (e.Kind == sim::TraceKind::kInterrupt && e.Name == "line rose") interrupt = true;
    if (drq != 0 && e.Kind == sim::TraceKind::kBufferWrite && e.Name == "data") {
      packet = i;
      routine = inside;
    }
  }
  ASSERT_NE(command, 0u);
  ASSERT_NE(drq, 0u);
  ASSERT_NE(packet, 0u);
  EXPECT_EQ(events[packet].Width * events[packet].Count, 16u * 6);

  // Within the time the type promises, from the command write.
  const sim::Nanoseconds asked = events[drq].Time - events[command].Time;
  const bool interrupts = Drq().Type == sim::PacketDrqType::kInterrupt;
  switch (Drq().Type) {
    case sim::PacketDrqType::kFast:
      EXPECT_LE(asked, 50 * sim::kMicrosecond);
      break;
    case sim::PacketDrqType::kSlow:
      EXPECT_LE(asked, 3 * sim::kMillisecond);
      break;
    case sim::PacketDrqType::kInterrupt:
      EXPECT_LE(asked, 10 * sim::kMillisecond);
      break;
  }
  EXPECT_EQ(interrupt, interrupts) << "an interrupt before the packet";
  const char* expected = !interrupts ? "HwStartIo" : *Row().Arguments ? "HwTimer" : "HwInterrupt";
  EXPECT_EQ(routine, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PacketPhaseTest, packet_test::OverDrq(kPhaseRows),
                         packet_test::DrqName());

// ---- Tape DSC --------------------------------------------------------------------------------

// REWIND completes at once and the tape goes on positioning with DSC clear: until DSC is back
// every command is turned away as busy without reaching the device, then the next one goes out.
TEST_F(PacketRequestTest, TapeBusyUntilDscAfterRewind) {
  sim::TapeConfig config;
  config.DscTime = 50 * sim::kMillisecond;
  Start(std::make_unique<sim::TapeDrive>(config, std::make_unique<sim::MemoryStore>()));
  sim::RequestHandle rewind = Command({packet_test::kRewind, 0, 0, 0, 0, 0});
  ASSERT_EQ(rewind->SrbStatus, SRB_STATUS_SUCCESS);

  const size_t mark = EventTrace().Mark();
  int refused = 0;
  sim::RequestHandle r = nullptr;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    r = Command({kTestUnitReady, 0, 0, 0, 0, 0});
    if (r->SrbStatus != SRB_STATUS_BUSY) break;
    ++refused;
    EXPECT_LT(r->Started, rewind->Finished + config.DscTime);
  }
  EXPECT_GT(refused, 10);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_GE(r->Finished, rewind->Finished + config.DscTime);
  // Only the accepted command reached the device.
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0][0], kTestUnitReady);
  // TEST UNIT READY is not one of the positioning commands: the next one goes out at once.
  EXPECT_EQ(Command({kTestUnitReady, 0, 0, 0, 0, 0})->SrbStatus, SRB_STATUS_SUCCESS);
}

// A reset ends the positioning a REWIND started, and a packet device shows DSC clear after it
// until its next command: the rule must not hold that command back, or no command would ever
// reach the tape again.
TEST_F(PacketRequestTest, TapeTakesTheNextCommandAfterAResetThatEndedItsRewind) {
  Start(std::make_unique<sim::TapeDrive>(sim::TapeConfig{}, std::make_unique<sim::MemoryStore>()));
  ASSERT_EQ(Command({packet_test::kRewind, 0, 0, 0, 0, 0})->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(Port().ResetBus(0));

  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Command({kTestUnitReady, 0, 0, 0, 0, 0});
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0][0], kTestUnitReady);
}

// A REWIND the tape refuses starts no positioning. The drive still shows the DSC clear of the
// reset at discovery (no command has completed since): the rule must not wait for it.
TEST_F(PacketRequestTest, TapeTakesTheNextCommandAfterARefusedRewind) {
  sim::TapeDrive& tape = Start(
      std::make_unique<sim::TapeDrive>(sim::TapeConfig{}, std::make_unique<sim::MemoryStore>()));
  sim::Fault refuse;
  refuse.Kind = sim::FaultKind::kErrorAtCommand;
  refuse.When.Packet = packet_test::kRewind;
  refuse.ErrorValue = 0x24;  // NOT READY
  tape.InjectFault(refuse);
  sim::RequestHandle rewind = Command({packet_test::kRewind, 0, 0, 0, 0, 0});
  ASSERT_EQ(rewind->SrbStatus, SRB_STATUS_ERROR);
  ASSERT_EQ(rewind->ScsiStatus, SCSISTAT_CHECK_CONDITION);

  const size_t mark = EventTrace().Mark();
  EXPECT_EQ(Command({kTestUnitReady, 0, 0, 0, 0, 0})->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0][0], kTestUnitReady);
}

// The rule is the tape's: a CD-ROM after the same operation code is not held back.
TEST_F(PacketRequestTest, DscRuleIsForTapesOnly) {
  StartCdRom();
  Command({packet_test::kRewind, 0, 0, 0, 0, 0});  // unknown to the drive: refused by it
  EXPECT_EQ(Command({kTestUnitReady, 0, 0, 0, 0, 0})->SrbStatus, SRB_STATUS_SUCCESS);
}

// ---- Leftover data -----------------------------------------------------------------------------

// The block-length query before a MODE SENSE leaves the drive with words to read: a few are read
// and dropped before the MODE SENSE goes out; 65536 and more mean a device stuck in its data
// phase, which is reset and identified again.
struct PacketLeftoverRow {
  const char* Name;
  uint32_t Words;
  bool Reset;
};

const PacketLeftoverRow kPacketLeftoverRows[] = {{"FewWords", 100, false},
                                                 {"EndlessData", 70000, true}};

using LeftoverTest = packet_test::DrqTableTest<PacketLeftoverRow>;

TEST_P(LeftoverTest, DrainedOrReset) {
  const PacketLeftoverRow& row = Row();
  sim::CdRom& cdrom = StartCdRom();
  sim::RequestHandle reference = Command(packet_test::ModeSense10(0x2A, 0xFF), 0x100);
  ASSERT_EQ(reference->SrbStatus, SRB_STATUS_DATA_OVERRUN);

  sim::Fault extra;
  extra.Kind = sim::FaultKind::kExtraWords;
  extra.When.Packet = packet_test::kReadCapacity;
  extra.Count = row.Words;
  cdrom.InjectFault(extra);
  const uint64_t resets = Port().ResetsDetected();
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Command(packet_test::ModeSense10(0x2A, 0xFF), 0x100);
  const std::vector<uint32_t> commands = CommandsSince(mark);
  if (row.Reset) {
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(Port().ResetsDetected(), resets + 1);
    // The query's PACKET, then DEVICE RESET and IDENTIFY PACKET DEVICE; no MODE SENSE.
    EXPECT_EQ(commands,
              (std::vector<uint32_t>{packet_test::kPacketCommand, packet_test::kDeviceReset,
                                     packet_test::kIdentifyPacket}));
    EXPECT_EQ(EventTrace().Count(sim::TraceKind::kPortRead, "data", mark), 65536u);
    EXPECT_FALSE(cdrom.PeekStatus() & sim::kStatusDrq);
    // The device serves the next request as before.
    sim::RequestHandle again = Command(packet_test::ModeSense10(0x2A, 0xFF), 0x100);
    EXPECT_EQ(again->SrbStatus, reference->SrbStatus);
    EXPECT_EQ(again->Data, reference->Data);
  } else {
    EXPECT_EQ(r->SrbStatus, reference->SrbStatus);
    EXPECT_EQ(r->Data, reference->Data);
    EXPECT_EQ(Port().ResetsDetected(), resets);
    EXPECT_EQ(commands,
              (std::vector<uint32_t>{packet_test::kPacketCommand, packet_test::kPacketCommand}));
    EXPECT_EQ(EventTrace().Count(sim::TraceKind::kPortRead, "data", mark), row.Words);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LeftoverTest, packet_test::OverDrq(kPacketLeftoverRows),
                         packet_test::DrqName());

// ---- The Windows 9x host packet ----------------------------------------------------------------

// The Windows 9x port layer does not know READ CD's length; its own packet does. The Windows
// 2000 build keeps the request's length.
TEST_F(PacketRequestTest, ReadCdLengthFromHostPacket) {
  StartCdRom();
  sim::Request request = sim::Request::Scsi(
      {packet_test::kReadCd, 0, 0, 0, 0, 0x05, 0, 0, 2, 0x10, 0, 0}, SRB_FLAGS_DATA_IN, 8192);
  HOST_IO_PACKET packet{};
  packet.TransferCount = 2 * 2048;
  request.HostPacket = packet;
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Execute(std::move(request));
  const Bytes user(Disc()->Bytes().begin() + 5 * 2048, Disc()->Bytes().begin() + 7 * 2048);
  EXPECT_TRUE(Bytes(r->Data.begin(), r->Data.begin() + 4096) == user);
  EXPECT_EQ(r->FinalTransferLength, 4096u);
  if (Win9x()) {
    // The host packet's length is the request's: the byte count limit says it, and the whole
    // transfer is success.
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(EventTrace().WritesTo("cylinder high", mark).back(), 0x10u);
  } else {
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(EventTrace().WritesTo("cylinder high", mark).back(), 0x20u);
  }
}

// The host packet's count may shorten what the Windows 9x build expects of READ CD, never
// lengthen it past the request's buffer; without a host packet, or with a count of 0, the buffer
// bounds the transfer. The drive's further data are read and dropped, and every byte reported
// as moved is the drive's. The Windows 2000 build always takes the request's length.
struct ReadCdRow {
  const char* Name;
  bool HostPacket;
  uint32_t HostCount;
  uint32_t Buffer;
  uint32_t Win9xMoved;
};

// clang-format off
const ReadCdRow kReadCdRows[] = {
    {"NoHostPacket", false, 0, 4096, 4096},
    {"HostCountZero", true, 0, 4096, 4096},
    {"HostCountLongerThanBuffer", true, 2 * 2352, 2352, 2352},
    {"HostCountOddAndShort", true, 2047, 4096, 2047},
};
// clang-format on

class ReadCdTest : public PacketRequestTest, public ::testing::WithParamInterface<ReadCdRow> {};

TEST_P(ReadCdTest, StaysInsideTheBuffer) {
  const ReadCdRow& row = GetParam();
  StartCdRom();
  sim::Request request = sim::Request::Scsi(
      {packet_test::kReadCd, 0, 0, 0, 0, 0x05, 0, 0, 2, 0x10, 0, 0}, SRB_FLAGS_DATA_IN, row.Buffer);
  if (row.HostPacket) {
    HOST_IO_PACKET packet{};
    packet.TransferCount = row.HostCount;
    request.HostPacket = packet;
  }
  sim::RequestHandle r = Execute(std::move(request));
  EXPECT_EQ(r->Completions, 1);
  EXPECT_FALSE(r->TimedOut);
  const uint32_t moved = Win9x() ? row.Win9xMoved : row.Buffer;
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->FinalTransferLength, moved);
  const Bytes user(Disc()->Bytes().begin() + 5 * 2048, Disc()->Bytes().begin() + 5 * 2048 + moved);
  EXPECT_TRUE(Bytes(r->Data.begin(), r->Data.begin() + moved) == user);
  // The channel takes the next command at once.
  EXPECT_EQ(Command(packet_test::Read10(4, 1), 2048)->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadCdTest, ::testing::ValuesIn(kReadCdRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A UJD drive's short host time-outs (1 to 15 s) are raised to 60 s in the Windows 9x build; other
// values, other drives and the Windows 2000 build leave the host packet alone.
struct TimeoutRow {
  const char* Name;
  const char* Model;
  uint16_t Second;
  uint16_t Win9xFirst, Win9xSecond;
};

const TimeoutRow kTimeoutRows[] = {
    {"Ujd10", "UJDA110", 10, 60, 60}, {"Ujd1", "UJDA110", 1, 60, 60},
    {"Ujd15", "UJDA110", 15, 60, 60}, {"Ujd0", "UJDA110", 0, 7, 0},
    {"Ujd16", "UJDA110", 16, 7, 16},  {"OtherDrive10", "SIM CD-ROM", 10, 7, 10},
};

class TimeoutTest : public PacketRequestTest, public ::testing::WithParamInterface<TimeoutRow> {};

TEST_P(TimeoutTest, HostPacketTimeouts) {
  const TimeoutRow& row = GetParam();
  sim::CdRomConfig config;
  config.Atapi.Model = row.Model;
  StartCdRom(config);
  sim::Request request = sim::Request::Scsi({kTestUnitReady, 0, 0, 0, 0, 0});
  HOST_IO_PACKET packet{};
  packet.FirstTimeout = 7;
  packet.SecondTimeout = row.Second;
  request.HostPacket = packet;
  sim::RequestHandle r = Execute(std::move(request));
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(r->HostPacket.has_value());
  EXPECT_EQ(r->HostPacket->FirstTimeout, Win9x() ? row.Win9xFirst : 7);
  EXPECT_EQ(r->HostPacket->SecondTimeout, Win9x() ? row.Win9xSecond : row.Second);
}

INSTANTIATE_TEST_SUITE_P(Rows, TimeoutTest, ::testing::ValuesIn(kTimeoutRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A UJD drive's request without a host packet has nothing to lengthen and goes out as any other.
TEST_F(PacketRequestTest, UjdDriveWithoutAHostPacket) {
  sim::CdRomConfig config;
  config.Atapi.Model = "UJDA110";
  StartCdRom(config);
  sim::RequestHandle r = Command({kTestUnitReady, 0, 0, 0, 0, 0});
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_FALSE(r->HostPacket.has_value());
}

}  // namespace
