/*
 * Runs a miniport driver on real I/O ports in place of a simulated card. Load() calls the driver's
 * entry, which comes back through Initialize() to find the adapter and start it; after that
 * Execute() and Wait() carry the work, both through RunTimer(), the loop that calls the driver's
 * interrupt and timer routines. The driver's own calls arrive through the C entry points at the
 * host in g_current, and its port accesses pass MappedIo() before any port instruction runs.
 * Broken rules are collected by Violation() and reported by Problems() instead of stopping the
 * run. It is all one thread of control, with inside_ naming the routine running now.
 */
#include "port/real_port.h"

#include <fcntl.h>
#include <sys/io.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "porthost/registers.h"

namespace port {

namespace {

// The host the C entry points reach through Current(). Each new host puts itself here and keeps
// the one before it in previous_.
RealPortHost* g_current = nullptr;

// The last 16 bytes of the first megabyte, 0xFFFF0 to 0xFFFFF: the one memory range
// MiniportGetDeviceBase() offers.
constexpr uint32_t kFirmwarePhysical = 0xFFFF0;
constexpr uint32_t kFirmwareBytes = 16;
constexpr uint32_t kTaskFileBytes = kTaskFilePorts;
constexpr uint32_t kControlBytes = kControlPorts;
// Completed requests kept to recognise a second completion of one of them.
constexpr size_t kKeptDone = 8;
// How long a request waits for the driver to ask for it (it never asked: a driver fault).
constexpr sim::Nanoseconds kNextRequestWait = 5 * sim::kSecond;
// A wait up to this long (the driver's polling timer is 1 ms) spins on the clock instead of
// sleeping: a sleep that short saves little, and under software emulation on a loaded host the
// guest's timer interrupt that ends it has been seen to come minutes late.
constexpr sim::Nanoseconds kSpinWait = 2 * sim::kMillisecond;
// How long a level interrupt the driver did not claim waits before it is offered again.
constexpr sim::Nanoseconds kUnclaimedPause = sim::kMillisecond;

constexpr ULONG kStatusSuccess = 0;
constexpr ULONG kStatusRevisionMismatch = 0xC0000059;
constexpr ULONG kStatusNoSuchDevice = 0xC000000E;

std::string Hex(uint64_t Value) {
  return sim::HexText(Value);
}

}  // namespace

namespace {

// The whole table, read as the kernel gives it (its size reads as 0). A table that cannot be read
// would let the check pass unseen: that is a refusal.
std::string ReadPortTable(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  char buffer[4096];
  // A failed open leaves n at -1 and skips the loop, so that open and read failures share the one
  // report below, each with its own errno.
  ssize_t n = fd < 0 ? -1 : 0;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) != 0) {
    // An interrupted read is tried again; n is set afresh by the next read, so this -1 is not
    // taken for a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, size_t(n));
  }
  // Kept before close(), which may change errno.
  const int why = errno;
  if (fd >= 0) ::close(fd);
  if (n < 0) {
    throw tool::UsageError("the table of claimed ports " + Path + " cannot be read (" +
                           std::strerror(why) + "), so the ports cannot be checked");
  }
  return text;
}

}  // namespace

