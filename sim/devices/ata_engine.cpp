/*
 * Runs the register side of a simulated ATA device and leaves what a command does to the derived
 * model. A command write clears the last command's state, arms matching faults and starts a busy
 * period on the host's clock, after which ExecuteCommand runs. The model then chains busy periods
 * and data windows, each with a continuation for when the time is up or the block's last word has
 * moved, until Complete or Fail ends the command. There is one busy event and one window at a
 * time, and truth_ records the data and stray accesses for the host.
 */
#include "sim/devices/ata_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

std::string Hex(uint32_t Value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", Value);
  return text;
}

}  // namespace

// Two characters go into each word, the first in the high byte, and short text is padded with
// spaces. "1.0" in four words gives 0x312E, 0x3020, 0x2020, 0x2020. Text beyond 2 * WordCount
// characters is cut.
void PutAtaString(IdentifyWords& Words, int FirstWord, int WordCount, const std::string& Text) {
  for (int i = 0; i < WordCount; ++i) {
    size_t c = static_cast<size_t>(2 * i);
    uint8_t high = c < Text.size() ? static_cast<uint8_t>(Text[c]) : ' ';
    uint8_t low = c + 1 < Text.size() ? static_cast<uint8_t>(Text[c + 1]) : ' ';
    Words[static_cast<size_t>(FirstWord + i)] = static_cast<uint16_t>(high << 8 | low);
  }
}

AtaEngine::AtaEngine(const AtaTiming& Timing) : timing_(Timing) {}

AtaEngine::~AtaEngine() {
  // Scheduled events hold a bare pointer to this engine, so none may outlive it in the clock.
  CancelAllEvents();
}

// The events live in the host's clock, so without a host there is nothing to cancel. Timed events
// that have already fired may still be listed; Cancel ignores an id it does not know.
void AtaEngine::CancelAllEvents() {
  if (host_ == nullptr) return;
  Clock& clock = host_->DeviceClock();
  clock.Cancel(event_);
  clock.Cancel(dsc_event_);
  for (Clock::EventId id : timed_events_) clock.Cancel(id);
  event_ = dsc_event_ = 0;
  after_busy_ = nullptr;
  busy_step_ = nullptr;
  phase_step_ = nullptr;
  after_phase_ = nullptr;
  timed_events_.clear();
}

void AtaEngine::Attach(DeviceHost* Host) {
  // This must come before host_ changes, because the pending events sit in the old host's clock.
  CancelAllEvents();
  host_ = Host;
  clock_ = host_ != nullptr ? &host_->DeviceClock() : nullptr;
  noting_ = host_ != nullptr ? host_->NotingFlag() : &kNoNotes;
  if (host_ == nullptr) return;
  // Power-on: the device comes up as after a reset, already done, with nothing of a command in
  // flight and its settings at their defaults (a card put back in its socket comes up the same).
  control_ = 0;
  CloseWindow();
  intrq_ = false;
  active_.clear();
  lost_interrupts_ = 0;
  data_blocks_ = 0;
  alt_busy_until_ = 0;
  SetStatusBit(kStatusBsy, false);
  SetError(0);
  // With the error register at 0, this makes ErrorNow report the diagnostic code until a command
  // is accepted.
  diagnostic_ = true;
  features_ = 0;
  sector_count_ = 1;
  sector_number_ = 1;
  device_head_ = 0;
  OnPowerOn();
  // The cylinder registers are not set above; the model's signature fills them, after its settings
  // are back at their defaults.
  LoadSignature();
  UpdateLine();
}

void AtaEngine::Note(const std::string& Text) {
  if (host_ != nullptr) host_->DeviceNote(Text);
}

std::string AtaEngine::CommandName(uint8_t Opcode) const {
  return "command " + Hex(Opcode);
}

bool AtaEngine::AcceptsWhileBusy(uint8_t) const {
  return false;
}

void AtaEngine::OnInjectedError(uint8_t) {}

