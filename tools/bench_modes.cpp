#include "tools/bench_modes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "porthost/bytes.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/block_store.h"
#include "sim/devices/cdrom.h"
#include "sim/host/rig.h"

namespace tool::bench {

namespace {

// The driver's transfer modes, as its adapter record holds them.
constexpr uint32_t kPio32 = 0, kPio16 = 1, kWindow = 2;

constexpr uint32_t kDiskBytes = 16u << 20;
constexpr uint32_t kCdromBytes = 16u << 20;

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpRequests = 20;

double NanosecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - Start).count();
}

double Median(std::vector<double> Values) {
  if (Values.empty()) return 0.0;
  std::nth_element(Values.begin(), Values.begin() + Values.size() / 2, Values.end());
  return Values[Values.size() / 2];
}

// Keeps the compiler from dropping a copy whose result nobody reads.
void Use(const void* Bytes) {
  asm volatile("" : : "r"(Bytes) : "memory");
}

const char* TransferModeName(uint32_t Mode) {
  switch (Mode) {
    case kPio32:
      return "PIO32";
    case kPio16:
      return "PIO16";
    case kWindow:
      return "window";
  }
  return "?";
}

std::vector<uint8_t> Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}

// A medium's bytes, a pattern that differs from block to block: made once for the run, each case's
// device gets its own copy (a case may write to it).
const std::vector<uint8_t>& Pattern(size_t Bytes, unsigned Shift) {
  static std::map<std::pair<size_t, unsigned>, std::vector<uint8_t>> made;
  std::vector<uint8_t>& bytes = made[{Bytes, Shift}];
  if (bytes.size() != Bytes) {
    bytes.resize(Bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 >> Shift);
  }
  return bytes;
}

// The bench's medium: memory of a fixed size that starts on a cache line, as the host buffers do
// and as the memcpy reference's two ranges lie to each other. (A medium in a plain vector starts
// 16 bytes past a line, the C library's header before a large allocation: every wide load of the
// copy into a host buffer would then span two lines, a cost of where the allocator put it.)
class BenchMedium : public sim::BlockStore {
 public:
  explicit BenchMedium(const std::vector<uint8_t>& Bytes) {
    bytes_.Resize(Bytes.size());
    std::memcpy(bytes_.data(), Bytes.data(), Bytes.size());
  }

  uint64_t Size() const override { return bytes_.size(); }
  void Read(uint64_t Offset, void* Buffer, size_t Length) override {
    std::memcpy(Buffer, Within(Offset, Length), Length);
  }
  void Write(uint64_t Offset, const void* Buffer, size_t Length) override {
    std::memcpy(Within(Offset, Length), Buffer, Length);
  }
  void Truncate(uint64_t) override {
    throw std::runtime_error("the bench's medium keeps its size");
  }
  bool ReadOnly() const override { return false; }
  const uint8_t* View(uint64_t Offset, size_t Length) const override {
    return Offset <= bytes_.size() && Length <= bytes_.size() - Offset ? bytes_.data() + Offset
                                                                       : nullptr;
  }

 private:
  uint8_t* Within(uint64_t Offset, size_t Length) {
    if (Offset > bytes_.size() || Length > bytes_.size() - Offset) {
      throw std::out_of_range("past the end of the bench's medium");
    }
    return bytes_.data() + Offset;
  }

  sim::LineAlignedBytes bytes_;
};