// Works in two passes, because whether a range holds others is known only from the line after it:
// first the whole table is parsed, then each innermost range is held against Wanted. The first
// overlap found in table order is the one reported.
std::string PortsClaimed(const std::string& IoPorts, const std::vector<PortRange>& Wanted,
                         const std::vector<std::string>& Allowed) {
  std::istringstream in(ReadPortTable(IoPorts));
  // Lines of "first-last : owner", nested ranges indented. A range that holds others (a bus, an
  // address window) is no claim by itself: only the innermost ranges are drivers' claims.
  struct Range {
    uint32_t First, Last;
    // The count of leading spaces. It is only compared with the next line's, so the width of one
    // indent does not matter.
    size_t Depth;
    std::string Owner;
  };
  std::vector<Range> ranges;
  for (std::string line; std::getline(in, line);) {
    const size_t depth = line.find_first_not_of(' ');
    if (depth == std::string::npos) continue;
    unsigned first = 0, last = 0;
    char owner[256] = {};
    // Two fields are enough: a range with no owner text is kept with an empty owner. The width 255
    // leaves room for the terminating null in the 256-byte buffer.
    if (std::sscanf(line.c_str() + depth, "%x-%x : %255[^\n]", &first, &last, owner) < 2) continue;
    ranges.push_back({first, last, depth, owner});
  }
  auto allowed = [&Allowed](const std::string& Owner) {
    for (const std::string& a : Allowed) {
      // A prefix match, so "abc" also allows an owner "abc.0"; an empty entry in Allowed would
      // allow every owner.
      if (Owner.compare(0, a.size(), a) == 0) return true;
    }
    return false;
  };
  for (size_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    if (r.First == 0 && r.Last == 0) continue;  // addresses hidden from this reader
    // With "0000-0cf7 : bus" followed by "  0180-0187 : disk", the first line is a parent and is
    // skipped, and the second is the claim. The last line has none after it and so is always
    // innermost.
    const bool parent = i + 1 < ranges.size() && ranges[i + 1].Depth > r.Depth;
    if (parent || allowed(r.Owner)) continue;
    for (const PortRange& w : Wanted) {
      // Both ends are inclusive: wanted ports 0180-0187 collide with a claim of 0187-018F but not
      // with one of 0188-018F.
      if (w.First <= r.Last && r.First <= w.Last) {
        char text[200];
        std::snprintf(text, sizeof text, "the %s ports %04X-%04X are held by \"%s\" (%04X-%04X)",
                      w.What, w.First, w.Last, r.Owner.c_str(), r.First, r.Last);
        return text;
      }
    }
  }
  return "";
}

// No owner is allowed here, so any innermost claim on the card's ports refuses them. The ranges
// are given by their last port: with the defaults 0x180 + 8 - 1 = 0x187 and 0x386 + 2 - 1 = 0x387.
std::string PortsInUse(const PortOptions& Options) {
  return PortsClaimed(Options.IoPorts,
                      {{Options.TaskFile, Options.TaskFile + kTaskFileBytes - 1, "task-file"},
                       {Options.Control, Options.Control + kControlBytes - 1, "control-block"}},
                      {});
}

std::string RaisePrivilege() {
  if (iopl(3) == 0) return "";
  return std::string("iopl(3): ") + std::strerror(errno);
}

// Stops at the first range the kernel refuses and names it in the result; ranges granted before it
// stay granted, so a caller must treat any text returned as failure of the whole.
std::string GrantCardPorts(const PortOptions& Options) {
  std::vector<InterruptLine::Ports> ranges = {{uint16_t(Options.TaskFile), kTaskFilePorts},
                                              {uint16_t(Options.Control), kControlPorts}};
  // Level 0 means no interrupt line, so the interrupt controller's ports stay out of reach.
  if (Options.InterruptLevel != 0) {
    for (const InterruptLine::Ports& r : InterruptLine::ControllerPorts(Options.InterruptLevel)) {
      ranges.push_back(r);
    }
  }
  for (const InterruptLine::Ports& r : ranges) {
    if (ioperm(r.First, r.Count, 1) != 0) {
      return "ioperm(" + Hex(r.First) + ", " + std::to_string(r.Count) +
             "): " + std::strerror(errno);
    }
  }
  return "";
}

RealPortHost::RealPortHost(sim::HostFlavor Flavor, const PortOptions& Options)
    : flavor_(Flavor), options_(Options) {
  // Now() subtracts epoch_, so it must be 0 while the clock is read for the origin; from the
  // second assignment on, times count from the host's construction.
  epoch_ = 0;
  epoch_ = Now();
  trace_.SetEnabled(false);
  previous_ = g_current;
  g_current = this;
}

// Hosts nest like a stack and have to be destroyed in the reverse order of their creation:
// previous_ is a plain pointer to the outer host, which must still exist when it becomes current
// again.
RealPortHost::~RealPortHost() {
  if (g_current == this) g_current = previous_;
}

RealPortHost* RealPortHost::Current() {
  return g_current;
}

// The monotonic clock does not jump when the system time is set, so the deadlines built on it
// hold.
sim::Nanoseconds RealPortHost::Now() const {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return sim::Nanoseconds(t.tv_sec) * sim::kSecond + sim::Nanoseconds(t.tv_nsec) - epoch_;
}

