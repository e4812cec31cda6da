// Adapter discovery's use of the memory window and the socket timing: when the window is taken,
// when it is refused, and the socket timing shortened by "fast" and restored by AdapterState.
#include <string>
#include <vector>

#include "sim/host/socket_controller.h"
#include "tests/support/fixture.h"

namespace {

// Set in the rig's options, then expected back twice: as the first argument of the mapping call
// and as the start of access range 3.
constexpr uint32_t kWindowPhysical = 0xD0000;

sim::RigOptions WithWindow() {
  sim::RigOptions options;
  options.Flavor = TestedBuild().Flavor;
  options.Window = true;
  options.WindowPhysical = kWindowPhysical;
  return options;
}

// The device goes in during SetUp, but loading the driver is left to each test, so a test can
// still alter the host or the card before discovery runs.
class WindowSetup : public DriverTest {
 protected:
  WindowSetup() : DriverTest(WithWindow()) {}
  void SetUp() override {
    Insert(std::make_unique<sim::ScriptedDevice>()).Script(sim::kRegStatusCommand, {0x50});
  }
  sim::Win9xHost& Host() { return Rig().Win9x(); }
};

// Mode and WindowBaseSet are separate because a window can be mapped and still not carry data:
// with "host_shows_no_code" the base is set, yet transfers use 32-bit port I/O.
struct SetupCase {
  const char* Name;
  const char* Arguments;
  void (*Break)(sim::Rig&);  // what is wrong with the host or the card, if anything
  ULONG Mode;                // TransferMode of the Windows 9x build
  bool WindowBaseSet;        // Windows 9x build
};

void Nothing(sim::Rig&) {}
// The mapping call is still expected here, but WindowBase must end up 0.
void WrongMarker(sim::Rig& R) {
  R.AdapterCard().SetWindowMarker(0x68);
}
void MapFails(sim::Rig& R) {
  R.Win9x().SetMapResult(sim::kMapFailed);
}
void MapGivesZero(sim::Rig& R) {
  R.Win9x().SetMapResult(0);
}
void NoPortCode(sim::Rig& R) {
  R.Win9x().SetNoPortCode(true);
}
// Unlike a failed mapping, this leaves WindowBase set; only the transfer mode falls back to 32-bit
// port I/O.
void OtherPortCode(sim::Rig& R) {
  R.Win9x().SetReadRoutineSignature({0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB9});
}
void NoDevNode(sim::Rig& R) {
  R.Win9x().DevNodes().clear();
}

class WindowDecision : public WindowSetup, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(WindowDecision, TakesTheWindowOnlyWhenEverythingHolds) {
  const SetupCase& c = GetParam();
  // Must come before Load: discovery has already finished by the time FindAdapterResult is
  // checked, so a later change would not affect the outcome.
  c.Break(Rig());
  Load(c.Arguments);
  ASSERT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  if (Win2000()) {
    // No window discovery at all: 32-bit port I/O whatever the options.
    EXPECT_EQ(Learned().TransferMode, kTransferPio32);
    EXPECT_EQ(Learned().WindowBase, 0u);
    EXPECT_EQ(Host().CountCalls("_CONFIGMG_Locate_DevNode"), 0u);
    return;
  }
  EXPECT_EQ(Learned().TransferMode, c.Mode);
  EXPECT_EQ(Learned().WindowBase,
            c.WindowBaseSet ? reinterpret_cast<uintptr_t>(Rig().AdapterCard().WindowMemory()) : 0u);
  const sim::Win9xCall* map = nullptr;
  // Keeps the last matching call; null afterwards means the driver never asked for a mapping.
  for (const auto& call : Host().Calls()) {
    if (call.Service == "_MapPhysToLinear") map = &call;
  }
  // Comparing the function pointer picks out the one case where discovery gives up before mapping.
  // In the others, even those whose mapping fails, the call is made and the range is reported.
  if (c.Break == NoDevNode) {
    EXPECT_EQ(map, nullptr);
  } else {
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Args, (std::vector<uint64_t>{kWindowPhysical, 4096, 0}));
    const ACCESS_RANGE range = Port().AccessRange(3);
    EXPECT_EQ(range.RangeStart.u.LowPart, kWindowPhysical);
    EXPECT_EQ(range.RangeLength, 4096u);
    EXPECT_TRUE(range.RangeInMemory);
  }
}

