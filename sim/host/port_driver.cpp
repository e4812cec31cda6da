/*
 * Plays the port layer around a SCSI miniport, on a simulated clock and with a simulated card.
 * Load runs the entry routine; Initialize checks the registration it is given and runs
 * HwFindAdapter and HwInitialize. A request waits in queue_ (a forced one does not), moves to
 * held_ when HwStartIo gets it, and leaves through Finish, where its buffers and its claimed
 * result are checked. DeliverOne does one pending thing per call: interrupt, timer, time-out or
 * next request, and none while a miniport routine runs. Broken rules are collected as text in
 * violations_.
 */
#include "sim/host/port_driver.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "porthost/port_frame.h"

namespace sim {

namespace {

// MapPhysical serves the 16 bytes from here up to 0xFFFFF from the scenario's firmware bytes.
constexpr uint32_t kFirmwarePhysical = 0xFFFF0;
// Once the pool is this large, further requests are still accepted; they are simply not kept for
// reuse.
constexpr size_t kRequestsPooled = 16;

// Status values the port driver hands back from ScsiPortInitialize.
constexpr ULONG kStatusSuccess = 0;
constexpr ULONG kStatusRevisionMismatch = 0xC0000059;
constexpr ULONG kStatusNoSuchDevice = 0xC000000E;

}  // namespace

// A request while the miniport holds it: the request block (with the Windows 9x port layer's
// packet pointer right after it), the request's own data buffer between its guard bands, and a
// guarded copy of the sense buffer.
struct PortDriver::Held {
  explicit Held(PortDriver& Owner) : Port(&Owner) {}

  PortDriver* Port;
  RequestHandle R;  // dropped at completion: the submitter owns the results
  // The address of the block's SRB identifies the request when the miniport completes it
  // (FindHeld).
  GuardedRequest Block;
  // What the device did meanwhile; gathered while the request runs (Checking), cleared when it
  // completes.
  RequestTruth Truth;
  // Goes together with an entry in checked_: StartRequest makes both, CheckTruth takes both back.
  bool Checking = false;
  bool PortStreams = false;  // the check needs the data-port streams of this request
  // 0 means that no time-out was scheduled.
  Clock::EventId TimeoutEvent = 0;
  // Each true flag is matched by one count in timeouts_due_, so code that clears it must also
  // lower the count.
  bool TimeoutDue = false;
  // DeliverOne reads this after a bus reset to see whether the reset already completed the
  // request.
  bool Done = false;

  // The request's time-out event: the port driver resets the bus for it at its next chance.
  static void TimeOutFired(void* Context) {
    Held* h = static_cast<Held*>(Context);
    // Only marked here, since the clock also advances while a miniport routine stalls; DeliverOne
    // resets the bus once no routine is running.
    h->TimeoutDue = true;
    ++h->Port->timeouts_due_;
  }