void RealPortHost::SleepUntil(sim::Nanoseconds When) const {
  const sim::Nanoseconds now = Now();
  if (When <= now) return;
  const sim::Nanoseconds left = When - now;
  if (left <= kSpinWait) {
    while (Now() < When) {
    }
    return;
  }
  timespec t{};
  // Splits the remaining time for nanosleep: 2.5 s left gives tv_sec 2 and tv_nsec 500000000.
  t.tv_sec = static_cast<time_t>(left / sim::kSecond);
  t.tv_nsec = static_cast<long>(left % sim::kSecond);
  // On a signal nanosleep writes the unslept rest back into t, so the next round sleeps only what
  // is left.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void RealPortHost::Note(sim::TraceKind Kind, const std::string& What, uint32_t Value) {
  // Returns before the clock is read or an event built, so a run without tracing pays little for
  // its notes.
  if (!trace_.Enabled()) return;
  sim::TraceEvent e;
  e.Time = Now();
  e.Kind = Kind;
  e.Name = What;
  e.Value = Value;
  trace_.Add(std::move(e));
}

void RealPortHost::NotePort(sim::TraceKind Kind, uintptr_t Port, uint32_t Value, uint32_t Width,
                            uint32_t Count) {
  // Counted even with tracing off, since PortAccesses() reports it. A whole buffer transfer counts
  // as one access, whatever its Count.
  ++port_accesses_;
  if (!trace_.Enabled()) return;
  const bool write = Kind == sim::TraceKind::kPortWrite || Kind == sim::TraceKind::kBufferWrite;
  // Picks the base the register offset is taken from: with the default ports, 0x387 is offset 1 of
  // the control block and 0x186 offset 6 of the task file.
  const bool control = Port >= options_.Control && Port < options_.Control + kControlBytes;
  sim::TraceEvent e;
  e.Time = Now();
  e.Kind = Kind;
  e.Name = sim::RegisterName(
      static_cast<uint32_t>(Port - (control ? options_.Control : options_.TaskFile)), control,
      write);
  e.Address = static_cast<uint32_t>(Port);
  e.Value = Value;
  e.Width = Width;
  e.Count = Count;
  trace_.Add(std::move(e));
}

// Stores the text whether or not tracing is on, and returns: the caller decides how to go on, and
// Problems() reports it later.
void RealPortHost::Violation(const std::string& What) {
  violations_.push_back(What);
  Note(sim::TraceKind::kViolation, What);
}

// Every driver routine the host starts itself goes through here. It sets inside_ for the length of
// the call, which holds back interrupts (InterruptPending() wants it null) and exposes nested
// entries. Name is kept as a pointer, so it must outlive the call, as a string literal does.
template <typename F>
auto RealPortHost::Call(const char* Name, F&& Routine) {
  // Nesting is recorded, but the routine still runs.
  if (inside_ != nullptr) Violation(std::string(Name) + " entered while " + inside_ + " runs");
  // The outer name is put back afterwards rather than null, so that after a nested call the host
  // still knows it is inside the first routine.
  const char* outer = inside_;
  inside_ = Name;
  Note(sim::TraceKind::kCall, Name);
  if constexpr (std::is_void_v<decltype(Routine())>) {
    Routine();
    Note(sim::TraceKind::kReturn, Name, 0);
    inside_ = outer;
  } else {
    auto result = Routine();
    Note(sim::TraceKind::kReturn, Name, static_cast<uint32_t>(result));
    inside_ = outer;
    return result;
  }
}

// ---- Loading -----------------------------------------------------------------------------------

ULONG RealPortHost::Load(sim::EntryRoutine Entry, const std::string& Arguments) {
  // Stored first, because the entry routine calls back into Initialize(), which builds the
  // driver's argument string from it.
  argument_text_ = Arguments;
  Note(sim::TraceKind::kCall, "MiniportEntry");
  // The addresses of these two members serve as tokens: Initialize() recognises its own load by
  // getting the same two pointers back.
  const ULONG status = Entry(&entry_argument1_, &entry_argument2_);
  Note(sim::TraceKind::kReturn, "MiniportEntry", status);
  // Thrown only once the entry routine has returned, so the exception does not have to unwind
  // through the driver's frames.
  if (!refusal_.empty()) throw tool::UsageError(refusal_);
  return status;
}

