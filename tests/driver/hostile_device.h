// A hostile device for robustness runs: it wraps a real device model and, on chosen reads, shows
// the driver adversarial status, alternate status, interrupt reason, byte count, error and data
// values, and raises its interrupt line at times of its own choosing. The model inside may carry
// injected faults of its own (sim/devices/faults.h), and the card may leave its socket. Its choices
// come from a Source: a seeded generator for the randomized test, the input bytes for the fuzz
// target. One scenario loads the driver behind such a device in one of the data-port modes,
// drives a mix of requests through the port driver with short time-outs, and reports every check
// the port driver and the card make, every request not completed exactly once, and a livelock
// (wall time beyond the guard).
//
// No test framework here, and no build of the driver of its own: the fuzz target builds on it
// too, and runs either build.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "sim/host/rig.h"
#include "tools/build_api.h"

namespace hostile {

// ---- Where the choices come from ------------------------------------------------------------

class Source {
 public:
  virtual ~Source() = default;
  // False once a byte stream is used up: the device turns benign and no more requests are made.
  virtual bool Live() const = 0;
  virtual uint32_t Next() = 0;
  uint32_t Below(uint32_t N) { return N == 0 ? 0 : Next() % N; }
  bool OneIn(uint32_t N) { return Live() && Below(N) == 0; }
  template <typename T, size_t N>
  T Pick(const T (&Table)[N]) {
    return Table[Below(N)];
  }
};

// splitmix64 over a fixed seed: the same scenario every run.
class SeededSource : public Source {
 public:
  explicit SeededSource(uint64_t Seed) : state_(Seed) {}
  bool Live() const override { return true; }
  uint32_t Next() override {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
  }

