// The ATA register engine every device model is built on: the task file, status and error with
// their invariants, device control (SRST, nIEN), command timing in virtual time, the data port as
// a word window per DRQ block with a continuation, the interrupt line and the injected faults.
// A device model supplies its signature and its commands; everything the bus sees goes through
// the outcome helpers here.
//
// Behaviour on the bus:
// - Only device 0 exists. With device 1 selected the bus reads as an empty slave position does
//   behind a single device: status and alternate status read 0x00, the other registers show the
//   shared task file, the data port reads 0xFFFF, commands are ignored and INTRQ is not driven.
// - While BSY is set every command-block register reads as the status (older devices do this),
//   and writes to the command block are ignored. A command is also ignored while DRQ is set,
//   unless the device takes it at any time (DEVICE RESET on a packet device).
// - Reading the status acknowledges INTRQ; the alternate status does not; writing a command
//   acknowledges it too. nIEN masks the line without dropping the pending interrupt.
// - After a reset the error register reads the diagnostic code 0x01 (device 0 passed) while ERR
//   is clear; a command's own error register is non-zero exactly when ERR is set.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "porthost/bytes.h"
#include "sim/bus/bus.h"
#include "sim/bus/clock.h"
#include "sim/bus/continuation.h"
#include "sim/devices/faults.h"

namespace sim {

// Status register.
constexpr uint8_t kStatusBsy = 0x80;
constexpr uint8_t kStatusDrdy = 0x40;
constexpr uint8_t kStatusDsc = 0x10;
constexpr uint8_t kStatusDrq = 0x08;
constexpr uint8_t kStatusErr = 0x01;

// Error register.
constexpr uint8_t kErrorAmnf = 0x01;
constexpr uint8_t kErrorNm = 0x02;  // no medium
constexpr uint8_t kErrorAbrt = 0x04;
constexpr uint8_t kErrorMcr = 0x08;  // medium change requested
constexpr uint8_t kErrorIdnf = 0x10;
constexpr uint8_t kErrorMc = 0x20;  // medium changed
constexpr uint8_t kErrorUnc = 0x40;
constexpr uint8_t kErrorWp = 0x40;  // write protected (removable media)
constexpr uint8_t kErrorBbk = 0x80;
constexpr uint8_t kDiagnosticPassed = 0x01;

// Device control register.
constexpr uint8_t kControlNien = 0x02;
constexpr uint8_t kControlSrst = 0x04;

// Device/head register.
constexpr uint8_t kHeadDevice1 = 0x10;
constexpr uint8_t kHeadLba = 0x40;
constexpr uint8_t kHeadNumberMask = 0x0F;

// ATA commands the models know.
namespace ata {
constexpr uint8_t kDeviceReset = 0x08;
constexpr uint8_t kReadSectors = 0x20;
constexpr uint8_t kReadSectorsNoRetry = 0x21;
constexpr uint8_t kWriteSectors = 0x30;
constexpr uint8_t kWriteSectorsNoRetry = 0x31;
constexpr uint8_t kReadVerify = 0x40;
constexpr uint8_t kReadVerifyNoRetry = 0x41;
constexpr uint8_t kInitializeDeviceParameters = 0x91;
constexpr uint8_t kPacket = 0xA0;
constexpr uint8_t kIdentifyPacketDevice = 0xA1;
constexpr uint8_t kFormatMedia = 0xC2;
constexpr uint8_t kReadMultiple = 0xC4;
constexpr uint8_t kWriteMultiple = 0xC5;
constexpr uint8_t kSetMultipleMode = 0xC6;
constexpr uint8_t kGetMediaStatus = 0xDA;
constexpr uint8_t kDoorLock = 0xDE;
constexpr uint8_t kDoorUnlock = 0xDF;
constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kMediaEject = 0xED;
}  // namespace ata

// Device delays in virtual time.
struct AtaTiming {
  Nanoseconds CommandBusy = 50 * kMicrosecond;  // command written -> first DRQ or completion
  Nanoseconds BlockBusy = 20 * kMicrosecond;    // between DRQ blocks, and before the status
  Nanoseconds ResetBusy = 2 * kMillisecond;     // SRST released or DEVICE RESET -> signature
};

using IdentifyWords = std::array<uint16_t, 256>;
// An ATA string: two characters per word, the first in the high byte, padded with spaces.
void PutAtaString(IdentifyWords& Words, int FirstWord, int WordCount, const std::string& Text);

class AtaEngine : public BusDevice {
 public:
  explicit AtaEngine(const AtaTiming& Timing);
  ~AtaEngine() override;
  AtaEngine(const AtaEngine&) = delete;
  AtaEngine& operator=(const AtaEngine&) = delete;

