// The fault matrix: every request class a host sends, against every fault the device models can
// inject, in every data-port mode the build's options select, with and without the interrupt.
// Each case loads the driver behind a fresh device, injects the fault for the request's own
// command, and checks what a host and the bus see:
//  - the request completed exactly once, with a status a host can act on;
//  - the port driver's checks hold, the truth checks among them (no success for data that did
//    not move), and nothing was written outside the request's buffers or the driver's record;
//  - no driver routine held the processor longer than the driver's longest wait allows, and the
//    request ended within its time-out and the port driver's reset;
//  - once the fault is cleared (a card put back: the Windows 2000 host stops and restarts the
//    adapter), the next request succeeds, allowing the host one bus reset.
// The default run takes each fault once per request class, in a mode (and a packet device's DRQ
// type) that rotates with the row; BRIVANE_MATRIX=full runs every mode and every DRQ type of
// every pair (make matrix). BRIVANE_MATRIX_FAULT=text runs the fault rows whose name holds the
// text; BRIVANE_MATRIX_TRACE=1 keeps the trace and prints its end for a failing case. Each
// request class prints one line: the cases it ran, the faults that reached its commands, the
// modes, its longest driver routine and how its requests ended.
#include "tests/e2e/fault_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "sim/host/rig.h"

namespace {

using namespace fault_matrix;

constexpr ULONG kTimeOutSeconds = 10;
// How long a case may run in virtual time before it counts as hung.
constexpr sim::Nanoseconds kRunLimit = 200 * sim::kSecond;
// The driver's longest wait is the one for a hung device: 10000 status reads with 5 ms after
// each (50 s and the reads' own I/O cycles), confirmed by 10 more on the alternate status
// (50 ms); the bus reset it then runs brings a device that answers back within a second and a
// half.
constexpr sim::Nanoseconds kLongestWait = 50 * sim::kSecond;
constexpr sim::Nanoseconds kIoCycle = 600;  // one card access at the socket's default timing
constexpr sim::Nanoseconds kRoutineLimit =
    kLongestWait + 10000 * kIoCycle + 50 * sim::kMillisecond + 1500 * sim::kMillisecond;
constexpr sim::Nanoseconds kDataBlockGap = sim::kMillisecond;  // room for a stray interrupt

bool FullMatrix() {
  const char* value = std::getenv("BRIVANE_MATRIX");
  return value != nullptr && std::string(value) == "full";
}

// Only the fault rows whose name holds this text (BRIVANE_MATRIX_FAULT), to look at one row.
bool RowChosen(const FaultRow& Row) {
  const char* value = std::getenv("BRIVANE_MATRIX_FAULT");
  return value == nullptr || Row.Name.find(value) != std::string::npos;
}

bool KeepTrace() {
  const char* value = std::getenv("BRIVANE_MATRIX_TRACE");
  return value != nullptr && *value != '\0' && *value != '0';
}

std::string Seconds(sim::Nanoseconds Time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", double(Time) / 1e9);
  return text;
}

std::string StatusText(uint8_t SrbStatus) {
  std::string text = sim::SrbStatusName(SrbStatus);
  if (SrbStatus & SRB_STATUS_AUTOSENSE_VALID) text += " with autosense";
  return text;
}

constexpr sim::PacketDrqType kDrqTypes[] = {sim::PacketDrqType::kFast, sim::PacketDrqType::kSlow,
                                            sim::PacketDrqType::kInterrupt};

const char* DrqTypeName(sim::PacketDrqType Type) {
  switch (Type) {
    case sim::PacketDrqType::kFast:
      return "fast DRQ";
    case sim::PacketDrqType::kSlow:
      return "slow DRQ";
    case sim::PacketDrqType::kInterrupt:
      return "interrupt DRQ";
  }
  return "DRQ";
}

// A tape of 32 records of 512 bytes, in the tape model's medium format.
Bytes TapeImage() {
  Bytes image;
  for (uint32_t i = 0; i < 32; ++i) {
    const Bytes record = test_data::Pattern(512, 100 + i);
    image.insert(image.end(), {0x00, 0x02, 0x00, 0x00});
    image.insert(image.end(), record.begin(), record.end());
  }
  return image;
}

struct MatrixEntry {
  const RequestClass* Class;
  const FaultRow* Fault;
  const Mode* M;
  sim::PacketDrqType Drq;
  // Half the time the request takes without a fault, in this mode: when the card is pulled and
  // a spurious interrupt rises.
  sim::Nanoseconds Halfway;