 private:
  uint64_t state_;
};

// The fuzz input, a byte at a time; zeros once it runs out.
class BytesSource : public Source {
 public:
  BytesSource(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
  bool Live() const override { return pos_ < size_; }
  uint32_t Next() override { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// ---- The device -------------------------------------------------------------------------------

// How hostile one scenario's device is.
struct Profile {
  uint32_t RegisterRate = 8;  // one register read in RegisterRate is adversarial; 0: none
  uint32_t DataRate = 0;      // one data word in DataRate is adversarial; 0: none
  // After StickAfter reads the register at StickOffset (8: alternate status) reads StickValue
  // for the rest of the scenario; 0: never.
  uint32_t StickAfter = 0;
  uint8_t StickOffset = sim::kRegStatusCommand;
  uint8_t StickValue = 0x80;
  uint32_t Pulses = 0;  // interrupt pulses raised at random times
};

constexpr uint8_t kAltStatus = 8;  // pseudo offset for the alternate status

class HostileDevice : public sim::BusDevice, public sim::DeviceHost {
 public:
  HostileDevice(std::unique_ptr<sim::BusDevice> Inner, Source& Choices, const Profile& P,
                std::function<void()> OnLivelock)
      : inner_(std::move(Inner)), src_(Choices), profile_(P), livelock_(std::move(OnLivelock)) {}
  ~HostileDevice() override {
    for (sim::Clock::EventId id : events_) {
      if (host_ != nullptr && host_->DeviceClock().Pending(id)) host_->DeviceClock().Cancel(id);
    }
    inner_.reset();
  }

  // Hostility starts (and the interrupt pulses are scheduled) when armed. A driver routine that
  // runs longer than RoutineLimit of wall time is taken for a livelock.
  void Arm(std::chrono::milliseconds RoutineLimit) {
    armed_ = true;
    routine_limit_ = RoutineLimit;
    Beat();
    for (uint32_t i = 0; i < profile_.Pulses; ++i) {
      // Most while a request runs, some after a time-out has ended one.
      const uint32_t span = src_.OneIn(2) ? 1000 : 8000;
      sim::Nanoseconds at = sim::Nanoseconds(src_.Below(span)) * sim::kMillisecond +
                            sim::Nanoseconds(src_.Below(1000)) * sim::kMicrosecond;
      Later(at, [this] { Pulse(); });
    }
  }
  bool Armed() const { return armed_; }

  // BusDevice
  void Attach(sim::DeviceHost* Host) override {
    host_ = Host;
    inner_->Attach(Host != nullptr ? this : nullptr);
  }
  uint8_t ReadRegister(uint8_t Offset) override {
    uint8_t value = inner_->ReadRegister(Offset);
    if (Offset == sim::kRegStatusCommand) Acknowledge();
    return Shown(value, Hostile(Offset, value));
  }
  void WriteRegister(uint8_t Offset, uint8_t Value) override {
    inner_->WriteRegister(Offset, Value);
  }
  uint8_t ReadAltStatus() override {
    const uint8_t value = inner_->ReadAltStatus();
    return Shown(value, Hostile(kAltStatus, value));
  }
  void WriteDeviceControl(uint8_t Value) override {
    control_ = Value;
    inner_->WriteDeviceControl(Value);
    InterruptLineChanged();
  }
  uint16_t ReadData() override {
    uint16_t word = inner_->ReadData();
    Guard();
    if (!armed_ || profile_.DataRate == 0 || !src_.OneIn(profile_.DataRate)) return word;
    static const uint16_t kWords[] = {0x0000, 0xFFFF, 0x8000, 0x0001, 0x7FFF};
    return Shown(word,
                 src_.OneIn(2) ? uint16_t(src_.Next() ^ (src_.Next() << 8)) : src_.Pick(kWords));
  }
  void WriteData(uint16_t Word) override { inner_->WriteData(Word); }
  bool InterruptLine() const override {
    return inner_->InterruptLine() || (forced_ && (control_ & sim::kControlNien) == 0);
  }

  // DeviceHost: the inner model's host is this wrapper.
  sim::Clock& DeviceClock() override { return host_->DeviceClock(); }
  void InterruptLineChanged() override {
    if (host_ != nullptr) host_->InterruptLineChanged();
  }
  void DeviceNote(const std::string& Text) override { host_->DeviceNote(Text); }
  // The inner model's record is the truth only while the driver has seen what the model showed;
  // from the first value of the wrapper's own there is nothing to check against.
  void CommandRetired(const sim::CommandTruth& Finished) override {
    if (!tampered_ && host_ != nullptr) host_->CommandRetired(Finished);
  }
  const sim::CommandTruth* Truth() const override { return tampered_ ? nullptr : inner_->Truth(); }
  bool ReadMedium(uint64_t Offset, size_t Length, std::vector<uint8_t>& Bytes) override {
    return inner_->ReadMedium(Offset, Length, Bytes);
  }

  uint64_t Accesses() const { return accesses_; }
  // The port driver has control again: no driver routine is running.
  void Beat() { routine_deadline_ = std::chrono::steady_clock::now() + routine_limit_; }

 private:
  template <typename T>
  T Shown(T Real, T Value) {
    if (Value != Real) tampered_ = true;
    return Value;
  }

  uint8_t Hostile(uint8_t Offset, uint8_t Value) {
    Guard();
    if (!armed_ || !src_.Live()) return Value;
    if (profile_.StickAfter != 0 && Offset == profile_.StickOffset &&
        ++stick_reads_ >= profile_.StickAfter) {
      return profile_.StickValue;
    }
    if (profile_.RegisterRate == 0 || !src_.OneIn(profile_.RegisterRate)) return Value;
    static const uint8_t kStatus[] = {0x00, 0xFF, 0x80, 0x88, 0x08, 0x58, 0x48, 0x01,
                                      0x51, 0x41, 0x50, 0xD0, 0x7F, 0x59, 0x09, 0x40};
    static const uint8_t kReason[] = {0x00, 0x01, 0x02, 0x03, 0xFF, 0xFC, 0x04, 0x07};
    static const uint8_t kCount[] = {0x00, 0x01, 0xFF, 0xFE, 0x7F, 0x80, 0x02, 0x03};
    static const uint8_t kError[] = {0x00, 0xFF, 0x04, 0x01, 0x20, 0x24, 0x50, 0xF4};
    if (src_.OneIn(3)) return uint8_t(src_.Next());  // anything at all
    switch (Offset) {
      case sim::kRegStatusCommand:
      case kAltStatus:
        return src_.Pick(kStatus);
      case sim::kRegSectorCount:
        return src_.Pick(kReason);
      case sim::kRegCylinderLow:
      case sim::kRegCylinderHigh:
        return src_.Pick(kCount);
      case sim::kRegErrorFeatures:
        return src_.Pick(kError);
      default:
        return uint8_t(src_.Next());
    }
  }

  void Pulse() {
    if (!src_.Live()) return;
    forced_ = true;
    InterruptLineChanged();
    Later(sim::Nanoseconds(1 + src_.Below(200)) * sim::kMicrosecond, [this] { Acknowledge(); });
  }
  void Acknowledge() {
    if (!forced_) return;
    forced_ = false;
    InterruptLineChanged();
  }
  void Later(sim::Nanoseconds Delay, std::function<void()> Action) {
    events_.push_back(host_->DeviceClock().Schedule(Delay, "hostile", std::move(Action)));
  }

  // A driver loop that never ends never returns to the port driver: the device notices it.
  void Guard() {
    if (!armed_ || (++accesses_ & 0xFFF) != 0) return;
    if (std::chrono::steady_clock::now() > routine_deadline_ && livelock_) livelock_();
  }

  std::unique_ptr<sim::BusDevice> inner_;
  Source& src_;
  Profile profile_;
  std::function<void()> livelock_;
  sim::DeviceHost* host_ = nullptr;
  bool armed_ = false;
  bool forced_ = false;
  bool tampered_ = false;
  uint8_t control_ = 0;
  uint32_t stick_reads_ = 0;
  uint64_t accesses_ = 0;
  std::chrono::milliseconds routine_limit_{1000};
  std::chrono::steady_clock::time_point routine_deadline_{};
  std::vector<sim::Clock::EventId> events_;
};

// ---- One scenario -----------------------------------------------------------------------------

enum class Kind : uint8_t { kDisk, kPacket };

using Bytes = std::vector<uint8_t>;

inline Bytes Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}

// A request from the mix for Which device kind, with the buffer and sense lengths chosen too.
inline sim::Request MakeRequest(Source& S, Kind Which) {
  constexpr ULONG kIn = SRB_FLAGS_DATA_IN, kOut = SRB_FLAGS_DATA_OUT;
  Bytes cdb;
  ULONG flags = 0;
  size_t bytes = 0;
  if (Which == Kind::kDisk) {
    const uint32_t blocks = 1 + S.Below(8);
    switch (S.Below(8)) {
      case 0:
        cdb = Cdb10(0x28, S.Below(256), uint16_t(blocks)), flags = kIn, bytes = blocks * 512;
        break;
      case 1:
        cdb = Cdb10(0x2A, S.Below(256), uint16_t(blocks)), flags = kOut, bytes = blocks * 512;
        break;
      case 2:
        cdb = Cdb10(0x2F, S.Below(256), uint16_t(blocks));
        break;
      case 3:
        cdb = {0x12, 0, 0, 0, uint8_t(S.Below(256)), 0}, flags = kIn, bytes = cdb[4];
        break;
      case 4:
        cdb = {0x1A, 0, uint8_t(S.OneIn(2) ? 0x3F : S.Below(64)), 0, uint8_t(S.Below(256)), 0},
        flags = kIn, bytes = cdb[4];
        break;
      case 5:
        cdb = Cdb10(0x25, 0, 0), flags = kIn, bytes = 8;
        break;
      case 6:
        cdb = {0x03, 0, 0, 0, uint8_t(S.Below(256)), 0}, flags = kIn, bytes = cdb[4];
        break;
      case 7: {
        static const uint8_t kMedia[] = {0x1B, 0x1E, 0x04, 0x00};
        cdb = {S.Pick(kMedia), 0, 0, 0, uint8_t(S.Below(4)), 0};
        break;
      }
    }
  } else {
    switch (S.Below(10)) {
      case 0:
        cdb = {0x12, 0, 0, 0, uint8_t(S.Below(256)), 0}, flags = kIn, bytes = cdb[4];
        break;
      case 1: {
        const uint16_t blocks = uint16_t(1 + S.Below(3));
        cdb = Cdb10(0x28, S.Below(64), blocks), flags = kIn, bytes = blocks * 2048u;
        break;
      }
      case 2:
        cdb = {0x1A, 0, uint8_t(S.OneIn(2) ? 0x3F : S.Below(64)), 0, uint8_t(S.Below(256)), 0},
        flags = kIn, bytes = cdb[4];
        break;
      case 3: {
        const uint16_t allocation = uint16_t(S.Below(600));
        cdb = {0x5A,
               0,
               uint8_t(S.OneIn(2) ? 0x3F : S.Below(64)),
               0,
               0,
               0,
               0,
               uint8_t(allocation >> 8),
               uint8_t(allocation),
               0};
        flags = kIn, bytes = allocation;
        break;
      }
      case 4: {
        const uint8_t length = uint8_t(S.Below(40));
        cdb = {0x15, 0x10, 0, 0, length, 0}, flags = kOut, bytes = length;
        break;
      }
      case 5: {
        const uint8_t length = uint8_t(S.Below(40));
        cdb = {0x55, 0x10, 0, 0, 0, 0, 0, 0, length, 0}, flags = kOut, bytes = length;
        break;
      }
      case 6:
        cdb = {0x03, 0, 0, 0, uint8_t(S.Below(256)), 0}, flags = kIn, bytes = cdb[4];
        break;
      case 7: {
        const uint8_t blocks = uint8_t(1 + S.Below(2));
        cdb = {0xBE, 0, 0, 0, 0, uint8_t(S.Below(64)), 0, 0, blocks, 0xF8, 0, 0};
        flags = kIn, bytes = blocks * 2352u;
        break;
      }
      case 8:
        cdb = Cdb10(0x25, 0, 0), flags = kIn, bytes = 8;
        break;
      default:
        cdb = {0x00, 0, 0, 0, 0, 0};
        break;
    }
    // Packet commands go out as 12 bytes; the host may hand over 12 or 16.
    if (S.OneIn(3)) cdb.resize(S.OneIn(2) ? 12 : 16, 0);
  }
  sim::Request r = sim::Request::Scsi(std::move(cdb), flags, bytes);
  if (flags == kOut) {
    for (uint8_t& b : r.Data) b = uint8_t(S.Next());
  }
  // Buffers shorter, longer or odder than the command asks for.
  switch (S.Below(6)) {
    case 0:
      r.DataTransferLength = ULONG(S.Below(uint32_t(bytes) + 2));
      break;
    case 1:
      r.DataTransferLength = ULONG(bytes | 1);
      break;
    case 2:
      r.DataTransferLength = ULONG(bytes + 1 + S.Below(600));
      break;
    default:
      break;
  }
  if (r.DataTransferLength) r.Data.resize(*r.DataTransferLength, 0);
  static const UCHAR kSense[] = {0, 1, 2, 7, 8, 13, 14, 17, 18, 18, 18, 32};
  r.SenseInfoBufferLength = S.Pick(kSense);
  if (S.OneIn(16)) r.NullSenseBuffer = true;
  if (flags == 0 && S.OneIn(8)) r.NullDataBuffer = true;
  r.TimeOutValue = 1 + S.Below(2);
  return r;
}

struct Outcome {
  std::vector<std::string> Problems;
  bool Livelock = false;
  // What the scenario reached, for judging the mix.
  bool Found = false;
  uint32_t Requests = 0, Succeeded = 0, TimedOut = 0;
  uint64_t Interrupts = 0;
  uint32_t FaultsFired = 0;  // injected faults that fired at least once
  uint32_t CardPulls = 0;
  std::string TraceEnd;  // with BRIVANE_HOSTILE_TRACE set: the last events of a run with problems
  // Per request: operation code, SRB status, bytes reported moved.
  struct Result {
    uint8_t Opcode, SrbStatus;
    ULONG Moved;
  };
  std::vector<Result> Results;
};

// Everything one scenario is made of, chosen before it runs.
struct Setup {
  Kind Which = Kind::kDisk;
  std::string Arguments;
  bool Window = false;  // the card has a memory window (for PIO16 and the window modes)
  Profile Hostility;
  bool HostileLoad = false;  // hostile from power-on, identify data included
  sim::AtaDiskConfig Disk;
  sim::CdRomConfig CdRom;
  // Faults for the model inside the wrapper; their After times count from when they are armed:
  // before the driver loads, or once it has.
  std::vector<sim::Fault> Faults;
  bool FaultsAtLoad = false;
  // The card leaves its socket this long after the requests are handed over (0: it stays), and
  // comes back freshly powered PutBackAfter later (0: it stays out).
  sim::Nanoseconds PullAt = 0, PutBackAfter = 0;
  std::vector<sim::Request> Requests;
};

// One fault of any kind the models inject, for any command, packet or time.
inline sim::Fault RandomFault(Source& S, Kind Which) {
  using sim::FaultKind;
  static const FaultKind kKinds[] = {
      FaultKind::kBusyStuck,     FaultKind::kBusyFor,           FaultKind::kNoDrq,
      FaultKind::kExtraWords,    FaultKind::kErrorAtCommand,    FaultKind::kErrorMidTransfer,
      FaultKind::kErrorAtStatus, FaultKind::kOddByteCount,      FaultKind::kOversizeByteCount,
      FaultKind::kLostInterrupt, FaultKind::kSpuriousInterrupt, FaultKind::kResetStuck};
  static const int kDiskCommands[] = {0x20, 0x30, 0x40, 0x91, 0xC4, 0xC5, 0xC6, 0xDA, 0xEC};
  static const int kPackets[] = {0x00, 0x03, 0x12, 0x25, 0x28, 0x55, 0x5A, 0xBE};
  // Never 0: an error without a bit set is a plain completion, a device claiming work it did not
  // do that no driver could tell from the real thing.
  static const uint8_t kErrors[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                                    0x41, 0x14, 0x24, 0x34, 0x54, 0x64, 0xB4, 0xFF};
  static const uint32_t kCounts[] = {0, 1, 2, 3, 8, 255, 2048};
  static const sim::Nanoseconds kDurations[] = {100 * sim::kMicrosecond, 10 * sim::kMillisecond,
                                                500 * sim::kMillisecond, 2 * sim::kSecond,
                                                5 * sim::kSecond};
  sim::Fault f;
  f.Kind = S.Pick(kKinds);
  switch (S.Below(5)) {
    case 0:
    case 1:
      f.When.Command = sim::kAnyCommand;
      break;
    case 2:
      f.When.Command = Which == Kind::kDisk ? S.Pick(kDiskCommands) : sim::ata::kPacket;
      break;
    case 3:
      if (Which == Kind::kDisk) {
        f.When.Command = S.Pick(kDiskCommands);
      } else {
        f.When.Packet = S.OneIn(2) ? sim::kAnyPacket : S.Pick(kPackets);
      }
      break;
    default:
      break;  // no command named: a spurious interrupt at a time by itself
  }
  if (f.Kind == FaultKind::kResetStuck) {
    f.When.Command = S.OneIn(2) ? sim::kSoftResetOpcode : sim::ata::kDeviceReset;
  }
  f.When.Ordinal = 1 + S.Below(3);
  f.When.Every = S.OneIn(8);
  f.When.After = S.OneIn(3) ? sim::Nanoseconds(S.Below(100)) * sim::kMillisecond : 0;
  f.ErrorValue = S.Pick(kErrors);
  f.Count = S.Pick(kCounts);
  f.Duration = S.Pick(kDurations);
  return f;
}

// A scenario of 1 to MostRequests requests.
inline Setup RandomSetup(Source& S, Kind Which, uint32_t MostRequests = 6) {
  Setup setup;
  setup.Which = Which;
  // The data-port mode: PIO32, or PIO16 or the window, which the Windows 9x build keeps only
  // with a memory window present; with and without the interrupt, and the other options.
  static const char* const kModes[] = {"", "", "pio", "mmio"};
  std::string arguments = S.Pick(kModes);
  auto add = [&arguments](const char* Option) {
    arguments += arguments.empty() ? Option : std::string(" ") + Option;
  };
  if (S.OneIn(4)) add("noint");
  if (S.OneIn(6)) add("nomult");
  if (S.OneIn(6)) add("poll0");
  setup.Arguments = arguments;
  setup.Window = !S.OneIn(4);
  static const uint32_t kRates[] = {0, 2, 4, 8, 16, 32, 64, 256};
  Profile& p = setup.Hostility;
  p.RegisterRate = S.Pick(kRates);
  p.DataRate = S.Pick(kRates);
  if (S.OneIn(6)) {
    static const uint8_t kOffsets[] = {sim::kRegStatusCommand, kAltStatus, sim::kRegSectorCount,
                                       sim::kRegCylinderLow, sim::kRegCylinderHigh};
    static const uint8_t kValues[] = {0x80, 0x08, 0x58, 0xFF, 0x00, 0x01, 0x02, 0x03};
    p.StickAfter = 1 + S.Below(64);
    p.StickOffset = S.Pick(kOffsets);
    p.StickValue = S.OneIn(2) ? S.Pick(kValues) : uint8_t(S.Next());
  }
  p.Pulses = S.Below(4) == 0 ? S.Below(12) : 0;
  setup.HostileLoad = S.OneIn(4);
  setup.Disk.Removable = S.OneIn(3);
  setup.Disk.LbaSupported = !S.OneIn(3);
  static const uint8_t kMultiple[] = {0, 1, 2, 16};
  setup.Disk.MaxMultiple = S.Pick(kMultiple);
  static const sim::PacketDrqType kDrq[] = {
      sim::PacketDrqType::kFast, sim::PacketDrqType::kInterrupt, sim::PacketDrqType::kSlow};
  setup.CdRom.Atapi.Drq = S.Pick(kDrq);
  const uint32_t faults = S.OneIn(3) ? 0 : 1 + S.Below(3);
  for (uint32_t i = 0; i < faults; ++i) setup.Faults.push_back(RandomFault(S, Which));
  setup.FaultsAtLoad = S.OneIn(4);
  if (S.OneIn(12)) {
    setup.PullAt = sim::Nanoseconds(1 + S.Below(500)) * sim::kMillisecond;
    setup.PutBackAfter = S.OneIn(4) ? 0 : sim::Nanoseconds(1 + S.Below(200)) * sim::kMillisecond;
  }
  const uint32_t count = 1 + S.Below(MostRequests);
  for (uint32_t i = 0; i < count && S.Live(); ++i) setup.Requests.push_back(MakeRequest(S, Which));
  return setup;
}

// Runs one scenario against Build; WallLimit bounds its wall time, and that of every driver
// routine in it. OnLivelock runs when a driver routine does not return within the limit (it
// should not return: the driver is stuck inside a loop).
inline Outcome Run(const tool::BuildApi& Build, const Setup& Setup, Source& S,
                   std::chrono::milliseconds WallLimit, const std::function<void()>& OnLivelock) {
  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + WallLimit;
  sim::RigOptions options;
  options.Flavor = Build.Flavor;
  options.Window = Setup.Window;
  sim::Rig rig(options);
  // Only a reader of a failing run needs the trace; a wait that runs out its million polls would
  // fill it.
  const bool keep_trace = std::getenv("BRIVANE_HOSTILE_TRACE") != nullptr;
  rig.EventTrace().SetEnabled(keep_trace);

  // Media of bytes that differ, so that data the driver never moved cannot pass for the device's;
  // made once, copied for each scenario.
  static const Bytes kImage = [] {
    Bytes image(4096u * 512u);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 9));
    return image;
  }();
  static const Bytes kDisc = [] {
    Bytes disc(64u * 2048u);
    for (size_t i = 0; i < disc.size(); ++i) disc[i] = uint8_t(i * 7 + (i >> 11));
    return disc;
  }();
  std::unique_ptr<sim::AtaEngine> inner;
  if (Setup.Which == Kind::kDisk) {
    inner = std::make_unique<sim::AtaDisk>(Setup.Disk, std::make_unique<sim::MemoryStore>(kImage));
  } else {
    inner = std::make_unique<sim::CdRom>(Setup.CdRom, std::make_unique<sim::MemoryStore>(kDisc));
  }
  sim::AtaEngine& model = *inner;
  std::vector<sim::FaultSet::Id> faults;
  auto arm_faults = [&] {
    const sim::Nanoseconds now = rig.VirtualClock().Now();
    for (sim::Fault f : Setup.Faults) {
      f.When.After += now;
      faults.push_back(model.InjectFault(f));
    }
  };
  HostileDevice& device =
      rig.Insert(std::make_unique<HostileDevice>(std::move(inner), S, Setup.Hostility, [&] {
        out.Livelock = true;
        OnLivelock();
      }));