  // BusDevice. Attach powers the device on (signature loaded, not busy, settings at their
  // power-on values); Attach(nullptr) detaches it from its host's clock. The host must outlive
  // the device or detach it first.
  // The register calls are final: the card calls them directly on an engine (RegisterEngine),
  // and the status and alternate status reads are inline, the most frequent accesses of all.
  void Attach(DeviceHost* Host) override;
  AtaEngine* RegisterEngine() final { return this; }
  uint8_t ReadRegister(uint8_t Offset) final {
    return Offset == kRegStatusCommand ? ReadStatus() : ReadTaskFile(Offset);
  }
  void WriteRegister(uint8_t Offset, uint8_t Value) final;
  // A write of the command register (WriteRegister at its offset), for the card to call directly.
  void WriteCommand(uint8_t Opcode);
  uint8_t ReadAltStatus() final {
    if (Device1Selected()) return 0x00;
    const uint8_t status = StatusNow();
    return AltStatusBusy() ? uint8_t(status | kStatusBsy) : status;
  }
  void WriteDeviceControl(uint8_t Value) final;
  uint16_t ReadData() final;
  void WriteData(uint16_t Word) final;
  bool InterruptLine() const final {
    return intrq_ && (control_ & kControlNien) == 0 && !Device1Selected();
  }
  size_t DataWordsReady(bool ToHost) const final {
    if (Device1Selected() || Bsy() || !Drq() || window_to_host_ != ToHost) return 0;
    return ToHost ? sent_words_ - window_pos_ : window_pos_ - ReceivedBytes() / 2;
  }
  void ReadDataBlock(uint8_t* Bytes, size_t Words) final {
    if (Words > DataWordsReady(true)) return BusDevice::ReadDataBlock(Bytes, Words);
    ReadReadyBlock(Bytes, Words);
  }
  // ReadDataBlock for a caller that has seen the words ready (DataWordsReady(true) >= Words).
  // Inline: the card moves every data block through it.
  [[gnu::always_inline]] void ReadReadyBlock(uint8_t* Bytes, size_t Words) {
    const uint8_t* from = sent_ + 2 * window_pos_;
    CopyBytes(Bytes, from, 2 * Words);
    if (window_kind_ == BlockKind::kData) {
      // The block's bytes up to the window's valid length are data; past it, pad bytes. A block
      // served from the medium in place is recorded as a view of it.
      const size_t first = 2 * window_pos_, end = 2 * (window_pos_ + Words);
      const size_t valid_end = std::clamp(window_valid_, first, end);
      if (sent_in_place_) {
        truth_.In.AppendInPlace(from, valid_end - first);
      } else {
        truth_.In.Append(from, valid_end - first);
      }
      for (size_t b = valid_end; b < end; ++b) truth_.InPads.push_back(truth_.In.size());
    }
    window_pos_ += Words;
    if (window_pos_ == sent_words_) SendDone();
  }
  void WriteDataBlock(const uint8_t* Bytes, size_t Words) final;
  // The status register: reading it acknowledges INTRQ.
  uint8_t ReadStatus() {
    if (Device1Selected()) return 0x00;
    const uint8_t status = StatusNow();
    if (intrq_) {
      intrq_ = false;
      UpdateLine();
    }
    if (watch_status_reads_) StatusRegisterRead();
    return status;
  }