  // Ready for the next request; the buffers keep their storage. The truth was cleared when the
  // request's check ran, and the next Fill lays the block out afresh.
  void Reset() {
    R.reset();
    Checking = false;
    PortStreams = false;
    TimeoutEvent = 0;
    TimeoutDue = false;
    Done = false;
  }
};

PortDriver::PortDriver(HostFlavor Flavor, uint32_t TaskFilePort, uint32_t ControlPort)
    : flavor_(Flavor),
      card_(clock_, trace_, TaskFilePort, ControlPort),
      configuration_(std::make_unique<AdapterConfiguration>()),
      extension_(std::make_unique<GuardedExtension>()) {
  // The scenario starts out with the card's own port addresses; Initialize builds the
  // configuration from it later, so changes must be made before that.
  scenario_.TaskFileRange = TaskFilePort;
  scenario_.ControlRange = ControlPort;
  // Drivers nest: the newest is current and its destructor brings back the one before, which
  // relies on destruction in reverse order of creation.
  previous_ = current_;
  current_ = this;
  card_.SetInterruptListener(&PortDriver::OnInterruptLine, this);
  card_.SetCommandListener(
      [](void* Driver, const CommandTruth& Finished) {
        static_cast<PortDriver*>(Driver)->CommandRetired(Finished);
      },
      this);
}

PortDriver::~PortDriver() {
  if (current_ == this) current_ = previous_;
}

void PortDriver::Note(TraceKind Kind, const std::string& What, uint32_t Value) {
  // With tracing off no event is built, but What has already been made by the caller; Finish tests
  // Enabled() itself before it joins its text.
  if (!trace_.Enabled()) return;
  TraceEvent e;
  e.Time = clock_.Now();
  e.Kind = Kind;
  e.Name = What;
  e.Value = Value;
  trace_.Add(std::move(e));
}

void PortDriver::NoteText(TraceKind Kind, const char* What, uint32_t Value) {
  Note(Kind, std::string(What), Value);
}

void PortDriver::Violation(const std::string& What) {
  // Recorded whether tracing is on or not, and the run goes on; AllProblems hands the list out.
  violations_.push_back(What);
  Note(TraceKind::kViolation, What);
}

void PortDriver::EnteredWhileRunning(const char* Name) {
  Violation(std::string(Name) + " entered while " + inside_ + " runs");
}

template <typename F>
auto PortDriver::Call(const char* Name, F&& Routine) {
  // A nested entry is reported but still runs. inside_ holds the name of the running routine, and
  // while it is set DeliverOne delivers nothing.
  if (inside_ != nullptr) EnteredWhileRunning(Name);
  const char* outer = inside_;
  inside_ = Name;
  Note(TraceKind::kCall, Name);
  // This is simulated time, so a routine takes only as long as something in it advances the clock,
  // as Stall does.
  const Nanoseconds entered = clock_.Now();
  // Back in the port driver, the card's data path must be closed again.
  auto returned = [&] {
    inside_ = outer;
    // Only the outermost routine is counted and timed. If HwResetBus were entered while HwStartIo
    // runs, its time would be part of HwStartIo's and the card would hear of one return.
    if (outer == nullptr) {
      const Nanoseconds returned_at = clock_.Now();
      ++routine_count_;
      routine_time_ += returned_at - entered;
      if (returned_at - entered > routine_longest_) routine_longest_ = returned_at - entered;
      if (record_routine_calls_) routine_calls_.push_back({Name, entered, returned_at});
      card_.RoutineReturned(Name);
    }
  };
  // A void routine has no result to keep, so it needs its own branch; its trace entry carries 0.
  if constexpr (std::is_void_v<decltype(Routine())>) {
    Routine();
    Note(TraceKind::kReturn, Name, 0);
    returned();
  } else {
    auto result = Routine();
    Note(TraceKind::kReturn, Name, static_cast<uint32_t>(result));
    returned();
    return result;
  }
}

// ---- Loading -----------------------------------------------------------------------------------

ULONG PortDriver::Load(EntryRoutine Entry) {
  // Not run through Call, so inside_ stays null and an HwFindAdapter reached from the entry
  // routine counts as an outermost routine, not a nested one.
  Note(TraceKind::kCall, "MiniportEntry");
  ULONG status = Entry(&entry_argument1_, &entry_argument2_);
  Note(TraceKind::kReturn, "MiniportEntry", status);
  return status;
}

ULONG PortDriver::Initialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA Data,
                             PVOID Context) {
  // The miniport must pass on both arguments exactly as Load gave them; they are compared by
  // address.
  const bool own = Argument1 == &entry_argument1_ && Argument2 == &entry_argument2_;
  const InitializeCheck check =
      CheckInitialize(flavor_, own, Context, Data, raw_registration_, registration_);
  // Problems alone do not stop the load. Only a refusal does, and it returns before an extension
  // is allocated or any miniport routine runs.
  for (const std::string& problem : check.Problems) Violation(problem);
  if (!check.Refused.empty()) {
    Note(TraceKind::kHost, check.Refused);
    return kStatusRevisionMismatch;
  }

  extension_->Allocate(registration_.DeviceExtensionSize);
  ext_ = extension_->Get();
  firmware_ = scenario_.Firmware;

  // The configuration as this host builds it.
  configuration_->Build(flavor_, registration_, scenario_.TaskFileRange, scenario_.ControlRange,
                        scenario_.InterruptLevel, scenario_.SystemIoBusNumber);
  // Set before HwFindAdapter runs, so that the mappings it asks for are already checked against
  // the bus type and number. Those are copied here, before the miniport can change the
  // configuration.
  configured_ = true;
  bus_type_ = configuration_->Info.AdapterInterfaceType;
  bus_number_ = configuration_->Info.SystemIoBusNumber;

  // The miniport gets a writable copy with its own terminator, so the scenario's text stays as it
  // was.
  arguments_.assign(scenario_.Arguments.begin(), scenario_.Arguments.end());
  arguments_.push_back('\0');
  PCHAR arguments = scenario_.NullArguments ? nullptr : arguments_.data();
  // Starts as TRUE, so a miniport that leaves it untouched looks as if it asked to be called
  // again.
  BOOLEAN again = TRUE;

  find_result_ = Call("HwFindAdapter", [&] {
    return registration_.HwFindAdapter(ext_, Context, nullptr, arguments, &configuration_->Info,
                                       &again);
  });
  // One adapter per card: the port driver must not be asked to call again on this bus.
  if (const std::string problem = FindAdapterAgainProblem(find_result_, again); !problem.empty()) {
    Violation(problem);
  }
  // find_result_ outlives this call: DeliverOne does nothing unless it is SP_RETURN_FOUND.
  if (find_result_ != SP_RETURN_FOUND) return kStatusNoSuchDevice;

  // Level and vector both 0 mean that no interrupt is connected. This is read after HwFindAdapter,
  // which may change them, and before HwInitialize, so that a line rising during that routine is
  // latched.
  interrupt_connected_ = !(configuration_->Info.BusInterruptLevel == 0 &&
                           configuration_->Info.BusInterruptVector == 0);
  Call("HwInitialize", [&] { return registration_.HwInitialize(ext_); });
  return kStatusSuccess;
}

