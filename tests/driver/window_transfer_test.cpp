// Data blocks through the card's memory window: the framing around them, the size of each copy,
// the programmed-I/O fallback for reads the window cannot take, and the words the device sees.
#include <algorithm>
#include <string>
#include <vector>

#include "driver/packet/packet.h"
#include "tests/support/fixture.h"

namespace {

using sim::TraceKind;

// Joins framing sequences for writes that end in a 16-bit port move: the window's five control
// bytes come first, then the three of the port block.
std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> Parts) {
  std::vector<uint32_t> all;
  for (const auto& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<uint32_t> kWindow = {0x51, 0x58, 0x5D, 0x58, 0x50};
const std::vector<uint32_t> kPio16 = {0x51, 0x58, 0x50};
const std::vector<uint32_t> kPio32 = {0x51, 0x58, 0x5C, 0x58, 0x50};

struct Case {
  const char* Name;
  bool Write;
  // Counted in 16-bit words, while the trace counts window and 32-bit port moves in pairs of
  // words: 256 words show as "window read 128".
  ULONG Words;
  std::vector<std::string> Moves;  // the data movements the trace shows, in order
  std::vector<uint32_t> Framing;   // transfer-control bytes
};

// A read takes one path for the whole block: 130 words go as 65 port reads of 32 bits, the odd 129
// as 16-bit reads. A write is split instead: 4097 words are two window copies of 2048 words and
// one word through the port. A write of 1 word still shows the window framing, though no window
// copy lies inside it.
std::vector<Case> Cases() {
  return {
      {"read 256", false, 256, {"window read 128"}, kWindow},
      {"read 4096", false, 4096, {"window read 1024", "window read 1024"}, kWindow},
      {"read 130", false, 130, {"port read 32-bit x65"}, kPio32},
      {"read 129", false, 129, {"port read 16-bit x129"}, kPio16},
      {"read 2048", false, 2048, {"window read 1024"}, kWindow},
      {"write 2304", true, 2304, {"window write 1024", "window write 128"}, kWindow},
      {"write 130", true, 130, {"window write 65"}, kWindow},
      {"write 129",
       true,
       129,
       {"window write 64", "port write 16-bit x1"},
       Concat({kWindow, kPio16})},
      {"write 4097",
       true,
       4097,
       {"window write 1024", "window write 1024", "port write 16-bit x1"},
       Concat({kWindow, kPio16})},
      {"write 1", true, 1, {"port write 16-bit x1"}, Concat({kWindow, kPio16})},
  };
}

class WindowTransfer : public ChannelTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    Record()->WindowBase = Rig().AdapterCard().WindowMemory();
    Record()->TransferMode = drv::TRANSFER_WINDOW;
    // Taken last, so that trace entries from the set-up stay out of the moves and framing compared
    // later.
    mark_ = EventTrace().Mark();
  }
  std::vector<std::string> Moves() { return DataMoves(EventTrace(), mark_); }
  size_t mark_ = 0;
};

TEST_P(WindowTransfer, FramesSizesAndDeliversEveryWord) {
  const Case& c = GetParam();
  std::vector<uint16_t> source(c.Words);
  // The largest case ends at 0x1000 + 4096 * 7 = 0x8000, so no value wraps, repeats or equals the
  // guard: a lost, doubled or swapped word shows.
  for (ULONG i = 0; i < c.Words; ++i) source[i] = static_cast<uint16_t>(0x1000 + i * 7);
  // A guard word after the block: nothing moves past it.
  std::vector<uint16_t> buffer(c.Words + 1, 0xEEEE);
  const size_t codeEntries = Rig().Win9x().CountCalls("Win9xCallCodeEntry");

  if (c.Write) {
    std::copy(source.begin(), source.end(), buffer.begin());
    Record()->TransferPointer = buffer.data();
    drv::WriteMemoryWindow(Record(), c.Words);
    EXPECT_EQ(Device().DataWritten(), source);
  } else {
    Device().QueueData(source);
    Record()->TransferPointer = buffer.data();
    drv::ReadMemoryWindow(Record(), c.Words);
    EXPECT_EQ(std::vector<uint16_t>(buffer.begin(), buffer.end() - 1), source);
    // The device counts 16-bit words, so 65 port reads of 32 bits must count as 130.
    EXPECT_EQ(Device().DataReads(), c.Words);
  }
  EXPECT_EQ(buffer.back(), 0xEEEE);
  // The transfer must leave the record's pointer at the start of the block.
  EXPECT_EQ(Record()->TransferPointer, buffer.data());

  const std::vector<std::string> moves = Moves();
  EXPECT_EQ(moves, c.Moves);
  EXPECT_EQ(EventTrace().WritesTo("transfer-control", mark_), c.Framing);

  // The Windows 9x build copies through the port layer's code; the Windows 2000 build through
  // the register buffer routines.
  size_t windowCopies = 0;
  // A match at position 0 is a prefix test, so port moves are not counted.
  for (const auto& m : moves) windowCopies += m.rfind("window", 0) == 0;
  // The difference leaves out calls made before the transfer.
  const size_t entered = Rig().Win9x().CountCalls("Win9xCallCodeEntry") - codeEntries;
  EXPECT_EQ(entered, drv::kWin9xBuild ? windowCopies : 0u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, WindowTransfer, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may not contain spaces, so "read 256" becomes "read_256".
                           std::string name = info.param.Name;
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

}  // namespace
