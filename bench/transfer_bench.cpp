// How fast the simulated host runs the driver: host time per 64 KB read and write through the
// whole stack (port driver, driver, card, disk model), in each data-port mode. Virtual time per
// request is reported as a counter, so a change in the driver's waits shows up beside its cost.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/frame/frame.h"
#include "sim/ata_disk.h"
#include "sim/block_store.h"
#include "sim/rig.h"

namespace {

constexpr uint32_t kBlocks = 128;  // 64 KB, the adapter's largest transfer

std::vector<uint8_t> Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}

void Transfer(benchmark::State& State, const char* Arguments, bool Write) {
  sim::Rig rig(sim::HostFlavor::kWin9x);
  sim::AtaDiskConfig config;
  rig.Insert(std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(32u << 20)));
  rig.Port().Scenario().Arguments = Arguments;
  rig.Load(brivane::MiniportEntry);
  rig.EventTrace().SetEnabled(false);
  sim::Nanoseconds virtual_time = 0;
  for (auto _ : State) {
    sim::Request r =
        sim::Request::Scsi(Cdb10(Write ? 0x2A : 0x28, 0, kBlocks),
                           Write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN, kBlocks * 512);
    sim::RequestHandle done = rig.Port().Execute(std::move(r));
    if (done->SrbStatus != SRB_STATUS_SUCCESS) State.SkipWithError("request failed");
    virtual_time += done->Finished - done->Started;
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kBlocks * 512);
  State.counters["virtual_us_per_request"] =
      benchmark::Counter(double(virtual_time) / 1000.0 / double(State.iterations()));
}

void BM_Read(benchmark::State& State, const char* Arguments) {
  Transfer(State, Arguments, false);
}
void BM_Write(benchmark::State& State, const char* Arguments) {
  Transfer(State, Arguments, true);
}

BENCHMARK_CAPTURE(BM_Read, pio32, "");
BENCHMARK_CAPTURE(BM_Read, pio16_poll0, "pio poll0");
BENCHMARK_CAPTURE(BM_Read, noint, "noint");
BENCHMARK_CAPTURE(BM_Write, pio32, "");
BENCHMARK_CAPTURE(BM_Write, multiple_off, "nomult");

}  // namespace