uint8_t AtaEngine::ErrorNow() const {
  if (error_ == 0 && diagnostic_) return kDiagnosticPassed;
  return error_;
}

// Uses up one of the interrupts that Arm counted for this command.
void AtaEngine::LoseInterrupt() {
  --lost_interrupts_;
  Note("interrupt lost (fault)");
}

// Notes just the end time and leaves the BSY status bit alone. An accepted command or a reset sets
// the time back to 0.
void AtaEngine::ShowAltStatusBusy(Nanoseconds Delay) {
  alt_busy_until_ = DeviceClock().Now() + Delay;
  if (Noting()) Note("alternate status BSY for " + std::to_string(Delay / kMicrosecond) + " us");
}

void AtaEngine::WriteCommand(uint8_t Opcode) {
  if (Bsy() && !AcceptsWhileBusy(Opcode)) return IgnoredWhileBusy(kRegStatusCommand);
  AcceptCommand(Opcode);
}

void AtaEngine::IgnoredWhileBusy(uint8_t Offset) {
  Note("write to " + Hex(Offset) + " ignored while BSY");
}

void AtaEngine::WriteRegister(uint8_t Offset, uint8_t Value) {
  // The command register is handled before the BSY check below, because a model may accept certain
  // commands while busy.
  if (Offset == kRegStatusCommand) return WriteCommand(Value);
  if (Bsy()) {
    IgnoredWhileBusy(Offset);
    return;
  }
  switch (Offset) {
    case kRegErrorFeatures:
      features_ = Value;
      break;
    case kRegSectorCount:
      sector_count_ = Value;
      break;
    case kRegSectorNumber:
      sector_number_ = Value;
      break;
    case kRegCylinderLow:
      cylinder_low_ = Value;
      break;
    case kRegCylinderHigh:
      cylinder_high_ = Value;
      break;
    case kRegDeviceHead:
      device_head_ = Value;
      UpdateLine();  // only the selected device drives INTRQ
      break;
    default:
      break;
  }
}

// SRST acts on its edges: the rising one stops the device, the falling one starts the timed reset.
// Writing the register again with SRST still set changes control_ but does not restart anything.
void AtaEngine::WriteDeviceControl(uint8_t Value) {
  bool was_reset = (control_ & kControlSrst) != 0;
  bool reset = (Value & kControlSrst) != 0;
  control_ = Value;
  if (reset && !was_reset) {
    // SRST asserted: everything in flight stops; BSY until the host releases SRST and the
    // device has run its reset.
    Note("SRST asserted");
    CancelEvent();
    CloseWindow();
    if (host_ != nullptr) DeviceClock().Cancel(dsc_event_);
    alt_busy_until_ = 0;
    intrq_ = false;
    SetError(0);
    SetStatusBit(kStatusBsy, true);
    OnReset();
  } else if (was_reset && !reset) {
    // BSY has been set since SRST was asserted, so scheduling no busy period is enough to keep the
    // device busy.
    if (faults_.MatchReset(kSoftResetOpcode, DeviceClock().Now())) {
      Note("soft reset never completes (fault)");
    } else {
      Busy(timing_.ResetBusy, "soft reset", [this] { FinishReset(true); });
    }
  }
  UpdateLine();
}

void AtaEngine::FinishReset(bool Soft) {
  SetError(0);
  diagnostic_ = true;
  sector_count_ = 1;
  sector_number_ = 1;
  // A device reset leaves the device/head register as the host wrote it; a soft reset clears it.
  if (Soft) device_head_ = 0;
  LoadSignature();
  Note(std::string(Soft ? "soft reset" : "device reset") + " done, status " + Hex(StatusNow()) +
       ", signature " + Hex(cylinder_low_) + "/" + Hex(cylinder_high_));
}

