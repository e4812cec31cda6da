// Registration: what each build tells its port driver.
#include "driver/device/discovery.h"
#include "driver/device/reset.h"
#include "driver/packet/packet.h"
#include "driver/request/request.h"
#include "tests/support/fixture.h"

namespace {

using EntryTest = DriverTest;

TEST_F(EntryTest, RegistersTheRoutinesAndSizesOfItsHost) {
  Insert(std::make_unique<sim::ScriptedDevice>()).Script(sim::kRegStatusCommand, {0x50});
  Load();
  const HW_INITIALIZATION_DATA& init = Port().Registration();
  if constexpr (drv::kWin2000Build) {
    EXPECT_EQ(init.HwInitializationDataSize, sizeof(HW_INITIALIZATION_DATA));
    EXPECT_EQ(init.AdapterInterfaceType, Isa);
    EXPECT_EQ(init.HwAdapterControl, &drv::AdapterControl);
  } else {
    // The record as the Windows 9x port driver knows it ends before HwAdapterControl.
    EXPECT_EQ(init.HwInitializationDataSize, offsetof(HW_INITIALIZATION_DATA, HwAdapterControl));
    EXPECT_EQ(init.AdapterInterfaceType, PCMCIABus);
    EXPECT_EQ(Port().RawRegistration().HwAdapterControl, nullptr);
  }
  if constexpr (sizeof(void*) == 4) {
    EXPECT_EQ(init.HwInitializationDataSize, drv::kWin2000Build ? 80u : 76u);
  }
  EXPECT_EQ(init.HwInitialize, &drv::InitializeAdapter);
  EXPECT_EQ(init.HwStartIo, &drv::StartIo);
  EXPECT_EQ(init.HwInterrupt, &drv::ServiceInterrupt);
  EXPECT_EQ(init.HwFindAdapter, &drv::FindAdapter);
  EXPECT_EQ(init.HwResetBus, &drv::ResetBus);
  EXPECT_EQ(init.HwAdapterState, &drv::AdapterState);
  EXPECT_EQ(init.HwDmaStarted, nullptr);
  EXPECT_EQ(init.DeviceExtensionSize, sizeof(drv::ADAPTER_EXTENSION));
  EXPECT_EQ(init.SpecificLuExtensionSize, 4u);
  EXPECT_EQ(init.NumberOfAccessRanges, 4u);
  EXPECT_EQ(init.SrbExtensionSize, 0u);
  EXPECT_TRUE(init.MapBuffers);
  EXPECT_FALSE(init.NeedPhysicalAddresses || init.TaggedQueuing || init.AutoRequestSense ||
               init.MultipleRequestPerLu || init.ReceiveEvent);
  EXPECT_EQ(init.VendorId, nullptr);
  EXPECT_EQ(init.DeviceId, nullptr);
}

TEST_F(EntryTest, ReturnsWhatThePortDriverReturns) {
  // No card at all: the Windows 9x port driver refuses the adapter, the Windows 2000 build
  // registers it for polling.
  Scenario().TaskFileRange = 0x1F0;  // nothing decodes there
  ULONG status = Load();
  if constexpr (drv::kWin2000Build) {
    EXPECT_EQ(status, 0u);
  } else {
    EXPECT_NE(status, 0u);
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_NOT_FOUND);
  }
}

}  // namespace
