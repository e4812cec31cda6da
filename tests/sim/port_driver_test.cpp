// The simulated port driver's own checks, against the test miniport made faulty on purpose.
#include "sim/host/port_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "sim/devices/scripted_device.h"
#include "tests/sim/fake_miniport.h"

namespace {

enum class MiniportFault {
  kNone,
  kCompleteTwice,
  kCompleteLate,  // completes the request before this one again
  kWritePastBuffer,
  kWritePastSense,
  kUnmappedPort,
  kPending
};

MiniportFault g_fault = MiniportFault::kNone;
PSCSI_REQUEST_BLOCK g_previous = nullptr;  // the request block HwStartIo saw last
std::set<PSCSI_REQUEST_BLOCK> g_blocks;    // every request block it was handed

BOOLEAN TestStartIo(PVOID Ext, PSCSI_REQUEST_BLOCK Srb) {
  auto* m = static_cast<fake::Extension*>(Ext);
  auto* data = static_cast<PUCHAR>(Srb->DataBuffer);
  g_blocks.insert(Srb);
  if (g_fault == MiniportFault::kCompleteLate && g_previous != nullptr) {
    ScsiPortNotification(RequestComplete, Ext, g_previous);
  }
  g_previous = Srb;
  switch (g_fault) {
    case MiniportFault::kWritePastBuffer:
      data[Srb->DataTransferLength] = 1;
      break;
    case MiniportFault::kWritePastSense:
      static_cast<PUCHAR>(Srb->SenseInfoBuffer)[Srb->SenseInfoBufferLength] = 1;
      break;
    case MiniportFault::kUnmappedPort:
      ScsiPortReadPortUchar(reinterpret_cast<PUCHAR>(uintptr_t(0x1F7)));
      break;
    case MiniportFault::kPending:
      Srb->SrbStatus = SRB_STATUS_PENDING;
      break;
    default:
      ScsiPortReadPortUchar(m->TaskFile + 7);
      break;
  }
  if (g_fault != MiniportFault::kPending) Srb->SrbStatus = SRB_STATUS_SUCCESS;
  ScsiPortNotification(RequestComplete, Ext, Srb);
  if (g_fault == MiniportFault::kCompleteTwice) ScsiPortNotification(RequestComplete, Ext, Srb);
  ScsiPortNotification(NextRequest, Ext);
  return TRUE;
}

class PortDriverChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fault = MiniportFault::kNone;
    fake::g_settings = {.StartIo = TestStartIo};
    g_previous = nullptr;
    g_blocks.clear();
    device_.Script(sim::kRegStatusCommand, {0x50});
    port_.AdapterCard().Insert(&device_);
  }
  sim::PortDriver port_{sim::HostFlavor::kWin2000};
  sim::ScriptedDevice device_;
};

struct FaultCase {
  const char* Name;
  MiniportFault F;
  const char* Expected;
};

