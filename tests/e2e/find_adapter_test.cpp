// Adapter discovery as the port driver sees it: the configuration handed back, the mapped ports,
// the presence check with its per-build outcome, the firmware marker and the memory window.
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using Values = std::vector<uint32_t>;

class FindAdapterTest : public DriverTest {
 protected:
  explicit FindAdapterTest(sim::RigOptions Options = Defaults()) : DriverTest(Options) {}

  // A card whose device/head register answers (reading back ReadBack when given) and whose bus
  // floats otherwise, so that device discovery afterwards finds nothing and ends at once. The
  // Windows 2000 build first waits for a not-busy alternate status.
  sim::ScriptedDevice& InsertCard(std::vector<uint8_t> ReadBack = {}) {
    sim::ScriptedDevice& device = Insert(std::make_unique<sim::ScriptedDevice>());
    if (!ReadBack.empty()) device.Script(sim::kRegDeviceHead, ReadBack);
    if (Win2000()) {
      device.Script(sim::ScriptedDevice::kAltStatus, {0x50, 0xFF});
    } else {
      device.Script(sim::ScriptedDevice::kAltStatus, {0xFF});
    }
    return device;
  }
  const PORT_CONFIGURATION_INFORMATION& Config() { return Port().Configuration(); }
};

TEST_F(FindAdapterTest, CardAnsweringIsFoundWithALatchedInterrupt) {
  InsertCard();
  Scenario().InterruptLevel = 9;
  Load();

  EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  const ACCESS_RANGE range0 = Port().AccessRange(0);
  EXPECT_EQ(range0.RangeStart.QuadPart, 0x180);
  EXPECT_EQ(range0.RangeLength, 8u);
  EXPECT_FALSE(range0.RangeInMemory);
  EXPECT_EQ(Config().InterruptMode, Latched);
  EXPECT_EQ(Config().BusInterruptLevel, 9u);
  EXPECT_TRUE(Port().InterruptConnected());
  EXPECT_EQ(Config().NumberOfBuses, 1);
  EXPECT_EQ(Config().MaximumNumberOfTargets, 1);
  EXPECT_EQ(Config().MaximumTransferLength, 0x10000u);
  EXPECT_EQ(Config().NumberOfPhysicalBreaks, 0xFFFFFFFFu);
  EXPECT_TRUE(Config().BufferAccessScsiPortControlled);
  EXPECT_FALSE(Config().RealModeInitialized);
  EXPECT_EQ(Learned().TransferMode, kTransferPio32);
  EXPECT_FALSE(Learned().PollingMode);
  EXPECT_EQ(Learned().SocketIndex, 0xFF);
  EXPECT_EQ(Port().AccessRange(3).RangeLength, 0u);  // no window, range 3 untouched
  // The card is opened with 0x58 0x50 before anything else is written to it.
  const Values framing = EventTrace().WritesTo("transfer-control");
  ASSERT_GE(framing.size(), 2u);
  EXPECT_EQ(Values(framing.begin(), framing.begin() + 2), (Values{0x58, 0x50}));
}

TEST_F(FindAdapterTest, NoIntGivesNoInterrupt) {
  InsertCard();
  Load("noint");

  EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  EXPECT_EQ(Config().BusInterruptLevel, 0u);
  EXPECT_EQ(Config().BusInterruptVector, 0u);
  EXPECT_EQ(Config().InterruptMode, LevelSensitive);  // as the host left it
  EXPECT_FALSE(Port().InterruptConnected());
  EXPECT_TRUE(Learned().PollingMode);
}

TEST_F(FindAdapterTest, NoCard) {
  InsertCard();
  Rig().AdapterCard().Pull();
  const sim::Nanoseconds start = VirtualClock().Now();
  Load();

  if (Win2000()) {
    // The adapter is kept and runs from the polling timer.
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
    EXPECT_TRUE(Learned().PollingMode);
    EXPECT_EQ(Config().BusInterruptLevel, 0u);
    EXPECT_EQ(Config().BusInterruptVector, 0u);
    EXPECT_FALSE(Port().InterruptConnected());
  } else {
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_NOT_FOUND);
    const sim::Nanoseconds elapsed = VirtualClock().Now() - start;
    EXPECT_GE(elapsed, 500 * sim::kMillisecond);
    EXPECT_LT(elapsed, 510 * sim::kMillisecond);
  }
}

// What the device/head register reads back after 0xA0 is written decides whether a card answers.
struct ReadBackRow {
  uint8_t Value;
  bool Answers;
};

class PresenceCheck : public FindAdapterTest, public ::testing::WithParamInterface<ReadBackRow> {};

TEST_P(PresenceCheck, ReadBackDecides) {
  InsertCard({GetParam().Value});
  Load();

  const bool answers = GetParam().Answers;
  EXPECT_EQ(Port().FindAdapterResult(),
            answers || Win2000() ? SP_RETURN_FOUND : SP_RETURN_NOT_FOUND);
  if (Win2000()) {
    EXPECT_EQ(Learned().PollingMode != 0, !answers);
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceHead, PresenceCheck,
                         ::testing::Values(ReadBackRow{0xA0, true}, ReadBackRow{0x80, true},
                                           ReadBackRow{0x00, false}, ReadBackRow{0xB0, false},
                                           ReadBackRow{0xFF, false}),
                         [](const auto& Info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "ReadBack_%02X", Info.param.Value);
                           return std::string(name);
                         });