// One simulated host with the mode's card and the transfer's device, the driver loaded.
struct Host {
  Host(const tool::BuildApi& Build, const Mode& M, const Transfer& T) : build(Build), transfer(T) {
    sim::RigOptions options;
    options.Flavor = Build.Flavor;
    options.Window = M.Window;
    options.Socket = M.Socket ? 0 : -1;
    rig = std::make_unique<sim::Rig>(options);
    rig->Port().Scenario().Arguments = M.Arguments;
    rig->Port().Scenario().WindowPresent = M.Window;
    rig->EventTrace().SetEnabled(false);
    if (T.On == Device::kDisk) {
      block = 512;
      rig->Insert(std::make_unique<sim::AtaDisk>(
          sim::AtaDiskConfig{}, std::make_unique<BenchMedium>(Pattern(kDiskBytes, 9))));
    } else {
      block = sim::CdRom::kBlockBytes;
      rig->Insert(std::make_unique<sim::CdRom>(
          sim::CdRomConfig{}, std::make_unique<BenchMedium>(Pattern(kCdromBytes, 11))));
    }
    rig->Load(Build.Entry);
    request =
        sim::Request::Scsi(Cdb10(T.Write ? 0x2A : 0x28, 0, static_cast<uint16_t>(T.Bytes / block)),
                           T.Write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN, T.Bytes);
    if (T.Write) {
      for (size_t i = 0; i < request.Data.size(); ++i) request.Data[i] = static_cast<uint8_t>(~i);
    }
    if (Build.Flavor == sim::HostFlavor::kWin9x) {
      // The Windows 9x port layer's own packet beside the request, as its host builds it.
      HOST_IO_PACKET packet{};
      packet.TransferCount = T.Bytes;
      packet.FirstTimeout = packet.SecondTimeout = 10;
      request.HostPacket = packet;
    }
    host_packet = request.HostPacket;
  }

  // What one request came back with.
  struct Result {
    bool Ok = false;
    UCHAR SrbStatus = 0;
    sim::Nanoseconds Bus = 0;  // from its start on the channel to its completion
  };

  // The next request of the run, at the next address (wrapping at the end of the medium).
  Result Next() {
    const uint32_t blocks = transfer.Bytes / block;
    const uint32_t medium = (transfer.On == Device::kDisk ? kDiskBytes : kCdromBytes) / block;
    const uint32_t lba = next_lba;
    next_lba = next_lba + 2 * blocks >= medium ? 0 : next_lba + blocks;
    request.Cdb[2] = uint8_t(lba >> 24);
    request.Cdb[3] = uint8_t(lba >> 16);
    request.Cdb[4] = uint8_t(lba >> 8);
    request.Cdb[5] = uint8_t(lba);
    // The request runs in the host's own record and comes back there with its results; the next
    // one reuses it and its buffers, as a host does.
    const sim::RequestHandle& done = rig->Port().Execute(record);
    Result result;
    result.SrbStatus = done->SrbStatus;
    result.Ok = (done->SrbStatus & 0x3F) == SRB_STATUS_SUCCESS &&
                done->FinalTransferLength == transfer.Bytes;
    result.Bus = done->Finished - done->Started;
    request.Completions = 0;
    request.TimedOut = false;
    request.Interrupts = 0;
    request.Sense.clear();
    request.HostPacket = host_packet;
    return result;
  }

  const tool::BuildApi& build;
  const Transfer& transfer;
  std::unique_ptr<sim::Rig> rig;
  uint32_t block = 512;
  uint32_t next_lba = 0;
  sim::RequestHandle record = std::make_shared<sim::Request>();
  sim::Request& request = *record;
  std::optional<HOST_IO_PACKET> host_packet;
};

}  // namespace

const std::vector<Mode>& Modes() {
  // PIO16 and the window need a memory window, which only the Windows 9x build looks for (the
  // Windows 2000 build runs PIO32 whatever the options say); so are "fast" and "mmspd", with the
  // socket controller holding the card (and a window for "mmspd").
  static const std::vector<Mode> kModes = {
      {"pio32", "", false, false, false, false, kPio32},
      {"pio32 mult0", "nomult", false, false, false, true, kPio32, false, false},
      {"pio32 poll0", "poll0", false, false, false, false, kPio32},
      {"pio32 noint", "noint", false, false, false, false, kPio32, true},
      {"pio16", "pio", true, false, true, false, kPio16},
      {"pio16 mult0", "pio nomult", true, false, true, true, kPio16, false, false},
      {"window", "mmio", true, false, true, false, kWindow},
      {"window mult0", "mmio nomult", true, false, true, true, kWindow, false, false},
      {"window noint", "mmio noint", true, false, true, false, kWindow, true},
      {"window mmr-", "mmio mmr-", true, false, true, false, kWindow},
      {"window mmw-", "mmio mmw-", true, false, true, false, kWindow},
      {"socket pio32", "", false, true, true, false, kPio32},
      {"socket pio32 fast", "fast", false, true, true, false, kPio32},
      {"socket window", "mmio", true, true, true, false, kWindow},
      {"socket window fast", "mmio fast", true, true, true, false, kWindow},
      {"socket window mmspd=0", "mmio mmspd=0", true, true, true, false, kWindow},
      {"socket window mmspd=1", "mmio mmspd=1", true, true, true, false, kWindow},
      {"socket window mmspd=2", "mmio mmspd=2", true, true, true, false, kWindow},
      {"socket window mmspd=3", "mmio mmspd=3", true, true, true, false, kWindow},
  };
  return kModes;
}