void AtaEngine::StartDeviceReset() {
  alt_busy_until_ = 0;
  CancelEvent();
  CloseWindow();
  DeviceClock().Cancel(dsc_event_);
  OnReset();
  if (faults_.MatchReset(ata::kDeviceReset, DeviceClock().Now())) {
    // No SRST phase has set BSY on this path, so the fault has to set it itself.
    SetStatusBit(kStatusBsy, true);
    Note("device reset never completes (fault)");
    return;
  }
  Busy(timing_.ResetBusy, "device reset", [this] { FinishReset(false); });
}

void AtaEngine::AcceptCommand(uint8_t Opcode) {
  if (Device1Selected()) {
    Note("command " + Hex(Opcode) + " to absent device 1 ignored");
    return;
  }
  // DRQ counts here as well as BSY: a command written in the middle of a data block is dropped and
  // the open window stays as it is.
  if ((Bsy() || Drq()) && !AcceptsWhileBusy(Opcode)) {
    Note("command " + Hex(Opcode) + " ignored while " + (Bsy() ? "BSY" : "DRQ"));
    return;
  }
  alt_busy_until_ = 0;
  CancelEvent();
  CloseWindow();
  intrq_ = false;  // writing the command register acknowledges a pending interrupt
  UpdateLine();
  SetError(0);
  diagnostic_ = false;
  SetReady(true);
  // Faults armed for the previous command that never fired end here, as does its count of
  // interrupts to lose. Matching for the new command happens further down, after this clearing.
  active_.clear();
  lost_interrupts_ = 0;
  data_blocks_ = 0;
  misuse_noted_ = false;
  // The record starts again with the command; the host gets the finished one.
  if (host_ != nullptr) host_->CommandRetired(truth_);
  // Cleared in place: its buffers keep their storage for the next command's data.
  truth_.Sequence += 1;
  truth_.Command = Opcode;
  // Stands for no packet, as 0 is itself a possible opcode.
  truth_.Packet = -1;
  truth_.HostData = false;
  truth_.In.clear();
  truth_.InPads.clear();
  truth_.Out.clear();
  truth_.OutPads.clear();
  truth_.PacketBytes = 0;
  truth_.StrayReads = truth_.StrayWrites = 0;
  truth_.Read.clear();
  truth_.Written.clear();
  truth_.Verified.clear();
  if (Noting()) Note("command " + Hex(Opcode) + " " + CommandName(Opcode));
  if (!faults_.Empty()) Arm(faults_.MatchCommand(Opcode, kAnyOpcode, DeviceClock().Now()));
  // The busy period's name, "command 0xNN", without a formatted print for every command.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char reason[] = "command 0x00";
  // Indexes 10 and 11 are the two zeros after "0x": opcode 0xEC puts 'E' and 'C' there, giving
  // "command 0xEC".
  reason[10] = kDigits[Opcode >> 4];
  reason[11] = kDigits[Opcode & 0x0F];
  RunAfterBusy(timing_.CommandBusy, reason, &AtaEngine::RunCommand);
}

void AtaEngine::RunCommand(AtaEngine& Engine) {
  // The opcode comes from the record AcceptCommand has just filled, so this step needs nothing but
  // the engine.
  Engine.ExecuteCommand(Engine.truth_.Command);
}

// Lost interrupts become a plain count, added up over the faults that fired. Other kinds wait in
// active_ until the point in the command that takes them.
void AtaEngine::Arm(const std::vector<Fault>& Fired) {
  for (const Fault& f : Fired) {
    Note(std::string("fault: ") + FaultKindName(f.Kind));
    if (f.Kind == FaultKind::kLostInterrupt) {
      lost_interrupts_ += f.Count;
    } else {
      active_.push_back(f);
    }
  }
}

// A second match for a PACKET command, now with the packet's own opcode. What fires joins the
// faults already armed when the command was accepted.
void AtaEngine::MatchPacketFaults(uint8_t PacketOpcode) {
  if (!faults_.Empty()) Arm(faults_.MatchCommand(ata::kPacket, PacketOpcode, DeviceClock().Now()));
}