// The Windows 2000 build falls back to the card's usual ports; the Windows 9x build takes the
// ranges as given.
TEST_F(FindAdapterTest, DefaultPortsWhenTheHostOffersNone) {
  if (!Win2000()) GTEST_SKIP() << "Windows 2000 build only";
  InsertCard();
  Scenario().TaskFileRange = 0;
  Scenario().ControlRange = 0;
  Load();

  EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  EXPECT_FALSE(Learned().PollingMode);  // the card answered at 0x180
  EXPECT_EQ(Port().AccessRange(0).RangeStart.QuadPart, 0x180);
  EXPECT_EQ(Port().AccessRange(0).RangeLength, 8u);
  // The control block at 0x386 was mapped too: the port driver flags any access outside a mapping.
}

// The firmware's bytes 3 and 4 at 0xFFFF0; an unmappable range leaves the flag as it was.
struct FirmwareRow {
  const char* Name;
  bool Mappable;
  uint8_t Byte3, Byte4;
  BOOLEAN Before, After;
};

class FirmwareMarker : public FindAdapterTest, public ::testing::WithParamInterface<FirmwareRow> {};

TEST_P(FirmwareMarker, SetsLegacyGeometry) {
  const FirmwareRow& row = GetParam();
  InsertCard();
  Scenario().FirmwareMappable = row.Mappable;
  Scenario().Firmware[3] = row.Byte3;
  Scenario().Firmware[4] = row.Byte4;
  TestedBuild().SetLegacyBiosGeometry(row.Before);
  Load();

  EXPECT_EQ(Learned().LegacyBiosGeometry, row.After);
  TestedBuild().SetLegacyBiosGeometry(false);
}

INSTANTIATE_TEST_SUITE_P(
    Bios, FirmwareMarker,
    ::testing::Values(FirmwareRow{"Marker", true, 0x80, 0xFD, FALSE, TRUE},
                      FirmwareRow{"OtherByte4", true, 0x80, 0xFC, TRUE, FALSE},
                      FirmwareRow{"OtherByte3", true, 0x81, 0xFD, TRUE, FALSE},
                      FirmwareRow{"UnmappableKeepsTrue", false, 0x80, 0xFD, TRUE, TRUE},
                      FirmwareRow{"UnmappableKeepsFalse", false, 0x80, 0xFD, FALSE, FALSE}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A card with a memory window the Windows 9x host knows about.
class WindowAdapterTest : public FindAdapterTest {
 protected:
  WindowAdapterTest() : FindAdapterTest(WithWindow()) {}
  static sim::RigOptions WithWindow() {
    sim::RigOptions options = Defaults();
    options.Window = true;
    return options;
  }
};

TEST_F(WindowAdapterTest, WindowUsedWhenFoundValidAndTheCopyCodeIsThere) {
  InsertCard();
  Load("mmio");

  if (Win2000()) {
    EXPECT_EQ(Learned().TransferMode, kTransferPio32);
    EXPECT_EQ(Learned().WindowBase, 0u);
    return;
  }
  EXPECT_EQ(Learned().TransferMode, kTransferWindow);
  EXPECT_EQ(Learned().WindowBase, reinterpret_cast<uintptr_t>(Rig().AdapterCard().WindowMemory()));
  const ACCESS_RANGE range3 = Port().AccessRange(3);
  EXPECT_EQ(range3.RangeStart.QuadPart, 0xD0000);
  EXPECT_EQ(range3.RangeLength, 4096u);
  EXPECT_TRUE(range3.RangeInMemory);
  EXPECT_EQ(Rig().Win9x().CountCalls("_MapPhysToLinear"), 1u);
}

TEST_F(WindowAdapterTest, WindowFoundWithoutMmioStillMapsButUsesPio32) {
  InsertCard();
  Load("");

  EXPECT_EQ(Learned().TransferMode, kTransferPio32);
  if (!Win2000()) {
    EXPECT_EQ(Learned().WindowBase,
              reinterpret_cast<uintptr_t>(Rig().AdapterCard().WindowMemory()));
  }
}

// Each reason to fall back to 32-bit programmed I/O.
enum class WindowFault { kSignature, kNoCode, kMarker, kUnmappable };

class WindowFallback : public WindowAdapterTest,
                       public ::testing::WithParamInterface<WindowFault> {};

TEST_P(WindowFallback, FallsBackToPio32) {
  InsertCard();
  switch (GetParam()) {
    case WindowFault::kSignature:
      Rig().Win9x().SetReadRoutineSignature({0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB9});
      break;
    case WindowFault::kNoCode:
      Rig().Win9x().SetNoPortCode(true);
      break;
    case WindowFault::kMarker:
      Rig().AdapterCard().SetWindowMarker(0x68);
      break;
    case WindowFault::kUnmappable:
      Rig().Win9x().SetMapResult(sim::kMapFailed);
      break;
  }
  Load("mmio");

  EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  EXPECT_EQ(Learned().TransferMode, kTransferPio32);
  const bool windowRejected =
      GetParam() == WindowFault::kMarker || GetParam() == WindowFault::kUnmappable;
  if (windowRejected || Win2000()) {
    EXPECT_EQ(Learned().WindowBase, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowFallback,
                         ::testing::Values(WindowFault::kSignature, WindowFault::kNoCode,
                                           WindowFault::kMarker, WindowFault::kUnmappable),
                         [](const auto& Info) {
                           switch (Info.param) {
                             case WindowFault::kSignature:
                               return std::string("CodeSignature");
                             case WindowFault::kNoCode:
                               return std::string("NoCode");
                             case WindowFault::kMarker:
                               return std::string("WindowMarker");
                             case WindowFault::kUnmappable:
                               return std::string("Unmappable");
                           }
                           return std::string("?");
                         });

TEST_F(WindowAdapterTest, PioWinsOverMmioWhenTheWindowIsValid) {
  InsertCard();
  Load("mmio pio");

  EXPECT_EQ(Learned().TransferMode, Win2000() ? kTransferPio32 : kTransferPio16);
}

}  // namespace
