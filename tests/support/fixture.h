// The fixture every driver test builds on: one simulated host of the flavour that matches the
// build under test, a device behind the card, and the port driver's checks asserted at the end.
//
// Tests that only go through the port driver are compiled once and run against either build,
// chosen when the test program starts (TestedBuild); they see the driver's record through the
// build-neutral LearnedState. Tests that call driver routines directly are compiled once per
// build (BRIVANE_WIN2000 set) and also get the build's own record type through Adapter().
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/scripted_device.h"
#include "sim/host/rig.h"
#include "tools/build_api.h"

// The build the test program runs against.
const tool::BuildApi& TestedBuild();
inline bool Win2000() {
  return TestedBuild().Win2000;
}
inline bool Win9x() {
  return !TestedBuild().Win2000;
}

// TransferMode values, as the adapter record holds them.
constexpr uint32_t kTransferPio32 = 0;
constexpr uint32_t kTransferPio16 = 1;
constexpr uint32_t kTransferWindow = 2;
constexpr uint8_t kNoSocket = 0xFF;
// The status (command) register of the task file and the alternate status register of the
// control block, as the scripted device numbers them.
constexpr uint8_t kStatus = sim::kRegStatusCommand;
constexpr uint8_t kAlt = sim::ScriptedDevice::kAltStatus;

#ifdef BRIVANE_WIN2000
#include "driver/frame/adapter.h"
#include "driver/frame/frame.h"
namespace drv = DRIVER_NAMESPACE;
static_assert(drv::TRANSFER_PIO32 == kTransferPio32 && drv::TRANSFER_PIO16 == kTransferPio16 &&
              drv::TRANSFER_WINDOW == kTransferWindow);
#endif

// The data movements in a trace since From, one line per buffer move or window copy:
// "port read 16-bit x256", "window write 1024".
inline std::vector<std::string> DataMoves(const sim::Trace& Trace, size_t From = 0) {
  std::vector<std::string> moves;
  const auto& events = Trace.Events();
  for (size_t i = From; i < events.size(); ++i) {
    const sim::TraceEvent& e = events[i];
    const std::string count = std::to_string(e.Count);
    const std::string width = std::to_string(e.Width) + "-bit x";
    switch (e.Kind) {
      case sim::TraceKind::kWindowRead:
        moves.push_back("window read " + count);
        break;
      case sim::TraceKind::kWindowWrite:
        moves.push_back("window write " + count);
        break;
      case sim::TraceKind::kBufferRead:
        moves.push_back("port read " + width + count);
        break;
      case sim::TraceKind::kBufferWrite:
        moves.push_back("port write " + width + count);
        break;
      default:
        break;
    }
  }
  return moves;
}

class DriverTest : public ::testing::Test {
 protected:
  explicit DriverTest(sim::RigOptions Options = Defaults()) : rig_(Options) {
    // Not bus 0: a driver that names a bus of its own instead of the configuration's is seen.
    Scenario().SystemIoBusNumber = 1;
  }

  static sim::RigOptions Defaults() {
    sim::RigOptions options;
    options.Flavor = TestedBuild().Flavor;
    return options;
  }

  void TearDown() override {
    if (!check_problems_) return;
    for (const std::string& problem : rig_.AllProblems()) ADD_FAILURE() << problem;
  }

  sim::Rig& Rig() { return rig_; }
  sim::PortDriver& Port() { return rig_.Port(); }
  sim::Trace& EventTrace() { return rig_.EventTrace(); }
  sim::Clock& VirtualClock() { return rig_.VirtualClock(); }
  sim::AdapterScenario& Scenario() { return rig_.Port().Scenario(); }

  template <typename D>
  D& Insert(std::unique_ptr<D> Device) {
    return rig_.Insert(std::move(Device));
  }

  // Loads the build under test with an argument string; returns the entry routine's result.
  ULONG Load(const std::string& Arguments = "") {
    Scenario().Arguments = Arguments;
    return rig_.Load(TestedBuild().Entry);
  }

  // What the driver's record holds now.
  tool::LearnedState Learned() { return TestedBuild().Learn(Port().Extension()); }

#ifdef BRIVANE_WIN2000
  drv::PADAPTER_EXTENSION Adapter() {
    return static_cast<drv::PADAPTER_EXTENSION>(Port().Extension());
  }
#endif

  sim::RequestHandle Execute(sim::Request R) {
    return Port().Execute(std::move(R));
  }

  // Tests that provoke a check on purpose turn the final assertion off.
  void ExpectProblems() {
    check_problems_ = false;
  }

 private:
  sim::Rig rig_;
  bool check_problems_ = true;
};

#ifdef BRIVANE_WIN2000
// A DriverTest with an adapter record mapped at the card's ports but no miniport loaded: for
// driving the channel primitives directly against a scripted device.
class ChannelTest : public DriverTest {
 protected:
  void SetUp() override {
    device_ = &Insert(std::make_unique<sim::ScriptedDevice>());
    std::memset(&adapter_, 0, sizeof adapter_);
    adapter_.TaskFile = static_cast<PUCHAR>(Port().GetDeviceBase(0x180, 8, TRUE));
    adapter_.ControlPort = static_cast<PUCHAR>(Port().GetDeviceBase(0x386, 2, TRUE));
  }
  sim::ScriptedDevice& Device() { return *device_; }
  drv::PADAPTER_EXTENSION Record() { return &adapter_; }

 private:
  sim::ScriptedDevice* device_ = nullptr;
  drv::ADAPTER_EXTENSION adapter_;
};
#endif
