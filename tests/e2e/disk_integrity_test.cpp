// Disk requests that must move exactly the sectors they name, or be refused before the device is
// touched: the address translation after a removable disk's READ CAPACITY, VERIFY(10) of the
// CDB's blocks, addresses the task file cannot hold, directions, buffer shapes the sector count
// cannot express, data without a buffer, and the write loop's time bound.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Cdb10;
using disk_test::Pattern;
using namespace test_data;

constexpr uint32_t kReadVerify = 0x40;
constexpr uint32_t kDiskSectors = 64 * 1024;

Bytes VerifyCdb(uint32_t Lba, uint16_t Blocks) {
  return Cdb10(kVerify10, Lba, Blocks);
}

class DiskIntegrityTest : public disk_test::DiskTest {
 protected:
  // Fills the medium with a pattern that differs in every sector.
  void FillMedium() {
    const Bytes pattern = Pattern(Store().Bytes().size(), 77);
    std::copy(pattern.begin(), pattern.end(), Store().Bytes().begin());
  }
  Bytes Sector(uint32_t Lba) {
    auto begin = Store().Bytes().begin() + Lba * 512;
    return Bytes(begin, begin + 512);
  }
  sim::RequestHandle Submit(Bytes Cdb, ULONG Flags, size_t Bytes, bool NullBuffer = false) {
    sim::Request r = sim::Request::Scsi(std::move(Cdb), Flags, Bytes);
    r.NullDataBuffer = NullBuffer;
    return Execute(std::move(r));
  }
  // Commands written to the device since Mark.
  std::vector<uint32_t> Commands(size_t Mark) { return WritesTo("command", Mark); }
  // Every task-file write since Mark other than the opening checks' device selection.
  size_t TaskFileWrites(size_t Mark) {
    size_t n = 0;
    for (const char* reg : {"features", "sector count", "sector number", "cylinder low",
                            "cylinder high", "command"}) {
      n += WritesTo(reg, Mark).size();
    }
    return n;
  }
  // A write the driver gave up after the 3 s bound, itself, well before the host's time-out.
  static void ExpectGivenUpAfterTheBound(const sim::RequestHandle& R) {
    EXPECT_EQ(R->SrbStatus, SRB_STATUS_TIMEOUT);
    EXPECT_FALSE(R->TimedOut);
    EXPECT_LT(R->Finished - R->Started, 4 * sim::kSecond);
    EXPECT_GT(R->Finished - R->Started, 3 * sim::kSecond);
  }
  static void ExpectIllegalRequest(const sim::RequestHandle& R, UCHAR Asc) {
    EXPECT_EQ(R->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
    EXPECT_EQ(R->ScsiStatus, SCSISTAT_CHECK_CONDITION);
    ASSERT_GE(R->Sense.size(), 14u);
    EXPECT_EQ(R->Sense[0], 0xF0);
    EXPECT_EQ(R->Sense[2] & 0x0F, 0x05);
    EXPECT_EQ(R->Sense[7], 0x0B);
    EXPECT_EQ(R->Sense[12], Asc);
    EXPECT_EQ(R->Sense[13], 0x00);
  }
};

// ---- READ CAPACITY on a removable CHS disk keeps the translation discovery programmed --------

// The disk reports 7 heads and 53 sectors; discovery programs 14 heads and 52 sectors. The fresh
// identify data of READ CAPACITY carries the reported geometry again, which must not become the
// one addresses are computed with.
TEST_F(DiskIntegrityTest, RemovableChsDiskAddressesTheSameSectorsAfterReadCapacity) {
  sim::AtaDiskConfig config;
  config.Removable = true;
  config.LbaSupported = false;
  config.Cylinders = 40;
  config.Heads = 7;
  config.SectorsPerTrack = 53;
  Start(config, "nomult", 40 * 7 * 53);
  ASSERT_EQ(Disk().CurrentHeads(), 14);
  FillMedium();

  sim::RequestHandle capacity = Submit(Cdb10(kReadCapacity, 0, 0), SRB_FLAGS_DATA_IN, 8);
  ASSERT_EQ(capacity->SrbStatus, SRB_STATUS_SUCCESS);

  sim::RequestHandle read = Read(53, 1);
  ASSERT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(read->Data == Sector(53));

  const Bytes before52 = Sector(52);
  const Bytes data = Pattern(512, 5);
  ASSERT_EQ(Write(53, data)->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(Sector(53) == data);
  EXPECT_TRUE(Sector(52) == before52);
}

// ---- VERIFY(10) verifies the CDB's blocks ------------------------------------------------------

struct VerifyCase {
  const char* Name;
  const char* Arguments;
  uint32_t Lba;
  uint16_t Blocks;
  UCHAR Status;
  std::vector<uint32_t> SectorCounts;  // written per READ VERIFY SECTORS, in order
};

// clang-format off
const VerifyCase kVerifyCases[] = {
    {"LastBlock", "", kDiskSectors - 1, 1, SRB_STATUS_SUCCESS, {1}},
    {"WithinTheLast255", "", kDiskSectors - 200, 10, SRB_STATUS_SUCCESS, {10}},
    {"NoBlocks", "", 100, 0, SRB_STATUS_SUCCESS, {}},
    {"ExactlyOneCommand", "", 0, 256, SRB_STATUS_SUCCESS, {0}},
    {"ThreeCommands", "", 1000, 600, SRB_STATUS_SUCCESS, {0, 0, 88}},
    {"ThreeCommandsPolled", "noint", 1000, 600, SRB_STATUS_SUCCESS, {0, 0, 88}},
    {"PastTheEnd", "", kDiskSectors - 520, 1000, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID,
     {0, 0, 0}},
    {"LastBlockPolled", "noint", kDiskSectors - 1, 1, SRB_STATUS_SUCCESS, {1}},
};
// clang-format on

class VerifyTest : public DiskIntegrityTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, VerifiesExactlyTheCdbBlocks) {
  const VerifyCase& c = GetParam();
  Start(sim::AtaDiskConfig{}, c.Arguments, kDiskSectors);
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Submit(VerifyCdb(c.Lba, c.Blocks), 0, 0);
  EXPECT_EQ(r->SrbStatus, c.Status);
  const std::vector<uint32_t> commands = Commands(mark);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kReadVerify),
            std::ptrdiff_t(c.SectorCounts.size()));
  EXPECT_EQ(WritesTo("sector count", mark), c.SectorCounts);
  if (c.Status != SRB_STATUS_SUCCESS) {
    EXPECT_EQ(r->Sense[2] & 0x0F, 0x03);  // MEDIUM ERROR
  }
  // The channel is free for the next request.
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, VerifyTest, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A failure in a later command of a long verify is reported, not lost behind the earlier ones.
TEST_F(DiskIntegrityTest, LongVerifyReportsAFailureInItsSecondCommand) {
  sim::AtaDisk& disk = Start(sim::AtaDiskConfig{}, "", kDiskSectors);
  sim::Fault fault;
  fault.Kind = sim::FaultKind::kErrorAtCommand;
  fault.When.Command = kReadVerify;
  fault.When.Ordinal = 2;
  fault.ErrorValue = 0x40;  // UNC
  disk.InjectFault(fault);
  sim::RequestHandle r = Submit(VerifyCdb(0, 300), 0, 0);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->Sense[2] & 0x0F, 0x03);
}