const Fault* AtaEngine::FindArmedFault(FaultKind Kind) const {
  for (const Fault& f : active_) {
    if (f.Kind == Kind) return &f;
  }
  return nullptr;
}

// Removes the first armed fault of the kind, so each entry works once and two of the same kind
// fire one after the other. Out may be null when the details do not matter.
bool AtaEngine::TakeArmedFault(FaultKind Kind, Fault* Out) {
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->Kind != Kind) continue;
    if (Out != nullptr) *Out = *it;
    active_.erase(it);
    return true;
  }
  return false;
}

// Applies the faults that act as a busy phase begins. Returns false when the phase must not be
// started, and may replace Delay. The spurious interrupt comes first, so it rises even if BSY then
// sticks.
bool AtaEngine::PhaseStartFaults(Nanoseconds& Delay) {
  if (TakeFault(FaultKind::kSpuriousInterrupt)) {
    intrq_ = true;  // a glitch: the line rises while the device is still busy
    UpdateLine();
  }
  if (TakeFault(FaultKind::kBusyStuck)) {
    CancelEvent();
    SetStatusBit(kStatusBsy, true);
    Note("BSY stuck (fault)");
    // No event is left to clear BSY, so the caller drops its step and the command goes no further
    // by itself.
    return false;
  }
  Fault f;
  if (TakeFault(FaultKind::kBusyFor, &f)) Delay = f.Duration;
  return true;
}

void AtaEngine::RunAfterBusy(Nanoseconds Delay, std::string_view Reason, Step Then) {
  if (!active_.empty() && !PhaseStartFaults(Delay)) return;
  // The phase's step waits beside the busy period's, which ends in the fault check.
  Busy(Delay, Reason, &AtaEngine::EndPhase);
  // Set after Busy, since cancelling an earlier busy period clears phase_step_ and would wipe it.
  phase_step_ = Then;
}

void AtaEngine::RunAfterBusy(Nanoseconds Delay, std::string_view Reason,
                             Continuation<void()>&& Then) {
  if (!active_.empty() && !PhaseStartFaults(Delay)) return;
  Busy(Delay, Reason, &AtaEngine::EndPhase);
  // This adapter lets a continuation pass through the same fault check in EndPhase as a plain
  // step.
  phase_step_ = &AtaEngine::RunPhaseContinuation;
  after_phase_ = std::move(Then);
}

void AtaEngine::EndPhase(AtaEngine& Engine) {
  const Step then = Engine.phase_step_;
  // Cleared before the step runs, because the step may begin another phase and store its own.
  Engine.phase_step_ = nullptr;
  if (Engine.ActiveFault(FaultKind::kErrorAtCommand) != nullptr) return Engine.ErrorAtCommand();
  then(Engine);
}

void AtaEngine::ErrorAtCommand() {
  // The phase's continuation will not run now, so what it captured is released.
  after_phase_ = nullptr;
  Fault e;
  TakeFault(FaultKind::kErrorAtCommand, &e);
  InjectError(e.ErrorValue, true);
}

void AtaEngine::RunPhaseContinuation(AtaEngine& Engine) {
  // Moved out first: the continuation may start a new phase, which assigns after_phase_ while this
  // one is still running.
  auto then = std::move(Engine.after_phase_);
  Engine.after_phase_ = nullptr;
  then();
}

void AtaEngine::InjectError(uint8_t Error, bool Interrupt) {
  // The model hears of the error before the registers show it, so it can bring its own state into
  // line.
  OnInjectedError(Error);
  Fail(Error, Interrupt);
}

// Forgets the busy period along with whatever was to follow it. The BSY bit is left for the caller
// to set or clear.
void AtaEngine::CancelBusyEvent() {
  if (host_ != nullptr) DeviceClock().Cancel(event_);
  event_ = 0;
  after_busy_ = nullptr;
  busy_step_ = nullptr;
  phase_step_ = nullptr;
  after_phase_ = nullptr;
}

void AtaEngine::DescribeDevice(DeviceClass Class, uint8_t PeripheralType) {
  truth_.Class = Class;
  truth_.PeripheralType = PeripheralType;
}

