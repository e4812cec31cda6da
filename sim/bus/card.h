// The PC Card adapter: the ATA task file and control block at the ports the socket decodes, the
// write-only transfer-control register beside the control block, and the 4 KB memory window onto
// the data port. The card checks that every data-port transfer is framed the way the card needs
// it and records each violation; the device behind it is any BusDevice.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "porthost/registers.h"
#include "porthost/trace.h"
#include "sim/bus/bus.h"
#include "sim/devices/ata_engine.h"

namespace sim {

class Card : public DeviceHost {
 public:
  static constexpr uint32_t kWindowBytes = 4096;
  static constexpr uint32_t kWindowMarkerOffset = 0x18;

  Card(Clock& Clock, Trace& Trace, uint32_t TaskFilePort = 0x180, uint32_t ControlPort = 0x386);

  // The device behind the card (not owned); nullptr leaves the bus floating inside the card.
  void Insert(BusDevice* Device);
  // Takes the card out of its socket: every register reads 0xFF from then on, and the
  // transfer-control register loses its state with the power.
  void Pull() {
    present_ = false;
    live_engine_ = nullptr;
    framing_ = Framing::kAbsent;
    DeviceNote("card pulled");
    InterruptLineChanged();
  }
  // Puts it back: powered up again, its transfer-control register is as at power-on and the
  // device behind it comes up as a freshly powered one (nothing in flight, settings at their
  // defaults).
  void Reinsert() {
    present_ = true;
    live_engine_ = engine_;
    framing_ = Framing::kUnknown;
    if (device_ != nullptr) device_->Attach(this);
    DeviceNote("card put back");
    InterruptLineChanged();
  }
  bool Present() const { return present_; }
  BusDevice* Device() const { return device_; }

  uint32_t TaskFilePort() const { return task_port_; }
  uint32_t ControlPort() const { return control_port_; }
  uint32_t StatusPort() const { return status_port_; }
  uint32_t FramingPort() const { return framing_port_; }
  // Which port ranges this card answers.
  bool DecodesIo(uint32_t Port) const {
    // Unsigned differences: a port below a range's start wraps far past its end.
    return Port - task_port_ < 8 || Port - control_port_ < 2;
  }

