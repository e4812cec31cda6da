// Two-byte values read from a pair of byte registers: the low byte's register is read first, the
// high byte's second, as the bus sees it.
#include <vector>

#include "driver/device/registers.h"
#include "driver/host/socket_timing.h"
#include "sim/host/socket_controller.h"
#include "tests/support/fixture.h"

namespace {

class ByteCountOrder : public ChannelTest {};

TEST_F(ByteCountOrder, LowRegisterIsReadBeforeHigh) {
  Device().Script(sim::kRegCylinderLow, {0x34});
  Device().Script(sim::kRegCylinderHigh, {0x12});
  const size_t mark = EventTrace().Mark();
  EXPECT_EQ(drv::ReadByteCount(Record()), 0x1234u);

  std::vector<std::string> reads;
  for (size_t i = mark; i < EventTrace().Events().size(); ++i) {
    const sim::TraceEvent& e = EventTrace().Events()[i];
    if (e.Kind == sim::TraceKind::kPortRead) reads.push_back(e.Name);
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"cylinder low", "cylinder high"}));
}

// The socket controller: each I/O window start is read low byte, then high byte.
TEST(SocketWindowStartOrder, LowRegisterIsReadBeforeHigh) {
  constexpr uint16_t kTaskFile = 0x180;
  struct Row {
    int Socket;
    int Window;
    std::vector<uint8_t> Indices;  // after the identification and chip-information reads
  };
  const Row rows[] = {
      {0, 0, {0x06, 0x08, 0x09}},
      {0, 1, {0x06, 0x0C, 0x0D}},
      {1, 0, {0x06, 0x46, 0x48, 0x49}},
      {1, 1, {0x06, 0x46, 0x4C, 0x4D}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "socket " << row.Socket << " window " << row.Window);
    sim::SocketController controller;
    sim::SocketController::Scope scope(controller);
    controller.SetIoWindow(row.Socket, row.Window, kTaskFile, true);
    drv::ADAPTER_EXTENSION adapter{};
    adapter.TaskFile = reinterpret_cast<PUCHAR>(uintptr_t(kTaskFile));
    drv::DetectSocketController(&adapter);
    if constexpr (drv::kWin2000Build) {
      EXPECT_TRUE(controller.Log().empty());
      continue;
    }
    std::vector<uint8_t> expected = {0x00, 0x1F, 0x1F};
    expected.insert(expected.end(), row.Indices.begin(), row.Indices.end());
    EXPECT_EQ(controller.IndicesWritten(), expected);
    EXPECT_EQ(adapter.SocketIndex, row.Socket);
  }
}

}  // namespace