// Ends a transfer in either direction. The continuations are dropped without being called, so an
// abandoned block never reports back to the model. Memory lent by the model is let go of, and the
// engine's own vectors keep their capacity.
void AtaEngine::CloseWindow() {
  SetStatusBit(kStatusDrq, false);
  window_.clear();
  received_.clear();
  receive_into_ = nullptr;
  received_into_ = 0;
  sent_ = nullptr;
  sent_words_ = 0;
  sent_in_place_ = false;
  window_pos_ = 0;
  after_send_ = nullptr;
  send_step_ = nullptr;
  after_receive_ = nullptr;
}

void AtaEngine::Busy(Nanoseconds Delay, std::string_view Reason, Continuation<void()>&& Then) {
  CancelEvent();
  SetStatusBit(kStatusBsy, true);
  // The continuation waits here rather than inside the clock's event, which then carries only
  // the device: one busy period at a time, and no allocation for each of them.
  after_busy_ = std::move(Then);
  event_ = DeviceClock().Schedule(Delay, Reason, &AtaEngine::EndBusy, this);
}

void AtaEngine::EndBusy(void* Engine) {
  auto& engine = *static_cast<AtaEngine*>(Engine);
  // The event is forgotten and BSY cleared before the follow-up runs, so that can open a data
  // window or begin the next busy period. A plain step takes precedence over a continuation.
  engine.event_ = 0;
  engine.SetStatusBit(kStatusBsy, false);
  if (Step step = engine.busy_step_) {
    engine.busy_step_ = nullptr;
    return step(engine);
  }
  auto then = std::move(engine.after_busy_);
  engine.after_busy_ = nullptr;
  then();
}

// Returns true when the block must not open: DRQ is withheld, or the command has already been
// failed. The caller then returns without storing its continuation. Data blocks let through are
// counted here.
bool AtaEngine::FaultPreventsBlock(BlockKind Kind) {
  // Count 0 or 1: the command's next DRQ, of any kind; N: its N-th data block.
  const Fault* noDrq = ActiveFault(FaultKind::kNoDrq);
  const uint32_t dataBlock = data_blocks_ + 1;
  if (noDrq != nullptr &&
      (noDrq->Count <= 1 || (Kind == BlockKind::kData && dataBlock >= noDrq->Count)) &&
      TakeFault(FaultKind::kNoDrq)) {
    Note("DRQ withheld (fault)");
    return true;
  }
  if (Kind != BlockKind::kData) return false;
  // Count is the number of data blocks let through before the error. With Count 2 the first two
  // open normally, and the third finds data_blocks_ at 2 and fails instead.
  if (const Fault* f = ActiveFault(FaultKind::kErrorMidTransfer);
      f != nullptr && f->Count == data_blocks_) {
    // A copy is needed because taking the fault erases the entry f points to.
    Fault e;
    TakeFault(FaultKind::kErrorMidTransfer, &e);
    InjectError(e.ErrorValue, true);
    return true;
  }
  ++data_blocks_;
  return false;
}

void AtaEngine::SendBlock(std::vector<uint16_t> Words, bool Interrupt, Continuation<void()>&& After,
                          BlockKind Kind, size_t ValidBytes) {
  if (BlockPrevented(Kind)) return;
  // The block replaces the window's words; the old storage is kept for the next block.
  window_.swap(Words);
  spare_.swap(Words);
  after_send_ = std::move(After);
  send_step_ = nullptr;
  // The window reads straight from window_, so that vector must not be resized while the host is
  // taking the block.
  OpenSendWindow(reinterpret_cast<const uint8_t*>(window_.data()), window_.size(), false, Interrupt,
                 Kind, ValidBytes);
}

