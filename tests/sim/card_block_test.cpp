// The card moves a run of data-port words the device has ready as one block. Whatever the run
// meets on the way (the end of a DRQ block, words read without DRQ, the next block arriving, an
// event falling due, the card pulled) must come out exactly as word by word: the same bytes in
// the buffer, the same virtual time, the same record of the command and the same checks.
#include <gtest/gtest.h>

#include <memory>

#include "sim/bus/card.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/block_store.h"

namespace {

constexpr uint32_t kTaskFile = 0x180;
constexpr uint32_t kControl = 0x386;
constexpr uint32_t kSectors = 4;

// The disk behind a device that offers no block calls: the card goes word by word.
class WordByWord : public sim::BusDevice {
 public:
  explicit WordByWord(sim::BusDevice& Inner) : inner_(Inner) {}
  void Attach(sim::DeviceHost* Host) override { inner_.Attach(Host); }
  uint8_t ReadRegister(uint8_t Offset) override { return inner_.ReadRegister(Offset); }
  void WriteRegister(uint8_t Offset, uint8_t Value) override {
    inner_.WriteRegister(Offset, Value);
  }
  uint8_t ReadAltStatus() override { return inner_.ReadAltStatus(); }
  void WriteDeviceControl(uint8_t Value) override { inner_.WriteDeviceControl(Value); }
  uint16_t ReadData() override { return inner_.ReadData(); }
  void WriteData(uint16_t Word) override { inner_.WriteData(Word); }
  bool InterruptLine() const override { return inner_.InterruptLine(); }
  const sim::CommandTruth* Truth() const override { return inner_.Truth(); }

