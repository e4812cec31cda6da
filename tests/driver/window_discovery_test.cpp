// Finding the card's memory window through the Configuration Manager and Socket Services.
#include "driver/host/window_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host/win9x_host.h"

namespace drv = DRIVER_NAMESPACE;

namespace {

// Given both to the card's device node and to its socket window; the walk finds the window by
// comparing the two.
constexpr uint32_t kBase = 0xD0000;

using Names = std::vector<std::string>;

// Runs LocateMemoryWindow against a simulated host that records each service call. A test adds
// device nodes and socket adapters, calls Locate, leaves early through Win2000Checked, and then
// checks the returned base, the sequence of calls and the window speeds.
class WindowDiscoveryTest : public ::testing::Test {
 protected:
  // The card's node, and one Socket Services adapter whose second window is the card's.
  void StandardHost() {
    host_.AddCardDevNode(kBase);
    // The first window is at another base, so the walk must pass over it to reach the card's.
    host_.AddSocketAdapter({Window(0xCC000), Window(kBase)});
  }
  // Speed is left at its default, which the tests see as 0x0A when nothing has set it.
  static sim::SocketWindowEntry Window(uint32_t Base, bool Enabled = true) {
    sim::SocketWindowEntry w;
    w.Base = Base;
    w.Enabled = Enabled;
    w.Attributes = 0x05;
    w.Size = 0x1000;
    w.State = 0x81;
    return w;
  }
  ULONG Locate(ULONG SpeedIndex) { return drv::LocateMemoryWindow(SpeedIndex, &adapter_); }
  // The Windows 2000 build never asks the host anything.
  bool Win2000Checked(ULONG Result) {
    // Returning true tells the caller to skip its remaining checks, which expect host calls that
    // this build does not make.
    if constexpr (drv::kWin2000Build) {
      EXPECT_EQ(Result, 0u);
      EXPECT_TRUE(host_.Calls().empty());
      return true;
    }
    return false;
  }
  // Gives the latest call of that service, or null if there was none. The pointer refers to the
  // host's own record, so fetch it again after ClearCalls.
  const sim::Win9xCall* Last(const std::string& Service) const {
    const sim::Win9xCall* found = nullptr;
    for (const auto& call : host_.Calls()) {
      if (call.Service == Service) found = &call;
    }
    return found;
  }

  sim::Win9xHost host_;
  // Declared after host_ so that it is destroyed before the host it refers to.
  sim::Win9xHost::Scope scope_{host_};
  drv::ADAPTER_EXTENSION adapter_{};
};

TEST_F(WindowDiscoveryTest, WalksToTheCardsWindowAndSetsItsSpeed) {
  StandardHost();
  const ULONG result = Locate(2);
  if (Win2000Checked(result)) return;

  EXPECT_EQ(result, kBase);
  // GetWindow appears twice because window 0 is at 0xCC000 and only window 1 is at 0xD0000; the
  // walk ends with SetWindow on the match.
  EXPECT_EQ(host_.ServiceNames(),
            (Names{"_CONFIGMG_Locate_DevNode", "_CONFIGMG_Get_Alloc_Log_Conf", "ReturnSSEntry",
                   "GetSSInfo", "InquireAdapter", "GetWindow", "GetWindow", "SetWindow"}));
  const auto& calls = host_.Calls();
  EXPECT_EQ(calls[0].Text, sim::kCardDeviceId);
  EXPECT_EQ(calls[0].Args, (std::vector<uint64_t>{0}));
  // The handle found by the first call is what the second one is asked about.
  EXPECT_EQ(calls[1].Args, (std::vector<uint64_t>{host_.DevNodes()[0].Handle, 0}));
  EXPECT_EQ(calls[5].Window(), 0);
  EXPECT_EQ(calls[6].Window(), 1);

  const sim::Win9xCall* set = Last("SetWindow");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Adapter(), 0);
  EXPECT_EQ(set->Window(), 1);
  EXPECT_EQ(set->Speed(), 0x5A);
  EXPECT_EQ(host_.SocketAdapters()[0].Windows[1].Speed, 0x5A);
  // The window passed over keeps its speed; only the matching one changes.
  EXPECT_EQ(host_.SocketAdapters()[0].Windows[0].Speed, 0x0A);
  // SetWindow got the window's description back as GetWindow gave it.
  EXPECT_TRUE(host_.Violations().empty()) << host_.Violations()[0];
}