// ---- Addresses the task file cannot hold -------------------------------------------------------

struct RangeCase {
  const char* Name;
  bool Lba;
  uint8_t Opcode;
  uint32_t Address;
  uint16_t Blocks;  // verify: the CDB's count; read and write: the buffer's sectors
};

// clang-format off
const RangeCase kRangeCases[] = {
    {"ReadWrapsOntoSector5", true, kRead10, 0x20000005, 1},
    {"WriteWrapsOntoSector0", true, kWrite10, 0x20000000, 1},
    {"ReadSelectsDevice1", true, kRead10, 0x10000000, 1},
    {"ReadLastBlockCrossesTheLimit", true, kRead10, 0x0FFFFFFF, 2},
    {"WriteAndVerifyPastTheLimit", true, kWriteVerify10, 0x0FFFFFFF, 2},
    {"VerifyPastTheLimit", true, kVerify10, 0x0FFFFFF0, 0x20},
    {"VerifyWrapsThe32BitAddress", true, kVerify10, 0xFFFFFFF0, 0x20},
    {"ChsCylinderAbove65535", false, kRead10, 65536u * 16 * 63, 1},
    {"ChsVerifyEndsAbove65535", false, kVerify10, 65536u * 16 * 63 - 1, 2},
};
// clang-format on