  // Port access from the host: bytes at any register, single words at the data port. The status
  // and alternate status reads and the framing writes, most of all accesses, are inline.
  [[gnu::always_inline]] uint8_t Read8(uint32_t Port) {
    if (Port == status_port_) return ReadStatusPort(Port, false);
    if (Port == control_port_) return ReadStatusPort(Port, true);
    return ReadOther8(Port);
  }
  [[gnu::always_inline]] void Write8(uint32_t Port, uint8_t Value) {
    Charge();
    TracePort(TraceKind::kPortWrite, Port, Value, 8);
    if (Port == framing_port_) {
      ++counters_.FramingWrites;
      if (present_) TransferControl(Value);
      return;
    }
    ++counters_.Accesses;
    WriteOther8(Port, Value);
  }
  // A driver's status polls, its reads of the device/head and other task-file registers, its
  // framing writes and its writes of a command's parameter registers, when the access involves
  // nothing but the register: the card in its socket with its engine, no trace being recorded,
  // the I/O cycle's cost known, no clock event falling due within the cycle, and nothing for the
  // device to do beyond showing or keeping the value (no change of the interrupt line but the
  // acknowledge of INTRQ, not BSY for a write). They count and take the same time as Read8 and
  // Write8 at the same port; false: not taken, nothing changed, Read8 or Write8 does the access.
  // The caller has decoded the port: each serves the one register its name gives. On hands them
  // the clock and the trace the card was built on, as the caller holds them: the port driver
  // holds all three side by side, and through its own members the compiler needs no load of the
  // card's references.
  struct Surroundings {
    Clock& Time;
    const Trace& Events;
  };
  [[gnu::always_inline]] bool QuickAltStatusRead(const Surroundings& On, uint8_t& Value) {
    AtaEngine* engine = live_engine_;
    if (engine == nullptr || !QuietCycle(On)) return false;
    QuietStatusAccess(On.Time);
    Value = engine->ReadAltStatus();
    return true;
  }
  [[gnu::always_inline]] bool QuickStatusRead(const Surroundings& On, uint8_t& Value) {
    AtaEngine* engine = live_engine_;
    if (engine == nullptr || !QuietCycle(On) || !engine->StatusReadOnlyAcknowledges()) {
      return false;
    }
    QuietStatusAccess(On.Time);
    if (!engine->InterruptPending()) {
      Value = engine->QuietStatus();
      return true;
    }
    Value = AcknowledgingStatusRead();
    return true;
  }
  // The sector count to device/head registers.
  [[gnu::always_inline]] bool QuickTaskFileRead(const Surroundings& On, uint32_t Port,
                                                uint8_t& Value) {
    AtaEngine* engine = live_engine_;
    const uint32_t offset = Port - task_port_;
    if (offset < kRegSectorCount || offset > kRegDeviceHead || engine == nullptr ||
        !QuietCycle(On)) {
      return false;
    }
    QuietAccess(On.Time);
    Value = engine->QuietTaskFileRead(offset);
    return true;
  }
  // Out of its socket the card's framing state is kAbsent, which takes no value.
  [[gnu::always_inline]] bool QuickFramingWrite(const Surroundings& On, uint8_t Value) {
    if (!QuietCycle(On)) return false;
    const int8_t next = kFramingNext[Value][size_t(framing_)];
    if (next < 0) return false;
    framing_ = static_cast<Framing>(next);
    counters_.FramingWrites += 1;
    QuietCycleSpent(On.Time);
    return true;
  }
  // The features to device/head registers.
  [[gnu::always_inline]] bool QuickParameterWrite(const Surroundings& On, uint32_t Port,
                                                  uint8_t Value) {
    AtaEngine* engine = live_engine_;
    if (engine == nullptr || !QuietCycle(On) ||
        !engine->QuickParameterWrite(Port - task_port_, Value)) {
      return false;
    }
    QuietAccess(On.Time);
    return true;
  }
  uint16_t Read16(uint32_t Port);
  // Buffer routines at the data port: Count words or doublewords.
  void ReadBuffer16(uint32_t Port, uint16_t* Buffer, uint32_t Count);
  void WriteBuffer16(uint32_t Port, const uint16_t* Buffer, uint32_t Count);
  void ReadBuffer32(uint32_t Port, uint32_t* Buffer, uint32_t Count) {
    BeginBuffer(TraceKind::kBufferRead, Port, 32, Count, Framing::kPio32);
    MoveIn<&Card::IoCycle, 2>(reinterpret_cast<uint8_t*>(Buffer), Count);
  }
  void WriteBuffer32(uint32_t Port, const uint32_t* Buffer, uint32_t Count) {
    BeginBuffer(TraceKind::kBufferWrite, Port, 32, Count, Framing::kPio32);
    MoveOut<&Card::IoCycle, 2>(reinterpret_cast<const uint8_t*>(Buffer), Count);
  }

  // The memory window. Outside the window framing its bytes are the card's configuration bytes
  // (0x69 at offset 0x18 unless a test changes it); the host maps this memory directly.
  uint8_t* WindowMemory() { return window_.data(); }
  void SetWindowMarker(uint8_t Value) { window_[kWindowMarkerOffset] = Value; }
  // Doubleword copies between the window and host memory, always from the window's start.
  void WindowRead(uint32_t* Buffer, uint32_t Doublewords);
  void WindowWrite(const uint32_t* Buffer, uint32_t Doublewords);
  bool IsWindowAddress(const void* Address) const;

