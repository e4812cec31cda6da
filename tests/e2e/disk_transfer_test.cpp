// How reads, writes and verifies reach an ATA disk: the task-file values the driver programs,
// the interrupts each block costs with and without "poll0", and a disk that leaves the data
// phase before the transfer is done.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Cdb10;
using disk_test::kRead10;
using disk_test::kVerify10;
using disk_test::kWrite10;

using RegisterWrites = std::vector<std::pair<std::string, uint32_t>>;

class TransferTest : public disk_test::DiskTest {
 protected:
  // The task-file writes of the command, from its sector count to its command byte.
  RegisterWrites CommandWrites(size_t From) {
    RegisterWrites writes;
    bool started = false;
    for (size_t i = From; i < EventTrace().Events().size(); ++i) {
      const sim::TraceEvent& e = EventTrace().Events()[i];
      if (e.Kind != sim::TraceKind::kPortWrite) continue;
      if (e.Name == "sector count") started = true;
      if (!started || e.Name == "transfer-control" || e.Name == "device control") continue;
      writes.emplace_back(e.Name, e.Value);
      if (e.Name == "command") break;
    }
    return writes;
  }
};

struct AddressCase {
  const char* Name;
  bool Lba;
  uint8_t Opcode;
  uint32_t Block;
  uint32_t TransferBytes;
  RegisterWrites Expected;
};

// S = 63, H = 16 for the CHS disk. A transfer writes a CHS device/head first, a verify last; an
// LBA address always ends with device/head.
const AddressCase kAddresses[] = {
    {"ChsBlock1008",
     false,
     kRead10,
     1008,
     512,
     {{"sector count", 1},
      {"device/head", 0xA0},
      {"sector number", 1},
      {"cylinder low", 1},
      {"cylinder high", 0},
      {"command", 0x20}}},
    {"ChsBlock62",
     false,
     kRead10,
     62,
     512,
     {{"sector count", 1},
      {"device/head", 0xA0},
      {"sector number", 63},
      {"cylinder low", 0},
      {"cylinder high", 0},
      {"command", 0x20}}},
    {"ChsLastHeadOfACylinder",
     false,
     kRead10,
     1007 + 1008 * 300,
     512,
     {{"sector count", 1},
      {"device/head", 0xAF},
      {"sector number", 63},
      {"cylinder low", 300 & 0xFF},
      {"cylinder high", 300 >> 8},
      {"command", 0x20}}},
    {"LbaBlock01234567",
     true,
     kRead10,
     0x01234567,
     512,
     {{"sector count", 1},
      {"sector number", 0x67},
      {"cylinder low", 0x45},
      {"cylinder high", 0x23},
      {"device/head", 0xE1},
      {"command", 0x20}}},
    {"Read256SectorsCountsZero",
     true,
     kRead10,
     0,
     256 * 512,
     {{"sector count", 0},
      {"sector number", 0},
      {"cylinder low", 0},
      {"cylinder high", 0},
      {"device/head", 0xE0},
      {"command", 0x20}}},
    {"VerifyChsEndsWithDeviceHead",
     false,
     kVerify10,
     1008,
     0,
     {{"sector count", 1},
      {"sector number", 1},
      {"cylinder low", 1},
      {"cylinder high", 0},
      {"device/head", 0xA0},
      {"command", 0x40}}},
    // No buffer: the count register holds the CDB's verification length.
    {"VerifyCountsTheCdbBlocks",
     true,
     kVerify10,
     5,
     0,
     {{"sector count", 1},
      {"sector number", 5},
      {"cylinder low", 0},
      {"cylinder high", 0},
      {"device/head", 0xE0},
      {"command", 0x40}}},
};

class AddressTest : public TransferTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, TaskFileValues) {
  const AddressCase& c = GetParam();
  sim::AtaDiskConfig config;
  config.LbaSupported = c.Lba;
  config.Cylinders = c.Lba ? 16383 : 1024;
  config.LbaSectors = c.Lba ? 0x02000000 : 0;
  Start(config, "nomult", 0);
  const size_t mark = EventTrace().Mark();