  // Faults (see faults.h). A spurious interrupt with no opcode in its trigger is scheduled at its
  // After time here.
  FaultSet::Id InjectFault(const Fault& F);
  void RemoveFault(FaultSet::Id FaultId) { faults_.Remove(FaultId); }
  void ClearFaults() { faults_.Clear(); }
  uint32_t FaultFired(FaultSet::Id FaultId) const { return faults_.Fired(FaultId); }

  AtaTiming& Timing() { return timing_; }
  // What the bus would show, without acknowledging anything (for tests and tools).
  uint8_t PeekStatus() const { return StatusNow(); }
  // Whether a read of the status register would only show the status: no INTRQ to acknowledge
  // and no model watching the reads. Then QuietStatus() is what it reads, as the alternate status
  // always is what ReadAltStatus() reads.
  bool StatusReadIsQuiet() const { return !intrq_ && !watch_status_reads_; }
  // Whether it has nothing to do but acknowledge INTRQ, if that.
  bool StatusReadOnlyAcknowledges() const { return !watch_status_reads_; }
  uint8_t QuietStatus() const { return Device1Selected() ? 0x00 : StatusNow(); }
  // What a read of the sector count to device/head registers (Offset) shows: ReadTaskFile's
  // value, which has no side effect.
  uint8_t QuietTaskFileRead(uint32_t Offset) const { return ReadTaskFile(uint8_t(Offset)); }
  // A write of one of a command's parameter registers (features to device/head, at Offset in the
  // task file) when the device takes it as it is, not being BSY, and a device/head write leaves
  // the interrupt line as it is: what WriteRegister does then, with nothing to note or tell.
  // False: not taken, nothing changed.
  bool QuickParameterWrite(uint32_t Offset, uint8_t Value) {
    if (Bsy()) return false;
    switch (Offset) {
      case kRegDeviceHead: {
        const uint8_t was = device_head_;
        device_head_ = Value;
        if (InterruptLine() == line_) return true;
        device_head_ = was;
        return false;
      }
      case kRegErrorFeatures:
        features_ = Value;
        return true;
      case kRegSectorCount:
        sector_count_ = Value;
        return true;
      case kRegSectorNumber:
        sector_number_ = Value;
        return true;
      case kRegCylinderLow:
        cylinder_low_ = Value;
        return true;
      case kRegCylinderHigh:
        cylinder_high_ = Value;
        return true;
      default:
        return false;
    }
  }
  bool InterruptPending() const { return intrq_; }
  // A status read that only acknowledges (StatusReadOnlyAcknowledges), for the host the engine is
  // attached to: it hears of the line's fall as LineFell rather than through InterruptLineMoved.
  uint8_t AcknowledgingStatusRead(bool& LineFell) {
    LineFell = false;
    if (Device1Selected()) return 0x00;
    intrq_ = false;
    // Device 0 selected with INTRQ clear: the line is low.
    LineFell = line_;
    line_ = false;
    return StatusNow();
  }

  // The record of the current command (reset when a command is accepted).
  const CommandTruth* Truth() const override { return &truth_; }

 protected:
  // A data block, the command packet, or words a fault leaves on the data port.
  enum class BlockKind : uint8_t { kData, kPacket, kExtra };
  static constexpr size_t kAllBytes = SIZE_MAX;