  // Access costs in virtual time: each I/O access costs what the socket controller's timing
  // decides; each window doubleword (two 16-bit memory cycles on the card) what the window's
  // speed decides. Without a source, an I/O cycle is 600 ns and a window cycle 100 ns.
  // Changes, when given, counts the changes of whatever Cost depends on: Cost is asked again only
  // when it has moved.
  void SetIoAccessTime(std::function<Nanoseconds()> Cost, const uint64_t* Changes = nullptr) {
    io_cost_ = std::move(Cost);
    io_changes_ = Changes != nullptr ? Changes : &kNoChanges;
    io_cycle_ = kDefaultIoCycle;
    io_seen_ = io_cost_ ? kNeverSeen : kNoChanges;
  }
  void SetWindowCycleTime(std::function<Nanoseconds()> Cost) { window_cycle_ = std::move(Cost); }

  // The card's interrupt output (the device's INTRQ through the socket); Listener is told of
  // every change, with Context.
  bool InterruptLine() const {
    if (!present_ || device_ == nullptr) return false;
    return engine_ != nullptr ? engine_->InterruptLine() : device_->InterruptLine();
  }
  void SetInterruptListener(void (*Listener)(void* Context, bool Line), void* Context) {
    listener_ = Listener;
    listener_context_ = Context;
  }

  // What crossed the card, for summaries and benchmarks. Bus time is the virtual time of every
  // access cycle; data time the part of it spent moving data words (data port and window).
  struct BusCounters {
    uint64_t Accesses = 0;       // register accesses, buffer routines and window copies
    uint64_t StatusReads = 0;    // reads of the status or the alternate status register
    uint64_t FramingWrites = 0;  // writes to the transfer-control register
    uint64_t DataBytes = 0;      // bytes moved through the data port and the window
    Nanoseconds BusTime = 0;
    Nanoseconds DataTime = 0;
  };
  BusCounters Counters() const {
    BusCounters all = counters_;
    all.Accesses += counters_.StatusReads + counters_.FramingWrites;
    return all;
  }

  // Framing violations and other protocol faults, as text.
  const std::vector<std::string>& Violations() const { return violations_; }
  // A driver routine has returned: a transfer framing it opened and did not close is reported
  // (Routine names it).
  void RoutineReturned(const char* Routine) {
    if (present_ && framing_ != Framing::kUnknown && framing_ != Framing::kIdle) {
      FramingLeftOpen(Routine);
    }
  }
  // Told the record of every command the device has finished with.
  void SetCommandListener(void (*Listener)(void* Context, const CommandTruth& Finished),
                          void* Context) {
    command_listener_ = Listener;
    command_listener_context_ = Context;
  }

  // DeviceHost
  Clock& DeviceClock() override { return clock_; }
  void InterruptLineChanged() override;
  void InterruptLineMoved(bool Line) override {
    if (live_engine_ == nullptr) return InterruptLineChanged();
    // Only the live engine attached here calls with its line.
    EngineLineIs(Line);
  }
  void DeviceNote(const std::string& Text) override;
  void DeviceViolation(const std::string& Text) override { Violation(Text); }
  void CommandRetired(const CommandTruth& Finished) override;

 private:
  enum class Framing : uint8_t {
    kUnknown,
    kIdle,
    kOpen,
    kPio16,
    kPio32,
    kWindow,
    kClosing,
    kAbsent,  // the card out of its socket: its register lost its state with the power
  };
  static constexpr size_t kFramingStates = 8;

  // A PC Card I/O cycle at the socket's default timing.
  static constexpr Nanoseconds kDefaultIoCycle = 600;