  std::string Label() const {
    std::string label = std::string(TestedBuild().Name) + " " + M->Name;
    if (IsPacket(Class->Device)) label += std::string(", ") + DrqTypeName(Drq);
    return label + ": " + Class->Name + " / " + Fault->Name;
  }
};

struct CaseResult {
  std::vector<std::string> Failures;
  bool Reached = false;  // a fault fired, or the card was out while the request ran
  uint8_t Status = 0;
  sim::Nanoseconds Took = 0;  // from the request's start to its completion
  sim::Nanoseconds LongestRoutine = 0;
  std::string Trace;  // the trace's end, when kept and the case failed
};

class MatrixCase {
 public:
  explicit MatrixCase(const MatrixEntry& C) : c_(C), rig_(Options(C)) {}

  CaseResult Run() {
    if (Start()) {
      Exercise();
      Recover();
      // Late completions and stray interrupts show after the last request.
      Port().RunFor(500 * sim::kMillisecond);
    }
    for (const std::string& problem : rig_.AllProblems()) Fail(problem);
    CheckRoutines();
    if (!result_.Failures.empty() && KeepTrace()) KeepTraceEnd();
    return std::move(result_);
  }

 private:
  static sim::RigOptions Options(const MatrixEntry& C) {
    sim::RigOptions options;
    options.Flavor = TestedBuild().Flavor;
    options.Window = C.M->Window;
    return options;
  }

  sim::PortDriver& Port() { return rig_.Port(); }
  bool Packet() const { return IsPacket(c_.Class->Device); }
  void Fail(std::string What) { result_.Failures.push_back(std::move(What)); }

  void InsertDevice() {
    const DeviceKind kind = c_.Class->Device;
    if (kind == DeviceKind::kDisk || kind == DeviceKind::kRemovableDisk) {
      sim::AtaDiskConfig config;
      config.Removable = kind == DeviceKind::kRemovableDisk;
      config.Timing.BlockBusy = kDataBlockGap;
      device_ = &rig_.Insert(std::make_unique<sim::AtaDisk>(
          config, std::make_unique<sim::MemoryStore>(test_data::Pattern(4096 * 512, 1))));
    } else if (kind == DeviceKind::kCdRom) {
      sim::CdRomConfig config;
      config.Atapi.Drq = c_.Drq;
      config.Atapi.Timing.BlockBusy = kDataBlockGap;
      device_ = &rig_.Insert(std::make_unique<sim::CdRom>(
          config, std::make_unique<sim::MemoryStore>(test_data::Pattern(64 * 2048, 2))));
    } else if (kind == DeviceKind::kTape) {
      sim::TapeConfig config;
      config.Atapi.Drq = c_.Drq;
      config.Atapi.Timing.BlockBusy = kDataBlockGap;
      device_ = &rig_.Insert(std::make_unique<sim::TapeDrive>(
          config, std::make_unique<sim::MemoryStore>(TapeImage())));
    } else {
      sim::OpticalConfig config;
      config.Atapi.Drq = c_.Drq;
      config.Atapi.Timing.BlockBusy = kDataBlockGap;
      device_ = &rig_.Insert(std::make_unique<sim::OpticalDrive>(
          config, std::make_unique<sim::MemoryStore>(test_data::Pattern(64 * 512, 3))));
    }
  }

  bool Start() {
    rig_.EventTrace().SetEnabled(KeepTrace());
    Port().RecordRoutineCalls(true);  // each case judges the time its routines held
    InsertDevice();
    sim::AdapterScenario& scenario = Port().Scenario();
    scenario.SystemIoBusNumber = 1;
    scenario.Arguments = c_.M->Arguments;
    rig_.Load(TestedBuild().Entry);
    if (Port().FindAdapterResult() != SP_RETURN_FOUND) {
      Fail("the adapter was not found");
      return false;
    }
    const tool::LearnedState learned = TestedBuild().Learn(Port().Extension());
    if (!learned.DevicePresent || learned.IsPacketDevice != Packet()) {
      Fail("discovery did not find the device");
      return false;
    }
    if (learned.TransferMode != c_.M->TransferMode) {
      Fail("the options selected transfer mode " + std::to_string(learned.TransferMode));
      return false;
    }
    return true;
  }

  sim::Request Build(const RequestClass& R) const {
    sim::Request r = sim::Request::Scsi(R.Cdb, R.Flags, R.Length);
    if (R.Flags == kOut) r.Data = R.Data.empty() ? test_data::Pattern(R.Length, 9) : R.Data;
    if (R.HostCount) {
      HOST_IO_PACKET packet{};
      packet.TransferCount = *R.HostCount;
      r.HostPacket = packet;
    }
    r.TimeOutValue = kTimeOutSeconds;
    return r;
  }

