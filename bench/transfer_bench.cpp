// How fast the simulated host runs the driver: host time per simulated 64 KB read and write
// through the whole stack (port driver, driver, card, disk model), in each data-port mode of the
// Windows 9x build. Each case runs the mode it is named after (the rig has the memory window a
// mode needs, and a case whose driver chose another mode fails); virtual time per request is
// reported as a counter, so a change in the driver's waits shows up beside its cost. The port
// driver keeps nothing of a completed request, so the time per request is the same at any
// iteration count. brivane-sim bench has the full table, both builds and a CD-ROM.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/frame/adapter.h"
#include "driver/frame/frame.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/block_store.h"
#include "sim/host/rig.h"

namespace {

constexpr uint32_t kBlocks = 128;  // 64 KB, the adapter's largest transfer

std::vector<uint8_t> Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}

struct Case {
  const char* Arguments;
  bool Window;  // the card has a memory window (PIO16 and the window need one)
  ULONG Mode;   // the transfer mode the driver must choose
  bool Write;
};

void Transfer(benchmark::State& State, Case C) {
  sim::RigOptions options;
  options.Flavor = sim::HostFlavor::kWin9x;
  options.Window = C.Window;
  sim::Rig rig(options);
  sim::AtaDiskConfig config;
  rig.Insert(std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(32u << 20)));
  rig.Port().Scenario().Arguments = C.Arguments;
  rig.Port().Scenario().WindowPresent = C.Window;
  rig.EventTrace().SetEnabled(false);
  rig.Load(brivane::MiniportEntry);
  const auto* adapter = static_cast<const brivane::ADAPTER_EXTENSION*>(rig.Port().Extension());
  if (adapter->TransferMode != C.Mode) {
    State.SkipWithError("the driver chose another transfer mode than the case names");
    return;
  }
  sim::Request request =
      sim::Request::Scsi(Cdb10(C.Write ? 0x2A : 0x28, 0, kBlocks),
                         C.Write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN, kBlocks * 512);
  sim::Nanoseconds virtual_time = 0;
  for (auto _ : State) {
    // The buffer goes in and comes back with the results, as a host reuses its buffers.
    sim::RequestHandle done = rig.Port().Execute(std::move(request));
    if (done->SrbStatus != SRB_STATUS_SUCCESS) State.SkipWithError("request failed");
    virtual_time += done->Finished - done->Started;
    request = std::move(*done);
    request.Completions = 0;
    request.Sense.clear();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlocks * 512);
  State.counters["virtual_us_per_request"] =
      benchmark::Counter(double(virtual_time) / 1000.0 / double(State.iterations()));
}

using brivane::TRANSFER_PIO16;
using brivane::TRANSFER_PIO32;
using brivane::TRANSFER_WINDOW;

BENCHMARK_CAPTURE(Transfer, read_pio32, Case{"", false, TRANSFER_PIO32, false});
BENCHMARK_CAPTURE(Transfer, read_pio16_poll0, Case{"pio poll0", true, TRANSFER_PIO16, false});
BENCHMARK_CAPTURE(Transfer, read_window, Case{"mmio", true, TRANSFER_WINDOW, false});
BENCHMARK_CAPTURE(Transfer, read_noint, Case{"noint", false, TRANSFER_PIO32, false});
BENCHMARK_CAPTURE(Transfer, write_pio32, Case{"", false, TRANSFER_PIO32, true});
BENCHMARK_CAPTURE(Transfer, write_multiple_off, Case{"nomult", false, TRANSFER_PIO32, true});
BENCHMARK_CAPTURE(Transfer, write_window, Case{"mmio", true, TRANSFER_WINDOW, true});

}  // namespace