  // Loads the signature into the task file and sets DRDY/DSC as the device shows them after
  // power-on and after a reset.
  virtual void LoadSignature() = 0;
  // Runs a command once its BSY time has passed; ends in exactly one outcome helper chain.
  virtual void ExecuteCommand(uint8_t Opcode) = 0;
  // Commands taken even while BSY or DRQ is set.
  virtual bool AcceptsWhileBusy(uint8_t Opcode) const;
  // The device's own state at SRST or DEVICE RESET (the task file is handled here).
  virtual void OnReset() {}
  // The device's own settings back at their power-on values (Attach: first insertion, or the
  // card put back in its socket).
  virtual void OnPowerOn() {}
  // An injected ERR is about to be reported; a packet device keeps matching sense data.
  virtual void OnInjectedError(uint8_t Error);
  virtual std::string CommandName(uint8_t Opcode) const;

  // What follows a busy period or a DRQ block when it is always the same function of the model
  // (a disk's next read block): a plain function, with no callable to build and move each block.
  using Step = void (*)(AtaEngine&);

  // --- Outcome helpers: the only ways status changes. ---
  // BSY for Delay, then Then (named Reason on the clock).
  void Busy(Nanoseconds Delay, std::string_view Reason, Continuation<void()>&& Then);
  void Busy(Nanoseconds Delay, std::string_view Reason, Step Then) {
    CancelEvent();
    SetStatusBit(kStatusBsy, true);
    busy_step_ = Then;
    event_ = clock_->Schedule(Delay, Reason, &AtaEngine::EndBusy, this);
  }
  // A fault may keep a DRQ block from opening: DRQ never comes, or the device reports an error at
  // this data block instead. Counts data blocks for the mid-transfer error.
  bool BlockPrevented(BlockKind Kind) {
    SetStatusBit(kStatusBsy, false);
    if (!active_.empty()) return FaultPreventsBlock(Kind);
    // No fault armed for the command, as for nearly every block.
    if (Kind == BlockKind::kData) ++data_blocks_;
    return false;
  }
  // Opens a device-to-host window (DRQ set); After runs when its last word has been read.
  // ValidBytes: the bytes of the block that carry data (an odd count leaves the last word's high
  // byte as a pad); kAllBytes: every byte of Words.
  void SendBlock(std::vector<uint16_t> Words, bool Interrupt, Continuation<void()>&& After,
                 BlockKind Kind = BlockKind::kData, size_t ValidBytes = kAllBytes);
  // A data block of Words words the host reads straight from Bytes (the medium's own storage, or
  // the reply the model keeps for the command), first byte in the low byte of each word. The
  // bytes must stay as they are until the next command, as the command's record is a view of
  // them; a model that lets go of them earlier calls KeepRecordedBytes first.
  void SendBlockInPlace(const uint8_t* Bytes, size_t Words, bool Interrupt,
                        Continuation<void()>&& After);
  void SendBlockInPlace(const uint8_t* Bytes, size_t Words, bool Interrupt, Step After) {
    if (BlockPrevented(BlockKind::kData)) return;
    after_send_ = nullptr;
    send_step_ = After;
    OpenSendWindow(Bytes, Words, true, Interrupt, BlockKind::kData, kAllBytes);
  }
  // The command's record copies the bytes it holds a view of: for a model about to let go of
  // them while the command's record still stands (a reset, a power cycle).
  void KeepRecordedBytes() { truth_.In.Keep(); }
  // Opens a host-to-device window of Words words; After gets their bytes when the last one
  // arrives (the first byte of the block in the low byte of its first word).
  void ReceiveBlock(size_t Words, bool Interrupt,
                    Continuation<void(std::span<const uint8_t>)> After,
                    BlockKind Kind = BlockKind::kData, size_t ValidBytes = kAllBytes);
  // The same, the bytes landing at Into (room for 2 * Words bytes, which the model keeps in place
  // until the window closes): a model that stores the block where it will keep it is spared a
  // copy.
  void ReceiveDataBlockInto(uint8_t* Into, size_t Words, bool Interrupt,
                            Continuation<void(std::span<const uint8_t>)> After);
  // Whether a block is arriving into a model's own storage.
  bool ReceivingInPlace() const { return receive_into_ != nullptr; }
  // Ends the command: BSY and DRQ clear, no error.
  void Complete(bool Interrupt = true);
  // Ends the command with ERR and the error register (0 gives a plain completion).
  void Fail(uint8_t Error, bool Interrupt = true);
  void Abort() { Fail(kErrorAbrt); }
  // DEVICE RESET: BSY for the reset time, then the signature; no interrupt.
  void StartDeviceReset();
  // DSC held clear for Delay (a background operation), then set again without an interrupt.
  void HoldDscClear(Nanoseconds Delay);
  // The alternate status shows BSY for Delay from now (the status register and the rest of the
  // task file read as they are): a device still settling after it has reported its status.
  void ShowAltStatusBusy(Nanoseconds Delay);
  // Called after every read of the status register by the host, once a model has asked for it
  // with WatchStatusReads.
  virtual void StatusRegisterRead() {}
  void WatchStatusReads() { watch_status_reads_ = true; }
  // The command's phase as the faults see it: BSY for Delay (or as a fault says), then Then
  // unless an error-at-command fault ends it. Used at command accept and when a packet arrives.
  void RunAfterBusy(Nanoseconds Delay, std::string_view Reason, Continuation<void()>&& Then);
  void RunAfterBusy(Nanoseconds Delay, std::string_view Reason, Step Then);
  // Arms the faults that name this packet operation code.
  void MatchPacketFaults(uint8_t PacketOpcode);
  // A fault armed for the running command; Take removes it.
  // Nearly every command runs with none armed, which these see first.
  const Fault* ActiveFault(FaultKind Kind) const {
    return active_.empty() ? nullptr : FindArmedFault(Kind);
  }
  bool TakeFault(FaultKind Kind, Fault* Out = nullptr) {
    return !active_.empty() && TakeArmedFault(Kind, Out);
  }
  void InjectError(uint8_t Error, bool Interrupt);

