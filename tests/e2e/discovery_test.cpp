// Device discovery at initialisation: what the driver learns about each kind of device, the
// geometry it settles on for a disk, and the multiple-sector block the disk accepts.
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "tests/support/fixture.h"

namespace {

using Values = std::vector<uint32_t>;

constexpr uint32_t kSetGeometry = 0x91;
constexpr uint32_t kSetMultiple = 0xC6;

class DiscoveryTest : public DriverTest {
 protected:
  void TearDown() override {
    TestedBuild().SetLegacyBiosGeometry(false);
    DriverTest::TearDown();
  }
  sim::AtaDisk& InsertDisk(const sim::AtaDiskConfig& Config) {
    return Insert(std::make_unique<sim::AtaDisk>(Config, std::make_unique<sim::MemoryStore>()));
  }
  // Loads with the firmware marker of a BIOS with the fixed 17 x 8 translation, or without it.
  void LoadWith(const std::string& Arguments, bool LegacyBios = false) {
    if (LegacyBios) {
      Scenario().Firmware[3] = 0x80;
      Scenario().Firmware[4] = 0xFD;
    }
    Load(Arguments);
    ASSERT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  }
  size_t CommandsWritten(uint32_t Opcode) {
    size_t n = 0;
    for (uint32_t value : EventTrace().WritesTo("command")) n += value == Opcode;
    return n;
  }
  // The sector count of each SET MULTIPLE MODE, in the order the disk received them.
  Values MultipleCounts() {
    Values counts;
    uint32_t sectorCount = 0;
    for (const sim::TraceEvent& e : EventTrace().Events()) {
      if (e.Kind != sim::TraceKind::kPortWrite) continue;
      if (e.Name == "sector count") sectorCount = e.Value;
      if (e.Name == "command" && e.Value == kSetMultiple) counts.push_back(sectorCount);
    }
    return counts;
  }
  std::vector<uint16_t> Kept() { return Learned().IdentifyCopy; }
};

TEST_F(DiscoveryTest, FixedDisk) {
  sim::AtaDiskConfig config;
  config.Cylinders = 1000;
  config.Model = "SIM FIXED DISK";
  sim::AtaDisk& disk = InsertDisk(config);
  LoadWith("");

  EXPECT_TRUE(Learned().DevicePresent);
  EXPECT_FALSE(Learned().IsPacketDevice);
  EXPECT_FALSE(Learned().IsTapeDevice);
  EXPECT_EQ(Kept()[0] & 0x0080, 0);  // fixed medium
  EXPECT_EQ(Kept()[1], 1000);
  EXPECT_EQ(Kept()[3], 16);
  EXPECT_EQ(Kept()[6], 63);
  EXPECT_EQ(Kept()[27], ('S' << 8) | 'I');
  EXPECT_EQ(Learned().BlockTransferCount, 8);
  EXPECT_EQ(disk.MultipleCount(), 8);
  EXPECT_FALSE(Learned().ChannelBusy);
  EXPECT_FALSE(Learned().InterruptPending);
  EXPECT_EQ(CommandsWritten(kSetGeometry), 1u);
  // Discovery leaves device 0 selected.
  const Values selects = EventTrace().WritesTo("device/head");
  ASSERT_FALSE(selects.empty());
  EXPECT_EQ(selects.back(), 0xA0u);
  if (Win2000()) {
    EXPECT_FALSE(Learned().AdapterStopped);
  }
}

TEST_F(DiscoveryTest, RemovableDisk) {
  sim::AtaDiskConfig config;
  config.Cylinders = 200;
  config.Removable = true;
  InsertDisk(config);
  LoadWith("");

  EXPECT_TRUE(Learned().DevicePresent);
  EXPECT_FALSE(Learned().IsPacketDevice);
  EXPECT_EQ(Kept()[0] & 0x0080, 0x0080);
  EXPECT_EQ(Learned().BlockTransferCount, 8);
}

TEST_F(DiscoveryTest, DiskRefusingIdentifyIsNotRecordedAndTheChannelIsReset) {
  sim::AtaDiskConfig config;
  config.Cylinders = 100;
  sim::AtaDisk& disk = InsertDisk(config);
  sim::Fault refuse;
  refuse.Kind = sim::FaultKind::kErrorAtCommand;
  refuse.When.Command = 0xEC;
  refuse.When.Every = true;
  disk.InjectFault(refuse);
  LoadWith("");

  EXPECT_FALSE(Learned().DevicePresent);
  // Nothing answered: the channel is left soft-reset.
  const Values control = EventTrace().WritesTo("device control");
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(Values(control.end() - 2, control.end()), (Values{0x0C, 0x08}));
}

// Discovery ends with SRST asserted for 50 ms and released, with no wait after it.
void ExpectEmptyChannelReset(const sim::Trace& Trace, size_t From) {
  std::vector<sim::TraceEvent> control;
  for (size_t i = From; i < Trace.Events().size(); ++i) {
    const sim::TraceEvent& e = Trace.Events()[i];
    if (e.Kind == sim::TraceKind::kPortWrite && e.Name == "device control") control.push_back(e);
  }
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[0].Value, 0x0Cu);
  EXPECT_EQ(control[1].Value, 0x08u);
  EXPECT_GE(control[1].Time - control[0].Time, 50 * sim::kMillisecond);
  EXPECT_LT(control[1].Time - control[0].Time, 51 * sim::kMillisecond);
  EXPECT_EQ(Trace.Count(sim::TraceKind::kStall, "", From), 1u);
}