const PORT_CONFIGURATION_INFORMATION& PortDriver::Configuration() const {
  return configuration_->Info;
}

ACCESS_RANGE PortDriver::AccessRange(ULONG Index) const {
  return configuration_->Range(Index);
}

// ---- Mapping and port access -------------------------------------------------------------------

void* PortDriver::MapPhysical(uint32_t Physical, uint32_t Length) {
  if (Physical >= kFirmwarePhysical && Physical + Length <= kFirmwarePhysical + 16) {
    return scenario_.FirmwareMappable ? firmware_.data() + (Physical - kFirmwarePhysical) : nullptr;
  }
  // The whole range must lie in the window. The sums are made in 64 bits, so a range near the top
  // of the address space cannot wrap round and seem to fit.
  if (scenario_.WindowPresent && scenario_.WindowMappable && Physical >= scenario_.WindowPhysical &&
      uint64_t(Physical) + Length <= uint64_t(scenario_.WindowPhysical) + Card::kWindowBytes) {
    // The pointer leads into the card's window memory itself; RegisterRead32 and RegisterWrite32
    // later recognise it by its address.
    return card_.WindowMemory() + (Physical - scenario_.WindowPhysical);
  }
  return nullptr;
}

PVOID PortDriver::MiniportGetDeviceBase(INTERFACE_TYPE BusType, ULONG BusNumber, ULONG Address,
                                        ULONG Length, BOOLEAN InIoSpace) {
  // A wrong bus is reported but the mapping is still made. Before the configuration is built there
  // is nothing to compare with.
  if (configured_ && (BusType != bus_type_ || BusNumber != bus_number_)) {
    Violation("ScsiPortGetDeviceBase for " + HexText(Address) + " on bus type " +
              std::to_string(int(BusType)) + " number " + std::to_string(BusNumber) +
              "; the configuration gives type " + std::to_string(int(bus_type_)) + " number " +
              std::to_string(bus_number_));
  }
  return GetDeviceBase(Address, Length, InIoSpace);
}

PVOID PortDriver::GetDeviceBase(ULONG Address, ULONG Length, BOOLEAN InIoSpace) {
  // An I/O mapping is the port address itself, port 0 included; memory may fail to map.
  void* pointer =
      InIoSpace ? reinterpret_cast<void*>(uintptr_t(Address)) : MapPhysical(Address, Length);
  // For I/O port 0 the pointer is null although the mapping holds, so success cannot be read from
  // the pointer alone.
  const bool mapped = InIoSpace || pointer != nullptr;
  Note(TraceKind::kHost, std::string("ScsiPortGetDeviceBase ") + (InIoSpace ? "I/O " : "memory ") +
                             HexText(Address) + " length " + std::to_string(Length) +
                             (mapped ? "" : " -> NULL"));
  if (mapped) mappings_.Add(Address, Length, InIoSpace != 0, pointer);
  // The cached port masks depend on mappings_, so every change of it must be followed by this
  // call.
  FindMappedCardPorts();
  return pointer;
}

void PortDriver::FreeDeviceBase(PVOID Mapped) {
  if (!mappings_.Remove(Mapped))
    Violation("ScsiPortFreeDeviceBase of an address that is not mapped");
  FindMappedCardPorts();
}

bool PortDriver::ByteAccessReachesCard(uintptr_t Port) {
  // MappedIo takes the access width in bits, whereas CoversIo takes a length in ports. A mapped
  // port that the card does not decode does not reach it either.
  return MappedIo(Port, 8) && card_.DecodesIo(uint32_t(Port));
}

void PortDriver::FindMappedCardPorts() {
  // One bit per port, bit i for the base port plus i: with only the first four task file ports
  // mapped, the mask becomes 0x0F.
  task_file_mapped_ = 0;
  control_mapped_ = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (mappings_.CoversIo(card_.TaskFilePort() + i, 1)) task_file_mapped_ |= uint8_t(1u << i);
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (mappings_.CoversIo(card_.ControlPort() + i, 1)) control_mapped_ |= uint8_t(1u << i);
  }
  // A 32-bit access at the data port spans four port addresses, so all four must be mapped.
  data_port32_mapped_ = mappings_.CoversIo(card_.TaskFilePort(), 4);
}

void PortDriver::UnmappedAccess(uintptr_t Port) {
  Violation("access to unmapped port " + HexText(Port));
}