  void Charge() {
    const Nanoseconds cost = IoCycle();
    counters_.BusTime += cost;
    clock_.Advance(cost);
  }
  Nanoseconds IoCycle() const {
    if (!IoCycleKnown()) AskIoCycle();
    return io_cycle_;
  }
  // Whether io_cycle_ holds the cost: without a source it is the default; with a source, what
  // it said last, until whatever the cost depends on changes. A source that counts no changes
  // is asked every time: io_seen_ then never matches.
  bool IoCycleKnown() const { return io_seen_ == *io_changes_; }
  void AskIoCycle() const {
    io_cycle_ = io_cost_();
    io_seen_ = io_changes_ != &kNoChanges ? *io_changes_ : kNeverSeen;
  }
  // A quick status read that acknowledges INTRQ, after its access: the engine drops INTRQ and the
  // card tells of its line's fall. Out of line, as the one read of a block that calls anything.
  [[gnu::noinline]] uint8_t AcknowledgingStatusRead() {
    bool line_fell;
    const uint8_t value = live_engine_->AcknowledgingStatusRead(line_fell);
    if (line_fell) EngineLineIs(false);
    return value;
  }
  // The card's line as its engine drives it, in its socket: the listener hears of a change.
  void EngineLineIs(bool Line) {
    if (Line == last_line_) return;
    last_line_ = Line;
    if (listener_ != nullptr) listener_(listener_context_, Line);
  }
  // An access of a quick path: its cycle passes with no event falling due.
  // An access of a quick path: its cycle passes with no event falling due. Time is clock_.
  void QuietCycleSpent(Clock& Time) {
    Time.AdvanceQuietly(io_cycle_);
    counters_.BusTime += io_cycle_;
  }
  void QuietAccess(Clock& Time) {
    QuietCycleSpent(Time);
    counters_.Accesses += 1;
  }
  void QuietStatusAccess(Clock& Time) {
    QuietCycleSpent(Time);
    counters_.StatusReads += 1;
  }
  // An access whose cost is known, that no trace records and that no clock event falls due
  // within.
  bool QuietCycle(const Surroundings& On) const {
    assert(&On.Time == &clock_ && &On.Events == &trace_);
    return !On.Events.Enabled() && IoCycleKnown() &&
           On.Time.NextEventTime() > On.Time.Now() + io_cycle_;
  }
  // A read of the status register, or of the alternate status at the control port (Alternate).
  [[gnu::always_inline]] uint8_t ReadStatusPort(uint32_t Port, bool Alternate) {
    ++counters_.StatusReads;
    Charge();
    uint8_t value = 0xFF;
    if (AtaEngine* engine = live_engine_) {
      value = Alternate ? engine->ReadAltStatus() : engine->ReadStatus();
    } else if (present_ && device_ != nullptr) {
      value = Alternate ? device_->ReadAltStatus() : device_->ReadRegister(kRegStatusCommand);
    }
    TracePort(TraceKind::kPortRead, Port, value, 8);
    return value;
  }
  uint8_t ReadOther8(uint32_t Port);
  void WriteOther8(uint32_t Port, uint8_t Value);
  Nanoseconds WindowDoublewordCycle() const;
  // Units data units of UnitWords data-port words each between Bytes and the device, each unit
  // costing Cost of bus time charged before it moves, as the bus does it: whatever falls due on
  // the clock meanwhile runs before the unit it precedes. Runs of units that nothing interrupts
  // move as one block; the rest word by word.
  template <Nanoseconds (Card::*Cost)() const, uint32_t UnitWords>
  void MoveIn(uint8_t* Bytes, uint32_t Units);
  // MoveIn's units that do not all move as one block, out of the way of the usual string.
  template <Nanoseconds (Card::*Cost)() const, uint32_t UnitWords>
  [[gnu::noinline]] void MoveInByUnits(uint8_t* Bytes, uint32_t Units);
  template <Nanoseconds (Card::*Cost)() const, uint32_t UnitWords>
  void MoveOut(const uint8_t* Bytes, uint32_t Units);
  // Of Units units costing Cost each, how many can go before anything on the clock falls due: a
  // unit is charged before it moves, so an event due by the end of its charge runs first.
  uint64_t QuietUnits(uint64_t Units, Nanoseconds Cost) const {
    const Nanoseconds next = clock_.NextEventTime();
    if (Units == 0 || next == UINT64_MAX) return Units;
    const Nanoseconds now = clock_.Now();
    if (next <= now) return 0;
    if (Cost == 0) return Units;
    return std::min<uint64_t>(Units, (next - now - 1) / Cost);
  }
  // Whether all Units units go before anything falls due (QuietUnits(Units, Cost) == Units),
  // without a division.
  bool AllUnitsQuiet(uint64_t Units, Nanoseconds Cost) const {
    const Nanoseconds next = clock_.NextEventTime();
    if (next == UINT64_MAX) return true;
    const Nanoseconds now = clock_.Now();
    Nanoseconds charge;
    return next > now && !__builtin_mul_overflow(Units, Cost, &charge) && charge < next - now;
  }
  size_t WordsReady(bool ToHost) const {
    return engine_ != nullptr ? engine_->DataWordsReady(ToHost) : device_->DataWordsReady(ToHost);
  }
  void Violation(const std::string& What);
  // The transfer-control register takes the framing sequences only in their order; any other
  // value leaves the card's data path in a state the driver did not intend (a violation).
  void TransferControl(uint8_t Value) {
    const int8_t next = kFramingNext[Value][size_t(framing_)];
    if (next >= 0) {
      framing_ = static_cast<Framing>(next);
      return;
    }
    FramingViolation(Value);
  }
  void FramingViolation(uint8_t Value);
  void FramingLeftOpen(const char* Routine);
  // The next framing state by value written and state; -1: none. Eight states to a value: one
  // scaled index finds the entry.
  static const std::array<std::array<int8_t, kFramingStates>, 256> kFramingNext;
  void TracePort(TraceKind Kind, uint32_t Port, uint32_t Value, uint32_t Width) {
    if (trace_.Enabled()) TracePortEvent(Kind, Port, Value, Width);
  }
  void TracePortEvent(TraceKind Kind, uint32_t Port, uint32_t Value, uint32_t Width);
  // Every buffer routine: traced as one event, then checked for the data port and for the
  // framing its width needs (out of its socket the card sees neither).
  void BeginBuffer(TraceKind Kind, uint32_t Port, uint32_t Width, uint32_t Count, Framing Needed) {
    ++counters_.Accesses;
    if (trace_.Enabled() || Port != task_port_ || (present_ && framing_ != Needed)) {
      NoteBuffer(Kind, Port, Width, Count, Needed);
    }
  }
  void NoteBuffer(TraceKind Kind, uint32_t Port, uint32_t Width, uint32_t Count, Framing Needed);
  static const char* FramingName(Framing State);

