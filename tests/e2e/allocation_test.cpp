// A request in steady state allocates nothing: not in the port driver, the card, the device
// models or the truth checks. Each case runs requests until every buffer and pool has its size,
// then counts the allocations of a further run. An allocation per request is the first step to a
// cost that grows with the run (a log nobody prunes), and a cost of its own on every request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/devices/block_store.h"
#include "sim/devices/cdrom.h"
#include "sim/host/rig.h"
#include "tests/support/test_data.h"
#include "tools/build_api.h"

const tool::BuildApi& TestedBuild();

namespace {

// Counted while a case's measured run is on; the test program is single-threaded.
bool g_counting = false;
size_t g_allocations = 0;

void* Allocate(size_t Bytes) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(Bytes != 0 ? Bytes : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The program's allocation functions, replaced so that the cases can count them.
void* operator new(size_t Bytes) {
  return Allocate(Bytes);
}
void* operator new[](size_t Bytes) {
  return Allocate(Bytes);
}
void operator delete(void* P) noexcept {
  std::free(P);
}
void operator delete[](void* P) noexcept {
  std::free(P);
}
void operator delete(void* P, size_t) noexcept {
  std::free(P);
}
void operator delete[](void* P, size_t) noexcept {
  std::free(P);
}

namespace {

struct AllocationCase {
  const char* Name;
  const char* Arguments;
  bool Window;  // the card has a memory window
  bool Cdrom;
  bool Write;
  uint32_t Bytes;
};

using test_data::Cdb10;

class SteadyState : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(SteadyState, RequestsAllocateNothing) {
  const AllocationCase& c = GetParam();
  sim::RigOptions options;
  options.Flavor = TestedBuild().Flavor;
  options.Window = c.Window;
  sim::Rig rig(options);
  rig.Port().Scenario().Arguments = c.Arguments;
  rig.Port().Scenario().WindowPresent = c.Window;
  rig.EventTrace().SetEnabled(false);
  const uint32_t block = c.Cdrom ? sim::CdRom::kBlockBytes : 512;
  constexpr uint32_t kMediumBytes = 4u << 20;
  if (c.Cdrom) {
    rig.Insert(std::make_unique<sim::CdRom>(sim::CdRomConfig{},
                                            std::make_unique<sim::MemoryStore>(kMediumBytes)));
  } else {
    rig.Insert(std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{},
                                              std::make_unique<sim::MemoryStore>(kMediumBytes)));
  }
  rig.Load(TestedBuild().Entry);
  const uint32_t blocks = c.Bytes / block, span = kMediumBytes / c.Bytes;
  sim::Request request =
      sim::Request::Scsi(Cdb10(c.Write ? 0x2A : 0x28, 0, uint16_t(blocks)),
                         c.Write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN, c.Bytes);
  // Requests across the medium; the statuses wait in storage sized before the count starts.
  std::vector<UCHAR> statuses(4000);
  auto run = [&](size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
      const uint32_t lba = uint32_t(i % span) * blocks;
      request.Cdb[2] = uint8_t(lba >> 24);
      request.Cdb[3] = uint8_t(lba >> 16);
      request.Cdb[4] = uint8_t(lba >> 8);
      request.Cdb[5] = uint8_t(lba);
      sim::RequestHandle done = rig.Port().Execute(std::move(request));
      statuses[i] = done->SrbStatus;
      request = std::move(*done);
      request.Completions = 0;
      request.Interrupts = 0;
      request.Sense.clear();
    }
  };
  // A medium just inserted reports its change once.
  run(1);
  // Long enough for every pool, log and buffer to reach its size (the Windows 9x services log
  // keeps its first 4096 calls, two a window copy).
  run(3000);
  g_allocations = 0;
  g_counting = true;
  run(500);
  g_counting = false;
  EXPECT_EQ(g_allocations, 0u) << "allocations in 500 requests";
  for (size_t i = 0; i < 500; ++i) {
    ASSERT_EQ(statuses[i] & 0x3F, SRB_STATUS_SUCCESS) << "request " << i;
  }
  EXPECT_TRUE(rig.AllProblems().empty()) << rig.AllProblems().front();
}

// The data-port modes of both builds (the window and PIO16 are the Windows 9x build's; the
// Windows 2000 build runs PIO32 whatever the options say).
INSTANTIATE_TEST_SUITE_P(
    Modes, SteadyState,
    ::testing::Values(AllocationCase{"DiskRead4kPio32", "", false, false, false, 4096},
                      AllocationCase{"DiskWrite4kPio32", "", false, false, true, 4096},
                      AllocationCase{"DiskRead64kNoint", "noint", false, false, false, 65536},
                      AllocationCase{"DiskRead64kWindow", "mmio", true, false, false, 65536},
                      AllocationCase{"DiskWrite64kPio16", "pio", true, false, true, 65536},
                      AllocationCase{"CdromRead64k", "", false, true, false, 65536}),
    [](const ::testing::TestParamInfo<AllocationCase>& Info) {
      return std::string(Info.param.Name);
    });

}  // namespace
