// Requests as the port driver hands them over: refusals, a busy channel, aborts and resets, the
// media commands of a removable ATA device, and disk errors as the host sees them.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Cdb10;
using disk_test::Cdb6;
using disk_test::kFormatUnit;
using disk_test::kMediumRemoval;
using disk_test::kRead10;
using disk_test::kRead6;
using disk_test::kReadCapacity;
using disk_test::kStartStopUnit;
using disk_test::kTestUnitReady;
using disk_test::kWrite10;

constexpr uint8_t kGetMediaStatusCommand = 0xDA;
constexpr uint8_t kIdentify = 0xEC;
constexpr uint8_t kMediaEject = 0xED;
constexpr uint8_t kDoorLock = 0xDE;
constexpr uint8_t kDoorUnlock = 0xDF;
constexpr uint8_t kFormatMedia = 0xC2;

// Base of the plain tests and of the parameterised suites below. Its helpers set up the situations
// they share: a removable disk, a read that occupies the channel, and requests that carry no CDB.
class RequestTest : public disk_test::DiskTest {
 protected:
  // Passing false starts the disk with an empty drive, the state the NOT READY tests need.
  // "nomult" keeps reads on opcode 0x20, which one of those tests expects in the trace.
  sim::AtaDisk& StartRemovable(bool MediumPresent = true) {
    sim::AtaDiskConfig config;
    config.Removable = true;
    config.Medium.Present = MediumPresent;
    return Start(config, "nomult", 4096);
  }
  // A READ that the disk never finishes: it stays on the channel.
  sim::RequestHandle SubmitStuckRead(sim::AtaDisk& Disk) {
    sim::Fault fault;
    fault.Kind = sim::FaultKind::kLostInterrupt;
    // 0x20 is READ SECTORS, so the disk has to be started with "nomult", as both callers do. A
    // read sent under another opcode would not meet the fault and would complete normally.
    fault.When.Command = 0x20;
    fault.Count = 100;
    Disk.InjectFault(fault);
    sim::RequestHandle r =
        Port().Submit(sim::Request::Scsi(Cdb10(kRead10, 0, 1), SRB_FLAGS_DATA_IN, 512));
    // Submit does not wait for completion as Execute does, so the simulation is run for 10 ms to
    // get the read onto the channel. The returned handle is still open, and the caller must end it
    // with a reset or an abort.
    Port().RunFor(10 * sim::kMillisecond);
    return r;
  }
  // Goes through the whole trace and keeps the value of the last HwStartIo return, so it has to be
  // called before another request is submitted. 0xFFFFFFFF means no return was traced, which keeps
  // that case apart from FALSE, 0.
  uint32_t LastStartIoResult() {
    uint32_t value = 0xFFFFFFFF;
    for (const sim::TraceEvent& e : EventTrace().Events()) {
      if (e.Kind == sim::TraceKind::kReturn && e.Name == "HwStartIo") value = e.Value;
    }
    return value;
  }
  // Builds a request with only the function code set, for resets, aborts and functions the driver
  // does not know.
  static sim::Request Function(UCHAR Code) {
    sim::Request r;
    r.Function = Code;
    return r;
  }
};

// ---- Dispatch ----------------------------------------------------------------------------------