size_t InitializeMark(const sim::Trace& Trace) {
  for (size_t i = 0; i < Trace.Events().size(); ++i) {
    const sim::TraceEvent& e = Trace.Events()[i];
    if (e.Kind == sim::TraceKind::kCall && e.Name == "HwInitialize") return i;
  }
  return Trace.Events().size();
}

TEST_F(DiscoveryTest, EmptySocket) {
  Load("");  // nothing behind the card: every register floats at 0xFF

  if (!Win2000()) {
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_NOT_FOUND);
    return;
  }
  ASSERT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  EXPECT_FALSE(Learned().DevicePresent);
  EXPECT_FALSE(Learned().IsPacketDevice);
  ExpectEmptyChannelReset(EventTrace(), InitializeMark(EventTrace()));
}

// A card that answers at its device/head register while its status floats.
TEST_F(DiscoveryTest, CardWithNothingBehindIt) {
  sim::ScriptedDevice& device = Insert(std::make_unique<sim::ScriptedDevice>());
  device.Script(sim::ScriptedDevice::kAltStatus, {0xFF});
  if (Win2000()) device.Script(sim::ScriptedDevice::kAltStatus, {0x50, 0xFF});
  LoadWith("");

  EXPECT_FALSE(Learned().DevicePresent);
  EXPECT_TRUE(device.WritesTo(sim::kRegStatusCommand).empty());  // no command at all
  ExpectEmptyChannelReset(EventTrace(), InitializeMark(EventTrace()));
}

// ---- Packet devices -----------------------------------------------------------------------------

enum class PacketKind { kCdRom, kOptical, kTape };

struct PacketRow {
  const char* Name;
  PacketKind Kind;
  sim::PacketDrqType Drq;  // identify word 0 bits 6-5
  uint8_t DeviceType;
  bool Tape;
};

class PacketDiscovery : public DiscoveryTest, public ::testing::WithParamInterface<PacketRow> {
 protected:
  void InsertPacketDevice(const PacketRow& Row) {
    auto medium = std::make_unique<sim::MemoryStore>(64 * 2048);
    switch (Row.Kind) {
      case PacketKind::kCdRom: {
        sim::CdRomConfig config;
        config.Atapi.Drq = Row.Drq;
        Insert(std::make_unique<sim::CdRom>(config, std::move(medium)));
        break;
      }
      case PacketKind::kOptical: {
        sim::OpticalConfig config;
        config.Atapi.Drq = Row.Drq;
        Insert(std::make_unique<sim::OpticalDrive>(config, std::move(medium)));
        break;
      }
      case PacketKind::kTape: {
        sim::TapeConfig config;
        config.Atapi.Drq = Row.Drq;
        Insert(std::make_unique<sim::TapeDrive>(config, std::move(medium)));
        break;
      }
    }
  }
};