  Clock& clock_;
  Trace& trace_;
  uint32_t task_port_;
  uint32_t control_port_;
  uint32_t status_port_;
  uint32_t framing_port_;  // the transfer-control register, beside the control block
  BusDevice* device_ = nullptr;
  AtaEngine* engine_ = nullptr;       // device_'s register engine, if it has one
  AtaEngine* live_engine_ = nullptr;  // engine_ while the card is in its socket
  bool present_ = true;
  Framing framing_ = Framing::kUnknown;
  std::array<uint8_t, kWindowBytes> window_{};
  static constexpr uint64_t kNoChanges = 0;
  static constexpr uint64_t kNeverSeen = UINT64_MAX;
  std::function<Nanoseconds()> io_cost_;
  const uint64_t* io_changes_ = &kNoChanges;
  mutable uint64_t io_seen_ = kNoChanges;
  mutable Nanoseconds io_cycle_ = kDefaultIoCycle;
  std::function<Nanoseconds()> window_cycle_;
  void (*listener_)(void*, bool) = nullptr;
  void* listener_context_ = nullptr;
  void (*command_listener_)(void*, const CommandTruth&) = nullptr;
  void* command_listener_context_ = nullptr;
  bool last_line_ = false;
  std::vector<std::string> violations_;
  // Its Accesses are those that are neither status reads nor framing writes: each access is
  // counted once, and Counters() adds the two in.
  BusCounters counters_;
};

}  // namespace sim