TEST_F(RequestTest, TargetOneIsNotSelected) {
  Start(sim::AtaDiskConfig{}, "", 4096);
  sim::Request req = sim::Request::Scsi(Cdb6(disk_test::kInquiry, 36), SRB_FLAGS_DATA_IN, 36);
  // The INQUIRY is otherwise well formed, so the target number is the only ground for the
  // selection time-out.
  req.TargetId = 1;
  const size_t mark = EventTrace().Mark();

  EXPECT_EQ(Execute(std::move(req))->SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
  EXPECT_TRUE(WritesTo("command", mark).empty());
}

TEST_F(RequestTest, UnknownFunctionIsInvalid) {
  Start(sim::AtaDiskConfig{}, "", 4096);
  EXPECT_EQ(Execute(Function(SRB_FUNCTION_FLUSH))->SrbStatus, SRB_STATUS_INVALID_REQUEST);
}

TEST_F(RequestTest, OpcodesAnAtaDiskLacksAreBadFunctions) {
  Start(sim::AtaDiskConfig{}, "", 4096);
  for (uint8_t opcode : {kRead6, disk_test::kRequestSense, uint8_t(0x15), uint8_t(0x0B)}) {
    // READ(6) is among the refused opcodes although READ(10) is served. The cast to int makes a
    // failure print the opcode as a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(Command(Cdb6(opcode), 0)->SrbStatus, SRB_STATUS_BAD_FUNCTION) << int(opcode);
  }
}

TEST_F(RequestTest, SecondRequestIsRefusedAsBusyAndTheFirstIsUntouched) {
  sim::AtaDisk& disk = Start(sim::AtaDiskConfig{}, "nomult", 4096);
  sim::RequestHandle first = SubmitStuckRead(disk);
  ASSERT_EQ(first->Completions, 0);
  const size_t mark = EventTrace().Mark();

  // The second argument is true wherever these tests submit a request while another one is still
  // active.
  sim::RequestHandle second =
      Port().Submit(sim::Request::Scsi(Cdb10(kRead10, 8, 1), SRB_FLAGS_DATA_IN, 512), true);

  EXPECT_EQ(second->SrbStatus, SRB_STATUS_BUSY);
  EXPECT_EQ(LastStartIoResult(), 0u);  // FALSE
  // Asking for the next request here would invite more work while the stuck read still holds the
  // channel, so the refusal must come without that notification.
  EXPECT_EQ(EventTrace().Count(sim::TraceKind::kNotify, "NextRequest", mark), 0u);
  EXPECT_EQ(first->Completions, 0);
  EXPECT_EQ(Learned().ChannelBusy, true);

  // The first request is still the one the reset completes.
  sim::RequestHandle reset = Port().Submit(Function(SRB_FUNCTION_RESET_BUS), true);
  // Both statuses are checked straight after Submit, with no further simulated time: the reset
  // completes the stuck read before it returns.
  EXPECT_EQ(reset->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(first->SrbStatus, SRB_STATUS_BUS_RESET);
}

TEST_F(RequestTest, AbortWithNothingActiveFailsWithoutAReset) {
  Start(sim::AtaDiskConfig{}, "", 4096);
  const size_t mark = EventTrace().Mark();

  EXPECT_EQ(Execute(Function(SRB_FUNCTION_ABORT_COMMAND))->SrbStatus, SRB_STATUS_ABORT_FAILED);
  // A bus reset shows up as writes to the device control register, so an empty list proves that
  // the failed abort left the disk alone.
  EXPECT_TRUE(EventTrace().WritesTo("device control", mark).empty());
}

TEST_F(RequestTest, AbortWithAnActiveRequestResetsTheBus) {
  sim::AtaDisk& disk = Start(sim::AtaDiskConfig{}, "nomult", 4096);
  sim::RequestHandle active = SubmitStuckRead(disk);
  const size_t mark = EventTrace().Mark();

  sim::RequestHandle abort = Port().Submit(Function(SRB_FUNCTION_ABORT_COMMAND), true);
  Port().RunUntilIdle();

  EXPECT_EQ(abort->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(active->SrbStatus, SRB_STATUS_BUS_RESET);
  // The read is ended by the reset and must not be completed a second time while the port runs
  // until idle.
  EXPECT_EQ(active->Completions, 1);
  // 0x0C is 0x08 with the soft reset bit 0x04 added, and 0x08 takes that bit away again. Both
  // writes are needed, as the device stays in reset while the bit is set.
  EXPECT_EQ(EventTrace().WritesTo("device control", mark), (std::vector<uint32_t>{0x0C, 0x08}));
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

TEST_F(RequestTest, FailedResetIsLoggedOnce) {
  sim::AtaDisk& disk = Start(sim::AtaDiskConfig{}, "", 4096);
  sim::Fault fault;
  fault.Kind = sim::FaultKind::kResetStuck;
  // A soft reset is not an ATA command, so the fault is matched through an opcode value the
  // simulator defines for it.
  fault.When.Command = sim::kSoftResetOpcode;
  disk.InjectFault(fault);
  EventTrace().SetEnabled(false);  // the reset wait polls a million times

  EXPECT_EQ(Execute(Function(SRB_FUNCTION_RESET_BUS))->SrbStatus, SRB_STATUS_ERROR);
  ASSERT_EQ(Port().ErrorLog().size(), 1u);
}

// ---- Removable media ---------------------------------------------------------------------------

struct MediaCase {
  const char* Name;
  Bytes Cdb;
  std::vector<uint32_t> Removable;  // ATA commands written for a removable device
};

// A fixed disk answers all of these at once without a command.
const MediaCase kMediaCases[] = {
    {"TestUnitReady", Cdb6(kTestUnitReady), {kGetMediaStatusCommand}},
    {"Start", Cdb6(kStartStopUnit, 0x01), {}},
    {"StopEjects", Cdb6(kStartStopUnit, 0x00), {kMediaEject}},
    {"LoadEjectClearStillEjects", Cdb6(kStartStopUnit, 0x02), {kMediaEject}},
    {"Prevent", Cdb6(kMediumRemoval, 0x01), {kDoorLock}},
    {"Allow", Cdb6(kMediumRemoval, 0x00), {kDoorUnlock}},
    {"FormatWithParameterList", Cdb6(kFormatUnit, 0x00), {kFormatMedia}},
};

// Each test gets one row and one flag for the kind of device, so the 7 rows make 14 tests.
class MediaCommandTest : public RequestTest,
                         public ::testing::WithParamInterface<std::tuple<MediaCase, bool>> {};

TEST_P(MediaCommandTest, CommandsPerDeviceKind) {
  const auto& [c, removable] = GetParam();
  sim::AtaDiskConfig config;
  config.Removable = removable;
  Start(config, "", 4096);
  const size_t mark = EventTrace().Mark();

  sim::Request req = sim::Request::Scsi(c.Cdb, 0);
  // FORMAT UNIT is the only row that comes with a data-out buffer; the other rows move no data.
  if (c.Cdb[0] == kFormatUnit) {
    req.SrbFlags = SRB_FLAGS_DATA_OUT;
    req.Data = Bytes(12, 0xAB);  // never sent: the completion is still a success
  }
  sim::RequestHandle r = Execute(std::move(req));

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  // For a fixed disk the expected list is empty whatever the row says. The row "Start" expects no
  // command from a removable disk either.
  EXPECT_EQ(WritesTo("command", mark), removable ? c.Removable : std::vector<uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(Disk, MediaCommandTest,
                         ::testing::Combine(::testing::ValuesIn(kMediaCases), ::testing::Bool()),
                         [](const auto& Info) {
                           // The suffix keeps the names unique, since each row runs twice:
                           // "StopEjects" becomes "StopEjectsRemovable" and "StopEjectsFixed".
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "Removable" : "Fixed");
                         });

TEST_F(RequestTest, DoorFollowsPreventAndAllow) {
  sim::AtaDisk& disk = StartRemovable();
  ASSERT_EQ(Command(Cdb6(kMediumRemoval, 1))->SrbStatus, SRB_STATUS_SUCCESS);
  // The lock is read from the simulated disk itself, which shows that the command took effect and
  // was not merely written.
  EXPECT_TRUE(disk.DoorLocked());
  ASSERT_EQ(Command(Cdb6(kMediumRemoval, 0))->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_FALSE(disk.DoorLocked());
}

TEST_F(RequestTest, TestUnitReadyWithoutAMediumIsNotReady) {
  StartRemovable(false);

  sim::RequestHandle r = Command(Cdb6(kTestUnitReady));

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(r->Sense[0], 0xF0);
  // The whole byte is compared, which works only while the sense buffer starts with bits 7-4
  // clear, because the driver leaves those bits as it finds them.
  EXPECT_EQ(r->Sense[2], 0x02);  // NOT READY
  EXPECT_EQ(r->Sense[7], 0x0B);
  EXPECT_EQ(r->Sense[12], 0x3A);  // medium not present
  EXPECT_EQ(r->Sense[13], 0x00);
}

TEST_F(RequestTest, TestUnitReadyOnAWriteProtectedMediumIsDataProtect) {
  sim::AtaDisk& disk = StartRemovable();
  disk.SetWriteProtected(true);

  sim::RequestHandle r = Command(Cdb6(kTestUnitReady));

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  // Sense key 7 is DATA PROTECT. A medium that is present but write-protected fails this check
  // even though nothing is being written.
  EXPECT_EQ(r->Sense[2], 0x07);
}

// A write-protected medium can be read and its capacity asked: GET MEDIA STATUS's WP says nothing
// about either. What else it reports alongside is mapped on its own; writes keep failing.
struct ProtectedCase {
  const char* Name;
  bool EjectPressed;
  bool Changed;
  UCHAR ReadStatus, CapacityStatus, WriteStatus;
  UCHAR SenseKey;  // of the failing reads, or of the write
};

constexpr UCHAR kCheck = SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
const ProtectedCase kProtectedCases[] = {
    {"ProtectedOnly", false, false, SRB_STATUS_SUCCESS, SRB_STATUS_SUCCESS, kCheck, 0x03},
    // MCR alongside: the eject request is reported (once, by the read; the capacity is asked
    // after it has been reported).
    {"ProtectedAndEjectButton", true, false, kCheck, SRB_STATUS_SUCCESS, kCheck, 0x02},
    {"ProtectedAndChanged", false, true, kCheck, SRB_STATUS_SUCCESS, kCheck, 0x02},
};

class ProtectedMediumTest : public RequestTest,
                            public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(ProtectedMediumTest, ReadsAndCapacityIgnoreWriteProtection) {
  const ProtectedCase& c = GetParam();
  sim::AtaDisk& disk = StartRemovable();
  disk.SetWriteProtected(true);
  if (c.EjectPressed) disk.PressEjectButton();
  if (c.Changed) disk.InsertMedium();

  // The Windows 2000 build asks for the media status only at READ CAPACITY.
  const bool readAsks = Win9x();
  sim::RequestHandle read = Read(0, 1);
  EXPECT_EQ(read->SrbStatus, readAsks ? c.ReadStatus : SRB_STATUS_SUCCESS);
  if (readAsks && c.ReadStatus != SRB_STATUS_SUCCESS) {
    EXPECT_EQ(read->Sense[2] & 0x0F, c.SenseKey);
    EXPECT_EQ(read->Sense[12], 0x28);
  }
  sim::RequestHandle capacity = Command(Cdb10(kReadCapacity, 0, 0), 8);
  EXPECT_EQ(capacity->SrbStatus, readAsks ? c.CapacityStatus : c.ReadStatus);
  if (capacity->SrbStatus == SRB_STATUS_SUCCESS) {
    EXPECT_EQ(capacity->Data[6], 0x02);  // 512-byte blocks
  }
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);

  // The Windows 9x build's media check fails a write with MEDIUM ERROR; the Windows 2000 build
  // writes the command and gets no data request for it.
  sim::RequestHandle write = Write(0, disk_test::Pattern(512, 1));
  if (Win9x()) {
    EXPECT_EQ(write->SrbStatus, kCheck);
    EXPECT_EQ(write->Sense[2] & 0x0F, 0x03);  // MEDIUM ERROR
  } else {
    EXPECT_EQ(write->SrbStatus, SRB_STATUS_TIMEOUT);
  }
  EXPECT_EQ(Command(Cdb6(kTestUnitReady))->Sense[2] & 0x0F, 0x07);  // DATA PROTECT
}

INSTANTIATE_TEST_SUITE_P(Rows, ProtectedMediumTest, ::testing::ValuesIn(kProtectedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RequestTest, ReadWithoutAMediumIsNotReadyAndOnlyWindows9xAsksFirst) {
  StartRemovable(false);
  const size_t mark = EventTrace().Mark();

  sim::RequestHandle r = Read(0, 1);

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->Sense[2], 0x02);
  EXPECT_EQ(r->Sense[12], 0x3A);
  if (Win9x()) {
    EXPECT_EQ(WritesTo("command", mark), (std::vector<uint32_t>{kGetMediaStatusCommand}));
  } else {
    EXPECT_EQ(WritesTo("command", mark), (std::vector<uint32_t>{0x20}));
  }
}

TEST_F(RequestTest, ReadCapacityOfARemovableDeviceAsksTheDeviceAgain) {
  sim::AtaDiskConfig config;
  config.Removable = true;
  config.CurrentCapacity = 5000;
  Start(config, "", 4096);
  const size_t mark = EventTrace().Mark();

  sim::RequestHandle r = Command({kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);

  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data, (Bytes{0x00, 0x00, 0x13, 0x87, 0x00, 0x00, 0x02, 0x00}));  // 4999
  EXPECT_EQ(WritesTo("command", mark), (std::vector<uint32_t>{kGetMediaStatusCommand, kIdentify}));
}

// The commands the disk path runs for itself, GET MEDIA STATUS and the fresh IDENTIFY DEVICE of
// a removable device's READ CAPACITY, are followed by words the disk still offers. They are
// dropped: the command after them is not ignored, nor are they taken for its data or kept as
// identify data.
struct LeftoverRow {
  const char* Name;
  Bytes Cdb;
  size_t DataIn;
  uint32_t Command;  // the one that leaves the words
  // Such a row is skipped on the Windows 2000 build, where a read sends no GET MEDIA STATUS and
  // the fault would have no command to act on.
  bool Win9xOnly;
};

const LeftoverRow kLeftoverRows[] = {
    {"MediaStatusBeforeARead", Cdb10(kRead10, 8, 2), 1024, kGetMediaStatusCommand, true},
    {"MediaStatusBeforeCapacity", Cdb10(kReadCapacity, 0, 0), 8, kGetMediaStatusCommand, false},
    {"IdentifyForCapacity", Cdb10(kReadCapacity, 0, 0), 8, kIdentify, false},
};

class LeftoverWordsTest : public RequestTest, public ::testing::WithParamInterface<LeftoverRow> {};

TEST_P(LeftoverWordsTest, AreDroppedBeforeTheNextCommand) {
  const LeftoverRow& row = GetParam();
  if (row.Win9xOnly && Win2000()) GTEST_SKIP() << "only the Windows 9x build asks first";
  sim::AtaDisk& disk = StartRemovable();
  sim::RequestHandle clean = Command(row.Cdb, row.DataIn);
  ASSERT_EQ(clean->SrbStatus, SRB_STATUS_SUCCESS);
  // Copied after the clean run, because READ CAPACITY fetches identify data itself. The copy is
  // then what the same request leaves behind when there are no extra words.
  const std::vector<uint16_t> identify = Learned().IdentifyCopy;

  sim::Fault extra;
  extra.Kind = sim::FaultKind::kExtraWords;
  extra.When.Command = int(row.Command);
  extra.Count = 8;
  disk.InjectFault(extra);
  sim::RequestHandle r = Command(row.Cdb, row.DataIn);

  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  // This and the next two checks cover the three ways leftover words could do harm: taken for the
  // request's data, kept as identify data, or left to upset the following command.
  EXPECT_EQ(r->Data, clean->Data);
  EXPECT_EQ(Learned().IdentifyCopy, identify);
  EXPECT_EQ(Read(0, 1)->SrbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Removable, LeftoverWordsTest, ::testing::ValuesIn(kLeftoverRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RequestTest, ReadCapacityWithoutAMediumIsNotReady) {
  StartRemovable(false);
  sim::RequestHandle r = Command({kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->Sense[12], 0x3A);
  EXPECT_EQ(r->Data, Bytes(8, 0));
}

// ---- Disk errors through the whole path --------------------------------------------------------

struct DiskErrorCase {
  const char* Name;
  bool Removable;
  uint8_t Opcode;
  uint8_t Error;
  // The rows with sense data give this as 0x84, which is SRB_STATUS_ERROR, 0x04, with
  // SRB_STATUS_AUTOSENSE_VALID, 0x80.
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  Bytes Sense;  // bytes 0, 2, 7, 12, 13; empty: nothing written
};

// The meaning of an error bit depends on the device: 0x20 is a plain error on a fixed disk but a
// medium change, code 0x28, on a removable one. The last row sets two bits, 0x04 and 0x02, and
// must not be reported as aborted although 0x04 alone is.
const DiskErrorCase kDiskErrors[] = {
    {"AbortedRead", false, kRead10, 0x04, SRB_STATUS_ABORTED, 0, {}},
    {"AddressMarkNotFound", false, kRead10, 0x01, SRB_STATUS_INVALID_REQUEST, 0, {}},
    {"NoMediaBitOnAFixedDisk", false, kRead10, 0x02, SRB_STATUS_ERROR, 0, {}},
    {"MediumChangedOnAFixedDisk", false, kWrite10, 0x20, SRB_STATUS_ERROR, 0, {}},
    {"MediumChanged", true, kRead10, 0x20, 0x84, 2, {0xF0, 0x02, 0x0B, 0x28, 0x00}},
    {"ChangeRequested", true, kWrite10, 0x08, 0x84, 2, {0xF0, 0x02, 0x0B, 0x28, 0x00}},
    {"IdNotFound", false, kRead10, 0x10, 0x84, 2, {0xF0, 0x03, 0x0B, 0x00, 0x00}},
    {"BadBlock", false, kWrite10, 0x80, 0x84, 2, {0xF0, 0x03, 0x0B, 0x00, 0x00}},
    {"UncorrectableOnARemovableWrite",
     true,
     kWrite10,
     0x40,
     0x84,
     2,
     {0xF0, 0x03, 0x0B, 0x00, 0x00}},
    {"TwoBits", false, kRead10, 0x06, SRB_STATUS_ERROR, 0, {}},
};

class DiskErrorTest : public RequestTest, public ::testing::WithParamInterface<DiskErrorCase> {};

TEST_P(DiskErrorTest, ErrorRegisterAsTheHostSeesIt) {
  const DiskErrorCase& c = GetParam();
  sim::AtaDiskConfig config;
  config.Removable = c.Removable;
  sim::AtaDisk& disk = Start(config, "nomult", 4096);
  // A read fails at its command; a write fails where its second sector would be asked for
  // (the first one is written before the disk is heard from again).
  const bool read = c.Opcode == kRead10;
  sim::Fault fault;
  fault.Kind = read ? sim::FaultKind::kErrorAtCommand : sim::FaultKind::kErrorMidTransfer;
  fault.When.Command = read ? 0x20 : 0x30;
  fault.Count = 1;
  fault.ErrorValue = c.Error;
  disk.InjectFault(fault);

  // The write needs two sectors, 1024 bytes, because its fault strikes when the second one is due.
  // The read fails at its command, so one sector is enough.
  sim::Request req = read ? sim::Request::Scsi(Cdb10(kRead10, 0, 1), SRB_FLAGS_DATA_IN, 512)
                          : sim::Request::Scsi(Cdb10(kWrite10, 0, 2), SRB_FLAGS_DATA_OUT, 1024);
  // A known content makes both outcomes visible: a buffer nobody wrote to still matches it
  // exactly, and a filled one must still carry the 0x20.
  req.Sense = Bytes(18, 0x00);
  req.Sense[2] = 0x20;  // ILI as the host left it
  sim::RequestHandle r = Execute(std::move(req));

  EXPECT_EQ(r->SrbStatus, c.SrbStatus);
  EXPECT_EQ(r->ScsiStatus, c.ScsiStatus);
  if (c.Sense.empty()) {
    Bytes untouched(18, 0x00);
    untouched[2] = 0x20;
    EXPECT_EQ(r->Sense, untouched);
  } else {
    // Byte 2 is reduced to the sense key before the comparison. With the preset bit, NOT READY
    // arrives as 0x22, and 0x22 & 0x0F gives the 0x02 of the table.
    EXPECT_EQ(
        (Bytes{r->Sense[0], uint8_t(r->Sense[2] & 0x0F), r->Sense[7], r->Sense[12], r->Sense[13]}),
        c.Sense);
    EXPECT_EQ(r->Sense[2] & 0xF0, 0x20);  // bits 7-4 left as found
  }
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskErrorTest, ::testing::ValuesIn(kDiskErrors),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