  void Note(const std::string& Text);
  // Whether the host keeps notes: a note built only to be dropped need not be built.
  bool Noting() const { return *noting_; }
  // Storage for a device-to-host block of Words words (its contents are left as they were), to
  // fill and hand to SendBlock: the window's storage is used again block after block.
  std::vector<uint16_t> BlockStorage(size_t Words) {
    std::vector<uint16_t> words;
    words.swap(spare_);
    words.resize(Words);
    return words;
  }
  Clock& DeviceClock() { return *clock_; }
  DeviceHost* Host() const { return host_; }

  // The device kind every command's record carries.
  void DescribeDevice(DeviceClass Class, uint8_t PeripheralType);
  // The running command's record, for the parts only the model knows (its sectors, whether it
  // moves the host's data, the packet's operation code).
  CommandTruth& Record() { return truth_; }

  // Task file as the device holds it. Models read a command's parameters and write their
  // outputs (signature, interrupt reason, byte count, failing address) here.
  uint8_t features_ = 0;
  uint8_t sector_count_ = 0;
  uint8_t sector_number_ = 0;
  uint8_t cylinder_low_ = 0;
  uint8_t cylinder_high_ = 0;
  uint8_t device_head_ = 0;
  // DRDY and DSC as the model shows them.
  void SetReady(bool On) { SetStatusBit(kStatusDrdy, On); }
  void SetDsc(bool On) { SetStatusBit(kStatusDsc, On); }

