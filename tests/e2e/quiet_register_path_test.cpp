// A status poll, a framing write or a command parameter's write that involves nothing but its
// register takes a shorter way through the port driver and the card, but only while no trace is
// recorded: with a trace every access takes the full one. A run with and without the trace must
// therefore end alike: the same results, data, medium, virtual time, bus counters and checks.
#include <gtest/gtest.h>

#include "tests/support/disk_fixture.h"
#include "tests/support/packet_fixture.h"

namespace {

struct PathCase {
  const char* Name;
  const char* Arguments;
  int Socket;  // -1: no socket controller, the default I/O cycle
  bool Window;
  bool Win9xOnly;
};

// What one request left.
struct Answer {
  UCHAR SrbStatus, ScsiStatus;
  ULONG Length;
  std::vector<uint8_t> Data, Sense;
  sim::Nanoseconds Finished;
  bool operator==(const Answer&) const = default;
};

struct Outcome {
  std::vector<Answer> Answers;
  std::vector<uint8_t> Medium;
  sim::Nanoseconds End = 0;
  sim::Card::BusCounters Counters;
  std::vector<std::string> Problems;
};

Answer Of(const sim::RequestHandle& R) {
  return {R->SrbStatus,
          R->ScsiStatus,
          R->FinalTransferLength,
          std::vector<uint8_t>(R->Data.begin(), R->Data.end()),
          R->Sense,
          R->Finished};
}

// What the requests left, and the host at the end of the run.
Outcome Gather(sim::Rig& Host, std::initializer_list<sim::RequestHandle> Requests) {
  Outcome run;
  for (const sim::RequestHandle& r : Requests) run.Answers.push_back(Of(r));
  run.End = Host.VirtualClock().Now();
  run.Counters = Host.AdapterCard().Counters();
  run.Problems = Host.AllProblems();
  return run;
}

sim::RigOptions Options(const PathCase& C) {
  sim::RigOptions options;
  options.Flavor = TestedBuild().Flavor;
  options.Socket = C.Socket;
  options.Window = C.Window;
  return options;
}

class DiskRun : public disk_test::DiskTest {
 public:
  explicit DiskRun(const PathCase& C) : DiskTest(Options(C)) {}
  void TestBody() override {}

  Outcome Go(const PathCase& C, bool Traced) {
    EventTrace().SetEnabled(Traced);
    constexpr uint64_t kSectors = 4096;
    Start(sim::AtaDiskConfig{}, C.Arguments, kSectors);
    Bytes pattern(96 * 512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13 + i / 512);
    Outcome run = Gather(
        Rig(), {Read(0, 8), Write(700, pattern), Read(700, 96), Read(3, 1), Read(kSectors - 1, 1),
                Read(kSectors - 2, 4), Read(9, 128), Command(Cdb6(kTestUnitReady))});
    Disk().ReadMedium(0, kSectors * 512, run.Medium);
    return run;
  }
};

// The card out of its socket for one read and put back: its transfer-control register has no
// state while it is out and frames as at power-on once it is back.
class PulledCardRun : public DiskRun {
 public:
  using DiskRun::DiskRun;

  Outcome Go(const PathCase& C, bool Traced) {
    EventTrace().SetEnabled(Traced);
    Start(sim::AtaDiskConfig{}, C.Arguments, 256);
    const sim::RequestHandle before = Read(0, 8);
    Rig().AdapterCard().Pull();
    const sim::RequestHandle out = Read(8, 1);
    Rig().AdapterCard().Reinsert();
    Port().ResetBus(0);
    return Gather(Rig(), {before, out, Read(16, 8)});
  }
};

class CdRomRun : public packet_test::PacketTest {
 public:
  explicit CdRomRun(const PathCase& C) : PacketTest(Options(C)) {}
  void TestBody() override {}

  Outcome Go(const PathCase& C, bool Traced) {
    EventTrace().SetEnabled(Traced);
    StartCdRom({}, 64, C.Arguments);
    return Gather(Rig(), {Command(Read10(0, 16), 16 * 2048), Command(Read10(60, 4), 4 * 2048),
                          Command(Read10(62, 8), 8 * 2048)});
  }
};

void ExpectAlike(const Outcome& Traced, const Outcome& Quiet) {
  ASSERT_EQ(Traced.Answers.size(), Quiet.Answers.size());
  for (size_t i = 0; i < Traced.Answers.size(); ++i) {
    EXPECT_TRUE(Traced.Answers[i] == Quiet.Answers[i]) << "request " << i;
  }
  EXPECT_TRUE(Traced.Medium == Quiet.Medium);
  EXPECT_EQ(Traced.End, Quiet.End);
  EXPECT_EQ(Traced.Counters.Accesses, Quiet.Counters.Accesses);
  EXPECT_EQ(Traced.Counters.StatusReads, Quiet.Counters.StatusReads);
  EXPECT_EQ(Traced.Counters.FramingWrites, Quiet.Counters.FramingWrites);
  EXPECT_EQ(Traced.Counters.DataBytes, Quiet.Counters.DataBytes);
  EXPECT_EQ(Traced.Counters.BusTime, Quiet.Counters.BusTime);
  EXPECT_EQ(Traced.Counters.DataTime, Quiet.Counters.DataTime);
  EXPECT_EQ(Traced.Problems, Quiet.Problems);
  EXPECT_TRUE(Quiet.Problems.empty());
}

class QuietRegisterPath : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    if (GetParam().Win9xOnly && TestedBuild().Flavor != sim::HostFlavor::kWin9x) {
      GTEST_SKIP() << "only the Windows 9x build uses the memory window";
    }
  }
};

TEST_P(QuietRegisterPath, DiskRunsAlikeWithAndWithoutATrace) {
  // One host at a time: the driver's port routines reach the host built last.
  const Outcome with = DiskRun(GetParam()).Go(GetParam(), true);
  const Outcome without = DiskRun(GetParam()).Go(GetParam(), false);
  ExpectAlike(with, without);
  EXPECT_GT(with.Counters.StatusReads, 0u);
}

TEST_P(QuietRegisterPath, PulledCardRunsAlikeWithAndWithoutATrace) {
  const Outcome with = PulledCardRun(GetParam()).Go(GetParam(), true);
  const Outcome without = PulledCardRun(GetParam()).Go(GetParam(), false);
  ExpectAlike(with, without);
  EXPECT_EQ(without.Answers.back().SrbStatus, SRB_STATUS_SUCCESS);
}

TEST_P(QuietRegisterPath, CdRomRunsAlikeWithAndWithoutATrace) {
  const Outcome with = CdRomRun(GetParam()).Go(GetParam(), true);
  const Outcome without = CdRomRun(GetParam()).Go(GetParam(), false);
  ExpectAlike(with, without);
}

INSTANTIATE_TEST_SUITE_P(Modes, QuietRegisterPath,
                         ::testing::Values(PathCase{"pio32", "", -1, false, false},
                                           PathCase{"pio32_noint", "noint", -1, false, false},
                                           PathCase{"pio16_nomult", "pio nomult", -1, false, false},
                                           PathCase{"socket_pio32_fast", "fast", 0, false, false},
                                           PathCase{"socket_window", "mmio", 0, true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