TEST_P(PacketDiscovery, RecordsThePacketDevice) {
  const PacketRow& row = GetParam();
  InsertPacketDevice(row);
  LoadWith("");

  EXPECT_TRUE(Learned().DevicePresent);
  EXPECT_TRUE(Learned().IsPacketDevice);
  EXPECT_EQ(Learned().IsTapeDevice != 0, row.Tape);
  EXPECT_EQ(Learned().DrqInterrupts != 0, row.Drq == sim::PacketDrqType::kInterrupt);
  EXPECT_EQ((Kept()[0] >> 8) & 0x1F, row.DeviceType);
  EXPECT_EQ(Learned().BlockLength, 2048u);
  EXPECT_EQ(Learned().BlockTransferCount, 0);
  EXPECT_FALSE(Learned().UjdQuirk);
  EXPECT_FALSE(Learned().LongRecoveryPage);
  // The signature shows at once: the device never gets IDENTIFY DEVICE or any disk set-up.
  EXPECT_EQ(CommandsWritten(0xEC), 0u);
  EXPECT_EQ(CommandsWritten(0xA1), 1u);
  EXPECT_EQ(CommandsWritten(kSetGeometry), 0u);
  EXPECT_EQ(CommandsWritten(kSetMultiple), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PacketDiscovery,
    ::testing::Values(
        PacketRow{"CdRom", PacketKind::kCdRom, sim::PacketDrqType::kFast, 5, false},
        PacketRow{"CdRomInterruptForPacket", PacketKind::kCdRom, sim::PacketDrqType::kInterrupt, 5,
                  false},
        PacketRow{"CdRomSlowDrq", PacketKind::kCdRom, sim::PacketDrqType::kSlow, 5, false},
        PacketRow{"Optical", PacketKind::kOptical, sim::PacketDrqType::kFast, 7, false},
        PacketRow{"Tape", PacketKind::kTape, sim::PacketDrqType::kFast, 1, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Model-number quirks: characters 0-2, and in the Windows 2000 build characters 4-6 for the UJD
// family; character 3 is never looked at.
struct QuirkRow {
  const char* Name;
  const char* Model;
  bool Ujd9x, Ujd2k;
  bool LongRecovery;
};

class ModelQuirks : public DiscoveryTest, public ::testing::WithParamInterface<QuirkRow> {};

TEST_P(ModelQuirks, SetFromTheModelNumber) {
  const QuirkRow& row = GetParam();
  sim::CdRomConfig config;
  config.Atapi.Model = row.Model;
  Insert(std::make_unique<sim::CdRom>(config, nullptr));
  LoadWith("");

  const bool ujd = Win2000() ? row.Ujd2k : row.Ujd9x;
  EXPECT_EQ(Learned().UjdQuirk != 0, ujd);
  EXPECT_EQ(Learned().UjdTimeoutQuirk != 0, ujd);
  EXPECT_EQ(Learned().LongRecoveryPage != 0, row.LongRecovery);
  EXPECT_EQ(Learned().BlockLength, 2048u);

  // With the quirk, one more status read after discovery, 100 us after it ends.
  const std::vector<sim::TraceEvent>& events = EventTrace().Events();
  size_t ret = events.size();
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].Kind == sim::TraceKind::kReturn && events[i].Name == "HwInitialize") {
      ret = i;
      break;
    }
  }
  ASSERT_GE(ret, 2u);
  const bool trailingStatusRead =
      events[ret - 1].Kind == sim::TraceKind::kPortRead && events[ret - 1].Name == "status" &&
      events[ret - 2].Kind == sim::TraceKind::kStall && events[ret - 2].Value == 100;
  EXPECT_EQ(trailingStatusRead, ujd);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelQuirks,
                         ::testing::Values(QuirkRow{"Ujd110", "UJDA110", true, true, false},
                                           QuirkRow{"UjdAny3rd110", "UJD-110", true, true, false},
                                           QuirkRow{"UjdOther", "UJDA750", true, false, false},
                                           QuirkRow{"LfDrive", "LF-D311", false, false, true},
                                           QuirkRow{"Plain", "SIM CD-ROM", false, false, false},
                                           QuirkRow{"LowerCase", "ujda110", false, false, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Geometry -----------------------------------------------------------------------------------

struct GeometryRow {
  const char* Name;
  uint16_t Cylinders, Heads, Sectors;
  uint32_t LbaSectors;  // 0: no LBA
  bool LegacyBios;
  // What the driver keeps and programs, per build: cylinders, heads, sectors; whether the disk
  // gets INITIALIZE DEVICE PARAMETERS and SET MULTIPLE MODE.
  uint16_t C9x, H9x, S9x;
  uint16_t C2k, H2k, S2k;
  bool SetUp;
};

class Geometry : public DiscoveryTest, public ::testing::WithParamInterface<GeometryRow> {};

TEST_P(Geometry, FixedUpAndProgrammed) {
  const GeometryRow& row = GetParam();
  sim::AtaDiskConfig config;
  config.Cylinders = row.Cylinders;
  config.Heads = row.Heads;
  config.SectorsPerTrack = row.Sectors;
  config.LbaSupported = row.LbaSectors != 0;
  config.LbaSectors = row.LbaSectors;
  sim::AtaDisk& disk = InsertDisk(config);
  LoadWith("", row.LegacyBios);

  const uint16_t c = Win2000() ? row.C2k : row.C9x;
  const uint16_t h = Win2000() ? row.H2k : row.H9x;
  const uint16_t s = Win2000() ? row.S2k : row.S9x;
  EXPECT_TRUE(Learned().DevicePresent);
  EXPECT_EQ(Kept()[1], c);
  EXPECT_EQ(Kept()[3], h);
  EXPECT_EQ(Kept()[6], s);
  if (row.SetUp) {
    EXPECT_EQ(CommandsWritten(kSetGeometry), 1u);
    EXPECT_EQ(disk.CurrentHeads(), h);
    EXPECT_EQ(disk.CurrentSectorsPerTrack(), s);
    EXPECT_EQ(Learned().BlockTransferCount, 8);
  } else {
    EXPECT_EQ(CommandsWritten(kSetGeometry), 0u);
    EXPECT_EQ(CommandsWritten(kSetMultiple), 0u);
    EXPECT_EQ(Learned().BlockTransferCount, 0);
  }
}

// Cylinders are the capacity over the new heads x sectors, rounded down; the capacity is C x H x S
// as identified, or in the Windows 2000 build the LBA sector count of a disk that has one.
INSTANTIATE_TEST_SUITE_P(
    Table, Geometry,
    ::testing::Values(
        // 1000 x 7 x 53 = 371000 sectors over 14 x 52.
        GeometryRow{"S53H7", 1000, 7, 53, 0, false, 509, 14, 52, 509, 14, 52, true},
        GeometryRow{"S53H15", 1000, 15, 53, 0, false, 1019, 15, 52, 1019, 15, 52, true},
        // 378000 sectors over 16 x 63; the disk is left as it is.
        GeometryRow{"S54H7", 1000, 7, 54, 0, false, 375, 16, 63, 375, 16, 63, false},
        GeometryRow{"Plain", 1000, 16, 63, 0, false, 1000, 16, 63, 1000, 16, 63, true},
        // The firmware marker: 17 x 8 for every disk in the Windows 9x build, only below 0x880000
        // sectors in the Windows 2000 build.
        GeometryRow{"LegacySmall", 1000, 16, 63, 0, true, 7411, 8, 17, 7411, 8, 17, true},
        GeometryRow{"LegacyLarge", 16383, 16, 63, 0, true, 65535, 8, 17, 16383, 16, 63, true},
        GeometryRow{"LegacyAfterS54H7", 1000, 7, 54, 0, true, 2779, 8, 17, 2779, 8, 17, false},
        // The Windows 2000 build measures the limit on the LBA count too.
        GeometryRow{"LegacyLbaAboveLimit", 1000, 16, 63, 10000000, true, 7411, 8, 17, 9920, 16, 63,
                    true},
        GeometryRow{"LbaCount", 1000, 16, 63, 2000000, false, 1000, 16, 63, 1984, 16, 63, true},
        GeometryRow{"LbaCountBeyond16Bits", 16383, 16, 63, 100000000, false, 16383, 16, 63, 65535,
                    16, 63, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A disk that reports no heads or no sectors per track has no geometry to translate with or to
// program: it is dropped without a command, and without the soft reset for an empty channel.
struct ZeroRow {
  const char* Name;
  uint8_t Word;
};

class ZeroGeometry : public DiscoveryTest, public ::testing::WithParamInterface<ZeroRow> {};

TEST_P(ZeroGeometry, DiskIsDropped) {
  sim::AtaDiskConfig config;
  config.Cylinders = 1000;
  config.LbaSupported = false;
  config.WordOverrides = {{GetParam().Word, 0}};
  InsertDisk(config);
  LoadWith("");

  EXPECT_FALSE(Learned().DevicePresent);
  EXPECT_EQ(CommandsWritten(kSetGeometry), 0u);
  EXPECT_EQ(CommandsWritten(kSetMultiple), 0u);
  for (uint32_t value : EventTrace().WritesTo("device control")) EXPECT_NE(value, 0x0Cu);
}

INSTANTIATE_TEST_SUITE_P(Words, ZeroGeometry,
                         ::testing::Values(ZeroRow{"NoHeads", 3}, ZeroRow{"NoSectors", 6}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DiscoveryTest, RefusedGeometryDropsTheDisk) {
  sim::AtaDiskConfig config;
  config.Cylinders = 1000;
  sim::AtaDisk& disk = InsertDisk(config);
  sim::Fault refuse;
  refuse.Kind = sim::FaultKind::kErrorAtCommand;
  refuse.When.Command = kSetGeometry;
  disk.InjectFault(refuse);
  LoadWith("");

  EXPECT_FALSE(Learned().DevicePresent);
  EXPECT_EQ(CommandsWritten(kSetMultiple), 0u);
  // The disk was found, so the channel is not reset as an empty one.
  for (uint32_t value : EventTrace().WritesTo("device control")) EXPECT_NE(value, 0x0Cu);
}

// ---- Multiple mode ------------------------------------------------------------------------------

struct MultipleRow {
  const char* Name;
  const char* Arguments;
  uint8_t MaxMultiple;  // the disk takes powers of two up to this; 0: word 47 low byte 0
  Values Counts;        // sector counts of the SET MULTIPLE MODE commands
  UCHAR Result;
};

class MultipleMode : public DiscoveryTest, public ::testing::WithParamInterface<MultipleRow> {};

TEST_P(MultipleMode, ProbesRisingPowersOfTwo) {
  const MultipleRow& row = GetParam();
  sim::AtaDiskConfig config;
  config.Cylinders = 100;
  config.MaxMultiple = row.MaxMultiple;
  sim::AtaDisk& disk = InsertDisk(config);
  LoadWith(row.Arguments);

  EXPECT_EQ(MultipleCounts(), row.Counts);
  EXPECT_EQ(Learned().BlockTransferCount, row.Result);
  if (!row.Counts.empty()) {
    EXPECT_EQ(disk.MultipleCount(), row.Result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, MultipleMode,
    ::testing::Values(
        MultipleRow{"EveryCountTaken", "", 16, {2, 4, 8, 8}, 8},
        MultipleRow{"FourRefused", "", 2, {2, 4, 2}, 2},
        MultipleRow{"TwoRefused", "", 1, {2, 1}, 1}, MultipleRow{"NoMult", "nomult", 16, {}, 0},
        MultipleRow{"Word47Zero", "", 0, {}, 0},
        MultipleRow{"LimitSix", "mult=6", 16, {2, 4, 4}, 4},
        MultipleRow{"LimitSixteen", "mult=16", 16, {2, 4, 8, 16, 16}, 16},
        // The sector count register holds no more than 128 as a block size.
        MultipleRow{"Limit256", "mult=256", 128, {2, 4, 8, 16, 32, 64, 128, 128}, 128},
        MultipleRow{"Limit1024", "mult=1024", 255, {2, 4, 8, 16, 32, 64, 128, 128}, 128}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DiscoveryTest, FinalCountRefusedLeavesSingleSectorCommands) {
  sim::AtaDiskConfig config;
  config.Cylinders = 100;
  config.MaxMultiple = 16;
  sim::AtaDisk& disk = InsertDisk(config);
  sim::Fault refuse;  // the fourth SET MULTIPLE MODE: the confirming 8
  refuse.Kind = sim::FaultKind::kErrorAtCommand;
  refuse.When.Command = kSetMultiple;
  refuse.When.Ordinal = 4;
  disk.InjectFault(refuse);
  LoadWith("");

  EXPECT_EQ(MultipleCounts(), (Values{2, 4, 8, 8}));
  EXPECT_EQ(Learned().BlockTransferCount, 0);
}

}  // namespace