 private:
  Nanoseconds alt_busy_until_ = 0;  // ShowAltStatusBusy
  bool Device1Selected() const { return (device_head_ & kHeadDevice1) != 0; }
  bool AltStatusBusy() const {
    return alt_busy_until_ != 0 && clock_ != nullptr && clock_->Now() < alt_busy_until_;
  }
  // The status bits as the device holds them, each set only here: a read shows them with BSY
  // hiding DRQ and ERR. ERR follows the error register (SetError).
  void SetStatusBit(uint8_t Bit, bool On) {
    held_status_ = On ? uint8_t(held_status_ | Bit) : uint8_t(held_status_ & ~Bit);
  }
  void SetError(uint8_t Error) {
    error_ = Error;
    SetStatusBit(kStatusErr, Error != 0);
  }
  bool Bsy() const { return (held_status_ & kStatusBsy) != 0; }
  bool Drq() const { return (held_status_ & kStatusDrq) != 0; }
  // Read on every poll: one byte, masked while BSY.
  uint8_t StatusNow() const {
    const uint8_t held = held_status_;
    return Bsy() ? uint8_t(held & (kStatusBsy | kStatusDrdy | kStatusDsc)) : held;
  }
  uint8_t ErrorNow() const;
  // Inline: the card's quiet path reads the parameter registers through it.
  uint8_t ReadTaskFile(uint8_t Offset) const {
    if (Bsy() && !Device1Selected()) return StatusNow();
    switch (Offset) {
      case kRegErrorFeatures:
        return ErrorNow();
      case kRegSectorCount:
        return sector_count_;
      case kRegSectorNumber:
        return sector_number_;
      case kRegCylinderLow:
        return cylinder_low_;
      case kRegCylinderHigh:
        return cylinder_high_;
      case kRegDeviceHead:
        return device_head_;
      default:
        return 0xFF;
    }
  }
  [[gnu::cold]] void IgnoredWhileBusy(uint8_t Offset);
  void AcceptCommand(uint8_t Opcode);
  // The accepted command's busy period is over: the model runs it.
  static void RunCommand(AtaEngine& Engine);
  // The faults at a command phase's start (a spurious interrupt, BSY stuck or held for a set
  // time); false: BSY stays set and nothing follows.
  bool PhaseStartFaults(Nanoseconds& Delay);
  // The end of a command phase's busy period: an error-at-command fault, or the phase's step.
  static void EndPhase(AtaEngine& Engine);
  [[gnu::cold]] void ErrorAtCommand();
  static void RunPhaseContinuation(AtaEngine& Engine);
  void Arm(const std::vector<Fault>& Fired);
  bool FaultPreventsBlock(BlockKind Kind);
  const Fault* FindArmedFault(FaultKind Kind) const;
  bool TakeArmedFault(FaultKind Kind, Fault* Out);
  // Ends the busy period in flight, if any, and forgets what was to follow it (nothing is left to
  // follow one once it has ended).
  void CancelEvent() {
    if (event_ != 0) CancelBusyEvent();
  }
  void CancelBusyEvent();
  void CancelAllEvents();
  void CloseWindow();
  // The faults of a command's completion: an error reported at the status (true: reported), the
  // words left on the data port after the data.
  [[gnu::cold]] bool ErrorAtStatus(bool Interrupt);
  [[gnu::cold]] void LeaveExtraWords();
  void RaiseInterrupt() {
    if (lost_interrupts_ > 0) return LoseInterrupt();
    intrq_ = true;
    UpdateLine();
  }
  void LoseInterrupt();
  // INTRQ as driven now; the host hears of a change only.
  void UpdateLine() {
    const bool line = InterruptLine();
    if (line == line_) return;
    line_ = line;
    if (host_ != nullptr) host_->InterruptLineMoved(line);
  }
  static void EndBusy(void* Engine);  // the busy period's clock event
  void FinishReset(bool Soft);
  void DataPortMisuse(const char* What);
  void RecordRead(uint16_t Word, size_t Index);
  void RecordWrite(uint16_t Word, size_t Index);
  // Opens the device-to-host window once what follows it is set (after_send_ or send_step_).
  void OpenSendWindow(const uint8_t* Bytes, size_t Words, bool InPlace, bool Interrupt,
                      BlockKind Kind, size_t ValidBytes) {
    sent_ = Bytes;
    sent_words_ = Words;
    sent_in_place_ = InPlace;
    window_pos_ = 0;
    window_to_host_ = true;
    window_kind_ = Kind;
    window_valid_ = std::min(ValidBytes, 2 * Words);
    SetStatusBit(kStatusDrq, Words != 0);
    after_receive_ = nullptr;
    receive_into_ = nullptr;
    if (Noting()) NoteBlock(Words, "to");
    if (Interrupt) RaiseInterrupt();
    // An empty block is over as soon as it opens.
    if (!Drq()) SendDone();
  }
  void SendDone();
  // ReceiveBlock's window, its bytes landing at Into or (nullptr) in received_.
  void OpenReceiveWindow(uint8_t* Into, size_t Words, bool Interrupt,
                         Continuation<void(std::span<const uint8_t>)>&& After, BlockKind Kind,
                         size_t ValidBytes);
  void ReceiveDone();
  // The trace's note of a DRQ block (Direction: "to" or "from" the host), out of the blocks' way.
  [[gnu::cold]] void NoteBlock(size_t Words, const char* Direction);

