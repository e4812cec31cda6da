// The optical memory and tape models driven from the register side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "tests/sim/bus_harness.h"

namespace {

using simtest::BusHarness;
using simtest::kErr;
using simtest::PacketRun;

// Sends SCSI commands as ATAPI packets to the optical and tape models and checks the data, status,
// error and sense that come back. KeyAsc returns sense key, ASC and ASCQ, and has to directly
// follow the failed command, since sense data describes the latest one. The optical test runs once
// per block length. The tape tests mostly go through Run, which waits for DSC first; calling the
// harness directly shows the drive while background work is still going on.
std::vector<uint8_t> KeyAsc(BusHarness& Bus) {
  PacketRun r = Bus.Packet({0x03, 0, 0, 0, 18}, 0xFFFE);
  return {uint8_t(r.Data[2] & 0x0F), r.Data[12], r.Data[13]};
}

class OpticalTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OpticalTest, WritesReadBackInTheBlockLength) {
  uint32_t block = GetParam();
  sim::OpticalConfig config;
  config.BlockBytes = block;
  sim::OpticalDrive drive(config, std::make_unique<sim::MemoryStore>(uint64_t{16} * block));
  BusHarness bus(drive);
  PacketRun cap = bus.Packet({0x25}, 0xFFFE);
  // READ CAPACITY returns the last block address, 15 for 16 blocks, and then the block length,
  // high byte first: 512 gives 2, 0 and 2048 gives 8, 0.
  EXPECT_EQ(cap.Data, (std::vector<uint8_t>{0, 0, 0, 15, 0, 0, uint8_t(block >> 8), 0}));
  std::vector<uint8_t> data(2 * block);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
  PacketRun w = bus.Packet({0x2A, 0, 0, 0, 0, 3, 0, 0, 2}, 0x0400, data);
  EXPECT_EQ(w.Status & kErr, 0);
  // The 0x0400 limit splits the two blocks into 1 chunk at 512 bytes a block and 4 at 2048.
  EXPECT_EQ(w.Chunks.size(), 2 * block / 0x400);
  EXPECT_EQ(bus.Packet({0x28, 0, 0, 0, 0, 3, 0, 0, 2}, 0xFFFE).Data, data);
  // FORMAT UNIT with a parameter list header zeroes the disc.
  PacketRun f = bus.Packet({0x04, 0x10}, 0xFFFE, {0, 0x02, 0, 0});
  EXPECT_EQ(f.Status & kErr, 0);
  EXPECT_EQ(bus.Packet({0x28, 0, 0, 0, 0, 3, 0, 0, 1}, 0xFFFE).Data,
            std::vector<uint8_t>(block, 0));
  // The drive's packet form of FORMAT UNIT, 24h, does the same.
  ASSERT_EQ(bus.Packet({0x2A, 0, 0, 0, 0, 3, 0, 0, 2}, 0x0400, data).Status & kErr, 0);
  // The data was written again just before, so the zeros read next must come from this command.
  EXPECT_EQ(bus.Packet({0x24, 0x00}, 0xFFFE).Status & kErr, 0);
  EXPECT_EQ(bus.Packet({0x28, 0, 0, 0, 0, 3, 0, 0, 2}, 0xFFFE).Data,
            std::vector<uint8_t>(2 * block, 0));
  drive.SetWriteProtected(true);
  // The upper four bits of the error register carry the sense key; 7 is DATA PROTECT.
  EXPECT_EQ(bus.Packet({0x2A, 0, 0, 0, 0, 3, 0, 0, 1}, 0xFFFE, data).Error >> 4, 7);
  EXPECT_EQ(KeyAsc(bus), (std::vector<uint8_t>{7, 0x27, 0}));
  PacketRun sense = bus.Packet({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF}, 0xFFFE);
  EXPECT_EQ(sense.Data[3], 0x80);  // write protected
  // Byte 8 is the first after the eight-byte mode parameter header.
  EXPECT_EQ(sense.Data[8], 0x01);
}

INSTANTIATE_TEST_SUITE_P(BlockLengths, OpticalTest, ::testing::Values(512u, 2048u));

class TapeTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(std::make_unique<sim::MemoryStore>()); }
  void Make(std::unique_ptr<sim::BlockStore> Medium) {
    // The harness was built on the old drive, so it has to go before that drive is replaced.
    bus_.reset();
    sim::TapeConfig config;
    // The time DSC stays clear after a background command; the waits of 50, 60 and 101 ms in the
    // tests are chosen around it.
    config.DscTime = 100 * sim::kMillisecond;
    tape_ = std::make_unique<sim::TapeDrive>(config, std::move(Medium));
    bus_ = std::make_unique<BusHarness>(*tape_);
  }
  // Polls at most 1000 times, 1 ms of virtual time apart, which is ample for the 100 ms of
  // DscTime. The packet is sent even if DSC has not come back by then.
  PacketRun Run(std::vector<uint8_t> Cdb, const std::vector<uint8_t>& Out = {}) {
    // Wait out any background operation the way a host watches DSC.
    for (int i = 0; i < 1000 && (bus_->AltStatus() & simtest::kDsc) == 0 &&
                    (bus_->AltStatus() & simtest::kDrdy) != 0;
         ++i) {
      bus_->Advance(sim::kMillisecond);
    }
    return bus_->Packet(Cdb, 0xFFFE, Out);
  }
  // WRITE(6) in variable mode, one record per call. The length fills two bytes of the packet, so
  // it must stay below 65536. A failed ASSERT leaves this helper, not the test that called it.
  void WriteVariable(size_t Length, uint8_t Fill) {
    ASSERT_EQ(
        Run({0x0A, 0, 0, uint8_t(Length >> 8), uint8_t(Length)}, std::vector<uint8_t>(Length, Fill))
                .Status &
            kErr,
        0);
  }
  std::unique_ptr<sim::TapeDrive> tape_;
  std::unique_ptr<BusHarness> bus_;
};

TEST_F(TapeTest, BackgroundCommandsHoldDscClear) {
  WriteVariable(100, 1);
  // Sent directly, since the checks below depend on the time passed since this command.
  PacketRun r = bus_->Packet({0x01}, 0xFFFE);  // REWIND
  EXPECT_TRUE(r.Completed);
  EXPECT_EQ(r.Status, 0x40);  // complete, DRDY, DSC clear
  bus_->Advance(50 * sim::kMillisecond);
  EXPECT_EQ(bus_->AltStatus(), 0x40);
  // A command that moves the medium meanwhile is refused.
  PacketRun early = bus_->Packet({0x08, 0, 0, 0, 100}, 0xFFFE);
  EXPECT_EQ(early.Error >> 4, 2);
  EXPECT_EQ(KeyAsc(*bus_), (std::vector<uint8_t>{2, 0x04, 0x01}));
  // 50 + 60 ms passes the 100 ms mark, so DSC is back.
  bus_->Advance(60 * sim::kMillisecond);
  EXPECT_EQ(bus_->AltStatus(), 0x50);
  for (uint8_t opcode : {0x10, 0x11, 0x19, 0x1B, 0x2B}) {
    // LOAD/UNLOAD (1Bh) needs bit 0 of byte 4 to load; with 0 it would unload the tape.
    std::vector<uint8_t> cdb = {opcode, 0, 0, 0, uint8_t(opcode == 0x1B ? 1 : 0)};
    PacketRun b = Run(cdb);
    EXPECT_EQ(b.Status & 0x10, 0) << int(opcode);
    bus_->Advance(101 * sim::kMillisecond);
    EXPECT_EQ(bus_->AltStatus() & 0x10, 0x10) << int(opcode);
  }
}