  // Every fault of the row, aimed at the request's own command.
  void Inject() {
    const sim::Nanoseconds now = rig_.VirtualClock().Now();
    for (const InjectedFault& injected : c_.Fault->Faults) {
      sim::Fault f;
      f.Kind = injected.Kind;
      f.Count = injected.MidBlock ? c_.Class->MidBlock : injected.Count;
      f.Duration = injected.Duration;
      f.ErrorValue = Packet() ? injected.PacketError : injected.DiskError;
      f.When.After = now;
      if (injected.Kind == sim::FaultKind::kResetStuck) {
        f.When.Command = Packet() ? sim::ata::kDeviceReset : sim::kSoftResetOpcode;
      } else if (injected.Halfway) {
        f.When.After = now + c_.Halfway;
      } else {
        f.When.Command = Packet() ? sim::ata::kPacket : sim::kAnyCommand;
        f.When.Ordinal = c_.Class->Ordinal;
        if (Packet() && injected.At == Phase::kPacket) f.When.Packet = sim::kAnyPacket;
      }
      faults_.push_back(device_->InjectFault(f));
    }
  }

  void Exercise() {
    sim::PortDriver& port = Port();
    sim::Card& card = rig_.AdapterCard();
    sim::Clock& clock = rig_.VirtualClock();
    const size_t firstCall = port.RoutineCalls().size();
    Inject();
    if (c_.Fault->Card == CardEvent::kGone) {
      card.Pull();
      result_.Reached = true;
    }
    sim::RequestHandle r = port.Submit(Build(*c_.Class));
    // The card leaves its socket whatever the driver is doing then, inside a routine too.
    sim::Clock::EventId pull = 0, putBack = 0;
    if (c_.Fault->Card == CardEvent::kPulledAndPutBack) {
      const sim::Nanoseconds at = c_.Fault->PullAt != 0 ? c_.Fault->PullAt : c_.Halfway;
      pull = clock.Schedule(at, "card pulled", [&, r] {
        result_.Reached = r->Completions == 0;
        card.Pull();
        putBack =
            clock.Schedule(20 * sim::kMillisecond, "card put back", [&card] { card.Reinsert(); });
      });
    }
    port.RunUntil([r] { return r->Completions > 0; }, kRunLimit);
    result_.Took = r->Finished - r->Started;

    for (sim::FaultSet::Id id : faults_) result_.Reached |= device_->FaultFired(id) != 0;
    result_.Status = r->SrbStatus;
    CheckEnd(*r);
    CheckTime(*r, firstCall);

    // The fault is cleared; a card that is still out goes back in.
    device_->ClearFaults();
    if (pull != 0 && clock.Pending(pull)) clock.Cancel(pull);
    if (putBack != 0 && clock.Pending(putBack)) clock.Cancel(putBack);
    if (!card.Present()) card.Reinsert();
  }

  // How the request ended: once, and with a status a host can act on.
  void CheckEnd(const sim::Request& R) {
    if (R.Completions != 1) {
      Fail("the request completed " + std::to_string(R.Completions) + " times");
      return;
    }
    const uint8_t status = R.SrbStatus & 0x3F;
    static constexpr uint8_t kActionable[] = {
        SRB_STATUS_SUCCESS,   SRB_STATUS_ABORTED,           SRB_STATUS_ERROR,
        SRB_STATUS_BUSY,      SRB_STATUS_INVALID_REQUEST,   SRB_STATUS_NO_DEVICE,
        SRB_STATUS_TIMEOUT,   SRB_STATUS_SELECTION_TIMEOUT, SRB_STATUS_COMMAND_TIMEOUT,
        SRB_STATUS_BUS_RESET, SRB_STATUS_DATA_OVERRUN};
    if (std::find(std::begin(kActionable), std::end(kActionable), status) ==
        std::end(kActionable)) {
      Fail("the request ended with " + StatusText(R.SrbStatus) + ", which no host acts on");
    }
    if (R.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) {
      const bool fixed = R.Sense.size() >= 14 && (R.Sense[0] & 0x7F) == 0x70;
      if (!fixed || (R.Sense[2] & 0x0F) == 0) {
        Fail("the request claims autosense, but its sense data name no sense key");
      }
    }
    // The disk path answers no REQUEST SENSE: its CHECK CONDITION must bring the sense along.
    if (!Packet() && R.ScsiStatus == SCSISTAT_CHECK_CONDITION &&
        !(R.SrbStatus & SRB_STATUS_AUTOSENSE_VALID)) {
      Fail("a disk request ended with CHECK CONDITION and no sense data");
    }
    if (Packet() && R.ScsiStatus == SCSISTAT_CHECK_CONDITION && status != SRB_STATUS_ERROR) {
      Fail("CHECK CONDITION with " + StatusText(R.SrbStatus));
    }
    if (status == SRB_STATUS_DATA_OVERRUN && R.FinalTransferLength >= c_.Class->Length) {
      Fail("DATA_OVERRUN without a shorter length");
    }
  }