const std::vector<Transfer>& Transfers() {
  static const std::vector<Transfer> kTransfers = {
      {"disk read 4K", Device::kDisk, false, 4096},
      {"disk write 4K", Device::kDisk, true, 4096},
      {"disk read 64K", Device::kDisk, false, 65536},
      {"disk write 64K", Device::kDisk, true, 65536},
      {"cdrom read 64K", Device::kCdrom, false, 65536},
      {"cdrom read 60K", Device::kCdrom, false, 61440},
  };
  return kTransfers;
}

const Mode* FindMode(const std::string& Name) {
  for (const Mode& m : Modes()) {
    if (Name == m.Name) return &m;
  }
  return nullptr;
}

const Transfer* FindTransfer(const std::string& Name) {
  for (const Transfer& t : Transfers()) {
    if (Name == t.Name) return &t;
  }
  return nullptr;
}

bool Applies(const tool::BuildApi& Build, const Mode& M, const Transfer& T) {
  if (M.Win9xOnly && Build.Flavor != sim::HostFlavor::kWin9x) return false;
  if (M.DiskOnly && T.On != Device::kDisk) return false;
  return true;
}

Figures Measure(const tool::BuildApi& Build, const Mode& M, const Transfer& T, uint32_t Requests) {
  Figures f;
  f.Build = Build.Name;
  f.Mode = M.Name;
  f.Transfer = T.Name;
  f.Bytes = T.Bytes;
  f.Requests = Requests;
  Host host(Build, M, T);
  sim::PortDriver& port = host.rig->Port();
  const LearnedState learned = Build.Learn(port.Extension());
  // The data path of this transfer's direction: the window mode moves reads (or writes) with
  // 16-bit port I/O when "mmr-" (or "mmw-") turns the window off for them.
  const bool windowed = T.Write ? learned.WindowWrites : learned.WindowReads;
  f.TransferMode = TransferModeName(
      learned.TransferMode == kWindow && !windowed ? kPio16 : learned.TransferMode);
  f.Polling = learned.PollingMode;
  f.BlockTransferCount = learned.BlockTransferCount;
  auto fail = [&f](const std::string& Why) {
    if (f.Ok) f.Problem = Why;
    f.Ok = false;
  };
  if (!learned.DevicePresent) fail("no device found");
  if (learned.TransferMode != M.Expected) {
    fail(std::string("the driver chose ") + TransferModeName(learned.TransferMode) + ", not " +
         TransferModeName(M.Expected));
  }
  if (learned.PollingMode != M.Polling) fail("polling is not as the options ask");
  if (T.On == Device::kDisk && (learned.BlockTransferCount > 1) != M.Multiple) {
    fail("multiple mode is not as the options ask");
  }
  // A medium just inserted reports its change once; then a few more requests warm the host up
  // (its caches, the request's buffers) before any is timed.
  bool warm = false;
  for (int attempt = 0; attempt < 4 && !(warm = host.Next().Ok); ++attempt) {
  }
  for (int i = 0; warm && i < kWarmUpRequests; ++i) host.Next();
  if (!f.Ok || Requests == 0) return f;

  const sim::Card::BusCounters before = host.rig->AdapterCard().Counters();
  const uint64_t interrupts = port.InterruptsDelivered();
  const sim::Nanoseconds routines = port.RoutineTime();
  // memcpy of the same bytes, as many times, in the same run. The destination sits half a page
  // off the source's page offset: with both at the same offset (as two buffers of one size from
  // the allocator often are) a string copy runs many times slower on some processors, and that
  // would flatter the comparison.
  std::vector<uint8_t> from(T.Bytes, 0x5A), to(T.Bytes + 4096);
  const size_t offset =
      (reinterpret_cast<uintptr_t>(from.data()) + 2048 - reinterpret_cast<uintptr_t>(to.data())) &
      4095;
  uint8_t* into = to.data() + offset;

  // The requests, then as many copies, each timed in twenty parts: each figure is the median of
  // its parts, so that the processor being taken away from the run for a moment (another
  // process, the hypervisor) weighs on neither.
  const uint32_t part = std::max<uint32_t>(1, Requests / 20);
  std::vector<double> host_parts, copy_parts;
  sim::Nanoseconds bus = 0;
  for (uint32_t done = 0; done < Requests;) {
    const uint32_t n = std::min(part, Requests - done);
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < n; ++i) {
      const Host::Result r = host.Next();
      if (!r.Ok) fail("a request failed: " + std::string(sim::SrbStatusName(r.SrbStatus)));
      bus += r.Bus;
    }
    host_parts.push_back(NanosecondsSince(start) / n);
    done += n;
  }
  for (uint32_t done = 0; done < Requests;) {
    const uint32_t n = std::min(part, Requests - done);
    const Clock::time_point copy = Clock::now();
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(into, from.data(), T.Bytes);
      Use(into);
    }
    copy_parts.push_back(NanosecondsSince(copy) / n);
    done += n;
  }
  f.HostNanoseconds = Median(host_parts);
  f.MemcpyNanoseconds = Median(copy_parts);
  const sim::Card::BusCounters& after = host.rig->AdapterCard().Counters();
  const double n = Requests;
  f.BusMicroseconds = double(bus) / 1000.0 / n;
  f.DataMicroseconds = double(after.DataTime - before.DataTime) / 1000.0 / n;
  f.RoutineMicroseconds = double(port.RoutineTime() - routines) / 1000.0 / n;
  f.Interrupts = double(port.InterruptsDelivered() - interrupts) / n;
  f.StatusReads = double(after.StatusReads - before.StatusReads) / n;
  f.FramingWrites = double(after.FramingWrites - before.FramingWrites) / n;
  const std::vector<std::string> problems = host.rig->AllProblems();
  if (!problems.empty()) fail(problems.front());
  return f;
}

