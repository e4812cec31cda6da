// The simulated SCSI port driver. It implements every port-driver routine of the boundary in
// driver/host/port.h, on a virtual clock: it registers the miniport, builds its configuration in
// the layout of the host flavour, maps ranges, queues requests and hands them to HwStartIo one at
// a time, delivers the card's latched interrupt and the timer, enforces request time-outs, and
// checks the miniport as it goes (every request completed exactly once, no routine entered while
// another runs, no port touched outside its mappings, no byte written outside a request's buffers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/port.h"
#include "driver/host/win9x.h"
#include "porthost/mapped_ranges.h"
#include "porthost/request.h"
#include "porthost/scsi.h"
#include "porthost/trace.h"
#include "sim/bus/card.h"
#include "sim/bus/clock.h"

namespace sim {

struct AdapterConfiguration;  // porthost/port_frame.h
class GuardedExtension;

// What the port driver offers the adapter.
struct AdapterScenario {
  std::string Arguments;
  bool NullArguments = false;      // hand the miniport a NULL argument string
  uint32_t TaskFileRange = 0x180;  // access range 0 start the port driver offers; 0: none
  uint32_t ControlRange = 0x386;   // access range 1 start; 0: none
  uint32_t InterruptLevel = 11;
  bool FirmwareMappable = true;
  std::array<uint8_t, 16> Firmware{};  // the bytes at physical 0xFFFF0
  uint32_t WindowPhysical = 0xD0000;   // where the card's memory window sits, if it has one
  bool WindowPresent = false;          // the card decodes a memory window at WindowPhysical
  bool WindowMappable = true;          // ScsiPortGetDeviceBase can map it
  ULONG SystemIoBusNumber = 0;         // the bus the configuration names
};

class PortDriver {
 public:
  using EntryRoutine = sim::EntryRoutine;

  explicit PortDriver(HostFlavor Flavor, uint32_t TaskFilePort = 0x180,
                      uint32_t ControlPort = 0x386);
  ~PortDriver();
  PortDriver(const PortDriver&) = delete;
  PortDriver& operator=(const PortDriver&) = delete;

  // The port driver whose routines the C entry points serve.
  static PortDriver* Current() { return current_; }

  HostFlavor Flavor() const { return flavor_; }
  Clock& VirtualClock() { return clock_; }
  Trace& EventTrace() { return trace_; }
  Card& AdapterCard() { return card_; }
  AdapterScenario& Scenario() { return scenario_; }

  // Loads the miniport: runs its entry routine, which calls ScsiPortInitialize, which runs
  // HwFindAdapter and then HwInitialize. Returns the entry routine's result.
  ULONG Load(EntryRoutine Entry);
  bool Loaded() const { return ext_ != nullptr; }
  ULONG FindAdapterResult() const { return find_result_; }
  const HW_INITIALIZATION_DATA& Registration() const { return registration_; }
  // The whole record as the miniport filled it, also the part a Windows 9x host does not read.
  const HW_INITIALIZATION_DATA& RawRegistration() const { return raw_registration_; }
  const PORT_CONFIGURATION_INFORMATION& Configuration() const;
  // Access range Index as the miniport left it (decoded from the host's layout).
  ACCESS_RANGE AccessRange(ULONG Index) const;
  // The argument string after the miniport saw it (it lower-cases it in place).
  bool InterruptConnected() const { return interrupt_connected_; }
  PVOID Extension() const { return ext_; }

  // Queues a request; it starts when the miniport has asked for the next one. Force hands it to
  // HwStartIo at once, as the port driver does with abort and reset requests.
  // A request handed over as a temporary (or moved) gives up its storage to the port driver's
  // record; one the caller keeps is copied first.
  RequestHandle Submit(Request&& R, bool Force = false);
  RequestHandle Submit(const Request& R, bool Force = false) { return Submit(Request(R), Force); }
  // Submits and runs until the request completes or Limit of virtual time passes.
  RequestHandle Execute(Request&& R, Nanoseconds Limit = 120 * kSecond);
  RequestHandle Execute(const Request& R, Nanoseconds Limit = 120 * kSecond) {
    return Execute(Request(R), Limit);
  }
  // A request the host keeps in its own record and hands over again once it has completed: it
  // runs in that record, nothing of it is moved. Its completion count starts again from zero;
  // its other results the host resets as it needs them. A record the port driver still holds is
  // run as a copy.
  RequestHandle Execute(const RequestHandle& R, Nanoseconds Limit = 120 * kSecond);
  // Requests submitted and completed since the port driver was built.
  uint64_t RequestsSubmitted() const { return submitted_; }
  uint64_t RequestsCompleted() const { return completed_; }

