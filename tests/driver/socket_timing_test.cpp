// The socket controller: finding the socket that holds the card, shortening its access timing
// and restoring it when the port driver restores the adapter's state.
#include "driver/host/socket_timing.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/frame/frame.h"
#include "sim/host/socket_controller.h"

namespace drv = DRIVER_NAMESPACE;

namespace {

// The port a socket's I/O window must start at to count as the card's; the rows below use 0x170
// and 0x300 as ports that must not match.
constexpr uint16_t kTaskFile = 0x180;
// Expected contents of a socket's six timing registers after shortening, in register order: for
// socket 0, kFast[1] = 0x02 belongs at index 0x3B.
constexpr std::array<uint8_t, 6> kFast = {0x00, 0x02, 0x00, 0x00, 0x02, 0x00};
using Reset = std::array<uint8_t, 6>;

// Runs the driver's socket code against a simulated controller that records each port access. The
// tests set up I/O windows, run detection, saving and shortening on adapter_, then compare the
// adapter's fields with the controller's registers and log.
class SocketTimingTest : public ::testing::Test {
 protected:
  // TaskFile is a pointer type that carries a port number, so the 16-bit value is widened to
  // pointer size before the cast.
  SocketTimingTest() { adapter_.TaskFile = reinterpret_cast<PUCHAR>(uintptr_t(kTaskFile)); }
  // What FindAdapter does with "fast".
  void Shorten() {
    // The order matters: detection sets the SocketIndex the next two steps depend on, and saving
    // must come before the fast values are written, or those would be saved as the ones to
    // restore.
    drv::DetectSocketController(&adapter_);
    drv::SaveSocketTiming(&adapter_);
    drv::SetFastSocketTiming(&adapter_);
  }

