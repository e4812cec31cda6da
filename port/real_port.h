// A port driver of real I/O ports, for a Linux machine with the card (or an emulator's IDE
// channel) at the task-file and control-block ports: the driver's register accesses are port
// instructions after iopl(3), its stalls busy waits on the monotonic clock, its timer the same
// clock. It registers the miniport in the layout of the build's host flavour, offers the two
// port ranges, maps no memory but the 16 firmware bytes (from /dev/mem where the kernel allows
// it), hands requests over one at a time once the driver asked for the next, ends a request whose
// TimeOutValue runs out with the reset routine and a time-out status, and checks the driver as the
// simulated port driver does: every request completed exactly once, no port touched outside its
// mappings, no byte written outside a request's buffers or the device extension.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/interrupt_line.h"
#include "porthost/mapped_ranges.h"
#include "porthost/port_frame.h"
#include "porthost/trace.h"
#include "tools/session.h"

namespace port {

// The ports of the card's two ranges.
constexpr uint32_t kTaskFilePorts = 8;
constexpr uint32_t kControlPorts = 2;

struct PortOptions {
  uint32_t TaskFile = 0x180;  // the card's command block: 8 ports
  uint32_t Control = 0x386;   // its control block: 2 ports (alternate status, transfer control)
  // Offered in the configuration (0: none). A driver that keeps it has it delivered through the
  // interrupt controller's request register (InterruptLine).
  ULONG InterruptLevel = 0;
  std::string IoPorts = "/proc/ioports";  // the kernel's table of claimed port ranges
  std::string Memory = "/dev/mem";        // where the firmware bytes are read
};

struct PortRange {
  uint32_t First, Last;
  const char* What;
};
// Why the ports cannot be used: the first range of IoPorts that overlaps one of Wanted and whose
// owner starts with none of Allowed; "" when there is none.
std::string PortsClaimed(const std::string& IoPorts, const std::vector<PortRange>& Wanted,
                         const std::vector<std::string>& Allowed);
// Why the card's ports cannot be used, or "" when they can: a range of IoPorts that another driver
// holds overlaps them. A table that cannot be read is a usage error (the check cannot be made); one
// that shows no addresses (as the kernel shows it to an unprivileged reader) claims nothing.
std::string PortsInUse(const PortOptions& Options);
// Raises the process's I/O privilege level to 3; "" on success, else why not.
std::string RaisePrivilege();
// Grants the process the card's two port ranges and, with an interrupt line, its controller's
// ports, and no other port; "" on success, else why not. A driver file's own port instructions
// elsewhere then trap instead of reaching the machine.
std::string GrantCardPorts(const PortOptions& Options);

class RealPortHost : public tool::Host {
 public:
  RealPortHost(sim::HostFlavor Flavor, const PortOptions& Options);
  ~RealPortHost() override;
  RealPortHost(const RealPortHost&) = delete;
  RealPortHost& operator=(const RealPortHost&) = delete;

  // The host whose routines the C entry points serve.
  static RealPortHost* Current();

  // ---- tool::Host ------------------------------------------------------------------------------
  ULONG Load(sim::EntryRoutine Entry, const std::string& Arguments) override;
  ULONG FindAdapterResult() const override { return find_result_; }
  const HW_INITIALIZATION_DATA& RawRegistration() const override { return raw_registration_; }
  const PORT_CONFIGURATION_INFORMATION& Configuration() const override {
    return configuration_.Info;
  }
  ACCESS_RANGE AccessRange(ULONG Index) const override { return configuration_.Range(Index); }
  bool InterruptConnected() const override { return interrupt_connected_; }
  PVOID Extension() const override { return ext_; }
  sim::RequestHandle Execute(sim::Request R) override;
  void Wait(sim::Nanoseconds Duration) override;
  std::vector<std::string> Problems() const override;
  sim::Trace& EventTrace() override { return trace_; }
  uint64_t InterruptsDelivered() const override { return interrupts_; }
  uint64_t PortAccesses() const override { return port_accesses_; }
  uint64_t Nanoseconds() override { return Now(); }