TEST_F(WindowDiscoveryTest, SpeedIndexSelectsTheSpeedCode) {
  struct Row {
    ULONG Index;
    int Code;  // -1: SetWindow not called
  };
  // Indices 0 to 3 each select a code. Index 4 is past the last one, so the window is looked up
  // but its speed is left as it is.
  const Row rows[] = {{0, 0x0A}, {1, 0x4A}, {2, 0x5A}, {3, 0x7A}, {4, -1}};
  // Called once, outside the loop, because each call adds another node and adapter to the same
  // host.
  StandardHost();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Index);
    host_.ClearCalls();
    // 0x33 is none of the codes, so a speed left by the row before cannot pass for this row's
    // result.
    host_.SocketAdapters()[0].Windows[1].Speed = 0x33;
    const ULONG result = Locate(row.Index);
    if (Win2000Checked(result)) continue;
    EXPECT_EQ(result, kBase);
    const sim::Win9xCall* set = Last("SetWindow");
    if (row.Code < 0) {
      EXPECT_EQ(set, nullptr);
      EXPECT_EQ(host_.CountCalls("GetWindow"), 2u);  // the window was still found
      EXPECT_EQ(host_.SocketAdapters()[0].Windows[1].Speed, 0x33);
    } else {
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->Speed(), row.Code);
    }
  }
}

TEST_F(WindowDiscoveryTest, ReturnSSEntryGetsItsArgumentPacket) {
  StandardHost();
  // Index 4 keeps SetWindow out of the run; the walk through Card Services and Socket Services
  // happens all the same.
  if (Win2000Checked(Locate(4))) return;
  const sim::Win9xCall* cs = Last("ReturnSSEntry");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(VxdAl(cs->In), 0x23);
  EXPECT_EQ(VxdCx(cs->In), 2);
  // Only the low half of EDX is checked; the upper half may hold anything.
  EXPECT_EQ(cs->In.Edx & 0xFFFF, 0u);
  EXPECT_EQ(cs->In.Esi, 0u);
  // Socket Services was entered where Card Services said it is.
  for (const auto& call : host_.Calls()) {
    if (call.Service == "GetSSInfo") {
      EXPECT_EQ(call.Args[0], host_.SocketServicesEntry());
    }
  }
  EXPECT_TRUE(host_.Violations().empty());
}

TEST_F(WindowDiscoveryTest, NoDeviceNodeMeansNoWindowAndNoSocketServices) {
  // This node and the socket window both have the right base, but the device ID is another card's.
  // The node is looked up by ID, so the search ends at the first call.
  host_.AddDevNode("PCMCIA\\OTHER-CARD-0001", {kBase});
  host_.AddSocketAdapter({Window(kBase)});
  const ULONG result = Locate(2);
  if (Win2000Checked(result)) return;
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(host_.ServiceNames(), (Names{"_CONFIGMG_Locate_DevNode"}));
}

TEST_F(WindowDiscoveryTest, ConfigurationFailureMeansNoWindow) {
  StandardHost();
  host_.SetConfigManagerFails(true);
  const ULONG result = Locate(2);
  if (Win2000Checked(result)) return;
  EXPECT_EQ(result, 0u);
  // The node is still located; it is the query for its configuration that fails. Without a base
  // there is nothing to compare windows with, so Socket Services is not looked for.
  EXPECT_EQ(host_.ServiceNames(),
            (Names{"_CONFIGMG_Locate_DevNode", "_CONFIGMG_Get_Alloc_Log_Conf"}));
}

TEST_F(WindowDiscoveryTest, CardServicesFailureStillReturnsTheBase) {
  struct Row {
    const char* Name;
    bool Fails;
    uint32_t Entry;
  };
  // Two separate failures: in the first row the call fails although an entry point is set, in the
  // second it succeeds but gives entry point 0.
  const Row rows[] = {{"carry set", true, 0xC0285A00}, {"entry point 0", false, 0}};
  StandardHost();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    host_.ClearCalls();
    host_.SetCardServicesFails(row.Fails);
    host_.SetSocketServicesEntry(row.Entry);
    const ULONG result = Locate(2);
    if (Win2000Checked(result)) continue;
    // The base comes from the configuration, before Card Services is asked, so losing Socket
    // Services costs only the speed setting.
    EXPECT_EQ(result, kBase);
    EXPECT_EQ(host_.ServiceNames().back(), "ReturnSSEntry");
    EXPECT_EQ(host_.SocketAdapters()[0].Windows[1].Speed, 0x0A);
  }
}