  AtaTiming timing_;
  DeviceHost* host_ = nullptr;
  Clock* clock_ = nullptr;  // the host's clock, while attached
  // The host's flag of whether it keeps notes; with no host, none are kept.
  static constexpr bool kNoNotes = false;
  const bool* noting_ = &kNoNotes;
  bool watch_status_reads_ = false;
  uint8_t control_ = 0;
  uint8_t error_ = 0;  // the error register; set with SetError
  bool diagnostic_ = true;
  uint8_t held_status_ = kStatusDrdy | kStatusDsc;  // BSY, DRDY, DSC, DRQ, ERR
  bool intrq_ = false;
  bool line_ = false;
  Clock::EventId event_ = 0;
  Continuation<void()> after_busy_;   // what follows the busy period event_ ends
  Step busy_step_ = nullptr;          // the same, as a step (instead of after_busy_)
  Step phase_step_ = nullptr;         // what follows a command phase's busy period, past its faults
  Continuation<void()> after_phase_;  // the same as a continuation (phase_step_ runs it)
  Clock::EventId dsc_event_ = 0;

  // The open DRQ window (DRQ set).
  bool window_to_host_ = false;
  BlockKind window_kind_ = BlockKind::kData;
  size_t window_valid_ = 0;       // bytes of the window that carry data
  std::vector<uint16_t> window_;  // a host-to-device block, or a device-to-host one the model built
  std::vector<uint16_t> spare_;   // the previous block's storage
  // The device-to-host block the host reads: window_'s words, or the medium's bytes in place.
  const uint8_t* sent_ = nullptr;
  size_t sent_words_ = 0;
  bool sent_in_place_ = false;
  size_t window_pos_ = 0;
  Continuation<void()> after_send_;
  Step send_step_ = nullptr;  // instead of after_send_
  // The host-to-device block as it arrives, in bytes: appended without being cleared first; or,
  // with receive_into_, in the model's storage, received_into_ bytes of it so far.
  std::vector<uint8_t> received_;
  uint8_t* receive_into_ = nullptr;
  size_t received_into_ = 0;
  size_t ReceivedBytes() const {
    return receive_into_ != nullptr ? received_into_ : received_.size();
  }
  void TakeReceived(const uint8_t* Bytes, size_t Count) {
    if (receive_into_ != nullptr) {
      CopyBytes(receive_into_ + received_into_, Bytes, Count);
      received_into_ += Count;
    } else {
      received_.insert(received_.end(), Bytes, Bytes + Count);
    }
  }
  Continuation<void(std::span<const uint8_t>)> after_receive_;
  bool misuse_noted_ = false;

  // The running command's faults.
  FaultSet faults_;
  std::vector<Fault> active_;
  uint32_t lost_interrupts_ = 0;
  uint32_t data_blocks_ = 0;
  std::vector<Clock::EventId> timed_events_;

  CommandTruth truth_;
};

}  // namespace sim