  // Past its time-out a request may still wait for the routine that holds the processor and
  // for the ones the port driver runs back to back with it, its own bus reset among them.
  void CheckTime(const sim::Request& R, size_t FirstCall) {
    if (R.Completions == 0) return;
    sim::Nanoseconds allowed = R.Started + sim::Nanoseconds(kTimeOutSeconds) * sim::kSecond;
    if (R.Finished <= allowed) return;
    const std::vector<sim::PortDriver::RoutineCall>& calls = Port().RoutineCalls();
    for (size_t i = FirstCall; i < calls.size(); ++i) {
      if (calls[i].Entered <= allowed && calls[i].Returned > allowed) allowed = calls[i].Returned;
    }
    if (R.Finished > allowed) {
      Fail("the request ended " + Seconds(R.Finished - R.Started) +
           " after it started, past its time-out and the port driver's reset");
    }
  }

  // The next request a host sends once the fault is gone: the class's own, unless the build
  // hands it to a device that refuses it anyway.
  sim::Request NextRequest() const {
    if (c_.Class->RefusedByWin9x && Win9x()) {
      return Build({.Name = "CD READ(10)",
                    .Id = "",
                    .Device = DeviceKind::kCdRom,
                    .Cdb = Cdb10(0x28, 6, 1),
                    .Flags = kIn,
                    .Length = 2048});
    }
    return Build(*c_.Class);
  }

  void Recover() {
    sim::PortDriver& port = Port();
    if (Win2000() && c_.Fault->Card != CardEvent::kNone) {
      // The Windows 2000 host's answer to a card put back: stop the adapter, restart it.
      if (port.AdapterControl(ScsiStopAdapter, nullptr) != ScsiAdapterControlSuccess ||
          port.AdapterControl(ScsiRestartAdapter, nullptr) != ScsiAdapterControlSuccess) {
        Fail("the adapter did not stop and restart");
      }
    }
    // What a host does on its own: wait for a busy device, and ask a packet device why it
    // refused; a unit attention or a device becoming ready is tried again, a few times. Then it
    // may reset the bus, once.
    constexpr int kRetries = 4;
    bool reset = false;
    int retries = 0;
    std::string last;
    for (;;) {
      sim::RequestHandle r = port.Execute(NextRequest(), kRunLimit);
      if (r->Completions == 0) {
        Fail("the next request never completed");
        return;
      }
      const uint8_t status = r->SrbStatus & 0x3F;
      if (status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN) return;
      last = StatusText(r->SrbStatus);
      bool retry = status == SRB_STATUS_BUSY;
      if (Packet() && r->ScsiStatus == SCSISTAT_CHECK_CONDITION) {
        sim::RequestHandle sense =
            port.Execute(sim::Request::Scsi({0x03, 0, 0, 0, 18, 0}, kIn, 18), kRunLimit);
        const uint8_t key = sense->Data.size() > 12 ? sense->Data[2] & 0x0F : 0;
        const uint8_t asc = sense->Data.size() > 12 ? sense->Data[12] : 0;
        last += ", sense key " + std::to_string(key) + " ASC " + std::to_string(asc);
        retry = key == sim::scsi::kUnitAttention || (key == sim::scsi::kNotReady && asc == 0x04);
      }
      if (retry && retries < kRetries) {
        ++retries;
        port.RunFor(250 * sim::kMillisecond);
        continue;
      }
      if (reset) break;
      reset = true;
      retries = 0;
      port.ResetBus(0);
    }
    Fail("with the fault cleared and the bus reset once, the next request still ends with " + last);
  }

  void CheckRoutines() {
    for (const sim::PortDriver::RoutineCall& call : Port().RoutineCalls()) {
      const sim::Nanoseconds held = call.Returned - call.Entered;
      result_.LongestRoutine = std::max(result_.LongestRoutine, held);
      if (held > kRoutineLimit) {
        Fail(std::string(call.Name) + " held the processor for " + Seconds(held) + " from " +
             Seconds(call.Entered));
      }
    }
  }