uint16_t PortDriver::PortRead16(uintptr_t Port) {
  // A read that does not reach the card gives all ones, as from a bus that nothing drives.
  if (!MappedIo(Port, 16) || !card_.DecodesIo(uint32_t(Port))) return 0xFFFF;
  const uint16_t word = card_.Read16(uint32_t(Port));
  // Only the first task file port carries data; words read from other ports are not part of a
  // request's stream.
  if (Port == card_.TaskFilePort()) RecordPortData(true, &word, sizeof word);
  return word;
}

void PortDriver::PortReadBuffer16(uintptr_t Port, uint16_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 16) || !card_.DecodesIo(uint32_t(Port))) {
    // The buffer is filled all the same, so the miniport does not find old contents in it.
    for (uint32_t i = 0; i < Count; ++i) Buffer[i] = 0xFFFF;
    return;
  }
  card_.ReadBuffer16(uint32_t(Port), Buffer, Count);
  // Count is in 16-bit words: a burst of 256 words records 512 bytes.
  if (Port == card_.TaskFilePort()) RecordPortData(true, Buffer, size_t(Count) * 2);
}

void PortDriver::PortWriteBuffer16(uintptr_t Port, const uint16_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 16) || !card_.DecodesIo(uint32_t(Port))) return;
  // Recorded before the card gets the words, since taking them can move the device on to another
  // state. A read can only be recorded afterwards, when its data is known.
  if (Port == card_.TaskFilePort()) RecordPortData(false, Buffer, size_t(Count) * 2);
  card_.WriteBuffer16(uint32_t(Port), Buffer, Count);
}

void PortDriver::OtherReadBuffer32(uintptr_t Port, uint32_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 32) || !card_.DecodesIo(uint32_t(Port))) {
    for (uint32_t i = 0; i < Count; ++i) Buffer[i] = 0xFFFFFFFF;
    return;
  }
  card_.ReadBuffer32(uint32_t(Port), Buffer, Count);
  if (Port == card_.TaskFilePort()) RecordPortData(true, Buffer, size_t(Count) * 4);
}

void PortDriver::OtherWriteBuffer32(uintptr_t Port, const uint32_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 32) || !card_.DecodesIo(uint32_t(Port))) return;
  if (Port == card_.TaskFilePort()) RecordPortData(false, Buffer, size_t(Count) * 4);
  card_.WriteBuffer32(uint32_t(Port), Buffer, Count);
}

void PortDriver::RegisterRead32(const void* Register, uint32_t* Buffer, uint32_t Count) {
  if (card_.IsWindowAddress(Register)) {
    // A copy that starts elsewhere in the window is reported, but the transfer goes ahead as if
    // from the start.
    if (Register != card_.WindowMemory()) Violation("window copy not from the window's start");
    card_.WindowRead(Buffer, Count);
    RecordPortData(true, Buffer, size_t(Count) * 4);
    return;
  }
  // Anything outside the window, such as the mapped firmware bytes, is plain memory.
  std::memmove(Buffer, Register, size_t(Count) * 4);
}

void PortDriver::RegisterWrite32(void* Register, const uint32_t* Buffer, uint32_t Count) {
  if (card_.IsWindowAddress(Register)) {
    if (Register != card_.WindowMemory()) Violation("window copy not to the window's start");
    RecordPortData(false, Buffer, size_t(Count) * 4);
    card_.WindowWrite(Buffer, Count);
    return;
  }
  std::memmove(Register, Buffer, size_t(Count) * 4);
}