// Nothing is copied: ReadData fetches each word from Bytes, so the caller must keep that memory
// valid and in place while the window is open.
void AtaEngine::SendBlockInPlace(const uint8_t* Bytes, size_t Words, bool Interrupt,
                                 Continuation<void()>&& After) {
  if (BlockPrevented(BlockKind::kData)) return;
  after_send_ = std::move(After);
  send_step_ = nullptr;
  OpenSendWindow(Bytes, Words, true, Interrupt, BlockKind::kData, kAllBytes);
}

void AtaEngine::NoteBlock(size_t Words, const char* Direction) {
  Note("DRQ: " + std::to_string(Words) + " words " + Direction + " the host");
}

void AtaEngine::ReceiveBlock(size_t Words, bool Interrupt,
                             Continuation<void(std::span<const uint8_t>)> After, BlockKind Kind,
                             size_t ValidBytes) {
  OpenReceiveWindow(nullptr, Words, Interrupt, std::move(After), Kind, ValidBytes);
}

// Opens a host-to-device window. The bytes go to Into, or to received_ when Into is null. After
// gets them once the last word has arrived.
void AtaEngine::OpenReceiveWindow(uint8_t* Into, size_t Words, bool Interrupt,
                                  Continuation<void(std::span<const uint8_t>)>&& After,
                                  BlockKind Kind, size_t ValidBytes) {
  if (BlockPrevented(Kind)) return;
  received_.clear();
  receive_into_ = Words != 0 ? Into : nullptr;
  received_into_ = 0;
  if (receive_into_ == nullptr) received_.reserve(2 * Words);
  // For a receive window this is the block's total length in words, not a position as in a send
  // window. Progress is measured by ReceivedBytes, and the block is done at 2 * window_pos_.
  window_pos_ = Words;
  window_to_host_ = false;
  window_kind_ = Kind;
  // Bytes from here to the end of the block are padding. With 5 valid bytes in 3 words, the sixth
  // byte is recorded as a pad.
  window_valid_ = std::min(ValidBytes, 2 * Words);
  SetStatusBit(kStatusDrq, Words != 0);
  after_receive_ = std::move(After);
  after_send_ = nullptr;
  send_step_ = nullptr;
  if (Noting()) NoteBlock(Words, "from");
  if (Interrupt) RaiseInterrupt();
  // A block of zero words sets no DRQ and no host write would finish it, so the continuation runs
  // at once with an empty span.
  if (!Drq() && after_receive_) {
    auto after = std::move(after_receive_);
    after(std::span<const uint8_t>());
  }
}

// Into must have room for 2 * Words bytes and stay in place until After has run, as After is given
// a view of that same memory.
void AtaEngine::ReceiveDataBlockInto(uint8_t* Into, size_t Words, bool Interrupt,
                                     Continuation<void(std::span<const uint8_t>)> After) {
  OpenReceiveWindow(Into, Words, Interrupt, std::move(After), BlockKind::kData, kAllBytes);
}

void AtaEngine::Complete(bool Interrupt) {
  SetStatusBit(kStatusBsy, false);
  // An armed error replaces the normal ending: InjectError has then failed the command, with the
  // interrupt setting asked for here.
  if (!active_.empty() && ErrorAtStatus(Interrupt)) return;
  SetError(0);
  CloseWindow();
  // Comes after CloseWindow, which would otherwise shut the extra window again.
  if (!active_.empty()) LeaveExtraWords();
  if (Noting()) Note("complete, status " + Hex(StatusNow()));
  if (Interrupt) RaiseInterrupt();
}

bool AtaEngine::ErrorAtStatus(bool Interrupt) {
  Fault f;
  if (!TakeFault(FaultKind::kErrorAtStatus, &f)) return false;
  InjectError(f.ErrorValue, Interrupt);
  return true;
}

