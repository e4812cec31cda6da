// Robustness against the device side: whatever a device reports (status, interrupt reason, byte
// count, error, data words, interrupts at any time), whatever faults its model injects and
// whether the card stays in its socket, in any data-port mode, the driver stays inside the
// request's buffers, completes every request exactly once (the port driver's time-out is an
// acceptable end) and returns from every routine. Fixed seeds: a failing scenario prints its
// seed.
#include "tests/driver/hostile_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/fixture.h"

namespace {

constexpr uint32_t kScenarios = 300;
// A livelock never returns, so the guard can be generous: it must not fire on a slow machine or
// under a sanitizer, where the longest bounded waits take a good part of a second.
constexpr auto kWallLimit = std::chrono::milliseconds(20000);

const char* KindName(hostile::Kind Which) {
  return Which == hostile::Kind::kDisk ? "disk" : "packet";
}

// Runs one seeded scenario; a livelock inside a driver routine aborts the run with the seed.
hostile::Outcome RunSeed(hostile::Kind Which, uint64_t Seed) {
  hostile::SeededSource source(Seed * 0x100 + uint64_t(Which));
  return hostile::RunScenario(TestedBuild(), source, Which, kWallLimit, [&] {
    std::fprintf(stderr, "livelock: %s scenario seed %llu does not return from the driver\n",
                 KindName(Which), static_cast<unsigned long long>(Seed));
    std::fflush(stderr);
    std::abort();
  });
}

class HostileDevice : public ::testing::TestWithParam<hostile::Kind> {};

// BRIVANE_HOSTILE_SEED=n runs that scenario alone (with BRIVANE_HOSTILE_TRACE set, a failing
// one prints the end of its trace).
TEST_P(HostileDevice, OneSeedAlone) {
  const char* chosen = std::getenv("BRIVANE_HOSTILE_SEED");
  if (chosen == nullptr) GTEST_SKIP() << "BRIVANE_HOSTILE_SEED not set";
  const uint64_t seed = std::strtoull(chosen, nullptr, 10);
  const hostile::Outcome out = RunSeed(GetParam(), seed);
  for (const std::string& problem : out.Problems) {
    ADD_FAILURE() << KindName(GetParam()) << " seed " << seed << ": " << problem;
  }
  if (!out.TraceEnd.empty()) std::printf("%s", out.TraceEnd.c_str());
}

TEST_P(HostileDevice, EveryScenarioStaysInBoundsAndCompletesOnce) {
  hostile::Outcome total;
  uint32_t found = 0;
  for (uint64_t seed = 1; seed <= kScenarios; ++seed) {
    const hostile::Outcome out = RunSeed(GetParam(), seed);
    for (const std::string& problem : out.Problems) {
      ADD_FAILURE() << KindName(GetParam()) << " seed " << seed << ": " << problem;
    }
    found += out.Found;
    total.FaultsFired += out.FaultsFired;
    total.CardPulls += out.CardPulls;
    total.Requests += out.Requests;
    total.Succeeded += out.Succeeded;
    total.TimedOut += out.TimedOut;
    total.Interrupts += out.Interrupts;
  }
  // The mix must reach the request paths, not stop at discovery.
  EXPECT_GT(found, kScenarios / 2);
  EXPECT_GT(total.Succeeded, total.Requests / 8);
  // The models' own faults must come into play too.
  EXPECT_GT(total.FaultsFired, kScenarios / 4);
  std::printf(
      "%s: %u of %u scenarios found the device; %u requests, %u succeeded, %u timed out, "
      "%llu interrupts; %u injected faults fired, %u card pulls\n",
      KindName(GetParam()), found, kScenarios, total.Requests, total.Succeeded, total.TimedOut,
      static_cast<unsigned long long>(total.Interrupts), total.FaultsFired, total.CardPulls);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileDevice,
                         ::testing::Values(hostile::Kind::kDisk, hostile::Kind::kPacket),
                         [](const auto& Info) { return std::string(KindName(Info.param)); });

// Named reproductions: one register held at a hostile value from the request's start (or the
// identify data all noise), one request.
struct HeldCase {
  const char* Name;
  hostile::Kind Which;
  uint8_t Offset;  // register held; 0: none
  uint8_t Value;
  bool NoisyIdentify;  // every data word random from power-on
  std::vector<uint8_t> Cdb;
  ULONG Flags;
  ULONG Bytes;
};

constexpr ULONG kIn = SRB_FLAGS_DATA_IN, kOut = SRB_FLAGS_DATA_OUT;
constexpr hostile::Kind kDisk = hostile::Kind::kDisk, kPacket = hostile::Kind::kPacket;
constexpr uint8_t kReason = sim::kRegSectorCount, kCountLow = sim::kRegCylinderLow,
                  kCountHigh = sim::kRegCylinderHigh;
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};
const std::vector<uint8_t> kRead1 = hostile::Cdb10(0x28, 3, 1);
const std::vector<uint8_t> kWrite2 = hostile::Cdb10(0x2A, 3, 2);
const std::vector<uint8_t> kModeSelect = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0};
const std::vector<uint8_t> kModeSense6 = {0x1A, 0, 0x3F, 0, 255, 0};
const std::vector<uint8_t> kRequestSense = {0x03, 0, 0, 0, 18, 0};