// Reached from within Load(), when the driver's entry registers itself. The order is fixed: check
// the registration, allocate the extension, build the configuration, find the adapter, take over
// the interrupt line, then initialise. A failure at any step returns a status and leaves the later
// ones undone.
ULONG RealPortHost::Initialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA Data,
                               PVOID Context) {
  const bool own = Argument1 == &entry_argument1_ && Argument2 == &entry_argument2_;
  const sim::InitializeCheck check =
      sim::CheckInitialize(flavor_, own, Context, Data, raw_registration_, registration_);
  for (const std::string& problem : check.Problems) Violation(problem);
  if (!check.Refused.empty()) {
    Note(sim::TraceKind::kHost, check.Refused);
    return kStatusRevisionMismatch;
  }
  extension_.Allocate(registration_.DeviceExtensionSize);
  ext_ = extension_.Get();
  configuration_.Build(flavor_, registration_, options_.TaskFile, options_.Control,
                       options_.InterruptLevel, 0);
  // Set before HwFindAdapter runs, because that routine maps its ports and MiniportGetDeviceBase()
  // then compares the bus with this configuration.
  configured_ = true;

  // A writable, null-terminated copy held in a member, so the pointer given to the driver stays
  // valid after HwFindAdapter returns.
  arguments_.assign(argument_text_.begin(), argument_text_.end());
  arguments_.push_back('\0');
  BOOLEAN again = TRUE;
  find_result_ = Call("HwFindAdapter", [&] {
    return registration_.HwFindAdapter(ext_, Context, nullptr, arguments_.data(),
                                       &configuration_.Info, &again);
  });
  if (const std::string problem = sim::FindAdapterAgainProblem(find_result_, again);
      !problem.empty()) {
    Violation(problem);
  }
  if (find_result_ != SP_RETURN_FOUND) return kStatusNoSuchDevice;
  // The driver keeps the interrupt when it leaves a level or vector in the configuration; the
  // line is then watched through the interrupt controller, or the load is refused.
  interrupt_connected_ =
      configuration_.Info.BusInterruptLevel != 0 || configuration_.Info.BusInterruptVector != 0;
  if (interrupt_connected_) {
    // A driver may leave only a vector set; the level is then 0, which names no line to watch, and
    // the load is refused.
    const ULONG level = configuration_.Info.BusInterruptLevel;
    const std::string why = level == 0 ? std::string("no interrupt line was given (--irq)")
                                       : InterruptLine::Unwatchable(level, options_.IoPorts);
    if (!why.empty()) {
      // The driver gets a plain failure status, while this text makes Load() throw the full reason
      // to the user.
      refusal_ = "the driver waits for interrupt level " + std::to_string(level) +
                 ", which cannot be watched here: " + why + "; give the driver \"noint\"";
      return kStatusNoSuchDevice;
    }
    // Done before HwInitialize, so the line is already masked from the kernel when the driver
    // starts the card.
    line_.Watch(level);
    Note(sim::TraceKind::kHost,
         "IRQ " + std::to_string(level) + " level-triggered and masked: its request bit is polled");
  }
  Call("HwInitialize", [&] { return registration_.HwInitialize(ext_); });
  return kStatusSuccess;
}

// ---- Mapping and port access -------------------------------------------------------------------