TEST_F(TapeTest, RecordsFilemarksSpaceLocateAndPosition) {
  WriteVariable(100, 1);
  WriteVariable(300, 2);
  ASSERT_EQ(Run({0x10, 0, 0, 0, 1}).Status & kErr, 0);  // filemark
  WriteVariable(50, 3);
  // Three records and the filemark, which takes an entry of its own.
  EXPECT_EQ(tape_->Entries(), 4u);
  Run({0x01});
  PacketRun first = Run({0x08, 0, 0, 0, 100});
  EXPECT_EQ(first.Data, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(first.Status & kErr, 0);
  // A shorter read of a longer record: ILI with a negative residue.
  PacketRun shorter = Run({0x08, 0, 0, 0, 200});
  EXPECT_EQ(shorter.Data.size(), 200u);
  EXPECT_EQ(shorter.Error & 0x01, 0x01);
  PacketRun s = Run({0x03, 0, 0, 0, 18});
  EXPECT_EQ(s.Data[2], 0x20);  // ILI, NO SENSE
  // The information field is the length asked for minus the record's length: 200 - 300 = -100.
  EXPECT_EQ(int32_t(s.Data[3] << 24 | s.Data[4] << 16 | s.Data[5] << 8 | s.Data[6]), -100);
  // The filemark ends a read with FILEMARK set.
  PacketRun mark = Run({0x08, 0, 0, 0, 10});
  EXPECT_EQ(mark.Status & kErr, kErr);
  // FILEMARK with sense key 0. The read has moved past the mark, so the next one gets the 50-byte
  // record.
  EXPECT_EQ(Run({0x03, 0, 0, 0, 18}).Data[2], 0x80);
  EXPECT_EQ(Run({0x08, 0, 0, 0, 50}).Data, std::vector<uint8_t>(50, 3));
  EXPECT_EQ(Run({0x08, 0, 0, 0, 50}).Error >> 4, 8);  // end of data: BLANK CHECK
  // SPACE back over one filemark lands before it; READ POSITION tells the block address.
  Run({0x11, 0x01, 0xFF, 0xFF, 0xFF});
  // The count FFFFFFh is -1 in 24 bits. The entries are 0: 100 bytes, 1: 300 bytes, 2: filemark,
  // 3: 50 bytes, so the position before the mark is 2.
  EXPECT_EQ(Run({0x34}).Data[7], 2);
  Run({0x2B, 0, 0, 0, 0, 0, 1});  // LOCATE block 1
  EXPECT_EQ(Run({0x08, 0, 0, 0x01, 0x2C}).Data, std::vector<uint8_t>(300, 2));
  // Writing in the middle cuts the rest off, as on a real tape.
  Run({0x2B, 0, 0, 0, 0, 0, 1});
  WriteVariable(10, 9);
  // Entry 0 and the new 10-byte record remain; the old entries 1 to 3 are gone.
  EXPECT_EQ(tape_->Entries(), 2u);
}

// A WRITE FILEMARKS of the most filemarks the CDB can ask for, then SPACE, LOCATE and a cut in
// the middle of them: every count and block address as for a few, and the medium the stream of
// zero headers.
TEST_F(TapeTest, MillionsOfFilemarksSpaceAndCutLikeAFew) {
  auto medium = std::make_unique<sim::MemoryStore>();
  sim::MemoryStore& store = *medium;
  Make(std::move(medium));
  WriteVariable(100, 1);
  ASSERT_EQ(Run({0x10, 0, 0xFF, 0xFF, 0xFF}).Status & kErr, 0);
  EXPECT_EQ(tape_->Entries(), 0x1000000u);
  EXPECT_EQ(store.Size(), 104u + 4u * 0xFFFFFF);
  auto position = [this] {
    const std::vector<uint8_t> d = Run({0x34}).Data;
    return uint32_t(d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]);
  };
  auto residue = [this] {
    const std::vector<uint8_t> d = Run({0x03, 0, 0, 0, 18}).Data;
    return int32_t(d[3] << 24 | d[4] << 16 | d[5] << 8 | d[6]);
  };
  struct Step {
    std::vector<uint8_t> Cdb;
    bool Fails;
    uint32_t Position;
  };
  const Step steps[] = {
      {{0x11, 0x01, 0x80, 0x00, 0x00}, false, 0x800000},  // back over 2^23 filemarks
      {{0x11, 0x00, 0xFF, 0xFF, 0xFF}, true, 0x7FFFFF},   // a block back: stops at a filemark
      {{0x11, 0x00, 0x00, 0x00, 0x01}, true, 0x800000},   // a block on: passes the filemark
      {{0x2B, 0, 0, 0, 0, 0, 1}, false, 1},               // LOCATE the first filemark
      {{0x11, 0x01, 0x7F, 0xFF, 0xFF}, false, 0x800000},  // on over 2^23 - 1 filemarks
      {{0x2B, 0, 0, 0, 0x40, 0, 0}, false, 0x400000},     // LOCATE the middle
      {{0x10, 0, 0, 0, 2}, false, 0x400002},              // two filemarks cut the rest off
  };
  for (const Step& step : steps) {
    EXPECT_EQ((Run(step.Cdb).Status & kErr) != 0, step.Fails) << int(step.Cdb[0]);
    EXPECT_EQ(position(), step.Position) << int(step.Cdb[0]);
  }
  EXPECT_EQ(tape_->Entries(), 0x400002u);
  EXPECT_EQ(store.Size(), 104u + 4u * 0x400001);
  uint8_t tail[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  store.Read(store.Size() - sizeof tail, tail, sizeof tail);
  EXPECT_EQ(std::vector<uint8_t>(tail, tail + sizeof tail), std::vector<uint8_t>(8, 0));
  // Back over every filemark and the record to the beginning: one filemark short.
  EXPECT_EQ(Run({0x11, 0x01, 0xBF, 0xFF, 0xFE}).Status & kErr, kErr);
  EXPECT_EQ(residue(), 1);
  EXPECT_EQ(position(), 0u);
  EXPECT_EQ(Run({0x08, 0, 0, 0, 100}).Data, std::vector<uint8_t>(100, 1));
}

// A wrong-length record met by a fixed-block READ(6): ILI, and the information field is the
// requested count less the whole blocks read before it.
TEST_F(TapeTest, FixedBlockIliResidueCountsTheBlocksNotRead) {
  struct Row {
    std::vector<size_t> Records;  // record lengths on the tape
    uint8_t Count;                // blocks of 512 asked
    int32_t Residue;
  };
  const Row rows[] = {
      {{1024}, 1, 1},           {{256}, 1, 1},  {{512, 1024}, 2, 1}, {{512, 512, 100}, 3, 1},
      {{512, 1024, 512}, 3, 2}, {{1024}, 4, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.Records) + " count " + std::to_string(row.Count));
    Make(std::make_unique<sim::MemoryStore>());
    for (size_t length : row.Records) WriteVariable(length, 7);
    Run({0x01});
    PacketRun r = Run({0x08, 0x01, 0, 0, row.Count});
    EXPECT_EQ(r.Error & 0x01, 0x01);  // ILI
    std::vector<uint8_t> s = Run({0x03, 0, 0, 0, 18}).Data;
    ASSERT_EQ(s.size(), 18u);
    EXPECT_EQ(s[0] & 0x80, 0x80);  // information valid
    EXPECT_EQ(s[2], 0x20);
    EXPECT_EQ(int32_t(s[3] << 24 | s[4] << 16 | s[5] << 8 | s[6]), row.Residue);
  }
}