const HeldCase kHeldCases[] = {
    {"PacketByteCountHigh", kPacket, kCountHigh, 0xFF, false, kInquiry, kIn, 36},
    {"PacketByteCountOdd", kPacket, kCountLow, 0x01, false, kRead1, kIn, 2048},
    {"PacketByteCountZero", kPacket, kCountHigh, 0x00, false, kRead1, kIn, 2048},
    {"PacketModeSenseCountHigh", kPacket, kCountHigh, 0xFF, false, kModeSense6, kIn, 255},
    {"PacketDataInForDataOut", kPacket, kReason, 0x02, false, kModeSelect, kOut, 24},
    {"PacketDataOutForDataIn", kPacket, kReason, 0x00, false, kInquiry, kIn, 36},
    {"PacketReasonCommand", kPacket, kReason, 0x01, false, kRead1, kIn, 2048},
    {"PacketStatusDrq", kPacket, kStatus, 0x58, false, kInquiry, kIn, 36},
    {"PacketStatusBusy", kPacket, kStatus, 0x80, false, kRead1, kIn, 2048},
    {"PacketStatusErrRequestSense", kPacket, kStatus, 0x59, false, kRequestSense, kIn, 18},
    {"PacketAltStatusBusy", kPacket, hostile::kAltStatus, 0x80, false, kInquiry, kIn, 36},
    {"PacketNoisyIdentify", kPacket, 0, 0, true, kInquiry, kIn, 36},
    {"DiskStatusDrqRead", kDisk, kStatus, 0x58, false, kRead1, kIn, 512},
    {"DiskStatusDrqWrite", kDisk, kStatus, 0x58, false, kWrite2, kOut, 1024},
    {"DiskStatusBusy", kDisk, kStatus, 0x80, false, kRead1, kIn, 512},
    {"DiskStatusFloating", kDisk, kStatus, 0xFF, false, kRead1, kIn, 512},
    {"DiskAltStatusDrq", kDisk, hostile::kAltStatus, 0x58, false, kWrite2, kOut, 1024},
    {"DiskNoisyIdentify", kDisk, 0, 0, true, kRead1, kIn, 512},
};

class HostileHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HostileHeld, StaysInBoundsAndCompletesOnce) {
  const HeldCase& c = GetParam();
  hostile::SeededSource source(1);
  hostile::Setup setup;
  setup.Which = c.Which;
  setup.Hostility.RegisterRate = 0;
  if (c.Offset != 0) {
    setup.Hostility.StickAfter = 1;
    setup.Hostility.StickOffset = c.Offset;
    setup.Hostility.StickValue = c.Value;
  }
  if (c.NoisyIdentify) {
    setup.HostileLoad = true;
    setup.Hostility.DataRate = 1;
  }
  sim::Request r = sim::Request::Scsi(c.Cdb, c.Flags, c.Bytes);
  r.TimeOutValue = 2;
  for (size_t i = 0; c.Flags == kOut && i < r.Data.size(); ++i) r.Data[i] = uint8_t(i);
  setup.Requests.push_back(r);
  const hostile::Outcome out = hostile::Run(TestedBuild(), setup, source, kWallLimit, [&] {
    std::fprintf(stderr, "livelock: held case %s does not return from the driver\n", c.Name);
    std::fflush(stderr);
    std::abort();
  });
  for (const std::string& problem : out.Problems) ADD_FAILURE() << problem;
  // Noise in the identify data may hide the device; a held register comes after discovery.
  if (!c.NoisyIdentify) {
    EXPECT_TRUE(out.Found);
  }
  if (out.Found) {
    ASSERT_EQ(out.Results.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileHeld, ::testing::ValuesIn(kHeldCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