TEST_F(WindowDiscoveryTest, AdapterWithoutWindowsIsSkipped) {
  host_.AddCardDevNode(kBase);
  host_.AddSocketAdapter({});
  host_.AddSocketAdapter({Window(kBase)});
  const ULONG result = Locate(0);
  if (Win2000Checked(result)) return;
  EXPECT_EQ(result, kBase);
  const auto& calls = host_.Calls();
  // Three calls lead up to the walk, two go to the empty adapter 0 and four to adapter 1. The
  // check also guards the indexing below.
  ASSERT_EQ(calls.size(), 9u);
  const Names names = host_.ServiceNames();
  EXPECT_EQ(Names(names.begin() + 3, names.end()),
            (Names{"GetSSInfo", "InquireAdapter", "GetSSInfo", "InquireAdapter", "GetWindow",
                   "SetWindow"}));
  EXPECT_EQ(calls[5].Adapter(), 1);
  EXPECT_EQ(calls[7].Adapter(), 1);
  EXPECT_EQ(calls[8].Adapter(), 1);
  // Index 0 selects 0x0A, the speed the window already has, and SetWindow is called even so.
  EXPECT_EQ(calls[8].Speed(), 0x0A);
}

TEST_F(WindowDiscoveryTest, BaseReportedInEdiIsComparedUnscaled) {
  // With BL bit 4 the base is EDI itself; a page-scaled DI would read its low 16 bits as pages.
  host_.AddCardDevNode(0x000D2800);
  sim::SocketWindowEntry edi = Window(0x000D2800);
  edi.BaseInEdi = true;
  // Both windows lie in the 4 KB page at 0xD2000, so a comparison by page would stop at window 0.
  // Scaling the low 16 bits, 0x2800, by pages would give 0x2800000 and match neither.
  host_.AddSocketAdapter({Window(0x000D2000), edi});
  const ULONG result = Locate(3);
  if (Win2000Checked(result)) return;
  EXPECT_EQ(result, 0x000D2800u);
  const sim::Win9xCall* set = Last("SetWindow");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Window(), 1);
  EXPECT_EQ(set->In.Edi, 0x000D2800u);
  EXPECT_EQ(set->Speed(), 0x7A);
  EXPECT_TRUE(host_.Violations().empty());
}

TEST_F(WindowDiscoveryTest, DisabledOrForeignWindowsLeaveTheSpeedAlone) {
  // The only window at the base is disabled: every adapter is walked until GetSSInfo fails.
  host_.AddCardDevNode(kBase);
  host_.AddSocketAdapter({Window(kBase, /*Enabled=*/false)});
  host_.AddSocketAdapter({Window(0xC8000)});
  const ULONG result = Locate(1);
  if (Win2000Checked(result)) return;
  // The base is returned whether or not a window was found for it.
  EXPECT_EQ(result, kBase);
  EXPECT_EQ(host_.CountCalls("SetWindow"), 0u);
  // Adapters 0 and 1 answer and adapter 2 does not exist, so the third GetSSInfo fails and ends
  // the walk.
  EXPECT_EQ(host_.CountCalls("GetSSInfo"), 3u);
  EXPECT_TRUE(host_.Calls().back().Failed);
  EXPECT_EQ(host_.Calls().back().Adapter(), 2);
}

TEST_F(WindowDiscoveryTest, SocketServicesFailureStopsTheWalk) {
  struct Row {
    const char* Name;
    bool InquireFails;
    int GetWindowFailsAt;
    const char* LastService;
  };
  // GetWindowFailsAt is a window number: 0 fails on the first window, -1 on none.
  const Row rows[] = {{"InquireAdapter", true, -1, "InquireAdapter"},
                      {"GetWindow", false, 0, "GetWindow"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row has its own host, so adapters do not pile up. Win2000Checked looks at host_, which
    // is why its checks are repeated below for this one.
    sim::Win9xHost host;
    sim::Win9xHost::Scope scope(host);
    host.AddCardDevNode(kBase);
    auto& a = host.AddSocketAdapter({Window(kBase)});
    a.InquireFails = row.InquireFails;
    a.GetWindowFailsAt = row.GetWindowFailsAt;
    // A second adapter with a matching window: a walk that carried on after the failure would
    // reach it and call SetWindow.
    host.AddSocketAdapter({Window(kBase)});
    const ULONG result = drv::LocateMemoryWindow(2, &adapter_);
    if constexpr (drv::kWin2000Build) {
      EXPECT_EQ(result, 0u);
      EXPECT_TRUE(host.Calls().empty());
      continue;
    }
    EXPECT_EQ(result, kBase);
    EXPECT_EQ(host.ServiceNames().back(), row.LastService);
    EXPECT_TRUE(host.Calls().back().Failed);
    EXPECT_EQ(host.CountCalls("SetWindow"), 0u);
  }
}

// No fixture and so no simulated host in scope: the lookup must come back with 0 in both builds.
TEST(WindowDiscoveryNoHost, HostWithoutServicesGivesNoWindow) {
  drv::ADAPTER_EXTENSION adapter{};
  EXPECT_EQ(drv::LocateMemoryWindow(2, &adapter), 0u);
}

}  // namespace