TEST_F(TapeTest, FixedBlockReadsAndWrites) {
  std::vector<uint8_t> data(3 * 512);
  // Fills the blocks with 1, 2 and 3, so a lost or swapped block shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 1);
  // Bit 0 of byte 1 selects fixed blocks, which makes the length a count of 512-byte blocks. Each
  // one becomes an entry of its own.
  ASSERT_EQ(Run({0x0A, 0x01, 0, 0, 3}, data).Status & kErr, 0);
  EXPECT_EQ(tape_->Entries(), 3u);
  Run({0x01});
  EXPECT_EQ(Run({0x08, 0x01, 0, 0, 3}).Data, data);
  Run({0x01});
  PacketRun over = Run({0x08, 0x01, 0, 0, 5});  // two blocks short: BLANK CHECK, residue 2
  EXPECT_EQ(over.Data, data);
  PacketRun s = Run({0x03, 0, 0, 0, 18});
  EXPECT_EQ(s.Data[2] & 0x0F, 8);
  EXPECT_EQ(s.Data[6], 2);
}

TEST(TapeImageFile, TheStreamSurvivesCloseAndReopen) {
  char path[] = "/tmp/sim_tape_XXXXXX";
  // mkstemp fills in the name in place and creates the file; just the name is needed, so the
  // descriptor is closed again.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The inner scope destroys this drive and its store before the same file is opened again.
    sim::TapeDrive tape({}, std::make_unique<sim::ImageFileStore>(path));
    BusHarness bus(tape);
    bus.Packet({0x0A, 0, 0, 0, 7}, 0xFFFE, {1, 2, 3, 4, 5, 6, 7});
    bus.Packet({0x10, 0, 0, 0, 1}, 0xFFFE);
  }
  sim::TapeDrive tape({}, std::make_unique<sim::ImageFileStore>(path));
  // The new drive has to find the record and the filemark from the file alone.
  EXPECT_EQ(tape.Entries(), 2u);
  BusHarness bus(tape);
  EXPECT_EQ(bus.Packet({0x08, 0, 0, 0, 7}, 0xFFFE).Data,
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  std::remove(path);
}

// A file of a million filemarks between two records, headers across the blocks the drive reads
// them in, opens with every entry in place.
TEST(TapeImageFile, AMillionFilemarksSurviveCloseAndReopen) {
  char path[] = "/tmp/sim_tape_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    sim::TapeDrive tape({}, std::make_unique<sim::ImageFileStore>(path));
    BusHarness bus(tape);
    bus.Packet({0x0A, 0, 0, 0, 2}, 0xFFFE, {1, 2});
    bus.Packet({0x10, 0, 0x10, 0x00, 0x00}, 0xFFFE);
    bus.Advance(sim::kSecond);  // the background write of the filemarks
    bus.Packet({0x0A, 0, 0, 0, 3}, 0xFFFE, {7, 8, 9});
  }
  sim::TapeDrive tape({}, std::make_unique<sim::ImageFileStore>(path));
  EXPECT_EQ(tape.Entries(), 0x100002u);
  BusHarness bus(tape);
  bus.Packet({0x2B, 0, 0, 0x00, 0x10, 0x00, 0x01}, 0xFFFE);  // LOCATE the last record
  bus.Advance(sim::kSecond);
  EXPECT_EQ(bus.Packet({0x08, 0, 0, 0, 3}, 0xFFFE).Data, (std::vector<uint8_t>{7, 8, 9}));
  std::remove(path);
}

}  // namespace