  void KeepTraceEnd() {
    const std::vector<sim::TraceEvent>& events = rig_.EventTrace().Events();
    const size_t from = events.size() > 80 ? events.size() - 80 : 0;
    for (size_t i = from; i < events.size(); ++i) {
      result_.Trace += sim::Trace::Format(events[i]) + "\n";
    }
  }

  const MatrixEntry& c_;
  sim::Rig rig_;
  sim::AtaEngine* device_ = nullptr;
  std::vector<sim::FaultSet::Id> faults_;
  CaseResult result_;
};

// What one request class's run crossed, for its summary line.
struct Reach {
  std::set<std::string> Modes;
  std::map<std::string, int> Ends;
  std::vector<std::string> Unreached;
  size_t Faults = 0, Reached = 0;
  int Cases = 0, Failed = 0;
  sim::Nanoseconds LongestRoutine = 0;
};

std::string Summary(const RequestClass& C, const Reach& R) {
  std::string modes, ends, unreached;
  for (const std::string& m : R.Modes) modes += (modes.empty() ? "" : ", ") + m;
  for (const auto& [status, count] : R.Ends) {
    ends += (ends.empty() ? "" : ", ") + status + " " + std::to_string(count);
  }
  for (const std::string& f : R.Unreached) unreached += (unreached.empty() ? "" : "; ") + f;
  std::string line = std::string("[fault matrix] ") + TestedBuild().Name + " " + C.Name + ": " +
                     std::to_string(R.Cases) + " cases, " + std::to_string(R.Reached) + " of " +
                     std::to_string(R.Faults) + " faults reached, modes " + modes +
                     "; longest routine " + Seconds(R.LongestRoutine) + "; ends " + ends;
  if (!unreached.empty()) line += "; never reached: " + unreached;
  if (R.Failed != 0) line += "; " + std::to_string(R.Failed) + " cases FAILED";
  return line;
}

class FaultMatrix : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultMatrix, EveryFaultInEveryMode) {
  const RequestClass& rc = RequestClasses()[GetParam()];
  if (rc.Win9xOnly && Win2000()) GTEST_SKIP() << "only the Windows 9x port layer sends it";
  std::vector<const Mode*> modes;
  for (const Mode& m : kModes) {
    if (m.Win2000 == Win2000()) modes.push_back(&m);
  }
  const std::vector<FaultRow>& rows = FaultRows();
  const bool full = FullMatrix();
  Reach reach;
  // The fault-free row runs first in every mode; its requests' times place the halfway events.
  std::map<size_t, sim::Nanoseconds> took;
  for (size_t f = 0; f < rows.size(); ++f) {
    // The fault-free row always runs: it is what the others are timed against.
    if (!FaultApplies(rows[f], rc.Device) || (f != 0 && !RowChosen(rows[f]))) continue;
    ++reach.Faults;
    bool reached = false;
    // The default run: the row once per class, in a mode (and a packet device's DRQ type) that
    // moves on with the class and the row; the fault-free row in every mode. The whole matrix
    // also takes every DRQ type.
    const size_t drqTypes = full && IsPacket(rc.Device) ? std::size(kDrqTypes) : 1;
    for (size_t m = 0; m < modes.size() * drqTypes; ++m) {
      const Mode* mode = modes[m % modes.size()];
      if (!full && f != 0 && m != (GetParam() + f) % modes.size()) continue;
      const size_t drq = full ? m / modes.size() : (f + m) % std::size(kDrqTypes);
      const MatrixEntry c{&rc, &rows[f], mode, kDrqTypes[drq], took[m] / 2};
      const CaseResult result = MatrixCase(c).Run();
      if (f == 0) took[m] = result.Took;
      ++reach.Cases;
      reach.Modes.insert(mode->Name);
      ++reach.Ends[sim::SrbStatusName(result.Status)];
      reach.LongestRoutine = std::max(reach.LongestRoutine, result.LongestRoutine);
      reached = reached || result.Reached || f == 0;
      if (!result.Failures.empty()) ++reach.Failed;
      for (const std::string& failure : result.Failures) {
        ADD_FAILURE() << c.Label() << ": " << failure;
      }
      if (!result.Trace.empty())
        std::printf("%s: trace end\n%s", c.Label().c_str(), result.Trace.c_str());
    }
    if (reached) {
      ++reach.Reached;
    } else {
      reach.Unreached.push_back(rows[f].Name);
    }
  }
  std::printf("%s\n", Summary(rc, reach).c_str());
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Classes, FaultMatrix, ::testing::Range(size_t{0}, RequestClasses().size()),
                         [](const ::testing::TestParamInfo<size_t>& Info) {
                           return std::string(RequestClasses()[Info.param].Id);
                         });

}  // namespace