 private:
  sim::BusDevice& inner_;
};

enum class Mode { kPio16, kPio32, kWindow };

struct BlockCase {
  const char* Name;
  Mode M;
  bool Write;
  uint32_t Bytes;              // one buffer routine of this many bytes
  sim::Nanoseconds PullAfter;  // the card leaves its socket this long into the routine; 0: never
};

// What one run left behind.
struct Outcome {
  std::vector<uint8_t> Buffer;
  sim::Nanoseconds End = 0;
  std::vector<uint8_t> In, Out;
  uint64_t StrayReads = 0, StrayWrites = 0;
  std::vector<sim::SectorRun> Read, Written;
  std::vector<uint8_t> Medium;
  std::vector<std::string> Violations;
  sim::Card::BusCounters Counters;
};

Outcome RunCase(const BlockCase& C, bool Blocks) {
  sim::Clock clock;
  sim::Trace trace;
  trace.SetEnabled(false);
  sim::Card card(clock, trace, kTaskFile, kControl);
  std::vector<uint8_t> bytes(64 * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
  sim::AtaDisk disk(sim::AtaDiskConfig{}, std::make_unique<sim::MemoryStore>(bytes));
  WordByWord words(disk);
  if (Blocks) {
    card.Insert(&disk);
  } else {
    card.Insert(&words);
  }
  // READ SECTORS or WRITE SECTORS of four sectors from LBA 2, one sector per DRQ block.
  card.Write8(kTaskFile + 6, 0xE0);
  card.Write8(kTaskFile + 2, kSectors);
  card.Write8(kTaskFile + 3, 2);
  card.Write8(kTaskFile + 4, 0);
  card.Write8(kTaskFile + 5, 0);
  card.Write8(kTaskFile + 7, C.Write ? 0x30 : 0x20);
  while ((card.Read8(kControl) & 0x88) != 0x08) clock.RunNextEvent();
  for (uint8_t value : {0x51, 0x58}) card.Write8(kControl + 1, value);
  if (C.M == Mode::kPio32) card.Write8(kControl + 1, 0x5C);
  if (C.M == Mode::kWindow) card.Write8(kControl + 1, 0x5D);
  if (C.PullAfter != 0) clock.Schedule(C.PullAfter, "card pulled", [&card] { card.Pull(); });

  Outcome o;
  o.Buffer.assign(C.Bytes, 0);
  for (size_t i = 0; C.Write && i < o.Buffer.size(); ++i) o.Buffer[i] = static_cast<uint8_t>(~i);
  switch (C.M) {
    case Mode::kPio16: {
      auto* buffer = reinterpret_cast<uint16_t*>(o.Buffer.data());
      if (C.Write) {
        card.WriteBuffer16(kTaskFile, buffer, C.Bytes / 2);
      } else {
        card.ReadBuffer16(kTaskFile, buffer, C.Bytes / 2);
      }
      break;
    }
    case Mode::kPio32:
    case Mode::kWindow: {
      auto* buffer = reinterpret_cast<uint32_t*>(o.Buffer.data());
      if (C.M == Mode::kPio32 && C.Write) card.WriteBuffer32(kTaskFile, buffer, C.Bytes / 4);
      if (C.M == Mode::kPio32 && !C.Write) card.ReadBuffer32(kTaskFile, buffer, C.Bytes / 4);
      if (C.M == Mode::kWindow && C.Write) card.WindowWrite(buffer, C.Bytes / 4);
      if (C.M == Mode::kWindow && !C.Write) card.WindowRead(buffer, C.Bytes / 4);
      break;
    }
  }
  o.End = clock.Now();
  const sim::CommandTruth& truth = *disk.Truth();
  o.In.assign(truth.In.begin(), truth.In.end());
  o.Out = truth.Out;
  o.StrayReads = truth.StrayReads;
  o.StrayWrites = truth.StrayWrites;
  o.Read = truth.Read;
  o.Written = truth.Written;
  disk.ReadMedium(0, bytes.size(), o.Medium);
  o.Violations = card.Violations();
  o.Counters = card.Counters();
  return o;
}

class CardBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CardBlocks, MoveAsWordByWord) {
  const Outcome blocks = RunCase(GetParam(), true);
  const Outcome words = RunCase(GetParam(), false);
  EXPECT_EQ(blocks.Buffer, words.Buffer);
  EXPECT_EQ(blocks.End, words.End);
  EXPECT_EQ(blocks.In, words.In);
  EXPECT_EQ(blocks.Out, words.Out);
  EXPECT_EQ(blocks.StrayReads, words.StrayReads);
  EXPECT_EQ(blocks.StrayWrites, words.StrayWrites);
  EXPECT_EQ(blocks.Read, words.Read);
  EXPECT_EQ(blocks.Written, words.Written);
  EXPECT_EQ(blocks.Medium, words.Medium);
  EXPECT_EQ(blocks.Violations, words.Violations);
  EXPECT_EQ(blocks.Counters.BusTime, words.Counters.BusTime);
  EXPECT_EQ(blocks.Counters.DataTime, words.Counters.DataTime);
  // The case reaches what it is named for: data moved, and past the first block where it says.
  EXPECT_FALSE(GetParam().Write ? words.Out.empty() : words.In.empty());
}

// A sector is one DRQ block of 512 bytes; the next arrives 20 us after the last word of one.
INSTANTIATE_TEST_SUITE_P(
    Table, CardBlocks,
    ::testing::Values(BlockCase{"Pio16OneBlock", Mode::kPio16, false, 512, 0},
                      BlockCase{"Pio32OneBlock", Mode::kPio32, false, 512, 0},
                      BlockCase{"WindowOneBlock", Mode::kWindow, false, 512, 0},
                      BlockCase{"Pio16WriteOneBlock", Mode::kPio16, true, 512, 0},
                      BlockCase{"Pio32WriteOneBlock", Mode::kPio32, true, 512, 0},
                      BlockCase{"WindowWriteOneBlock", Mode::kWindow, true, 512, 0},
                      // Past the block: words without DRQ, then the next block mid-routine.
                      BlockCase{"Pio16AcrossBlocks", Mode::kPio16, false, 2048, 0},
                      BlockCase{"Pio32AcrossBlocks", Mode::kPio32, false, 2048, 0},
                      BlockCase{"WindowAcrossBlocks", Mode::kWindow, false, 2048, 0},
                      BlockCase{"Pio32WriteAcrossBlocks", Mode::kPio32, true, 2048, 0},
                      // An event falls due inside the block: the card leaves its socket.
                      BlockCase{"Pio16Pulled", Mode::kPio16, false, 512, 50 * sim::kMicrosecond},
                      BlockCase{"Pio32Pulled", Mode::kPio32, false, 1024, 30 * sim::kMicrosecond},
                      BlockCase{"WindowPulled", Mode::kWindow, false, 1024, 10 * sim::kMicrosecond},
                      BlockCase{"Pio32WritePulled", Mode::kPio32, true, 512,
                                40 * sim::kMicrosecond}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