  // Runs the event loop: device events, interrupts, timers, request starts and time-outs.
  void RunFor(Nanoseconds Duration);
  template <typename Predicate>
  bool RunUntil(const Predicate& Done, Nanoseconds Limit = 120 * kSecond) {
    const Nanoseconds deadline = clock_.Now() + Limit;
    for (;;) {
      if (Done()) return true;
      if (Deliverable() && DeliverOne()) continue;
      if (!RunNextEventBefore(deadline)) return Done();
    }
  }
  void RunUntilIdle(Nanoseconds Limit = 120 * kSecond);
  bool Idle() const;

  // The port driver's own calls outside requests.
  BOOLEAN ResetBus(ULONG PathId = 0);
  BOOLEAN AdapterState(BOOLEAN SaveState);
  SCSI_ADAPTER_CONTROL_STATUS AdapterControl(SCSI_ADAPTER_CONTROL_TYPE Type, PVOID Parameters);

  // Checks.
  const std::vector<std::string>& Violations() const { return violations_; }
  // Every violation of the port driver's and the card's checks, plus requests still held.
  std::vector<std::string> AllProblems() const;
  std::vector<const Request*> Outstanding() const;

  // Every driver routine the port driver called, in order, with the virtual time it held the
  // processor (routines a routine calls back into are part of their caller's time). Kept only
  // while recording is on (off from the start); the totals below are always kept.
  struct RoutineCall {
    const char* Name;
    Nanoseconds Entered, Returned;
  };
  void RecordRoutineCalls(bool On) { record_routine_calls_ = On; }
  const std::vector<RoutineCall>& RoutineCalls() const { return routine_calls_; }
  uint64_t RoutineCallCount() const { return routine_count_; }
  Nanoseconds RoutineTime() const { return routine_time_; }
  Nanoseconds LongestRoutine() const { return routine_longest_; }

  // Counters for summaries.
  uint64_t InterruptsDelivered() const { return interrupts_; }
  uint64_t InterruptsClaimed() const { return interrupts_claimed_; }
  uint64_t TimerCalls() const { return timer_calls_; }
  uint64_t PortAccesses() const;
  const std::vector<std::string>& ErrorLog() const { return error_log_; }
  uint64_t ResetsDetected() const { return resets_detected_; }

  // Memory the host maps for a physical range (firmware bytes, the card's window), or NULL.
  void* MapPhysical(uint32_t Physical, uint32_t Length);

  // ---- Called by the C entry points -----------------------------------------------------------
  ULONG Initialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA Data, PVOID Context);
  // A mapping for the miniport, which must name the bus its configuration gives.
  PVOID MiniportGetDeviceBase(INTERFACE_TYPE BusType, ULONG BusNumber, ULONG Address, ULONG Length,
                              BOOLEAN InIoSpace);
  // A mapping as the host makes it, also for tests that drive driver routines directly.
  PVOID GetDeviceBase(ULONG Address, ULONG Length, BOOLEAN InIoSpace);
  void FreeDeviceBase(PVOID Mapped);
  // Register accesses, the most frequent calls of all: inline, down to the card. A byte port of
  // the card that a mapping covers goes straight there; a status poll, a task-file read, a
  // framing write or a command parameter's write that involves nothing but the register calls
  // nothing. The alternate status, the status and the transfer-control register, most accesses
  // of all, are told apart first, by their port alone.
  [[gnu::always_inline]] uint8_t PortRead8(uintptr_t Port) {
    uint8_t value;
    if (Port == card_.ControlPort()) {
      if ((control_mapped_ & kFirstPort) && card_.QuickAltStatusRead(CardSurroundings(), value))
        return value;
    } else if (Port == card_.StatusPort()) {
      if ((task_file_mapped_ & kStatusPortBit) && card_.QuickStatusRead(CardSurroundings(), value))
        return value;
    } else if (MappedCardPort(Port) &&
               card_.QuickTaskFileRead(CardSurroundings(), uint32_t(Port), value)) {
      return value;
    }
    return FullPortRead8(Port);
  }
  [[gnu::always_inline]] void PortWrite8(uintptr_t Port, uint8_t Value) {
    if (Port == card_.FramingPort()) {
      if ((control_mapped_ & kSecondPort) && card_.QuickFramingWrite(CardSurroundings(), Value))
        return;
    } else if (MappedCardPort(Port) &&
               card_.QuickParameterWrite(CardSurroundings(), uint32_t(Port), Value)) {
      return;
    }
    FullPortWrite8(Port, Value);
  }
  [[gnu::noinline]] uint8_t FullPortRead8(uintptr_t Port) {
    if (!MappedCardPort(Port) && !ByteAccessReachesCard(Port)) return 0xFF;
    return card_.Read8(uint32_t(Port));
  }
  [[gnu::noinline]] void FullPortWrite8(uintptr_t Port, uint8_t Value) {
    if (!MappedCardPort(Port) && !ByteAccessReachesCard(Port)) return;
    card_.Write8(uint32_t(Port), Value);
  }
  uint16_t PortRead16(uintptr_t Port);
  void PortReadBuffer16(uintptr_t Port, uint16_t* Buffer, uint32_t Count);
  void PortWriteBuffer16(uintptr_t Port, const uint16_t* Buffer, uint32_t Count);
  // Doublewords at the data port, once a block: inline while a mapping covers the port.
  void PortReadBuffer32(uintptr_t Port, uint32_t* Buffer, uint32_t Count) {
    if (Port != card_.TaskFilePort() || !data_port32_mapped_) {
      return OtherReadBuffer32(Port, Buffer, Count);
    }
    card_.ReadBuffer32(uint32_t(Port), Buffer, Count);
    RecordPortData(true, Buffer, size_t(Count) * 4);
  }
  void PortWriteBuffer32(uintptr_t Port, const uint32_t* Buffer, uint32_t Count) {
    if (Port != card_.TaskFilePort() || !data_port32_mapped_) {
      return OtherWriteBuffer32(Port, Buffer, Count);
    }
    RecordPortData(false, Buffer, size_t(Count) * 4);
    card_.WriteBuffer32(uint32_t(Port), Buffer, Count);
  }
  void RegisterRead32(const void* Register, uint32_t* Buffer, uint32_t Count);
  void RegisterWrite32(void* Register, const uint32_t* Buffer, uint32_t Count);
  void Stall(ULONG Microseconds);
  void NotifyRequestComplete(PSCSI_REQUEST_BLOCK Srb);
  void NotifyNextRequest();
  void NotifyResetDetected();
  void NotifyCallDisableInterrupts(PHW_INITIALIZE Routine);
  void NotifyTimer(PHW_TIMER Routine, ULONG Microseconds);
  void CompleteRequests(UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus);
  void LogError(PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun, ULONG ErrorCode,
                ULONG UniqueId);
  void Violation(const std::string& What);
  void Note(TraceKind Kind, const std::string& What, uint32_t Value = 0);
  // A fixed text is made an event only while a trace is being recorded.
  void Note(TraceKind Kind, const char* What, uint32_t Value = 0) {
    if (trace_.Enabled()) NoteText(Kind, What, Value);
  }