  sim::SocketController controller_;
  // Declared after controller_ so that it is destroyed first; the scope never outlives the
  // controller it refers to.
  sim::SocketController::Scope scope_{controller_};
  drv::ADAPTER_EXTENSION adapter_{};
};

// Windows 9x build: which socket is found for each controller set-up. The Windows 2000 build
// finds none and touches no port.
TEST_F(SocketTimingTest, DetectionCases) {
  struct Row {
    const char* Name;
    void (*Setup)(sim::SocketController&);
    UCHAR Socket;
  };
  const Row rows[] = {
      {"window 0 of socket 0",
       [](sim::SocketController& c) { c.SetIoWindow(0, 0, kTaskFile, true); }, 0},
      {"window 1 only of socket 0",
       [](sim::SocketController& c) {
         // Window 0 has the right port but is disabled, so the search has to go on to window 1.
         c.SetIoWindow(0, 0, kTaskFile, false);
         c.SetIoWindow(0, 1, kTaskFile, true);
       },
       0},
      {"both windows enabled: only window 0 counts",
       [](sim::SocketController& c) {
         // An enabled window 0 decides for the socket even at the wrong port: window 1 matches at
         // 0x180 but is not considered.
         c.SetIoWindow(0, 0, 0x300, true);
         c.SetIoWindow(0, 1, kTaskFile, true);
       },
       drv::NO_SOCKET},
      {"socket 1", [](sim::SocketController& c) { c.SetIoWindow(1, 0, kTaskFile, true); }, 1},
      {"socket 1 window 1", [](sim::SocketController& c) { c.SetIoWindow(1, 1, kTaskFile, true); },
       1},
      {"window at another port", [](sim::SocketController& c) { c.SetIoWindow(0, 0, 0x170, true); },
       drv::NO_SOCKET},
      {"window at the port but disabled",
       [](sim::SocketController& c) { c.SetIoWindow(0, 0, kTaskFile, false); }, drv::NO_SOCKET},
      {"identification 0x83",
       [](sim::SocketController& c) {
         c.SetIoWindow(0, 0, kTaskFile, true);
         c.SetIdentification(0x83);
       },
       drv::NO_SOCKET},
      {"chip information 0xE2 twice",
       [](sim::SocketController& c) {
         c.SetIoWindow(0, 0, kTaskFile, true);
         // The chip information is read twice. Here both reads give 0xE2, and without a change in
         // the top two bits the controller is not accepted.
         c.SetChipInfoSequence({0xE2});
       },
       drv::NO_SOCKET},
      {"chip information 0x22 then 0xE2",
       [](sim::SocketController& c) {
         c.SetIoWindow(0, 0, kTaskFile, true);
         // 0x22 then 0xE2: the top two bits go from 00 to 11 while the low six stay 0x22, which is
         // accepted.
         c.SetChipInfoSequence({0x22, 0xE2});
       },
       0},
      {"chip information with other low bits",
       [](sim::SocketController& c) {
         c.SetIoWindow(0, 0, kTaskFile, true);
         // The top two bits change here as well, but the low six are 0x23 in both reads instead of
         // 0x22.
         c.SetChipInfoSequence({0xE3, 0x23});
       },
       drv::NO_SOCKET},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    sim::SocketController controller;
    sim::SocketController::Scope scope(controller);
    row.Setup(controller);
    // adapter_ is shared by the rows. A value that is neither socket 0 nor 1 replaces the last
    // row's result, so detection that leaves the field alone cannot pass for socket 0 or 1.
    adapter_.SocketIndex = 0x55;
    drv::DetectSocketController(&adapter_);
    if constexpr (drv::kWin2000Build) {
      EXPECT_EQ(adapter_.SocketIndex, drv::NO_SOCKET);
      EXPECT_TRUE(controller.Log().empty());
    } else {
      EXPECT_EQ(adapter_.SocketIndex, row.Socket);
    }
  }
}

TEST_F(SocketTimingTest, AbsentControllerIsNeverGivenAnIndex) {
  controller_.SetAbsent(true);
  // The window would match if the controller were there, so its absence alone has to produce
  // NO_SOCKET.
  controller_.SetIoWindow(0, 0, kTaskFile, true);
  Shorten();
  EXPECT_EQ(adapter_.SocketIndex, drv::NO_SOCKET);
  EXPECT_TRUE(controller_.IndicesWritten().empty());
  if constexpr (drv::kWin9xBuild) {
    ASSERT_EQ(controller_.Log().size(), 1u);  // one read of the index port
    EXPECT_FALSE(controller_.Log()[0].Write);
    EXPECT_EQ(controller_.Log()[0].Port, 0x3E0);
  } else {
    EXPECT_TRUE(controller_.Log().empty());
  }
}

// The second socket's registers lie 0x40 above the first's, so the timing block starts at 0x3A for
// socket 0 and 0x7A for socket 1. Each is shortened and restored while the other must keep its
// reset values.
TEST_F(SocketTimingTest, ShortensAndRestoresTheSocketsTiming) {
  struct Row {
    int Socket;
    uint8_t Base;
  };
  for (const Row row : {Row{0, 0x3A}, Row{1, 0x7A}}) {
    SCOPED_TRACE(row.Socket);
    sim::SocketController controller;
    sim::SocketController::Scope scope(controller);
    controller.SetIoWindow(row.Socket, 0, kTaskFile, true);
    const sim::Nanoseconds before = controller.IoAccessTime(row.Socket);
    Shorten();
    const int other = 1 - row.Socket;
    if constexpr (drv::kWin2000Build) {
      EXPECT_EQ(adapter_.SocketIndex, drv::NO_SOCKET);
      EXPECT_TRUE(controller.Log().empty());
      // Restoring reports success even when no socket was found, and still touches no port.
      EXPECT_TRUE(drv::AdapterState(&adapter_, nullptr, FALSE));
      EXPECT_TRUE(controller.Log().empty());
      continue;
    }
    ASSERT_EQ(adapter_.SocketIndex, row.Socket);
    // SavedTiming is a plain array, which == cannot compare by content, so it is copied into a
    // std::array. Reset values here show that saving ran before shortening.
    EXPECT_EQ(Reset(std::to_array(adapter_.SavedTiming)), sim::SocketController::kResetTiming);
    EXPECT_EQ(controller.Timing(row.Socket), kFast);
    EXPECT_EQ(controller.Timing(other), sim::SocketController::kResetTiming);
    for (int i = 0; i < 6; ++i) {
      // One write per register, no more: for socket 1 and i = 4, index 0x7E gets 0x02 once.
      EXPECT_EQ(controller.WritesTo(row.Base + i), (std::vector<uint8_t>{kFast[i]})) << i;
    }
    EXPECT_LT(controller.IoAccessTime(row.Socket), before);

    // Saving the state does nothing; restoring writes the saved values back, every time.
    controller.ClearLog();
    EXPECT_TRUE(drv::AdapterState(&adapter_, nullptr, TRUE));
    EXPECT_TRUE(controller.Log().empty());
    for (int round = 0; round < 2; ++round) {
      // Spoils one register before each restore, so the second round has something to repair and a
      // restore that works only once would fail.
      controller.SetRegister(row.Base + 1, 0x0F);
      EXPECT_TRUE(drv::AdapterState(&adapter_, nullptr, FALSE));
      EXPECT_EQ(controller.Timing(row.Socket), sim::SocketController::kResetTiming);
    }
    EXPECT_EQ(controller.IoAccessTime(row.Socket), before);
    std::vector<uint8_t> expected;
    for (int round = 0; round < 2; ++round) {
      // Two rounds of six ascending indices, 0x3A to 0x3F twice for socket 0. The log was cleared
      // before the save, so nothing else may appear.
      for (int i = 0; i < 6; ++i) expected.push_back(uint8_t(row.Base + i));
    }
    EXPECT_EQ(controller.IndicesWritten(), expected);
  }
}

TEST_F(SocketTimingTest, NoSocketMeansNothingSavedOrChanged) {
  controller_.SetIoWindow(0, 0, 0x300, true);
  // A marker value: it survives only if saving leaves the buffer alone when no socket was found.
  adapter_.SavedTiming[0] = 0x77;
  Shorten();
  EXPECT_EQ(adapter_.SocketIndex, drv::NO_SOCKET);
  EXPECT_EQ(adapter_.SavedTiming[0], 0x77);
  EXPECT_EQ(controller_.Timing(0), sim::SocketController::kResetTiming);
  // Drops the accesses made by detection, so an empty log afterwards speaks for the restore alone.
  controller_.ClearLog();
  EXPECT_TRUE(drv::AdapterState(&adapter_, nullptr, FALSE));
  EXPECT_TRUE(controller_.Log().empty());
}

// Holds in both builds, since the register helpers are called directly and not through detection.
// The read selects index 0x3B again although the write just did, so no access relies on an index
// left from before.
TEST_F(SocketTimingTest, RegisterAccessGoesIndexThenData) {
  drv::WriteSocketRegister(0x3B, 0x04);
  const UCHAR value = drv::ReadSocketRegister(0x3B);
  EXPECT_EQ(value, 0x04);
  const auto& log = controller_.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].Write && log[0].Port == 0x3E0 && log[0].Value == 0x3B);
  EXPECT_TRUE(log[1].Write && log[1].Port == 0x3E1 && log[1].Value == 0x04);
  EXPECT_TRUE(log[2].Write && log[2].Port == 0x3E0 && log[2].Value == 0x3B);
  EXPECT_TRUE(!log[3].Write && log[3].Port == 0x3E1);
}

}  // namespace