  // ---- Called by the C entry points ------------------------------------------------------------
  ULONG Initialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA Data, PVOID Context);
  PVOID MiniportGetDeviceBase(INTERFACE_TYPE BusType, ULONG BusNumber, ULONG Address, ULONG Length,
                              BOOLEAN InIoSpace);
  void FreeDeviceBase(PVOID Mapped);
  uint8_t PortRead8(uintptr_t Port);
  void PortWrite8(uintptr_t Port, uint8_t Value);
  uint16_t PortRead16(uintptr_t Port);
  void PortReadBuffer16(uintptr_t Port, uint16_t* Buffer, uint32_t Count);
  void PortWriteBuffer16(uintptr_t Port, const uint16_t* Buffer, uint32_t Count);
  void PortReadBuffer32(uintptr_t Port, uint32_t* Buffer, uint32_t Count);
  void PortWriteBuffer32(uintptr_t Port, const uint32_t* Buffer, uint32_t Count);
  // No memory window is mapped: register buffers are ordinary memory.
  void RegisterRead32(const void* Register, uint32_t* Buffer, uint32_t Count) {
    if (Count != 0) std::memmove(Buffer, Register, size_t(Count) * 4);
  }
  void RegisterWrite32(void* Register, const uint32_t* Buffer, uint32_t Count) {
    if (Count != 0) std::memmove(Register, Buffer, size_t(Count) * 4);
  }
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

 private:
  struct Held {
    sim::RequestHandle R;  // dropped at completion: the submitter owns the results
    sim::GuardedRequest Block;
    bool Done = false;
  };

  sim::Nanoseconds Now() const;
  void SleepUntil(sim::Nanoseconds When) const;
  // SleepUntil, ended early by the watched interrupt line rising.
  void WaitUntil(sim::Nanoseconds When) const;
  bool InterruptPending() const;
  void DeliverInterrupt();
  // Runs the adapter's timer while it is due, until Done() or the time Until.
  void RunTimer(sim::Nanoseconds Until, const std::function<bool()>& Done);
  void Finish(Held& H, const char* How);
  Held* FindHeld(PSCSI_REQUEST_BLOCK Srb);
  // Which mapped range holds the access, so that no other port is ever touched.
  bool MappedIo(uintptr_t Port, uint32_t Bytes);
  void NotePort(sim::TraceKind Kind, uintptr_t Port, uint32_t Value, uint32_t Width,
                uint32_t Count = 1);
  void Note(sim::TraceKind Kind, const std::string& What, uint32_t Value = 0);
  template <typename F>
  auto Call(const char* Name, F&& Routine);

  sim::HostFlavor flavor_;
  PortOptions options_;
  sim::Nanoseconds epoch_ = 0;
  sim::Trace trace_;

  HW_INITIALIZATION_DATA registration_{};
  HW_INITIALIZATION_DATA raw_registration_{};
  sim::AdapterConfiguration configuration_;
  sim::GuardedExtension extension_;
  PVOID ext_ = nullptr;
  std::vector<char> arguments_;
  std::string argument_text_;
  ULONG find_result_ = SP_RETURN_NOT_FOUND;
  uint8_t entry_argument1_ = 0, entry_argument2_ = 0;
  bool configured_ = false;

  sim::MappedRanges mappings_;
  uint8_t firmware_[16] = {};

  std::deque<std::unique_ptr<Held>> held_;  // the request on the channel and the last few done
  bool ready_for_next_ = true;
  const char* inside_ = nullptr;
  PHW_TIMER timer_routine_ = nullptr;
  sim::Nanoseconds timer_due_ = 0;  // 0: not armed

  bool interrupt_connected_ = false;
  InterruptLine line_;
  std::string refusal_;  // why Load refuses the driver (its interrupt cannot be watched)
  uint64_t interrupts_ = 0;
  sim::Nanoseconds quiet_until_ = 0;  // an unclaimed interrupt: not offered again before this

  std::vector<std::string> violations_;
  std::vector<std::string> error_log_;
  uint64_t port_accesses_ = 0;
  RealPortHost* previous_ = nullptr;
};

}  // namespace port
