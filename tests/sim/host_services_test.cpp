// The simulated socket controller and Windows 9x host services, driven through their C entry
// points as a driver sees them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/host/socket.h"
#include "driver/host/win9x.h"
#include "sim/host/socket_controller.h"
#include "sim/host/win9x_host.h"

namespace {

// Goes through the index and data port pair: the index written to 0x3E0 stays selected, and the
// byte then comes from 0x3E1. The ports reach whichever controller has a Scope open at the time.
uint8_t ReadRegister(uint8_t Index) {
  HostWritePortByte(0x3E0, Index);
  return HostReadPortByte(0x3E1);
}

TEST(SocketControllerTest, ChipInformationTogglesItsTopBits) {
  sim::SocketController controller;
  sim::SocketController::Scope scope(controller);
  // Read before the loop to show that reading another register does not use up the toggle: the
  // first read of 0x1F still gives 0xE2. 0xE2 and 0x22 differ by 0xC0, the top two bits.
  EXPECT_EQ(ReadRegister(0x00), 0x82);
  std::vector<uint8_t> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(ReadRegister(0x1F));
  EXPECT_EQ(reads, (std::vector<uint8_t>{0xE2, 0x22, 0xE2, 0x22}));
  // The index register reads back.
  EXPECT_EQ(HostReadPortByte(0x3E0), 0x1F);
}

TEST(SocketControllerTest, AbsentOrMissingControllerFloats) {
  EXPECT_EQ(HostReadPortByte(0x3E0), 0xFF);  // no controller at all
  sim::SocketController controller;
  sim::SocketController::Scope scope(controller);
  controller.SetAbsent(true);
  EXPECT_EQ(HostReadPortByte(0x3E0), 0xFF);
  EXPECT_EQ(ReadRegister(0x00), 0xFF);
  // While the controller is absent the write must be dropped, so Timing(0) keeps its reset value.
  HostWritePortByte(0x3E0, 0x3A);
  HostWritePortByte(0x3E1, 0x00);
  EXPECT_EQ(controller.Timing(0), sim::SocketController::kResetTiming);
  // The log counts single port accesses: one index read, two from ReadRegister and these two
  // writes. The read at the top of the test came before the controller existed.
  EXPECT_EQ(controller.Log().size(), 5u);
}

TEST(SocketControllerTest, AccessTimeFollowsTheWindowsTimingSet) {
  sim::SocketController controller;
  controller.SetIoWindow(1, 1, 0x180, true);
  // Set 0 at reset: (1 + 6 + 0 + 2) cycles of 120 ns.
  EXPECT_EQ(controller.IoAccessTime(1), 1080u);
  controller.SetIoWindowTimingSet(1, 1, true);
  EXPECT_EQ(controller.IoAccessTime(1), (3u + 28 + 0 + 2) * 120);
  // Registers 0x7D to 0x7F become 0, 2 and 0, so the sum is (0 + 2 + 0 + 2) cycles of 120 ns, 480
  // ns. The last 2 is a fixed part that zeroed registers do not remove.
  for (int i = 0; i < 3; ++i) controller.SetRegister(0x7D + i, i == 1 ? 2 : 0);
  EXPECT_EQ(controller.IoAccessTime(1), 480u);
  EXPECT_EQ(controller.IoAccessTime(0), 1080u);
}

TEST(Win9xHostTest, NoCurrentHostFailsEveryService) {
  ULONG node = 0;
  EXPECT_NE(_CONFIGMG_Locate_DevNode(&node, sim::kCardDeviceId, 0), 0u);
  EXPECT_EQ(_MapPhysToLinear(0xD0000, 4096, 0), sim::kMapFailed);
  // Zeroed first, so a set Carry can only come from the failing call.
  VXD_REGISTERS r{};
  PCCARD_Card_Services(&r);
  EXPECT_TRUE(r.Carry);
  EXPECT_EQ(Win9xPortRoutineCode(reinterpret_cast<PVOID>(&ScsiPortReadRegisterBufferUchar), 0x2A),
            nullptr);
}

TEST(Win9xHostTest, CodeEntriesReachTheWindowCopy) {
  sim::Win9xHost host;
  sim::Win9xHost::Scope scope(host);
  std::vector<std::pair<sim::WindowCopyDirection, uint32_t>> copies;
  // Keeps just the direction and count; the pointers are ignored, which lets the calls below pass
  // nullptr for one of them.
  host.SetWindowCopy([&](sim::WindowCopyDirection d, uint32_t*, uint32_t*, uint32_t n) {
    copies.push_back({d, n});
  });
  const UCHAR* read =
      Win9xPortRoutineCode(reinterpret_cast<PVOID>(&ScsiPortReadRegisterBufferUchar), 0x2A);
  const UCHAR* write =
      Win9xPortRoutineCode(reinterpret_cast<PVOID>(&ScsiPortWriteRegisterBufferUchar), 0x2A);
  ASSERT_NE(read, nullptr);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(std::to_array({read[0x24], read[0x25], read[0x26], read[0x27], read[0x28], read[0x29]}),
            sim::kPortCopySignature);
  uint32_t buffer[4] = {};
  // The read routine is entered at 0x24, where its signature bytes start, but the write routine at
  // 0x29. The call at 0x20 must leave no copy and one violation.
  Win9xCallCodeEntry(read + 0x24, nullptr, buffer, 4);
  Win9xCallCodeEntry(write + 0x29, nullptr, buffer, 2);
  Win9xCallCodeEntry(read + 0x20, nullptr, buffer, 2);  // not an entry
  EXPECT_EQ(copies, (std::vector<std::pair<sim::WindowCopyDirection, uint32_t>>{
                        {sim::WindowCopyDirection::kFromWindow, 4},
                        {sim::WindowCopyDirection::kToWindow, 2}}));
  EXPECT_EQ(host.Violations().size(), 1u);

  host.SetNoPortCode(true);
  EXPECT_EQ(Win9xPortRoutineCode(reinterpret_cast<PVOID>(&ScsiPortReadRegisterBufferUchar), 0x2A),
            nullptr);
}

TEST(Win9xHostTest, AllocatedConfigurationCarriesTheFirstBaseAtOffsetTwo) {
  sim::Win9xHost host;
  sim::Win9xHost::Scope scope(host);
  host.AddDevNode(sim::kCardDeviceId, {0xD4000, 0xE0000});
  ULONG node = 0;
  ASSERT_EQ(_CONFIGMG_Locate_DevNode(&node, sim::kCardDeviceId, 0), 0u);
  std::array<uint8_t, 216> record{};
  ASSERT_EQ(_CONFIGMG_Get_Alloc_Log_Conf(record.data(), node, 0), 0u);
  // Both fields are little-endian: bytes 0 and 1 form the value 2, and bytes 2 to 5 are 00 40 0D
  // 00 for 0xD4000. The second base, 0xE0000, is not looked at.
  EXPECT_EQ(record[0] | record[1] << 8, 2);
  EXPECT_EQ(uint32_t(record[2] | record[3] << 8 | record[4] << 16 | record[5] << 24), 0xD4000u);
}

}  // namespace

// The low three bits select a power of ten and the next four a mantissa. 0x4A has exponent 2 (100
// ns) and mantissa code 9 (4.0), giving 400 ns.
TEST(DeviceSpeed, CodesOfTheWindowSpeedTable) {
  EXPECT_EQ(sim::DeviceSpeedNanoseconds(0x0A), 100u);
  EXPECT_EQ(sim::DeviceSpeedNanoseconds(0x4A), 400u);
  EXPECT_EQ(sim::DeviceSpeedNanoseconds(0x5A), 500u);
  EXPECT_EQ(sim::DeviceSpeedNanoseconds(0x7A), 800u);
  EXPECT_EQ(sim::DeviceSpeedNanoseconds(0x13), 1200u);  // mantissa 2 (1.2) x 1 us
}