PVOID RealPortHost::MiniportGetDeviceBase(INTERFACE_TYPE BusType, ULONG BusNumber, ULONG Address,
                                          ULONG Length, BOOLEAN InIoSpace) {
  // A wrong bus is recorded only; the address is still judged by its range below.
  if (configured_ && (BusType != configuration_.Info.AdapterInterfaceType ||
                      BusNumber != configuration_.Info.SystemIoBusNumber)) {
    Violation("ScsiPortGetDeviceBase for " + Hex(Address) + " on bus type " +
              std::to_string(int(BusType)) + " number " + std::to_string(BusNumber) +
              "; the configuration gives type " +
              std::to_string(int(configuration_.Info.AdapterInterfaceType)) + " number " +
              std::to_string(configuration_.Info.SystemIoBusNumber));
  }
  void* pointer = nullptr;
  bool mapped = false;
  if (InIoSpace) {
    // The mapped I/O address is the port number. Only the two ranges this host offers are
    // granted: no other port of the machine is ever touched.
    const uint64_t end = uint64_t(Address) + Length;
    // The end is exclusive and computed in 64 bits, so a large Length cannot wrap round: 0x180
    // with length 8 ends at 0x188 and fits, length 9 does not. A range must lie wholly in one of
    // the two.
    mapped = (Address >= options_.TaskFile && end <= options_.TaskFile + kTaskFileBytes) ||
             (Address >= options_.Control && end <= options_.Control + kControlBytes);
    if (mapped) pointer = reinterpret_cast<void*>(uintptr_t(Address));
  } else if (Address >= kFirmwarePhysical &&
             uint64_t(Address) + Length <= kFirmwarePhysical + kFirmwareBytes) {
    // The firmware bytes, where the kernel lets /dev/mem show them; no memory window otherwise.
    const int fd = ::open(options_.Memory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // A short read counts as failure, so the driver gets either all the bytes or a null pointer.
      if (::pread(fd, firmware_, kFirmwareBytes, kFirmwarePhysical) == ssize_t(kFirmwareBytes)) {
        // Points into the host's own copy, valid as long as the host: address 0xFFFF5 gives
        // firmware_ + 5.
        pointer = firmware_ + (Address - kFirmwarePhysical);
        mapped = true;
      }
      ::close(fd);
    }
  }
  Note(sim::TraceKind::kHost, std::string("ScsiPortGetDeviceBase ") +
                                  (InIoSpace ? "I/O " : "memory ") + Hex(Address) + " length " +
                                  std::to_string(Length) + (mapped ? "" : " -> NULL"));
  if (mapped) mappings_.Add(Address, Length, InIoSpace != 0, pointer);
  return pointer;
}

void RealPortHost::FreeDeviceBase(PVOID Mapped) {
  if (!mappings_.Remove(Mapped))
    Violation("ScsiPortFreeDeviceBase of an address that is not mapped");
}

// Checks against what the driver has mapped, not what it could map: an access before mapping or
// after FreeDeviceBase() is a violation even on the card's own ports.
bool RealPortHost::MappedIo(uintptr_t Port, uint32_t Bytes) {
  if (mappings_.CoversIo(Port, Bytes)) return true;
  Violation("access to unmapped port " + Hex(Port));
  return false;
}

uint8_t RealPortHost::PortRead8(uintptr_t Port) {
  // All ones is what an absent device reads as, so the driver sees an empty bus while the
  // violation is kept.
  if (!MappedIo(Port, 1)) return 0xFF;
  const uint8_t value = inb(static_cast<uint16_t>(Port));
  NotePort(sim::TraceKind::kPortRead, Port, value, 8);
  return value;
}

void RealPortHost::PortWrite8(uintptr_t Port, uint8_t Value) {
  if (!MappedIo(Port, 1)) return;
  outb(Value, static_cast<uint16_t>(Port));
  NotePort(sim::TraceKind::kPortWrite, Port, Value, 8);
}

uint16_t RealPortHost::PortRead16(uintptr_t Port) {
  // Both bytes of the word must be mapped, not just the first port.
  if (!MappedIo(Port, 2)) return 0xFFFF;
  const uint16_t value = inw(static_cast<uint16_t>(Port));
  NotePort(sim::TraceKind::kPortRead, Port, value, 16);
  return value;
}

void RealPortHost::PortReadBuffer16(uintptr_t Port, uint16_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 2)) {
    // The whole buffer is filled, so that the driver does not go on with stale memory.
    for (uint32_t i = 0; i < Count; ++i) Buffer[i] = 0xFFFF;
    return;
  }
  // All Count words come from the same port; only the buffer address advances. The trace records
  // the count, with 0 for the value.
  insw(static_cast<uint16_t>(Port), Buffer, Count);
  NotePort(sim::TraceKind::kBufferRead, Port, 0, 16, Count);
}