  auto report = [&](const std::string& When) {
    for (const std::string& problem : rig.AllProblems()) out.Problems.push_back(When + problem);
  };
  auto count_fired = [&] {
    for (sim::FaultSet::Id id : faults) out.FaultsFired += model.FaultFired(id) != 0;
  };
  if (Setup.HostileLoad) device.Arm(WallLimit);
  if (Setup.FaultsAtLoad) arm_faults();
  rig.Port().Scenario().Arguments = Setup.Arguments;
  rig.Load(Build.Entry);
  report("load: ");
  if (rig.Port().FindAdapterResult() != SP_RETURN_FOUND || !out.Problems.empty()) {
    count_fired();
    return out;
  }
  out.Found = true;
  if (!device.Armed()) device.Arm(WallLimit);
  if (!Setup.FaultsAtLoad) arm_faults();

  sim::Card& card = rig.AdapterCard();
  if (Setup.PullAt != 0) {
    rig.VirtualClock().Schedule(Setup.PullAt, "card pulled", [&] {
      card.Pull();
      ++out.CardPulls;
      if (Setup.PutBackAfter != 0) {
        rig.VirtualClock().Schedule(Setup.PutBackAfter, "card put back", [&] { card.Reinsert(); });
      }
    });
  }

  std::vector<sim::RequestHandle> requests;
  for (const sim::Request& r : Setup.Requests) requests.push_back(rig.Port().Submit(r));
  auto all_done = [&] {
    for (const sim::RequestHandle& r : requests) {
      if (r->Completions == 0) return false;
    }
    return true;
  };
  auto wall_over = [&] {
    device.Beat();  // called between driver routines
    return std::chrono::steady_clock::now() > deadline;
  };
  // A hung device may hold a request in the driver's longest bounded waits (about a minute)
  // before the time-out's bus reset ends it.
  const sim::Nanoseconds limit = (10 + 200 * requests.size()) * sim::kSecond;
  rig.Port().RunUntil([&] { return wall_over() || all_done(); }, limit);
  // Late completions and stray interrupts show after the last request is done.
  if (!wall_over()) rig.Port().RunUntil(wall_over, 10 * sim::kSecond);
  if (wall_over()) out.Problems.push_back("wall-time guard exceeded");
  report("");
  count_fired();
  if (keep_trace && !out.Problems.empty()) {
    const std::vector<sim::TraceEvent>& events = rig.EventTrace().Events();
    for (size_t i = events.size() > 120 ? events.size() - 120 : 0; i < events.size(); ++i) {
      out.TraceEnd += sim::Trace::Format(events[i]) + "\n";
    }
  }
  out.Interrupts = rig.Port().InterruptsDelivered();
  for (size_t i = 0; i < requests.size(); ++i) {
    sim::RequestHandle r = requests[i];
    ++out.Requests;
    if (r->SrbStatus == SRB_STATUS_SUCCESS) ++out.Succeeded;
    if (r->TimedOut) ++out.TimedOut;
    out.Results.push_back(
        {r->Cdb.empty() ? uint8_t(0) : r->Cdb[0], r->SrbStatus, r->FinalTransferLength});
    if (r->Completions != 1) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "request %zu (opcode 0x%02X) completed %d times; started at %.3f s, now %.3f s",
                    i, r->Cdb.empty() ? 0 : r->Cdb[0], r->Completions, double(r->Started) / 1e9,
                    double(rig.VirtualClock().Now()) / 1e9);
      out.Problems.push_back(text);
    }
  }
  return out;
}

inline Outcome RunScenario(const tool::BuildApi& Build, Source& S, Kind Which,
                           std::chrono::milliseconds WallLimit,
                           const std::function<void()>& OnLivelock) {
  return Run(Build, RandomSetup(S, Which), S, WallLimit, OnLivelock);
}

}  // namespace hostile