class CatchesFaults : public PortDriverChecks, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CatchesFaults, AndReportsThem) {
  ASSERT_EQ(port_.Load(fake::Entry), 0u);
  g_fault = GetParam().F;
  // A late completion comes in the request after the one it completes, a few requests on.
  for (int i = 0; i < 3 && GetParam().F == MiniportFault::kCompleteLate; ++i) {
    port_.Execute(sim::Request::Scsi({0x00}, SRB_FLAGS_DATA_IN, 16));
  }
  sim::RequestHandle r = port_.Execute(sim::Request::Scsi({0x00}, SRB_FLAGS_DATA_IN, 16));
  EXPECT_EQ(r->Completions, 1);
  std::vector<std::string> problems = port_.AllProblems();
  if (GetParam().Expected == nullptr) {
    EXPECT_TRUE(problems.empty());
    return;
  }
  bool found = false;
  for (const std::string& p : problems) found |= p.find(GetParam().Expected) != std::string::npos;
  EXPECT_TRUE(found) << GetParam().Expected;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CatchesFaults,
    ::testing::Values(
        FaultCase{"Clean", MiniportFault::kNone, nullptr},
        FaultCase{"CompleteTwice", MiniportFault::kCompleteTwice, "completed twice"},
        FaultCase{"CompleteLate", MiniportFault::kCompleteLate, "completed twice"},
        FaultCase{"PastData", MiniportFault::kWritePastBuffer, "outside the DataBuffer"},
        FaultCase{"PastSense", MiniportFault::kWritePastSense, "outside the SenseInfoBuffer"},
        FaultCase{"Unmapped", MiniportFault::kUnmappedPort, "unmapped port 0x1F7"},
        FaultCase{"Pending", MiniportFault::kPending, "SRB_STATUS_PENDING"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct LoadCase {
  const char* Name;
  fake::LoadFault F;
  const char* Expected;  // nullptr: no problem
};

class PassThrough : public PortDriverChecks, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PassThrough, IsChecked) {
  port_.Scenario().SystemIoBusNumber = 3;
  fake::g_settings.Load = GetParam().F;
  port_.Load(fake::Entry);
  const std::vector<std::string> problems = port_.AllProblems();
  if (GetParam().Expected == nullptr) {
    EXPECT_TRUE(problems.empty()) << problems.front();
    return;
  }
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.front().find(GetParam().Expected), std::string::npos) << problems.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassThrough,
    ::testing::Values(LoadCase{"Faithful", fake::LoadFault::kNone, nullptr},
                      LoadCase{"OtherArguments", fake::LoadFault::kOtherArguments,
                               "entry routine's own two arguments"},
                      LoadCase{"Context", fake::LoadFault::kContext, "HwContext other than NULL"},
                      LoadCase{"BusType", fake::LoadFault::kBusType,
                               "bus type 8 number 3; the configuration gives type 1"},
                      LoadCase{"BusNumber", fake::LoadFault::kBusNumber,
                               "number 4; the configuration gives type 1 number 3"},
                      LoadCase{"AgainTrue", fake::LoadFault::kAgainTrue, "*Again still TRUE"},
                      LoadCase{"PortZero", fake::LoadFault::kPortZero, nullptr}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The transfer-control register forgets a framing when the card loses power; a framing still
// open when a driver routine returns is reported then, not only by the next framing.
TEST_F(PortDriverChecks, CardFramingAcrossRemovalAndRoutineReturns) {
  sim::Card& card = port_.AdapterCard();
  constexpr uint32_t kTransferControl = 0x387;
  card.Write8(kTransferControl, 0x51);
  card.Pull();
  card.Reinsert();
  for (uint8_t value : {0x51, 0x58, 0x50}) card.Write8(kTransferControl, value);
  card.RoutineReturned("HwStartIo");
  EXPECT_TRUE(card.Violations().empty());
  card.Write8(kTransferControl, 0x51);
  card.Write8(kTransferControl, 0x58);
  card.RoutineReturned("HwInterrupt");
  ASSERT_EQ(card.Violations().size(), 1u);
  EXPECT_EQ(card.Violations()[0],
            "transfer-control framing left open (in the 16-bit framing (0x51 0x58)) when "
            "HwInterrupt returned");
}

// Out of its socket the card sees neither the driver's framing nor its transfers: a transfer
// framed while the card was out is no fault of the driver's.
TEST_F(PortDriverChecks, NoFramingCheckWhileTheCardIsOut) {
  sim::Card& card = port_.AdapterCard();
  constexpr uint32_t kTransferControl = 0x387;
  card.Pull();
  for (uint8_t value : {0x51, 0x58}) card.Write8(kTransferControl, value);
  uint16_t words[4];
  card.ReadBuffer16(0x180, words, 4);
  card.Write8(kTransferControl, 0x50);
  EXPECT_EQ(words[0], 0xFFFF);
  EXPECT_TRUE(card.Violations().empty());
  card.Reinsert();
  card.ReadBuffer16(0x180, words, 4);
  ASSERT_EQ(card.Violations().size(), 1u);
  EXPECT_EQ(card.Violations()[0], "16-bit buffer read before any framing");
}

// Each routine the port driver calls is logged with the virtual time it held the processor.
TEST_F(PortDriverChecks, LogsEveryRoutineWithTheTimeItHeldTheProcessor) {
  port_.RecordRoutineCalls(true);
  port_.Load(fake::Entry);
  const sim::Nanoseconds before = port_.VirtualClock().Now();
  port_.Execute(sim::Request::Scsi({0x00, 0, 0, 0, 0, 0}));
  const std::vector<sim::PortDriver::RoutineCall>& calls = port_.RoutineCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(port_.RoutineCallCount(), 3u);
  sim::Nanoseconds held = 0;
  for (const sim::PortDriver::RoutineCall& call : calls) held += call.Returned - call.Entered;
  EXPECT_EQ(port_.RoutineTime(), held);
  EXPECT_STREQ(calls[0].Name, "HwFindAdapter");
  EXPECT_STREQ(calls[1].Name, "HwInitialize");
  EXPECT_STREQ(calls[2].Name, "HwStartIo");
  EXPECT_GE(calls[2].Entered, before);
  // One status read at the card's I/O cycle.
  EXPECT_EQ(calls[2].Returned - calls[2].Entered, 600u);
}

// Without recording asked for, the routine log stays empty however long the run; the totals
// are kept all the same.
TEST_F(PortDriverChecks, KeepsOnlyTotalsOfRoutineCallsUnlessAsked) {
  port_.Load(fake::Entry);
  for (int i = 0; i < 50; ++i) port_.Execute(sim::Request::Scsi({0x00, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(port_.RoutineCalls().empty());
  EXPECT_EQ(port_.RoutineCallCount(), 52u);   // HwFindAdapter, HwInitialize, 50 x HwStartIo
  EXPECT_EQ(port_.RoutineTime(), 50 * 600u);  // each HwStartIo reads the status once
}

// The submitter owns a request's results: once it completes the port driver holds no reference
// to it, and its request blocks and buffers come from a small set used again and again.
TEST_F(PortDriverChecks, ForgetsCompletedRequests) {
  ASSERT_EQ(port_.Load(fake::Entry), 0u);
  // Beside the submitter, only the pool of spare records holds a completed request, and a record
  // nobody else holds serves the next submission: a request held anywhere else would keep its
  // record from being used again, and every request would then need a new one.
  std::set<const sim::Request*> records;
  for (int i = 0; i < 200; ++i) {
    sim::RequestHandle r = port_.Execute(sim::Request::Scsi({0x00}, SRB_FLAGS_DATA_IN, 4096));
    ASSERT_EQ(r->Completions, 1);
    EXPECT_LE(r.use_count(), 2);
    records.insert(r.get());
  }
  EXPECT_LE(records.size(), 2u);
  EXPECT_TRUE(port_.Outstanding().empty());
  EXPECT_TRUE(port_.Idle());
  EXPECT_EQ(port_.RequestsSubmitted(), 200u);
  EXPECT_EQ(port_.RequestsCompleted(), 200u);
  EXPECT_LE(g_blocks.size(), 10u);
  EXPECT_TRUE(port_.AllProblems().empty());
}

// A host that keeps its own request record hands it over again and again: each run comes back
// in that record, and one the port driver still holds (queued) runs as a copy beside it.
TEST_F(PortDriverChecks, RunsAHostsOwnRequestRecordInPlace) {
  ASSERT_EQ(port_.Load(fake::Entry), 0u);
  auto record = std::make_shared<sim::Request>(sim::Request::Scsi({0x00}, SRB_FLAGS_DATA_IN, 512));
  for (int i = 0; i < 20; ++i) {
    record->Completions = 0;
    sim::RequestHandle done = port_.Execute(record);
    EXPECT_EQ(done, record);
    EXPECT_EQ(record->Completions, 1);
    EXPECT_EQ(record->SrbStatus, SRB_STATUS_SUCCESS);
  }
  // Handed in again as it came back, its completion still counted: it runs again all the same.
  sim::RequestHandle again = port_.Execute(record);
  EXPECT_EQ(port_.RequestsCompleted(), 21u);
  EXPECT_EQ(again->Completions, 1);
  EXPECT_TRUE(port_.Outstanding().empty());
  sim::RequestHandle queued = port_.Submit(sim::Request::Scsi({0x00}, SRB_FLAGS_DATA_IN, 512));
  sim::RequestHandle copy = port_.Execute(queued);
  EXPECT_NE(copy, queued);
  port_.RunUntilIdle();
  EXPECT_EQ(queued->Completions, 1);
  EXPECT_EQ(copy->Completions, 1);
  EXPECT_EQ(port_.RequestsCompleted(), 23u);
  EXPECT_TRUE(port_.Outstanding().empty());
  EXPECT_TRUE(port_.AllProblems().empty());
}

TEST_F(PortDriverChecks, RefusesARegistrationRecordOfTheWrongSizeForItsFlavour) {
  fake::g_settings.RegistrationSize = HW_INITIALIZATION_DATA_SIZE_WIN9X;
  EXPECT_NE(port_.Load(fake::Entry), 0u);
  EXPECT_FALSE(port_.Loaded());
}

TEST_F(PortDriverChecks, StallsAdvanceVirtualTimeWithoutSleeping) {
  ASSERT_EQ(port_.Load(fake::Entry), 0u);
  sim::Nanoseconds before = port_.VirtualClock().Now();
  ScsiPortStallExecution(50000000);  // 50 s
  EXPECT_EQ(port_.VirtualClock().Now() - before, 50 * sim::kSecond);
}

TEST_F(PortDriverChecks, AccessRangesFollowTheHostLayout) {
  sim::PortDriver win9x(sim::HostFlavor::kWin9x);
  fake::g_settings.RegistrationSize = HW_INITIALIZATION_DATA_SIZE_WIN9X;
  win9x.Scenario().TaskFileRange = 0x2E0;
  win9x.Load(fake::Entry);
  // Packed 13-byte entries: the second entry's start sits at byte 13.
  const auto* bytes = reinterpret_cast<const uint8_t*>(win9x.Configuration().AccessRanges);
  uint64_t second = 0;
  std::memcpy(&second, bytes + 13, 8);
  EXPECT_EQ(second, 0x386u);
  EXPECT_EQ(win9x.AccessRange(0).RangeStart.QuadPart, 0x2E0);
}

}  // namespace