void RealPortHost::PortWriteBuffer16(uintptr_t Port, const uint16_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 2)) return;
  outsw(static_cast<uint16_t>(Port), Buffer, Count);
  NotePort(sim::TraceKind::kBufferWrite, Port, 0, 16, Count);
}

void RealPortHost::PortReadBuffer32(uintptr_t Port, uint32_t* Buffer, uint32_t Count) {
  // A 32-bit transfer needs four mapped ports: one at 0x180 takes in 0x180 to 0x183.
  if (!MappedIo(Port, 4)) {
    for (uint32_t i = 0; i < Count; ++i) Buffer[i] = 0xFFFFFFFF;
    return;
  }
  insl(static_cast<uint16_t>(Port), Buffer, Count);
  NotePort(sim::TraceKind::kBufferRead, Port, 0, 32, Count);
}

void RealPortHost::PortWriteBuffer32(uintptr_t Port, const uint32_t* Buffer, uint32_t Count) {
  if (!MappedIo(Port, 4)) return;
  outsl(static_cast<uint16_t>(Port), Buffer, Count);
  NotePort(sim::TraceKind::kBufferWrite, Port, 0, 32, Count);
}

void RealPortHost::Stall(ULONG Microseconds) {
  // A busy wait, as the port driver's stall is: the driver runs at its adapter's interrupt level.
  const sim::Nanoseconds until = Now() + sim::Nanoseconds(Microseconds) * sim::kMicrosecond;
  // The deadline is taken before this note, so time spent tracing is part of the stall and does
  // not lengthen it.
  Note(sim::TraceKind::kStall, "stall", Microseconds);
  while (Now() < until) {
  }
}

// ---- Requests ----------------------------------------------------------------------------------

RealPortHost::Held* RealPortHost::FindHeld(PSCSI_REQUEST_BLOCK Srb) {
  // Looks through completed requests too, so a caller can tell a second completion from a block it
  // never handed out.
  for (auto& h : held_) {
    if (&h->Block.Srb() == Srb) return h.get();
  }
  return nullptr;
}

// Ends a request for all three ways of completion: by the driver, by address, and by time-out. The
// block stays in held_ so that a repeated completion is recognised.
void RealPortHost::Finish(Held& H, const char* How) {
  for (const std::string& problem : H.Block.GuardProblems(How)) Violation(problem);
  H.Done = true;
  sim::Request* r = H.R.get();
  r->Completions++;
  H.Block.ReturnTo(*r);
  r->Finished = Now();
  Note(sim::TraceKind::kNotify,
       std::string(How) + ": " + sim::SrbStatusName(H.Block.Srb().SrbStatus),
       H.Block.Srb().SrbStatus);
  // Last, because r points into the request this handle may be keeping alive. From here on R is
  // null for a request that is Done.
  H.R.reset();
}

void RealPortHost::NotifyRequestComplete(PSCSI_REQUEST_BLOCK Srb) {
  Held* h = FindHeld(Srb);
  const bool held = h != nullptr && !h->Done;
  if (const char* problem = sim::CompletionProblem(held, h != nullptr, Srb->SrbStatus)) {
    Violation(problem);
    // An unknown or already finished block has nothing to complete; a live one with some other
    // problem is still finished, so Execute() does not wait for it in vain.
    if (!held) return;
  }
  Finish(*h, "RequestComplete");
}

void RealPortHost::NotifyNextRequest() {
  Note(sim::TraceKind::kNotify, "NextRequest");
  // Only sets the flag. The next request is started by Execute(), never from within the driver's
  // call.
  ready_for_next_ = true;
}

void RealPortHost::NotifyResetDetected() {
  Note(sim::TraceKind::kNotify, "ResetDetected");
}

void RealPortHost::NotifyCallDisableInterrupts(PHW_INITIALIZE Routine) {
  // No interrupt is connected: the routine runs as it is.
  Note(sim::TraceKind::kNotify, "CallDisableInterrupts");
  // Called directly, since Call() would report a nested entry when a driver routine asks for this.
  // Interrupts are delivered only from RunTimer(), so none can break in.
  Routine(ext_);
}