// "pio_wins" gives both options: the window is still mapped, but 16-bit port I/O is chosen over
// it. An empty argument string also maps the window and then leaves it unused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowDecision,
    ::testing::Values(SetupCase{"window", "mmio", Nothing, kTransferWindow, true},
                      SetupCase{"window_unused_without_mmio", "", Nothing, kTransferPio32, true},
                      SetupCase{"pio_wins", "mmio pio", Nothing, kTransferPio16, true},
                      SetupCase{"wrong_marker", "mmio", WrongMarker, kTransferPio32, false},
                      SetupCase{"mapping_fails", "mmio", MapFails, kTransferPio32, false},
                      SetupCase{"mapping_zero", "mmio", MapGivesZero, kTransferPio32, false},
                      SetupCase{"host_shows_no_code", "mmio", NoPortCode, kTransferPio32, true},
                      SetupCase{"other_port_code", "mmio", OtherPortCode, kTransferPio32, true},
                      SetupCase{"no_device_node", "mmio", NoDevNode, kTransferPio32, false}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.Name); });

TEST_F(WindowSetup, SpeedOptionReachesSetWindow) {
  Load("mmio mmspd=2");
  if (Win2000()) {
    EXPECT_EQ(Host().CountCalls("SetWindow"), 0u);
    return;
  }
  // Asserted before the window's speed is read, so the 0x5A below comes from a single call.
  ASSERT_EQ(Host().CountCalls("SetWindow"), 1u);
  EXPECT_EQ(Host().SocketAdapters()[0].Windows[0].Speed, 0x5A);
}

// ---- Socket timing ---------------------------------------------------------------------------

struct SocketCase {
  const char* Arguments;
  int Socket;
};

sim::RigOptions InSocket(int Socket) {
  sim::RigOptions options;
  options.Flavor = TestedBuild().Flavor;
  options.Socket = Socket;
  return options;
}

class SocketSetup : public DriverTest, public ::testing::WithParamInterface<SocketCase> {
 protected:
  // GetParam() can be used in the constructor because GoogleTest sets the parameter before it
  // creates the fixture.
  SocketSetup() : DriverTest(InSocket(GetParam().Socket)) {}
  void SetUp() override {
    Insert(std::make_unique<sim::ScriptedDevice>()).Script(sim::kRegStatusCommand, {0x50});
  }
  sim::SocketController& Sockets() { return Rig().Sockets(); }
};

TEST_P(SocketSetup, FastShortensTheTimingAndAdapterStateRestoresIt) {
  const int socket = GetParam().Socket;
  // Read before Load, since "fast" changes the timing during discovery; the last check compares
  // against this value.
  const sim::Nanoseconds before = Sockets().IoAccessTime(socket);
  Load(GetParam().Arguments);
  ASSERT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
  if (Win2000()) {
    EXPECT_EQ(Learned().SocketIndex, kNoSocket);
    EXPECT_TRUE(Port().AdapterState(FALSE));
    EXPECT_TRUE(Sockets().Log().empty());  // no access to 0x3E0 or 0x3E1 at all
    return;
  }
  EXPECT_EQ(Learned().SocketIndex, socket);
  EXPECT_EQ(Sockets().Timing(socket), (std::array<uint8_t, 6>{0x00, 0x02, 0x00, 0x00, 0x02, 0x00}));
  // The other of sockets 0 and 1 must keep its reset timing; the subtraction holds only for those
  // two indexes.
  EXPECT_EQ(Sockets().Timing(1 - socket), sim::SocketController::kResetTiming);
  EXPECT_LT(Sockets().IoAccessTime(socket), before);

  // Loading has already accessed the controller, so the log is emptied to show that
  // AdapterState(TRUE) alone adds nothing to it.
  Sockets().ClearLog();
  EXPECT_TRUE(Port().AdapterState(TRUE));
  EXPECT_TRUE(Sockets().Log().empty());
  // The second round checks that restoring again, with the timing already put back, succeeds and
  // leaves the same values.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(Port().AdapterState(FALSE));
    EXPECT_EQ(Sockets().Timing(socket), sim::SocketController::kResetTiming);
  }
  EXPECT_EQ(Sockets().IoAccessTime(socket), before);
}

INSTANTIATE_TEST_SUITE_P(Options, SocketSetup,
                         ::testing::Values(SocketCase{"fast", 0}, SocketCase{"hs0", 0},
                                           SocketCase{"fast", 1}));

// The card sits in socket 0, as in two of the cases above, so the missing "fast" is what keeps the
// controller untouched. Both builds must behave alike here, hence no Windows 2000 branch.
class NoFastSetup : public DriverTest {
 protected:
  NoFastSetup() : DriverTest(InSocket(0)) {}
};

TEST_F(NoFastSetup, WithoutFastNoSocketIsTouched) {
  Insert(std::make_unique<sim::ScriptedDevice>()).Script(sim::kRegStatusCommand, {0x50});
  Load("mmio");
  EXPECT_EQ(Learned().SocketIndex, kNoSocket);
  EXPECT_TRUE(Port().AdapterState(FALSE));
  EXPECT_TRUE(Rig().Sockets().Log().empty());
  EXPECT_EQ(Rig().Sockets().Timing(0), sim::SocketController::kResetTiming);
}

}  // namespace
