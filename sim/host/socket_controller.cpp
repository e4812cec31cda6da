/*
 * Keeps both sockets' registers in one 256-byte array that the simulated ports and the scenario
 * setters share. A port access goes through the latched index: a write to the index port selects a
 * register, and the next data-port access reads or writes it. Each port access is logged and, if
 * there is a trace, noted there, even while the controller is absent. The I/O access time is
 * worked out from the same registers on demand, so a timing value the driver writes takes effect
 * through the change counter.
 */
#include "sim/host/socket_controller.h"

#include <cstdio>

#include "driver/host/socket.h"

namespace sim {

namespace {

SocketController* g_current = nullptr;

constexpr uint8_t kIdentification82365 = 0x82;
constexpr uint8_t kFloatingBus = 0xFF;
constexpr uint8_t kIoWindowEnable[2] = {0x40, 0x80};
constexpr uint8_t kIoWindowTimingSet1[2] = {0x08, 0x80};

// Index of the socket's first register: 0x00 for socket 0, 0x40 for socket 1, so socket 1's timing
// registers are 0x7A to 0x7F.
uint8_t SocketBase(int Socket) {
  return static_cast<uint8_t>(Socket * SocketController::kSocketStride);
}

}  // namespace

SocketController::SocketController(Trace* Trace, const Clock* Clock)
    : trace_(Trace), clock_(Clock) {
  regs_[kRegIdentification] = kIdentification82365;
  for (int socket = 0; socket < kSockets; ++socket) {
    for (int i = 0; i < kTimingRegisters; ++i) {
      regs_[SocketBase(socket) + kRegTiming + i] = kResetTiming[i];
    }
  }
}

// Clears the current pointer only if it still names this controller, so destroying another one
// leaves the current one in place.
SocketController::~SocketController() {
  if (g_current == this) g_current = nullptr;
}

// Scopes nest by remembering the controller they displace, so they must end in the reverse order
// of their creation.
SocketController::Scope::Scope(SocketController& Controller) : previous_(g_current) {
  g_current = &Controller;
}
SocketController::Scope::~Scope() {
  g_current = previous_;
}
SocketController* SocketController::Current() {
  return g_current;
}

void SocketController::SetChipInfoSequence(std::vector<uint8_t> Values) {
  chip_info_ = std::move(Values);
  chip_info_next_ = 0;
}

void SocketController::SetIoWindow(int Socket, int Window, uint16_t Start, bool Enabled) {
  const uint8_t base = SocketBase(Socket);
  const uint8_t start = base + (Window == 0 ? kRegIoWindow0Start : kRegIoWindow1Start);
  // The start address is split low byte first: 0x180 is stored as 0x80, then 0x01.
  regs_[start] = static_cast<uint8_t>(Start);
  regs_[start + 1] = static_cast<uint8_t>(Start >> 8);
  uint8_t& enable = regs_[base + kRegWindowEnable];
  enable = Enabled ? enable | kIoWindowEnable[Window] : enable & ~kIoWindowEnable[Window];
  ++changes_;
}

void SocketController::SetIoWindowTimingSet(int Socket, int Window, bool Set1) {
  uint8_t& control = regs_[SocketBase(Socket) + kRegIoControl];
  control = Set1 ? control | kIoWindowTimingSet1[Window] : control & ~kIoWindowTimingSet1[Window];
  ++changes_;
}

std::array<uint8_t, SocketController::kTimingRegisters> SocketController::Timing(int Socket) const {
  std::array<uint8_t, kTimingRegisters> timing{};
  for (int i = 0; i < kTimingRegisters; ++i) timing[i] = regs_[SocketBase(Socket) + kRegTiming + i];
  return timing;
}

Nanoseconds SocketController::IoAccessTime(int Socket) const {
  const uint8_t base = SocketBase(Socket);
  const uint8_t enable = regs_[base + kRegWindowEnable];
  const uint8_t control = regs_[base + kRegIoControl];
  // With neither window enabled this is -1, and the test of window >= 0 below keeps it from being
  // used as an array index.
  int window = (enable & kIoWindowEnable[0]) ? 0 : (enable & kIoWindowEnable[1]) ? 1 : -1;
  const bool set1 = window >= 0 && (control & kIoWindowTimingSet1[window]);
  // Set 1 lies three registers after set 0. For socket 0 at reset values, set 1 gives (3 + 28 + 0
  // + 2) x 120 = 3960 ns.
  const uint8_t timing = base + kRegTiming + (set1 ? 3 : 0);
  const Nanoseconds cycles =
      Nanoseconds(regs_[timing]) + regs_[timing + 1] + regs_[timing + 2] + kBaseCycles;
  return cycles * kCycle;
}

std::vector<uint8_t> SocketController::IndicesWritten() const {
  std::vector<uint8_t> indices;
  for (const auto& a : log_) {
    if (a.Write && a.Port == kIndexPort) indices.push_back(a.Value);
  }
  return indices;
}

std::vector<uint8_t> SocketController::WritesTo(uint8_t Index) const {
  std::vector<uint8_t> values;
  for (const auto& a : log_) {
    // Matches the index latched at the time of each write, so a later change of index does not
    // affect the result.
    if (a.Write && a.Port == kDataPort && a.Index == Index) values.push_back(a.Value);
  }
  return values;
}

uint8_t SocketController::ReadRegister(uint8_t Index) {
  // Each read takes the next value and wraps after the last; an empty sequence falls back to the
  // stored register.
  if (Index == kRegChipInfo && !chip_info_.empty()) {
    const uint8_t value = chip_info_[chip_info_next_];
    chip_info_next_ = (chip_info_next_ + 1) % chip_info_.size();
    return value;
  }
  return regs_[Index];
}

uint8_t SocketController::ReadPort(uint16_t Port) {
  // Starts as a floating bus, the value that stays when the controller is absent or the port is
  // neither of its two.
  Access a{false, Port, kFloatingBus, index_};
  if (!absent_) {
    if (Port == kIndexPort) a.Value = index_;
    if (Port == kDataPort) a.Value = ReadRegister(index_);
  }
  log_.push_back(a);
  Note(a);
  return a.Value;
}

void SocketController::WritePort(uint16_t Port, uint8_t Value) {
  // Captures the index before the write, so an index-port write is logged with the previous index
  // beside the new value.
  Access a{true, Port, Value, index_};
  if (!absent_) {
    if (Port == kIndexPort) index_ = Value;
    // Identification and chip information are read-only.
    if (Port == kDataPort && index_ != kRegIdentification && index_ != kRegChipInfo) {
      regs_[index_] = Value;
      // Counts even a write of the same value; selecting an index alone changes no register and is
      // not counted.
      ++changes_;
    }
  }
  log_.push_back(a);
  Note(a);
}

void SocketController::Note(const Access& A) {
  if (trace_ == nullptr) return;
  char name[48];
  if (A.Port == kDataPort) {
    std::snprintf(name, sizeof name, "socket controller register 0x%02X", A.Index);
  } else {
    std::snprintf(name, sizeof name, "socket controller port 0x%03X", A.Port);
  }
  TraceEvent e;
  e.Time = clock_ != nullptr ? clock_->Now() : 0;
  e.Kind = TraceKind::kHost;
  e.Name = name;
  e.Address = A.Port;
  e.Value = A.Value;
  e.Width = 8;
  // Count tells the direction: 1 for a write, 0 for a read.
  e.Count = A.Write ? 1 : 0;
  trace_->Add(std::move(e));
}

}  // namespace sim