// There is one timer: a new call replaces the routine and the due time of the last. The routine
// runs later, from RunTimer(), even with a delay of 0.
void RealPortHost::NotifyTimer(PHW_TIMER Routine, ULONG Microseconds) {
  Note(sim::TraceKind::kNotify, "RequestTimerCall", Microseconds);
  timer_routine_ = Routine;
  timer_due_ = Now() + sim::Nanoseconds(Microseconds) * sim::kMicrosecond;
  // 0 stands for "not armed", so a due time that comes out as 0 is moved on by one nanosecond.
  if (timer_due_ == 0) timer_due_ = 1;
}

void RealPortHost::CompleteRequests(UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus) {
  Note(sim::TraceKind::kNotify,
       std::string("ScsiPortCompleteRequest ") + sim::SrbStatusName(SrbStatus));
  for (auto& h : held_) {
    const SCSI_REQUEST_BLOCK& srb = h->Block.Srb();
    // Finished requests must be passed over: Finish() has already dropped their R.
    if (h->Done || srb.Function != SRB_FUNCTION_EXECUTE_SCSI) continue;
    // 0xFF matches any value: path 0, target 0xFF, unit 0xFF ends every open SCSI request on path
    // 0.
    if ((PathId != 0xFF && srb.PathId != PathId) ||
        (TargetId != 0xFF && srb.TargetId != TargetId) || (Lun != 0xFF && srb.Lun != Lun)) {
      continue;
    }
    // Set before Finish(), which copies the block's results to the submitter and traces this
    // status.
    h->Block.Srb().SrbStatus = SrbStatus;
    Finish(*h, "ScsiPortCompleteRequest");
  }
}

void RealPortHost::LogError(PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                            ULONG ErrorCode, ULONG UniqueId) {
  std::string entry = "error log: code " + Hex(ErrorCode) + " id " + Hex(UniqueId) + " path " +
                      std::to_string(PathId) + " target " + std::to_string(TargetId) + " lun " +
                      std::to_string(Lun) + (Srb ? " with request" : " no request");
  error_log_.push_back(entry);
  Note(sim::TraceKind::kHost, entry);
}

bool RealPortHost::InterruptPending() const {
  // The line is read last, so the port instruction runs only when an interrupt could be delivered
  // at all.
  return interrupt_connected_ && line_.Watching() && inside_ == nullptr && Now() >= quiet_until_ &&
         line_.High();
}

void RealPortHost::DeliverInterrupt() {
  // As the simulated port driver delivers it: between routines, while the line is high.
  ++interrupts_;
  for (auto& h : held_) {
    // R is still set here because the request is not Done.
    if (!h->Done) h->R->Interrupts++;
  }
  Note(sim::TraceKind::kInterrupt, "line high");
  const BOOLEAN claimed = Call("HwInterrupt", [&] { return registration_.HwInterrupt(ext_); });
  // A level line the routine did not claim stays high: it is offered again after a pause, not
  // in a storm of calls.
  quiet_until_ = claimed ? 0 : Now() + kUnclaimedPause;
}

void RealPortHost::WaitUntil(sim::Nanoseconds When) const {
  // With a watched line this polls without sleeping and may return before When; RunTimer() looks
  // at everything again after each wait.
  if (!interrupt_connected_ || !line_.Watching()) return SleepUntil(When);
  // The request register is polled: no interrupt reaches a process.
  while (Now() < When && !InterruptPending()) {
  }
}

// Each round tests in a fixed order: Done(), the interrupt, the time limit, the timer. A pending
// interrupt therefore still gets its chance at the deadline before the wait is given up. With
// Until at 10 ms and the timer due at 3 ms, it waits to 3 ms, runs the routine and starts over.
void RealPortHost::RunTimer(sim::Nanoseconds Until, const std::function<bool()>& Done) {
  while (!Done()) {
    if (InterruptPending()) {
      DeliverInterrupt();
      continue;
    }
    const sim::Nanoseconds now = Now();
    if (now >= Until) return;
    if (timer_due_ == 0) {
      // Nothing is armed: only the interrupt or the time-out can end the wait.
      WaitUntil(Until);
      continue;
    }
    if (timer_due_ > now) {
      WaitUntil(timer_due_ < Until ? timer_due_ : Until);
      continue;
    }
    PHW_TIMER routine = timer_routine_;
    // Disarmed before the call, so that the routine can arm the timer again and have it stick.
    timer_due_ = 0;
    Call("HwTimer", [&] { routine(ext_); });
  }
}