class RangeTest : public DiskIntegrityTest, public ::testing::WithParamInterface<RangeCase> {
 protected:
  sim::Request Build(bool NullSense = false) {
    const RangeCase& c = GetParam();
    const bool verify = c.Opcode == kVerify10;
    const ULONG flags = verify ? 0 : (c.Opcode == kRead10 ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);
    sim::Request r = sim::Request::Scsi(Cdb10(c.Opcode, c.Address, c.Blocks), flags,
                                        verify ? 0 : c.Blocks * 512u);
    if (c.Opcode != kRead10 && !verify) r.Data = Pattern(c.Blocks * 512u, 3);
    r.NullSenseBuffer = NullSense;
    return r;
  }
  void StartDisk(bool Removable = false) {
    sim::AtaDiskConfig config;
    config.LbaSupported = GetParam().Lba;
    config.Removable = Removable;
    if (!GetParam().Lba) config.Cylinders = 1024;
    Start(config, "", 4096);
    FillMedium();
  }
};

TEST_P(RangeTest, RefusedAsLogicalBlockAddressOutOfRange) {
  StartDisk();
  const Bytes before = Store().Bytes();
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Execute(Build());
  ExpectIllegalRequest(r, 0x21);
  EXPECT_EQ(TaskFileWrites(mark), 0u);
  EXPECT_TRUE(Store().Bytes() == before);
  // No sense buffer: the status alone.
  sim::RequestHandle bare = Execute(Build(/*NullSense=*/true));
  EXPECT_EQ(bare->SrbStatus, SRB_STATUS_ERROR);
  EXPECT_EQ(bare->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

// The Windows 9x build's media check comes after the refusal: nothing reaches the device.
TEST_P(RangeTest, RemovableDiskRefusesBeforeTheMediaCheck) {
  StartDisk(/*Removable=*/true);
  const size_t mark = EventTrace().Mark();
  ExpectIllegalRequest(Execute(Build()), 0x21);
  EXPECT_EQ(TaskFileWrites(mark), 0u);
}

// A missing device still answers first.
TEST_P(RangeTest, MissingDeviceAnswersFirst) {
  StartDisk();
  Rig().AdapterCard().Pull();
  EXPECT_EQ(Execute(Build())->SrbStatus, SRB_STATUS_NO_DEVICE);
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// An address that fits the task file but lies past the disk's end still goes to the disk.
TEST_F(DiskIntegrityTest, PastTheEndButAddressableGoesToTheDisk) {
  Start(sim::AtaDiskConfig{}, "", 4096);
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Read(5000, 1);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->Sense[2] & 0x0F, 0x03);
  EXPECT_FALSE(Commands(mark).empty());
}

// ---- Direction, buffer shape and buffer presence -----------------------------------------------

struct ShapeCase {
  const char* Name;
  const char* Arguments;
  uint8_t Opcode;
  ULONG Flags;
  ULONG Bytes;
  bool NullBuffer;
  UCHAR Status;
  int CdbBlocks = -1;  // the CDB's transfer length; -1: the buffer's whole sectors
};

constexpr ULONG kIn = SRB_FLAGS_DATA_IN;
constexpr ULONG kOut = SRB_FLAGS_DATA_OUT;

// clang-format off
const ShapeCase kShapeCases[] = {
    {"ReadWithoutDirection", "", kRead10, 0, 512, false, SRB_STATUS_INVALID_REQUEST},
    {"ReadFlaggedOut", "", kRead10, kOut, 512, false, SRB_STATUS_INVALID_REQUEST},
    {"WriteWithoutDirection", "", kWrite10, 0, 512, false, SRB_STATUS_INVALID_REQUEST},
    {"WriteFlaggedIn", "", kWrite10, kIn, 512, false, SRB_STATUS_INVALID_REQUEST},
    {"WriteAndVerifyFlaggedIn", "", kWriteVerify10, kIn, 512, false, SRB_STATUS_INVALID_REQUEST},
    {"ReadPartSector", "", kRead10, kIn, 1000, false, SRB_STATUS_INVALID_REQUEST},
    {"WritePartSector", "", kWrite10, kOut, 1000, false, SRB_STATUS_INVALID_REQUEST},
    {"Read257Sectors", "", kRead10, kIn, 257 * 512, false, SRB_STATUS_INVALID_REQUEST},
    {"Read4096SectorsPolledMultiple", "noint mult=8", kRead10, kIn, 4096 * 512, false,
     SRB_STATUS_INVALID_REQUEST},
    {"WriteNullBuffer", "", kWrite10, kOut, 512, true, SRB_STATUS_INVALID_REQUEST},
    {"ReadNullBuffer", "", kRead10, kIn, 512, true, SRB_STATUS_INVALID_REQUEST},
    {"InquiryNullBuffer", "", kInquiry, kIn, 36, true, SRB_STATUS_INVALID_REQUEST},
    {"ModeSenseNullBuffer", "", kModeSense6, kIn, 64, true, SRB_STATUS_INVALID_REQUEST},
    {"ReadCapacityNullBuffer", "", kReadCapacity, kIn, 8, true, SRB_STATUS_INVALID_REQUEST},
    {"ReadNothing", "", kRead10, kIn, 0, false, SRB_STATUS_SUCCESS},
    {"WriteNothing", "noint", kWrite10, kOut, 0, false, SRB_STATUS_SUCCESS},
    {"ReadNothingNullBuffer", "", kRead10, kIn, 0, true, SRB_STATUS_SUCCESS},
    // No blocks and no bytes move nothing, whatever the flags say.
    {"ReadNothingWithoutDirection", "", kRead10, 0, 0, true, SRB_STATUS_SUCCESS},
    {"WriteNothingWithoutDirection", "", kWrite10, 0, 0, true, SRB_STATUS_SUCCESS},
    // The buffer is not the blocks the CDB names: the sector count would follow the buffer.
    {"WriteBufferLongerThanCdb", "", kWrite10, kOut, 4096, false, SRB_STATUS_INVALID_REQUEST, 1},
    {"WriteAndVerifyBufferLongerThanCdb", "", kWriteVerify10, kOut, 4096, false,
     SRB_STATUS_INVALID_REQUEST, 1},
    {"ReadBufferLongerThanCdb", "", kRead10, kIn, 4096, false, SRB_STATUS_INVALID_REQUEST, 1},
    {"ReadBufferShorterThanCdb", "", kRead10, kIn, 512, false, SRB_STATUS_INVALID_REQUEST, 8},
    {"WriteNoBlocksWithABuffer", "", kWrite10, kOut, 512, false, SRB_STATUS_INVALID_REQUEST, 0},
    {"ReadBlocksWithoutABuffer", "", kRead10, kIn, 0, true, SRB_STATUS_INVALID_REQUEST, 2},
};
// clang-format on

class ShapeTest : public DiskIntegrityTest, public ::testing::WithParamInterface<ShapeCase> {};

// Nothing reaches the disk: no command, no medium change, no data moved.
TEST_P(ShapeTest, RefusedOrDoneWithoutADeviceCommand) {
  const ShapeCase& c = GetParam();
  Start(sim::AtaDiskConfig{}, c.Arguments, kDiskSectors);
  FillMedium();
  const Bytes before = Store().Bytes();
  const int blocks = c.CdbBlocks >= 0 ? c.CdbBlocks : int(c.Bytes / 512);
  sim::Request r = sim::Request::Scsi(Cdb10(c.Opcode, 8, uint16_t(blocks)), c.Flags, c.Bytes);
  if (c.Opcode == kInquiry || c.Opcode == kModeSense6) r.Cdb = {c.Opcode, 0, 0, 0, 0xFF, 0};
  if (c.Flags & kOut) r.Data = Pattern(c.Bytes, 4);
  r.NullDataBuffer = c.NullBuffer;
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle done = Execute(std::move(r));
  EXPECT_EQ(done->SrbStatus, c.Status);
  EXPECT_EQ(TaskFileWrites(mark), 0u);
  EXPECT_TRUE(DataMoves(EventTrace(), mark).empty());
  EXPECT_TRUE(Store().Bytes() == before);
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// With both direction flags the operation code decides.
TEST_F(DiskIntegrityTest, BothFlagsFollowTheOperationCode) {
  Start(sim::AtaDiskConfig{}, "", kDiskSectors);
  FillMedium();
  const Bytes medium = Store().Bytes();
  sim::RequestHandle read = Submit(Cdb10(kRead10, 10, 2), kIn | kOut, 1024);
  ASSERT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(Store().Bytes() == medium);
  EXPECT_TRUE(Bytes(read->Data.begin(), read->Data.begin() + 512) == Sector(10));

  sim::Request write = sim::Request::Scsi(Cdb10(kWrite10, 20, 2), kIn | kOut);
  write.Data = Pattern(1024, 8);
  ASSERT_EQ(Execute(write)->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(Sector(20) == Bytes(write.Data.begin(), write.Data.begin() + 512));
  EXPECT_TRUE(Sector(21) == Bytes(write.Data.begin() + 512, write.Data.end()));
}

// ---- The write loop's time bound ----------------------------------------------------------------

// A disk that stays busy after the first block of a "poll0" write: StartIo gives the write up
// after the loop's 3 s, well inside the host's time-out, instead of holding the processor for
// 1000 busy waits of 3 s each.
TEST_F(DiskIntegrityTest, WriteLoopGivesUpWithinThreeSeconds) {
  sim::AtaDiskConfig config;
  config.Timing.BlockBusy = 100 * sim::kSecond;
  Start(config, "nomult poll0", kDiskSectors);
  sim::Request write = sim::Request::Scsi(Cdb10(kWrite10, 0, 2), kOut);
  write.Data = Pattern(1024, 2);
  write.TimeOutValue = 30;
  sim::RequestHandle r = Execute(write);
  ExpectGivenUpAfterTheBound(r);

  // The disk was left inside the write; the next request finds it out of that command.
  Disk().Timing().BlockBusy = 20 * sim::kMicrosecond;
  sim::RequestHandle read = Read(0, 1);
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
}

// A slow card busy 30 ms after each block: every wait for BSY of the loop has its own 3 s, so a
// long write finishes however many blocks it has, and every block is on the medium.
TEST_F(DiskIntegrityTest, SlowWriteOfManyBlocksIsNotCutShort) {
  sim::AtaDiskConfig config;
  config.Timing.BlockBusy = 30 * sim::kMillisecond;
  Start(config, "nomult poll0", kDiskSectors);
  sim::Request write = sim::Request::Scsi(Cdb10(kWrite10, 100, 128), kOut);
  write.Data = Pattern(128 * 512, 5);
  write.TimeOutValue = 30;
  sim::RequestHandle r = Execute(write);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  for (uint32_t i = 0; i < 128; ++i) {
    ASSERT_TRUE(Sector(100 + i) ==
                Bytes(write.Data.begin() + i * 512, write.Data.begin() + (i + 1) * 512))
        << "sector " << 100 + i;
  }
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

// A disk that drops out of the data phase (neither BSY, DRQ nor ERR) before the second block of
// a "poll0" write: the re-polls share 3 s, and the next request is not failed by the unfinished
// command.
TEST_F(DiskIntegrityTest, WriteThatLeavesTheDataPhaseGivesUpAndTheNextRequestWorks) {
  Start(sim::AtaDiskConfig{}, "nomult poll0", kDiskSectors);
  sim::Fault fault;
  fault.Kind = sim::FaultKind::kNoDrq;
  fault.When.Command = 0x30;
  fault.Count = 2;
  Disk().InjectFault(fault);
  sim::Request write = sim::Request::Scsi(Cdb10(kWrite10, 0, 4), kOut);
  write.Data = Pattern(4 * 512, 1);
  write.TimeOutValue = 30;
  sim::RequestHandle r = Execute(write);
  ExpectGivenUpAfterTheBound(r);
  EXPECT_TRUE(Sector(0) == Bytes(write.Data.begin(), write.Data.begin() + 512));

  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
  sim::Request again = sim::Request::Scsi(Cdb10(kWrite10, 8, 2), kOut);
  again.Data = Pattern(2 * 512, 9);
  EXPECT_EQ(Execute(again)->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(Sector(9) == Bytes(again.Data.begin() + 512, again.Data.end()));
}

}  // namespace