void PortDriver::RecordStreams(bool In, const void* Bytes, size_t Length) {
  if (!card_.Present() || card_.Device() == nullptr) return;
  const CommandTruth* now = card_.Device()->Truth();
  if (now == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  for (Held* h : checked_) {
    // Words of a command from before the request (a drain of leftover data) are not its own.
    if (now->Sequence <= h->Truth.StartSequence || !h->PortStreams) continue;
    std::vector<uint8_t>& stream = In ? h->Truth.RunningPortIn : h->Truth.RunningPortOut;
    stream.insert(stream.end(), bytes, bytes + Length);
  }
}

void PortDriver::Stall(ULONG Microseconds) {
  Note(TraceKind::kStall, "stall", Microseconds);
  // Time passes inside the miniport's routine here, so the line may rise or a time-out fall due.
  // Both are only marked, and DeliverOne acts on them after the routine has returned.
  clock_.Advance(Nanoseconds(Microseconds) * kMicrosecond);
}

uint64_t PortDriver::PortAccesses() const {
  return card_.Counters().Accesses;
}

// ---- Requests ----------------------------------------------------------------------------------

// Inline in Submit and Execute: a request's way in is one call.
[[gnu::always_inline]] inline RequestHandle PortDriver::Accept(Request& R, bool Force) {
  RequestHandle handle;
  for (const RequestHandle& pooled : request_pool_) {
    // A count of 1 means that only the pool still refers to the record: the submitter has dropped
    // its handle and no Held uses it. A submitter that keeps its handle keeps its results.
    if (pooled.use_count() == 1) {
      handle = pooled;
      *handle = std::move(R);
      break;
    }
  }
  if (handle == nullptr) {
    handle = std::make_shared<Request>(std::move(R));
    if (request_pool_.size() < kRequestsPooled) request_pool_.push_back(handle);
  }
  Queue(handle, Force);
  return handle;
}

[[gnu::always_inline]] inline void PortDriver::Queue(const RequestHandle& Handle, bool Force) {
  Held* h;
  if (free_.empty()) {
    // Each Held has its own allocation, so its address stays the same when records_ grows; the
    // other lists keep bare pointers, and the miniport keeps the block's address.
    records_.push_back(std::make_unique<Held>(*this));
    h = records_.back().get();
  } else {
    h = free_.back();
    free_.pop_back();
  }
  h->R = Handle;
  ++submitted_;
  // The block is laid out at submission, even when the request then waits in queue_.
  h->Block.Fill(*Handle);
  // A forced request goes to the miniport at once, ahead of the queue and whether or not the
  // miniport has asked for the next one.
  if (Force) {
    StartRequest(h);
  } else {
    queue_.push_back(h);
  }
}

bool PortDriver::Holds(const Request* R) const {
  // Recently finished blocks need no look, because Finish has already dropped their handle.
  for (const std::vector<Held*>* list : {&held_, &queue_}) {
    for (const Held* h : *list) {
      if (h->R.get() == R) return true;
    }
  }
  return false;
}

RequestHandle PortDriver::Submit(Request&& R, bool Force) {
  return Accept(R, Force);
}

RequestHandle PortDriver::Execute(Request&& R, Nanoseconds Limit) {
  RequestHandle handle = Accept(R, false);
  const Request* r = handle.get();
  // Ends at completion or at Limit. A request that did not make it stays held or queued, and its
  // handle shows no completion.
  RunUntil([r] { return r->Completions > 0; }, Limit);
  return handle;
}

RequestHandle PortDriver::Execute(const RequestHandle& R, Nanoseconds Limit) {
  // A request still in flight is not queued twice: a copy is run instead, and the returned handle
  // is the copy's, not R.
  if (Holds(R.get())) return Execute(Request(*R), Limit);
  // This run's completion is what the wait below is for, not one the record still counts.
  R->Completions = 0;
  Queue(R, false);
  const Request* r = R.get();
  RunUntil([r] { return r->Completions > 0; }, Limit);
  return R;
}

void PortDriver::StartRequest(Held* h) {
  // Must come before HwStartIo, because the miniport may complete the request inside that routine
  // and the completion is looked up in held_.
  held_.push_back(h);
  h->R->Started = clock_.Now();
  if (h->R->Function == SRB_FUNCTION_EXECUTE_SCSI) {
    // Cleared before HwStartIo, since the miniport may ask for the next request from inside it;
    // clearing it afterwards would lose that and leave the queue waiting. Other functions leave
    // the flag as it is.
    ready_for_next_ = false;
    // The request's claims are checked against what the device does from now on.
    const CommandTruth* now = card_.Device() != nullptr ? card_.Device()->Truth() : nullptr;
    if (now != nullptr) {
      h->Checking = true;
      // Commands numbered up to this one belong to earlier work; only higher numbers count for
      // this request.
      h->Truth.StartSequence = now->Sequence;
      h->Truth.Class = now->Class;
      h->Truth.PeripheralType = now->PeripheralType;
      h->PortStreams = ChecksPortStreams(now->Class, h->R->Cdb.empty() ? 0 : h->R->Cdb[0]);
      checked_.push_back(h);
      // Counts the checked requests that need port data; CheckTruth takes it back.
      if (h->PortStreams) ++streamed_;
    }
  }
  // A time-out of 0 seconds means none. It is scheduled before HwStartIo, so time spent in that
  // routine counts towards it.
  if (h->Block.Srb().TimeOutValue != 0) {
    h->TimeoutEvent = clock_.Schedule(Nanoseconds(h->Block.Srb().TimeOutValue) * kSecond,
                                      "request time-out", &Held::TimeOutFired, h);
  }
  // The request may already be finished when this returns, so h is not used after it.
  Call("HwStartIo", [&] { return registration_.HwStartIo(ext_, &h->Block.Srb()); });
}

PortDriver::Held* PortDriver::FindHeld(PSCSI_REQUEST_BLOCK Srb) {
  for (Held* h : held_) {
    if (&h->Block.Srb() == Srb) return h;
  }
  return nullptr;
}

bool PortDriver::RecentlyFinished(PSCSI_REQUEST_BLOCK Srb) const {
  // Tells a second completion of a known block from a completion with a pointer that was never
  // handed out.
  for (const Held* h : finished_) {
    if (h != nullptr && &h->Block.Srb() == Srb) return true;
  }
  return false;
}

// A completed request leaves the miniport's hands: its block takes the place of the oldest of
// the recently finished, which goes back to the free list.
[[gnu::always_inline]] inline void PortDriver::Forget(Held* H) {
  // Almost always the one request held, the last started.
  auto it = !held_.empty() && held_.back() == H ? held_.end() - 1
                                                : std::find(held_.begin(), held_.end(), H);
  if (it == held_.end()) return;
  // finished_ is a ring. A block rests in it until finished_.size() further requests have
  // completed, so a late second completion is recognised instead of hitting a new request in the
  // same block.
  Held*& oldest = finished_[finished_next_];
  finished_next_ = (finished_next_ + 1) % finished_.size();
  if (oldest != nullptr) {
    oldest->Reset();
    free_.push_back(oldest);
  }
  // oldest is a reference to the ring slot, so this stores H there.
  oldest = H;
  if (it == held_.end() - 1) {
    held_.pop_back();
  } else {
    held_.erase(it);
  }
}

[[gnu::always_inline]] inline void PortDriver::CheckGuards(Held& H, const char* When) {
  // The cheap test runs at each completion; the texts are built only when it fails.
  if (!H.Block.GuardsIntact()) ReportGuards(H, When);
}

void PortDriver::ReportGuards(Held& H, const char* When) {
  for (const std::string& problem : H.Block.GuardProblems(When)) Violation(problem);
}

void PortDriver::CommandRetired(const CommandTruth& Finished) {
  for (Held* h : checked_) {
    // One request may take several device commands, and each that retires after its start is added
    // to its record.
    if (Finished.Sequence > h->Truth.StartSequence) h->Truth.Add(Finished);
  }
}

[[gnu::always_inline]] inline void PortDriver::CheckTruth(Held& H) {
  if (!H.Checking) return;
  H.Checking = false;
  // Almost always the one request checked.
  if (!checked_.empty() && checked_.back() == &H) {
    checked_.pop_back();
  } else if (auto it = std::find(checked_.begin(), checked_.end(), &H); it != checked_.end()) {
    checked_.erase(it);
  }
  if (H.PortStreams) --streamed_;
  RequestTruth* truth = &H.Truth;
  BusDevice* device = card_.Device();
  // A device that stopped keeping a record meanwhile leaves nothing to check against.
  const CommandTruth* now = device != nullptr ? device->Truth() : nullptr;
  if (now == nullptr) {
    truth->Clear();
    return;
  }
  const SCSI_REQUEST_BLOCK& srb = H.Block.Srb();
  // The claim is reused from check to check, so each field must be set or reset here, or the last
  // request's value would remain.
  RequestClaim& claim = claim_;
  claim.Win2000 = flavor_ == HostFlavor::kWin2000;
  // The CDB as the host built it: the driver may rewrite bits of its own copy.
  claim.Cdb = H.R->Cdb;
  claim.SrbStatus = srb.SrbStatus;
  claim.Submitted = H.Block.DataBytes();
  // With a buffer of 65536 bytes and a TransferCount of 4096, Requested becomes 4096. A count of
  // 0, or one not below the buffer's size, leaves it unset.
  if (H.Block.HasHostPacket() && H.Block.HostPacket().TransferCount != 0 &&
      H.Block.HostPacket().TransferCount < H.Block.DataBytes()) {
    claim.Requested = H.Block.HostPacket().TransferCount;
  } else {
    claim.Requested.reset();
  }
  claim.Completed = srb.DataTransferLength;
  claim.Buffer = H.R->NullDataBuffer ? nullptr : H.Block.Data();
  // The medium of the device on the card when a check reads it (the one checked now).
  if (!claim.Medium) {
    // Made once and kept: it looks up the card's device at each call, so it stays right when the
    // device is changed.
    claim.Medium = [this](uint64_t Offset, size_t Length, std::vector<uint8_t>& Bytes) {
      BusDevice* on_card = card_.Device();
      return on_card != nullptr && on_card->ReadMedium(Offset, Length, Bytes);
    };
  }
  // The running command's record is read where it lies: the device stands still until the check
  // is done. A clean disk read whose request holds nothing else is proven on that record itself.
  const bool running = now->Sequence > truth->StartSequence;
  if (!(running && truth->Fresh() && CleanDiskRead(claim, *now))) {
    // The running command has not retired, so CommandRetired has not added it yet.
    if (running) truth->Add(*now, true);
    CheckClaim(claim, *truth, claim_problems_);
    for (const std::string& problem : claim_problems_) Violation(problem);
    claim_problems_.clear();
  }
  truth->Clear();
}

void PortDriver::Finish(Held& H, const char* How) {
  // The checks come first because they read the request and its block, which are given back
  // further down.
  CheckGuards(H, How);
  CheckTruth(H);
  H.Done = true;
  if (H.TimeoutEvent != 0) clock_.Cancel(H.TimeoutEvent);
  if (H.TimeoutDue) {
    // Completed before its time-out was handled: nothing is left to reset for it.
    H.TimeoutDue = false;
    --timeouts_due_;
  }
  Request* r = H.R.get();
  const SCSI_REQUEST_BLOCK& srb = H.Block.Srb();
  // This is what the wait in Execute looks at.
  r->Completions++;
  H.Block.ReturnTo(*r);
  r->Finished = clock_.Now();
  ++completed_;
  if (trace_.Enabled()) {
    Note(TraceKind::kNotify, std::string(How) + ": " + SrbStatusName(srb.SrbStatus), srb.SrbStatus);
  }
  Forget(&H);
  // H itself still exists, now in finished_. Dropping the handle lets the pool reuse the record
  // once the submitter has let go too.
  H.R.reset();
}

void PortDriver::NotifyRequestComplete(PSCSI_REQUEST_BLOCK Srb) {
  Held* h = FindHeld(Srb);
  if (const char* problem =
          CompletionProblem(h != nullptr, h == nullptr && RecentlyFinished(Srb), Srb->SrbStatus)) {
    Violation(problem);
    // An unknown block is ignored after the report, while a held one is still finished.
    // CompletionProblem must therefore name a problem whenever h is null, as Finish needs a
    // request.
    if (h == nullptr) return;
  }
  Finish(*h, "RequestComplete");
}

void PortDriver::NotifyNextRequest() {
  Note(TraceKind::kNotify, "NextRequest");
  // The next request is started by DeliverOne and not here, because a miniport routine is usually
  // still running.
  ready_for_next_ = true;
}

void PortDriver::NotifyResetDetected() {
  Note(TraceKind::kNotify, "ResetDetected");
  ++resets_detected_;
}

void PortDriver::NotifyCallDisableInterrupts(PHW_INITIALIZE Routine) {
  Note(TraceKind::kNotify, "CallDisableInterrupts");
  // The old value is restored, so a nested call does not unblock interrupts early. The latch still
  // records edges meanwhile.
  bool outer = blocked_;
  blocked_ = true;
  Routine(ext_);
  blocked_ = outer;
}

void PortDriver::NotifyTimer(PHW_TIMER Routine, ULONG Microseconds) {
  Note(TraceKind::kNotify, "RequestTimerCall", Microseconds);
  // There is one timer: a new request replaces the pending one. The due flag is cleared too, or an
  // expired old timer would call the new routine at once.
  if (timer_event_ != 0) clock_.Cancel(timer_event_);
  timer_routine_ = Routine;
  timer_due_ = false;
  timer_event_ =
      clock_.Schedule(Nanoseconds(Microseconds) * kMicrosecond, "miniport timer", [this] {
        timer_due_ = true;
        // The event has fired, so a later NotifyTimer must not try to cancel it.
        timer_event_ = 0;
      });
}

void PortDriver::CompleteRequests(UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus) {
  Note(TraceKind::kNotify, std::string("ScsiPortCompleteRequest ") + SrbStatusName(SrbStatus) +
                               " path " + std::to_string(PathId) + " target " +
                               std::to_string(TargetId) + " lun " + std::to_string(Lun));
  std::vector<Held*> matched;
  // Requests still in queue_ are left alone, as the miniport has not seen them.
  for (Held* h : held_) {
    const SCSI_REQUEST_BLOCK& srb = h->Block.Srb();
    if (h->Done || srb.Function != SRB_FUNCTION_EXECUTE_SCSI) continue;
    // 0xFF matches any value: path 0 with target and lun 0xFF completes all the SCSI requests held
    // on path 0.
    if ((PathId != 0xFF && srb.PathId != PathId) ||
        (TargetId != 0xFF && srb.TargetId != TargetId) || (Lun != 0xFF && srb.Lun != Lun)) {
      continue;
    }
    matched.push_back(h);
  }
  // Finishing a request takes it off held_.
  for (Held* h : matched) {
    h->Block.Srb().SrbStatus = SrbStatus;
    Finish(*h, "ScsiPortCompleteRequest");
  }
  if (matched.empty()) Note(TraceKind::kHost, "ScsiPortCompleteRequest matched no request");
}

void PortDriver::LogError(PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                          ULONG ErrorCode, ULONG UniqueId) {
  std::string entry = "error log: code " + HexText(ErrorCode) + " id " + HexText(UniqueId) +
                      " path " + std::to_string(PathId) + " target " + std::to_string(TargetId) +
                      " lun " + std::to_string(Lun) + (Srb ? " with request" : " no request");
  error_log_.push_back(entry);
  Note(TraceKind::kHost, entry);
}

// ---- Event loop --------------------------------------------------------------------------------

void PortDriver::OnInterruptLine(void* Driver, bool High) {
  auto& driver = *static_cast<PortDriver*>(Driver);
  driver.Note(TraceKind::kInterrupt, High ? "line rose" : "line fell");
  // The interrupt is latched: only a rising edge counts.
  if (High && driver.interrupt_connected_) driver.interrupt_latched_ = true;
}

bool PortDriver::DeliverOne() {
  if (inside_ != nullptr || ext_ == nullptr || find_result_ != SP_RETURN_FOUND) return false;
  if (interrupt_latched_ && interrupt_connected_ && !blocked_) {
    // Cleared before the routine runs, so that a new edge during HwInterrupt is latched and
    // delivered next.
    interrupt_latched_ = false;
    if (!card_.InterruptLine()) {
      // The line fell again before the interrupt was taken: nothing reaches the miniport.
      Note(TraceKind::kInterrupt, "dropped: line low when taken");
      // Taking the latch counts as a step even though no routine ran.
      return true;
    }
    ++interrupts_;
    for (Held* h : held_) h->R->Interrupts++;
    if (Call("HwInterrupt", [&] { return registration_.HwInterrupt(ext_); })) ++interrupts_claimed_;
    return true;
  }
  if (timer_due_ && timer_routine_ != nullptr) {
    // Cleared, and the routine copied, before the call, since the timer routine may ask for a new
    // timer.
    timer_due_ = false;
    ++timer_calls_;
    PHW_TIMER routine = timer_routine_;
    Call("HwTimer", [&] { routine(ext_); });
    return true;
  }
  for (Held* h : held_) {
    if (!h->TimeoutDue) continue;
    --timeouts_due_;
    // The reset may complete the request, which takes it off held_; the block itself stays.
    h->TimeoutDue = false;
    h->R->TimedOut = true;
    Note(TraceKind::kHost, "request time-out: resetting the bus");
    UCHAR path = h->Block.Srb().PathId;
    Call("HwResetBus", [&] { return registration_.HwResetBus(ext_, path); });
    // A request that the reset did not complete is finished here, with the time-out status.
    if (!h->Done) {
      h->Block.Srb().SrbStatus = SRB_STATUS_TIMEOUT;
      Finish(*h, "port driver time-out");
    }
    // The miniport may not ask for the next request after a reset; without this the queue could
    // stand still.
    ready_for_next_ = true;
    // One time-out per call: held_ may have changed, so the loop must not go on.
    return true;
  }
  if (ready_for_next_ && !queue_.empty()) {
    Held* h = queue_.front();
    queue_.erase(queue_.begin());
    StartRequest(h);
    return true;
  }
  return false;
}

void PortDriver::RunFor(Nanoseconds Duration) {
  RunUntil([] { return false; }, Duration);
}

bool PortDriver::Idle() const {
  // A timer that is scheduled but not yet due does not count as work.
  return queue_.empty() && !interrupt_latched_ && !timer_due_ && held_.empty();
}

void PortDriver::RunUntilIdle(Nanoseconds Limit) {
  RunUntil([this] { return Idle(); }, Limit);
}

BOOLEAN PortDriver::ResetBus(ULONG PathId) {
  return Call("HwResetBus", [&] { return registration_.HwResetBus(ext_, PathId); });
}

BOOLEAN PortDriver::AdapterState(BOOLEAN SaveState) {
  // This routine is optional: a miniport that registered none gets no call and the answer is
  // FALSE.
  if (registration_.HwAdapterState == nullptr) return FALSE;
  return Call("HwAdapterState",
              [&] { return registration_.HwAdapterState(ext_, nullptr, SaveState); });
}

SCSI_ADAPTER_CONTROL_STATUS PortDriver::AdapterControl(SCSI_ADAPTER_CONTROL_TYPE Type,
                                                       PVOID Parameters) {
  if (registration_.HwAdapterControl == nullptr) return ScsiAdapterControlUnsuccessful;
  return Call("HwAdapterControl",
              [&] { return registration_.HwAdapterControl(ext_, Type, Parameters); });
}

std::vector<const Request*> PortDriver::Outstanding() const {
  std::vector<const Request*> out;
  for (const Held* h : held_) out.push_back(h->R.get());
  // Queued requests count too: they were never started, but their submitter is still waiting.
  for (const Held* h : queue_) out.push_back(h->R.get());
  return out;
}

std::vector<std::string> PortDriver::AllProblems() const {
  // Works on a copy and changes nothing. Requests still in flight are listed as never completed,
  // so the answer is only meaningful once the work should be done.
  std::vector<std::string> all = violations_;
  for (const Request* r : Outstanding()) {
    all.push_back("request with CDB opcode " + HexText(r->Cdb.empty() ? 0 : r->Cdb[0]) +
                  " never completed");
  }
  for (const std::string& v : card_.Violations()) all.push_back("card: " + v);
  if (extension_->Overrun()) all.push_back("write past the end of the device extension");
  return all;
}

}  // namespace sim