 private:
  struct Held;  // a request while the miniport holds it

  bool DeliverOne();
  // Runs the next clock event if it falls due by Deadline; false (the clock moved to Deadline)
  // when none does.
  bool RunNextEventBefore(Nanoseconds Deadline) {
    if (clock_.RunNextEvent(Deadline)) return true;
    if (Deadline > clock_.Now()) clock_.Advance(Deadline - clock_.Now());
    return false;
  }
  // Takes R's contents into a pooled request record and queues it (or starts it, Force).
  RequestHandle Accept(Request& R, bool Force);
  // Queues (or starts) the request Handle holds, in that record.
  void Queue(const RequestHandle& Handle, bool Force);
  bool Holds(const Request* R) const;
  void StartRequest(Held* H);
  void Finish(Held& H, const char* How);
  void CheckTruth(Held& H);
  void CommandRetired(const CommandTruth& Finished);
  // Data-port words the driver moved, for the requests whose commands are running and whose
  // checks read them.
  void RecordPortData(bool In, const void* Bytes, size_t Length) {
    if (streamed_ != 0) RecordStreams(In, Bytes, Length);
  }
  void RecordStreams(bool In, const void* Bytes, size_t Length);
  // Whether DeliverOne may find something to hand the miniport: a latched interrupt, the timer,
  // a request time-out or a request waiting to start.
  bool Deliverable() const {
    return interrupt_latched_ || timer_due_ || timeouts_due_ != 0 ||
           (ready_for_next_ && !queue_.empty());
  }
  void CheckGuards(Held& H, const char* When);
  [[gnu::cold]] void ReportGuards(Held& H, const char* When);
  Held* FindHeld(PSCSI_REQUEST_BLOCK Srb);
  bool RecentlyFinished(PSCSI_REQUEST_BLOCK Srb) const;
  void Forget(Held* H);
  // Whether a port access of Width bits falls inside an I/O mapping (a violation if not).
  bool MappedIo(uintptr_t Port, uint32_t Width) {
    if (mappings_.CoversIo(Port, Width / 8)) return true;
    UnmappedAccess(Port);
    return false;
  }
  void UnmappedAccess(uintptr_t Port);
  // Whether Port is one of the card's byte ports (task file, control block) inside a mapping.
  bool MappedCardPort(uintptr_t Port) const {
    const uintptr_t task_file = Port - card_.TaskFilePort();
    if (task_file < 8) return (task_file_mapped_ >> task_file) & 1;
    const uintptr_t control = Port - card_.ControlPort();
    return control < 2 && ((control_mapped_ >> control) & 1);
  }
  void FindMappedCardPorts();
  // The card's clock and trace, which are the port driver's own.
  Card::Surroundings CardSurroundings() { return {clock_, trace_}; }
  void OtherReadBuffer32(uintptr_t Port, uint32_t* Buffer, uint32_t Count);
  void OtherWriteBuffer32(uintptr_t Port, const uint32_t* Buffer, uint32_t Count);
  // Any other byte port: inside a mapping (a violation if not) and one the card decodes.
  bool ByteAccessReachesCard(uintptr_t Port);
  // The card's interrupt line moved (Driver: the port driver).
  static void OnInterruptLine(void* Driver, bool High);
  // Out of the way of the routines that note a fixed text: it is made only for a trace.
  [[gnu::cold]] void NoteText(TraceKind Kind, const char* What, uint32_t Value);
  template <typename F>
  auto Call(const char* Name, F&& Routine);
  [[gnu::cold]] void EnteredWhileRunning(const char* Name);

