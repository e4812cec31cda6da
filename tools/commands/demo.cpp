// The embedded default end to end, as a first run shows it: discovery, INQUIRY, READ CAPACITY,
// a write split over several requests, the read back and a VERIFY, and the port driver's checks.
#include "sim/host/rig.h"
#include "tools/commands/block_transfers.h"
#include "tools/commands/capacity.h"
#include "tools/commands/learned_names.h"
#include "tools/commands/rows.h"

namespace tool {

namespace {

// Demo runs the steps in sequence, and each one adds a name and a pass flag to the JSON result.
// The exit status is worked out from those flags. ShowDemo prints the same JSON as text and issues
// no requests of its own, and kDemoCommand ties the two together. A failed step does not end the
// run: only a missing disk or capacity skips the steps that depend on it, and the port check and
// summary still follow.
constexpr int kStepWidth = 44;

int Demo(Context& C) {
  sim::PortDriver& port = C.S.Rig().Port();
  const LearnedState l = C.S.Learned();
  C.Out["steps"] = json::array();
  auto step = [&](const std::string& What, bool Passed) {
    C.Out["steps"].push_back({{"step", What}, {"ok", Passed}});
  };
  const bool found = C.S.AdapterFound() && l.DevicePresent && !l.IsPacketDevice;
  // One buffer serves every formatted step name; step copies the text into the result, so it can
  // be overwritten afterwards. snprintf cuts a long model name instead of overrunning.
  char line[160];
  snprintf(line, sizeof line, "discovery: %s \"%s\", %u/%u/%u, %s", DeviceClass(l).c_str(),
           l.Model.c_str(), l.Cylinders, l.Heads, l.SectorsPerTrack,
           TransferModeName(l.TransferMode));
  step(line, found);
  if (found) {
    Runner r(C);
    Outcome inq = r.Run(Cdb6(op::kInquiry, 0, 0, 0, 36), 36, nullptr, true, false);
    // The low five bits of byte 0 are the peripheral device type; 0 is a direct-access disk.
    step("INQUIRY", inq.Ok && inq.R->FinalTransferLength >= 36 && (inq.R->Data[0] & 0x1F) == 0);
    // Run was told not to report, so a failed request has to be recorded here to show up in the
    // result.
    if (!inq.Ok) r.Record(inq);
    std::optional<Capacity> cap = ReadCapacity(r, false);
    if (cap) {
      snprintf(line, sizeof line, "READ CAPACITY: %llu blocks of %u bytes",
               static_cast<unsigned long long>(cap->Blocks()), cap->BlockLength);
    }
    // Without a capacity, line still holds the discovery text, hence the fixed name.
    step(cap ? line : "READ CAPACITY", cap.has_value());
    if (cap) {
      // More than one request's worth, so the transfer is split, placed away from block 0.
      const uint32_t blocks = std::min<uint32_t>(static_cast<uint32_t>(cap->Blocks() / 2),
                                                 2 * C.S.MaxTransfer() / cap->BlockLength + 5);
      // blocks is at most half the medium, so the subtraction cannot wrap. With 1100 blocks and
      // 261 to write, the start is 839 and the transfer ends on the last block.
      const uint32_t lba = static_cast<uint32_t>(std::min<uint64_t>(1000, cap->Blocks() - blocks));
      Bytes pattern(size_t(blocks) * cap->BlockLength);
      // The fixed seed gives the same pattern on every run. Bits 16 to 23 are used because the low
      // bits of such a generator repeat quickly.
      uint32_t x = 0x12345678;
      for (uint8_t& b : pattern) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
      }
      snprintf(line, sizeof line, "WRITE(10): %u block%s at LBA %u", blocks, Plural(blocks), lba);
      step(line, WriteBlocks(C, r, lba, pattern, cap->BlockLength, nullptr));
      Bytes back;
      snprintf(line, sizeof line, "READ(10): %u block%s at LBA %u", blocks, Plural(blocks), lba);
      step(line,
           ReadBlocks(
               C, r, lba, blocks, cap->BlockLength,
               [&](const uint8_t* D, size_t N) { back.insert(back.end(), D, D + N); }, nullptr));
      // A read that stopped early leaves back shorter, so this step fails too.
      step("read back equals written, byte for byte", back == pattern);
      // No data is transferred, and the count is held to one request's worth: with a 64 KiB
      // maximum and 512-byte blocks, 128 of the 261 written.
      Outcome v = r.Run(Cdb10(op::kVerify10, lba,
                              static_cast<uint16_t>(std::min<uint32_t>(
                                  blocks, C.S.MaxTransfer() / cap->BlockLength))),
                        0, nullptr, false, false);
      if (!v.Ok) r.Record(v);
      step("VERIFY(10)", v.Ok);
    }
  }
  // Comes after the last request so that problems raised by any of them count.
  step("port driver checks", C.S.Rig().AllProblems().empty());
  const uint64_t ns = C.S.VirtualNanoseconds();
  C.Out["summary"] = {{"requests", C.S.RequestCount()},
                      {"interrupts", port.InterruptsDelivered()},
                      {"interrupts_claimed", port.InterruptsClaimed()},
                      {"timer_calls", port.TimerCalls()},
                      {"port_accesses", port.PortAccesses()},
                      {"virtual_time_us", ns / 1000},
                      {"virtual_time_ns", ns}};
  for (const json& s : C.Out["steps"]) {
    if (!s["ok"].get<bool>()) return kExitFailed;
  }
  return kExitOk;
}

void ShowDemo(const json& Out) {
  printf("brivane-sim demo: %s build (%s) on the %s\n", Str(Out["build"]), Str(Out["library"]),
         Str(Out["device"]));
  bool ok = true;
  for (const json& s : Out["steps"]) {
    ok = ok && s["ok"].get<bool>();
    printf("%-*s %s\n", kStepWidth, Str(s["step"]), s["ok"].get<bool>() ? "ok" : "FAILED");
  }
  const json& sum = Out["summary"];
  printf("summary: %zu requests, %llu interrupts, %llu port accesses, %.3f ms virtual time\n",
         sum["requests"].get<size_t>(), sum["interrupts"].get<unsigned long long>(),
         sum["port_accesses"].get<unsigned long long>(),
         static_cast<double>(sum["virtual_time_ns"].get<uint64_t>()) / 1e6);
  printf("demo %s\n", ok ? "passed" : "FAILED");
}

}  // namespace

const Command kDemoCommand = {
    .Name = "demo",
    .Help =
        "the embedded default end to end: discovery, INQUIRY, READ CAPACITY, write, read "
        "back, verify",
    .Devices = kDisks,
    .Image = Access::kWrites,
    .Run = Demo,
    .Text = ShowDemo,
    .Overlay = true,
};

}  // namespace tool
