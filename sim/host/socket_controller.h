// A PC Card socket controller of the Intel 82365SL family (Cirrus Logic PD67xx kind) at the
// standard index and data ports 0x3E0/0x3E1: identification, the chip-information register whose
// top two bits toggle on every read, two sockets with I/O windows, and six access-timing registers
// per socket that decide how long each I/O access to the card in that socket takes.
//
// The driver reaches it through the global HostReadPortByte/HostWritePortByte
// (driver/host/socket.h), which serve the controller a SocketController::Scope made current. With
// no current controller the ports float: reads give 0xFF, writes go nowhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "porthost/trace.h"
#include "sim/bus/clock.h"

namespace sim {

class SocketController {
 public:
  static constexpr uint16_t kIndexPort = 0x3E0;
  static constexpr uint16_t kDataPort = 0x3E1;
  static constexpr int kSockets = 2;
  static constexpr uint8_t kSocketStride = 0x40;
  static constexpr uint8_t kRegIdentification = 0x00;
  static constexpr uint8_t kRegChipInfo = 0x1F;
  static constexpr uint8_t kRegWindowEnable = 0x06;
  static constexpr uint8_t kRegIoControl = 0x07;  // bit 3 / bit 7: I/O window 0 / 1 uses set 1
  static constexpr uint8_t kRegIoWindow0Start = 0x08;
  static constexpr uint8_t kRegIoWindow1Start = 0x0C;
  static constexpr uint8_t kRegTiming = 0x3A;  // set 0 setup/command/recovery, then set 1
  static constexpr int kTimingRegisters = 6;
  // The bus cycle that the timing registers count, and the cycles every access takes on top.
  static constexpr Nanoseconds kCycle = 120;
  static constexpr Nanoseconds kBaseCycles = 2;
  // Timing after reset: set 0 setup 1, command 6, recovery 0; set 1 setup 3, command 28, recovery
  // 0.
  static constexpr std::array<uint8_t, kTimingRegisters> kResetTiming = {0x01, 0x06, 0x00,
                                                                         0x03, 0x1C, 0x00};

  struct Access {
    bool Write = false;
    uint16_t Port = 0;
    uint8_t Value = 0;
    uint8_t Index = 0;  // the index register when the access was made
  };

  explicit SocketController(Trace* Trace = nullptr, const Clock* Clock = nullptr);
  ~SocketController();
  SocketController(const SocketController&) = delete;
  SocketController& operator=(const SocketController&) = delete;

  class Scope {
   public:
    explicit Scope(SocketController& Controller);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SocketController* previous_;
  };
  static SocketController* Current();

  // ---- Scenario ----
  // No controller at the ports: both read 0xFF and writes are lost (still logged).
  void SetAbsent(bool Absent) { absent_ = Absent; }
  void SetIdentification(uint8_t Value) {
    regs_[kRegIdentification] = Value;
    ++changes_;
  }
  // The values successive reads of the chip-information register give, in a cycle. The default
  // is a working chip: 0xE2, 0x22, 0xE2, ...
  void SetChipInfoSequence(std::vector<uint8_t> Values);
  // One of a socket's two I/O windows: its start address and whether it is enabled.
  void SetIoWindow(int Socket, int Window, uint16_t Start, bool Enabled);
  // Which timing set an I/O window uses (false: set 0).
  void SetIoWindowTimingSet(int Socket, int Window, bool Set1);

  // ---- State ----
  uint8_t Register(uint8_t Index) const { return regs_[Index]; }
  void SetRegister(uint8_t Index, uint8_t Value) {
    regs_[Index] = Value;
    ++changes_;
  }
  // Counts every change of the registers: a value derived from them (the I/O access time) is
  // computed again only when this has moved.
  const uint64_t& Changes() const { return changes_; }
  std::array<uint8_t, kTimingRegisters> Timing(int Socket) const;
  // The time one I/O access to the card in Socket takes: with the timing set of its enabled I/O
  // window (window 0 first, set 0 when neither is enabled),
  //   (setup + command + recovery + kBaseCycles) x kCycle.
  // Reset timing gives 9 x 120 = 1080 ns; the driver's fast timing (0, 2, 0) gives 480 ns.
  Nanoseconds IoAccessTime(int Socket) const;

  // ---- What the driver did ----
  const std::vector<Access>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Indices written to the index port, in order.
  std::vector<uint8_t> IndicesWritten() const;
  // Values written to one register through the data port, in order.
  std::vector<uint8_t> WritesTo(uint8_t Index) const;

  // ---- Port access ----
  uint8_t ReadPort(uint16_t Port);
  void WritePort(uint16_t Port, uint8_t Value);

 private:
  uint8_t ReadRegister(uint8_t Index);
  void Note(const Access& A);

  Trace* trace_;
  const Clock* clock_;
  bool absent_ = false;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> regs_{};
  uint64_t changes_ = 0;
  std::vector<uint8_t> chip_info_ = {0xE2, 0x22};
  size_t chip_info_next_ = 0;
  std::vector<Access> log_;
};

}  // namespace sim
