// The port driver's adapter control calls: which types are supported, stop, and restart with the
// channel reset and the device discovered again.
#include <algorithm>
#include <vector>

#include "tests/support/fixture.h"

namespace {

constexpr UCHAR kIdentify = 0xEC;

// The list with room for ten entries behind MaxControlType, filled with a marker.
struct TypeList {
  SCSI_SUPPORTED_CONTROL_TYPE_LIST Head;
  BOOLEAN More[15];
};

class AdapterControl : public DriverTest {
 protected:
  void SetUp() override {
    device_ = &Insert(std::make_unique<sim::ScriptedDevice>());
    device_->Script(kStatus, {0x50});
  }
  // The Windows 2000 port driver calls the registered routine; the Windows 9x build registers
  // none, so its routine is called directly.
  SCSI_ADAPTER_CONTROL_STATUS Control(SCSI_ADAPTER_CONTROL_TYPE Type, PVOID Parameters) {
    if constexpr (drv::kWin2000Build) return Port().AdapterControl(Type, Parameters);
    return drv::AdapterControl(Adapter(), Type, Parameters);
  }
  sim::ScriptedDevice* device_ = nullptr;
};

TEST_F(AdapterControl, QueryFillsAtMostFiveEntries) {
  struct Row {
    ULONG Max;
    std::vector<BOOLEAN> Expected;  // the first ten entries afterwards
  };
  constexpr BOOLEAN M = 0x7E;  // untouched
  const Row rows[] = {
      {3, {TRUE, TRUE, TRUE, M, M, M, M, M, M, M}},
      {10, {TRUE, TRUE, TRUE, FALSE, FALSE, M, M, M, M, M}},
      {0, {M, M, M, M, M, M, M, M, M, M}},
  };
  Load();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Max);
    TypeList list;
    std::memset(&list, M, sizeof list);
    list.Head.MaxControlType = row.Max;
    EXPECT_EQ(Control(ScsiQuerySupportedControlTypes, &list), ScsiAdapterControlSuccess);
    std::vector<BOOLEAN> entries(list.Head.SupportedTypeList, list.Head.SupportedTypeList + 10);
    EXPECT_EQ(entries, row.Expected);
    EXPECT_EQ(list.Head.MaxControlType, row.Max);
  }
}

TEST_F(AdapterControl, UnsupportedTypesFail) {
  Load();
  for (int type :
       {int(ScsiSetBootConfig), int(ScsiSetRunningConfig), int(ScsiAdapterControlMax), 0x40}) {
    SCOPED_TRACE(type);
    const size_t mark = EventTrace().Mark();
    EXPECT_EQ(Control(static_cast<SCSI_ADAPTER_CONTROL_TYPE>(type), nullptr),
              ScsiAdapterControlUnsuccessful);
    EXPECT_EQ(EventTrace().Count(sim::TraceKind::kPortWrite, "", mark), 0u);
  }
}

TEST_F(AdapterControl, StopThenRestartResetsAndDiscoversAgain) {
  Load();
  // The scripted device does not complete discovery; take it as the disk found there.
  Adapter()->DevicePresent[0] = TRUE;
  Adapter()->IsPacketDevice[0] = FALSE;
  ASSERT_FALSE(Adapter()->AdapterStopped);

  size_t mark = EventTrace().Mark();
  EXPECT_EQ(Control(ScsiStopAdapter, nullptr), ScsiAdapterControlSuccess);
  EXPECT_TRUE(Adapter()->AdapterStopped);
  // A stop leaves the hardware alone.
  EXPECT_EQ(EventTrace().Count(sim::TraceKind::kPortWrite, "", mark), 0u);
  EXPECT_EQ(EventTrace().Count(sim::TraceKind::kPortRead, "", mark), 0u);

  mark = EventTrace().Mark();
  const size_t commandsBefore = device_->WritesTo(kStatus).size();
  EXPECT_EQ(Control(ScsiRestartAdapter, nullptr), ScsiAdapterControlSuccess);
  // Discovery clears the stop (the Windows 2000 build keeps the flag; the other has no use for it).
  if constexpr (drv::kWin2000Build) {
    EXPECT_FALSE(Adapter()->AdapterStopped);
  }
  // The channel was reset (SRST through device control), then the device was asked who it is.
  const std::vector<uint32_t> control = EventTrace().WritesTo("device control", mark);
  EXPECT_TRUE(std::any_of(control.begin(), control.end(), [](uint32_t v) { return v & 0x04; }));
  const std::vector<uint8_t> commands = device_->WritesTo(kStatus);
  EXPECT_NE(std::find(commands.begin() + commandsBefore, commands.end(), kIdentify),
            commands.end());
  size_t resetAt = 0, identifyAt = 0;
  const auto& events = EventTrace().Events();
  for (size_t i = mark; i < events.size(); ++i) {
    const sim::TraceEvent& e = events[i];
    if (e.Kind != sim::TraceKind::kPortWrite) continue;
    if (resetAt == 0 && e.Name == "device control" && (e.Value & 0x04)) resetAt = i;
    if (identifyAt == 0 && e.Name == "command" && e.Value == kIdentify) identifyAt = i;
  }
  EXPECT_LT(resetAt, identifyAt);
}

TEST_F(AdapterControl, NullRecordIsRefusedUntouched) {
  Load();
  const size_t mark = EventTrace().Mark();
  for (SCSI_ADAPTER_CONTROL_TYPE type : {ScsiRestartAdapter, ScsiStopAdapter}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(drv::AdapterControl(nullptr, type, nullptr), ScsiAdapterControlUnsuccessful);
  }
  EXPECT_TRUE(drv::AdapterState(nullptr, nullptr, FALSE));
  EXPECT_EQ(EventTrace().Mark(), mark);
  EXPECT_FALSE(Adapter()->AdapterStopped);
}

TEST_F(AdapterControl, SavingTheStateDoesNothing) {
  Load("fast");
  const size_t mark = EventTrace().Mark();
  EXPECT_TRUE(Port().AdapterState(TRUE));
  EXPECT_EQ(EventTrace().Count(sim::TraceKind::kHost, "", mark), 0u);
  EXPECT_EQ(EventTrace().Count(sim::TraceKind::kPortWrite, "", mark), 0u);
}

}  // namespace