  // A read's CDB names the blocks its buffer holds; a verify's names one block, with no buffer.
  const bool read = c.Opcode == kRead10;
  sim::Request req =
      sim::Request::Scsi(Cdb10(c.Opcode, c.Block, uint16_t(read ? c.TransferBytes / 512 : 1)),
                         read ? SRB_FLAGS_DATA_IN : 0, c.TransferBytes);
  sim::RequestHandle r = Execute(std::move(req));

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(CommandWrites(mark), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Disk, AddressTest, ::testing::ValuesIn(kAddresses),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TransferTest, MultipleModeUsesReadAndWriteMultiple) {
  sim::AtaDiskConfig config;
  Start(config, "mult=4", 4096);
  ASSERT_EQ(Learned().BlockTransferCount, 4);
  const size_t mark = EventTrace().Mark();

  ASSERT_EQ(Write(0, disk_test::Pattern(8 * 512, 3))->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(Read(0, 8)->SrbStatus, SRB_STATUS_SUCCESS);

  std::vector<uint32_t> commands = WritesTo("command", mark);
  EXPECT_EQ(commands, (std::vector<uint32_t>{0xC5, 0xC4}));
}

// ---- Interrupts per block ----------------------------------------------------------------------

struct InterruptCase {
  const char* Name;
  const char* Arguments;
  bool Write;
  uint32_t Sectors;
  uint64_t Interrupts;  // delivered while the request was outstanding
};

// A read interrupts once per block; a write once per block after the first, plus its completion.
// "poll0" moves every block in the first call when the transfer is at least one sector.
const InterruptCase kInterrupts[] = {
    {"Read3Sectors", "nomult", false, 3, 3},
    {"Read3SectorsPoll0", "nomult poll0", false, 3, 1},
    {"Read16SectorsMultiple8", "mult=8", false, 16, 2},
    {"Read16SectorsMultiple8Poll0", "mult=8 poll0", false, 16, 1},
    {"Write3Sectors", "nomult", true, 3, 3},
    {"Write3SectorsPoll0", "nomult poll0", true, 3, 1},
    {"Write16SectorsMultiple8", "mult=8", true, 16, 2},
    {"Write16SectorsMultiple8Poll0", "mult=8 poll0", true, 16, 1},
};

class InterruptCountTest : public TransferTest,
                           public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptCountTest, InterruptsPerTransfer) {
  const InterruptCase& c = GetParam();
  Start(sim::AtaDiskConfig{}, c.Arguments, 4096);
  const Bytes data = disk_test::Pattern(c.Sectors * 512, 9);

  sim::RequestHandle r = c.Write ? Write(10, data) : Read(10, c.Sectors);

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->FinalTransferLength, c.Sectors * 512);
  EXPECT_EQ(r->Interrupts, c.Interrupts);
}

INSTANTIATE_TEST_SUITE_P(Disk, InterruptCountTest, ::testing::ValuesIn(kInterrupts),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TransferTest, NointRunsTheRequestFromTheTimer) {
  Start(sim::AtaDiskConfig{}, "noint", 4096);
  const uint64_t timerCalls = Port().TimerCalls();

  sim::RequestHandle r = Read(0, 16);

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(Port().InterruptsClaimed(), 0u);
  EXPECT_GT(Port().TimerCalls(), timerCalls);
}

// ---- A disk that ends the data phase early -----------------------------------------------------

// 257 sectors program a sector count of 1: the disk moves one sector and ends the command while
// the driver still expects 256 more. The request must end, and not as a success.
struct EarlyEndCase {
  const char* Name;
  const char* Arguments;
  bool Write;
};

const EarlyEndCase kEarlyEnds[] = {
    {"ReadPoll0", "nomult poll0", false},
    {"WritePoll0", "nomult poll0", true},
    {"Write", "nomult", true},
    {"WritePoll0Noint", "nomult poll0 noint", true},
    {"ReadPoll0Noint", "nomult poll0 noint", false},
};

class EarlyEndTest : public TransferTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, RequestEndsWithAnErrorStatus) {
  const EarlyEndCase& c = GetParam();
  Start(sim::AtaDiskConfig{}, c.Arguments, 4096);
  const uint32_t bytes = 257 * 512;

  sim::RequestHandle r = c.Write ? Write(0, disk_test::Pattern(bytes, 4)) : Read(0, 257);

  ASSERT_EQ(r->Completions, 1);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_NE(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_NE(r->SrbStatus, SRB_STATUS_PENDING);
  // The next request finds the channel idle.
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Disk, EarlyEndTest, ::testing::ValuesIn(kEarlyEnds),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A disk that fails in the middle of a "poll0" transfer: the error is mapped at once.
TEST_F(TransferTest, ErrorInTheMiddleOfAPoll0ReadIsMapped) {
  sim::AtaDisk& disk = Start(sim::AtaDiskConfig{}, "nomult poll0", 4096);
  sim::Fault fault;
  fault.Kind = sim::FaultKind::kErrorMidTransfer;
  fault.When.Command = 0x20;
  fault.Count = 1;          // the second block
  fault.ErrorValue = 0x10;  // IDNF
  disk.InjectFault(fault);

  sim::RequestHandle r = Read(0, 3);

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(r->Sense[2] & 0x0F, 0x03);  // MEDIUM ERROR
  EXPECT_LT(r->Finished - r->Started, sim::kSecond);
}

TEST_F(TransferTest, WriteWithoutAFirstDataRequestTimesOut) {
  sim::AtaDisk& disk = Start(sim::AtaDiskConfig{}, "nomult", 4096);
  sim::Fault fault;
  fault.Kind = sim::FaultKind::kNoDrq;
  fault.When.Command = 0x30;
  disk.InjectFault(fault);

  sim::RequestHandle r = Write(0, disk_test::Pattern(1024, 1));

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_TIMEOUT);
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

}  // namespace