void AtaEngine::LeaveExtraWords() {
  Fault f;
  if (!TakeFault(FaultKind::kExtraWords, &f)) return;
  // The device keeps DRQ after its data: words nobody asked for.
  window_.assign(f.Count, 0);
  sent_ = reinterpret_cast<const uint8_t*>(window_.data());
  sent_words_ = window_.size();
  sent_in_place_ = false;
  window_pos_ = 0;
  window_to_host_ = true;
  // This kind keeps the words out of the command's record. No continuation is set, so reading the
  // last one simply drops DRQ; a Count of 0 leaves DRQ clear.
  window_kind_ = BlockKind::kExtra;
  window_valid_ = 2 * window_.size();
  SetStatusBit(kStatusDrq, f.Count != 0);
  Note("DRQ left set with " + std::to_string(f.Count) + " extra words (fault)");
}

void AtaEngine::Fail(uint8_t Error, bool Interrupt) {
  SetStatusBit(kStatusBsy, false);
  // Drops the open window and its continuation, so the model's block chain stops here.
  CloseWindow();
  SetError(Error);
  if (Noting()) Note("error " + Hex(Error) + ", status " + Hex(StatusNow()));
  if (Interrupt) RaiseInterrupt();
}

void AtaEngine::HoldDscClear(Nanoseconds Delay) {
  // A second call restarts the wait, so an earlier, shorter one cannot set DSC too soon.
  DeviceClock().Cancel(dsc_event_);
  SetDsc(false);
  dsc_event_ = DeviceClock().Schedule(Delay, "DSC set", [this] {
    dsc_event_ = 0;
    SetDsc(true);
    Note("DSC set");
  });
}

FaultSet::Id AtaEngine::InjectFault(const Fault& F) {
  FaultSet::Id id = faults_.Add(F);
  // A spurious interrupt tied to no command or packet is driven by time. With After at 500 and the
  // clock at 200 it is scheduled 300 ahead; a time already past gives a delay of 0.
  if (F.Kind == FaultKind::kSpuriousInterrupt && F.When.Command == kAnyOpcode &&
      F.When.Packet == kAnyOpcode && host_ != nullptr) {
    Nanoseconds now = DeviceClock().Now();
    Nanoseconds delay = F.When.After > now ? F.When.After - now : 0;
    timed_events_.push_back(DeviceClock().Schedule(delay, "spurious interrupt", [this, id] {
      // The fault set has the last word when the time comes, and if it declines, the line is left
      // alone.
      if (!faults_.FireTimed(id)) return;
      Note("spurious interrupt (fault)");
      intrq_ = true;
      UpdateLine();
    }));
  }
  return id;
}

// A data-port access outside a data phase: the host's fault, reported once per command.
void AtaEngine::DataPortMisuse(const char* What) {
  if (misuse_noted_) return;
  misuse_noted_ = true;
  char text[96];
  std::snprintf(text, sizeof text, "%s (command 0x%02X, status 0x%02X)", What, truth_.Command,
                StatusNow());
  if (host_ != nullptr) host_->DeviceViolation(text);
}

// A word the host read from a data-in window, as the command's record keeps it.
void AtaEngine::RecordRead(uint16_t Word, size_t Index) {
  if (window_kind_ != BlockKind::kData) return;
  for (size_t b = 0; b < 2; ++b) {
    // The low byte of the word comes first. With 5 valid bytes, word 2 adds its low byte as byte 4
    // and its high byte as a pad. A pad is stored as the length of In at that moment, not as a
    // value.
    if (2 * Index + b < window_valid_) {
      truth_.In.push_back(static_cast<uint8_t>(Word >> (8 * b)));
    } else {
      truth_.InPads.push_back(truth_.In.size());
    }
  }
}

void AtaEngine::RecordWrite(uint16_t Word, size_t Index) {
  // For a packet the record keeps the number of bytes, not their contents.
  if (window_kind_ == BlockKind::kPacket) {
    truth_.PacketBytes += 2;
    return;
  }
  for (size_t b = 0; b < 2; ++b) {
    if (2 * Index + b < window_valid_) {
      truth_.Out.push_back(static_cast<uint8_t>(Word >> (8 * b)));
    } else {
      truth_.OutPads.push_back(truth_.Out.size());
    }
  }
}