sim::RequestHandle RealPortHost::Execute(sim::Request R) {
  sim::RequestHandle handle = std::make_shared<sim::Request>(std::move(R));
  sim::Request* r = handle.get();
  // The handle is returned in any case, here with a request that was never started.
  if (ext_ == nullptr || find_result_ != SP_RETURN_FOUND) {
    Violation("a request with no adapter loaded");
    return handle;
  }
  // One at a time: the next request waits until the driver asks for it.
  RunTimer(Now() + kNextRequestWait, [this] { return ready_for_next_; });
  if (!ready_for_next_) {
    Violation("a request waited " + std::to_string(kNextRequestWait / sim::kSecond) +
              " s for NextRequest, which the driver never gave");
    return handle;
  }
  // The request on the channel and the last few completed, whose blocks are reused after that.
  std::unique_ptr<Held> block;
  // With eight or fewer held a new block is made; from nine on the oldest is reused if it is Done.
  // An open one is never recycled, as the driver may still hold its address.
  if (held_.size() > kKeptDone && held_.front()->Done) {
    block = std::move(held_.front());
    held_.pop_front();
    block->Block.Clear();
    block->Done = false;
  } else {
    block = std::make_unique<Held>();
  }
  block->R = handle;
  block->Block.Fill(*r);
  held_.push_back(std::move(block));
  // Stays valid while the deque changes, since the deque holds pointers and not the Held objects
  // themselves.
  Held* h = held_.back().get();
  r->Started = Now();
  // Cleared before HwStartIo, because the driver may ask for the next request inside that very
  // call; clearing it afterwards would lose the request.
  if (r->Function == SRB_FUNCTION_EXECUTE_SCSI) ready_for_next_ = false;
  const sim::Nanoseconds timeout = sim::Nanoseconds(h->Block.Srb().TimeOutValue) * sim::kSecond;
  // A TimeOutValue of 0 means no time limit; a value of 10 gives a deadline 10 s after Started.
  const sim::Nanoseconds deadline = timeout != 0 ? r->Started + timeout : INT64_MAX;
  Call("HwStartIo", [&] { return registration_.HwStartIo(ext_, &h->Block.Srb()); });
  // Returns at once if the driver completed the request within HwStartIo.
  RunTimer(deadline, [h] { return h->Done; });
  if (!h->Done) {
    r->TimedOut = true;
    Note(sim::TraceKind::kHost, "request time-out: resetting the bus");
    const UCHAR path = h->Block.Srb().PathId;
    Call("HwResetBus", [&] { return registration_.HwResetBus(ext_, path); });
    // Tested again because the reset routine may have completed the request itself; finishing it
    // twice would use the dropped R.
    if (!h->Done) {
      h->Block.Srb().SrbStatus = SRB_STATUS_TIMEOUT;
      Finish(*h, "port driver time-out");
    }
    // The driver may not ask again after a reset, so the next Execute() is let through without
    // waiting.
    ready_for_next_ = true;
  }
  return handle;
}

void RealPortHost::Wait(sim::Nanoseconds Duration) {
  // The condition is never true, so the full time passes, with timers and interrupts served
  // meanwhile.
  RunTimer(Now() + Duration, [] { return false; });
}

// Built afresh on each call: the recorded violations, then requests still open, then the
// extension's guard check. Asking twice does not add anything twice.
std::vector<std::string> RealPortHost::Problems() const {
  std::vector<std::string> all = violations_;
  for (const auto& h : held_) {
    if (!h->Done) {
      const SCSI_REQUEST_BLOCK& srb = h->Block.Srb();
      all.push_back("request with CDB opcode " + Hex(srb.CdbLength != 0 ? srb.Cdb[0] : 0) +
                    " never completed");
    }
  }
  if (extension_.Overrun()) all.push_back("write past the end of the device extension");
  return all;
}

}  // namespace port