void WarmUp(const tool::BuildApi& Build, double Milliseconds) {
  Host host(Build, Modes().front(), Transfers().front());
  const Clock::time_point start = Clock::now();
  while (NanosecondsSince(start) < Milliseconds * 1e6) {
    for (int i = 0; i < 100; ++i) host.Next();
  }
}

Scaling MeasureScaling(const tool::BuildApi& Build, uint32_t Requests, uint32_t Window) {
  Scaling s;
  s.Requests = Requests;
  s.Window = Window < Requests ? Window : Requests;
  Host host(Build, Modes().front(), Transfers().front());
  host.Next();
  // The run in slices of a tenth of a window, each timed on its own.
  const uint32_t slice = std::max<uint32_t>(1, s.Window / 10);
  std::vector<double> slices;  // mean host time per request of each slice
  const Clock::time_point start = Clock::now();
  for (uint32_t done = 0; done < Requests;) {
    const uint32_t n = std::min(slice, Requests - done);
    const Clock::time_point slice_start = Clock::now();
    for (uint32_t i = 0; i < n; ++i) host.Next();
    slices.push_back(NanosecondsSince(slice_start) / n);
    done += n;
  }
  s.RequestsPerSecond = Requests / (NanosecondsSince(start) / 1e9);
  const size_t per_window = std::min<size_t>(slices.size(), (s.Window + slice - 1) / slice);
  s.FirstNanoseconds = Median({slices.begin(), slices.begin() + per_window});
  s.LastNanoseconds = Median({slices.end() - per_window, slices.end()});
  return s;
}

}  // namespace tool::bench