uint16_t AtaEngine::ReadData() {
  // A stray read changes no window state: it is counted, reported once per command and answered
  // with all ones.
  if (Device1Selected() || Bsy() || !Drq() || !window_to_host_) {
    ++truth_.StrayReads;
    DataPortMisuse("data port read without DRQ");
    return 0xFFFF;
  }
  uint16_t word;
  std::memcpy(&word, sent_ + 2 * window_pos_, sizeof word);
  // The position moves on before SendDone, because the follow-up may open the next window and set
  // it anew.
  RecordRead(word, window_pos_++);
  if (window_pos_ == sent_words_) SendDone();
  return word;
}

void AtaEngine::WriteData(uint16_t Word) {
  if (Device1Selected() || Bsy() || !Drq() || window_to_host_) {
    ++truth_.StrayWrites;
    DataPortMisuse("data port write without DRQ");
    return;
  }
  // The index is taken before the word is stored: with 2 bytes received so far, this is word 1.
  RecordWrite(Word, ReceivedBytes() / 2);
  // Split by value, low byte first, so the stored order does not depend on the machine running the
  // simulation.
  const uint8_t bytes[2] = {static_cast<uint8_t>(Word), static_cast<uint8_t>(Word >> 8)};
  TakeReceived(bytes, sizeof bytes);
  if (ReceivedBytes() == 2 * window_pos_) ReceiveDone();
}

// The host-to-device block is complete: the model gets its bytes, and their storage comes back
// for the next block (a model may open the next window before it returns).
void AtaEngine::ReceiveDone() {
  SetStatusBit(kStatusDrq, false);
  if (uint8_t* into = receive_into_) {
    const std::span<const uint8_t> bytes(into, received_into_);
    // The window's state is cleared before the model is called, since the model may open the next
    // window from inside its continuation.
    receive_into_ = nullptr;
    received_into_ = 0;
    auto after = std::move(after_receive_);
    after_receive_ = nullptr;
    if (after) after(bytes);
    return;
  }
  std::vector<uint8_t> bytes;
  bytes.swap(received_);
  auto after = std::move(after_receive_);
  after_receive_ = nullptr;
  if (after) after(bytes);
  // The larger storage is kept. If the model opened a window that already reserved as much, that
  // one stays.
  if (received_.capacity() < bytes.capacity()) {
    bytes.clear();
    received_.swap(bytes);
  }
}

void AtaEngine::SendDone() {
  SetStatusBit(kStatusDrq, false);
  if (Step step = send_step_) {
    // Cleared before the call, so a step that opens another window can set its own.
    send_step_ = nullptr;
    return step(*this);
  }
  auto after = std::move(after_send_);
  after_send_ = nullptr;
  if (after) after();
}

void AtaEngine::WriteDataBlock(const uint8_t* Bytes, size_t Words) {
  // More words than the window can take now go to the base class, so the code below never runs
  // past the block's end.
  if (Words > DataWordsReady(false)) return BusDevice::WriteDataBlock(Bytes, Words);
  const size_t first = ReceivedBytes(), end = first + 2 * Words;
  if (window_kind_ == BlockKind::kPacket) {
    truth_.PacketBytes += static_cast<uint32_t>(2 * Words);
  } else {
    // Splits the run into data and padding. For a first run of 4 words with 5 valid bytes, first
    // is 0, end is 8 and valid_end is 5: five bytes go to Out and three pads follow. If the valid
    // part ended earlier, valid_end equals first and the whole run is padding.
    const size_t valid_end = std::clamp(window_valid_, first, end);
    truth_.Out.insert(truth_.Out.end(), Bytes, Bytes + (valid_end - first));
    for (size_t b = valid_end; b < end; ++b) truth_.OutPads.push_back(truth_.Out.size());
  }
  TakeReceived(Bytes, 2 * Words);
  // The same end test as in WriteData, made once for the whole run.
  if (ReceivedBytes() == 2 * window_pos_) ReceiveDone();
}

}  // namespace sim