  HostFlavor flavor_;
  Clock clock_;
  Trace trace_;
  Card card_;
  AdapterScenario scenario_;

  HW_INITIALIZATION_DATA registration_{};
  HW_INITIALIZATION_DATA raw_registration_{};
  std::unique_ptr<AdapterConfiguration> configuration_;  // with the access ranges behind it
  std::unique_ptr<GuardedExtension> extension_;
  PVOID ext_ = nullptr;
  std::vector<char> arguments_;
  ULONG find_result_ = SP_RETURN_NOT_FOUND;
  bool interrupt_connected_ = false;

  MappedRanges mappings_;
  // The card's byte ports the mappings cover: bit N is task-file port N, or control port N.
  static constexpr uint8_t kFirstPort = 1, kSecondPort = 2,
                           kStatusPortBit = 1u << kRegStatusCommand;
  uint8_t task_file_mapped_ = 0;
  uint8_t control_mapped_ = 0;
  bool data_port32_mapped_ = false;  // one mapping covers the data port's four bytes

  // Every request record made; the lists below point into it. Short queues, kept in vectors: a
  // deque would take a new block of storage every few dozen requests as its elements move
  // through it.
  std::vector<std::unique_ptr<Held>> records_;
  std::vector<Held*> queue_;
  std::vector<Held*> held_;     // started and not yet completed
  std::vector<Held*> checked_;  // requests not yet completed whose truth is being gathered
  size_t streamed_ = 0;         // those of them whose check needs the data-port streams
  // The last few completed request blocks, kept (and their addresses not reused) so that a late
  // or second completion of one is recognised as such; older ones go back to the free list, and
  // their buffers serve the next requests. A ring: finished_next_ is the oldest (or empty) slot.
  std::array<Held*, 8> finished_{};
  size_t finished_next_ = 0;
  std::vector<Held*> free_;
  // Request records, used again once nobody but this pool holds them: a submission that finds
  // one allocates nothing.
  std::vector<RequestHandle> request_pool_;
  RequestClaim claim_;  // the completed request's claim, its storage kept for the next
  std::vector<std::string> claim_problems_;  // what its check found, emptied once reported
  uint64_t submitted_ = 0, completed_ = 0;
  bool ready_for_next_ = true;

  const char* inside_ = nullptr;  // the driver routine running now
  bool blocked_ = false;          // CallDisableInterrupts routine running
  bool interrupt_latched_ = false;
  PHW_TIMER timer_routine_ = nullptr;
  Clock::EventId timer_event_ = 0;
  bool timer_due_ = false;
  uint32_t timeouts_due_ = 0;  // held requests whose time-out has fired and not been handled

  std::vector<std::string> violations_;
  std::vector<std::string> error_log_;
  std::vector<RoutineCall> routine_calls_;
  bool record_routine_calls_ = false;
  uint64_t routine_count_ = 0;
  Nanoseconds routine_time_ = 0, routine_longest_ = 0;
  uint64_t interrupts_ = 0, interrupts_claimed_ = 0, timer_calls_ = 0, resets_detected_ = 0;
  std::array<uint8_t, 16> firmware_{};
  PortDriver* previous_ = nullptr;
  static inline PortDriver* current_ = nullptr;  // the one built last and not yet destroyed

  // What the miniport must hand back unchanged: the entry routine's two arguments (opaque
  // values of the host's own), and the bus of its configuration.
  uint8_t entry_argument1_ = 0, entry_argument2_ = 0;
  bool configured_ = false;
  INTERFACE_TYPE bus_type_ = Internal;
  ULONG bus_number_ = 0;
};

}  // namespace sim
