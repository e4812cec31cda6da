// The simulated Windows 9x host services the Windows 9x build calls: the memory manager's
// physical-to-linear mapping, the Configuration Manager's device nodes and their allocated
// configurations, Card Services with Socket Services and its adapters and windows, and the code of
// the port layer's byte-buffer register routines with the doubleword copies inside them.
//
// The services are global C functions (driver/host/win9x.h); they serve the host that a
// Win9xHost::Scope made current. With no current host every service fails and
// Win9xPortRoutineCode yields NULL.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "driver/host/win9x.h"
#include "porthost/trace.h"
#include "sim/bus/clock.h"

namespace sim {

// The card's identifier as the Configuration Manager knows it (backslashes and the trailing "\0"
// are characters of the text).
inline constexpr char kCardDeviceId[] = "PCMCIA\\_-TOLVARIX--3768\\0";

// Configuration Manager results.
constexpr uint32_t kCrSuccess = 0x00;
constexpr uint32_t kCrNoSuchDevNode = 0x0D;
constexpr uint32_t kCrFailure = 0x13;
constexpr uint32_t kCrNoMoreLogConf = 0x15;

constexpr uint32_t kAllocConfBytes = 216;
constexpr uintptr_t kMapFailed = 0xFFFFFFFF;

// The read routine's bytes at 0x24 on the port layer the Windows 9x build was made for.
inline constexpr std::array<uint8_t, 6> kPortCopySignature = {0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB8};

// The access time a PC Card device-speed code stands for: bits 2-0 the unit (1 ns to 100 us),
// bits 6-3 the mantissa (1.0 to 8.0); 0x0A is 100 ns, 0x4A 400 ns, 0x5A 500 ns, 0x7A 800 ns.
// A code without a mantissa reads as its unit.
Nanoseconds DeviceSpeedNanoseconds(uint8_t Code);

struct DevNodeEntry {
  std::string DeviceId;
  uint32_t Handle = 0;
  bool HasAllocConf = true;           // false: Get_Alloc_Log_Conf finds no configuration
  std::vector<uint32_t> MemoryBases;  // the allocated memory windows, first one first
};

struct SocketWindowEntry {
  bool Enabled = true;
  uint32_t Base = 0;       // physical address the window maps
  bool BaseInEdi = false;  // GetWindow reports the base in EDI (BL bit 4) instead of DI pages
  uint8_t Attributes = 0;  // other BL bits GetWindow reports
  uint16_t Size = 1;       // CX as GetWindow reports it
  uint8_t State = 0;       // other DH bits GetWindow reports
  uint8_t Speed = 0x0A;    // DL: the window's current speed code; SetWindow changes it
};

struct SocketAdapterEntry {
  std::vector<SocketWindowEntry> Windows;
  bool InquireFails = false;
  int GetWindowFailsAt = -1;  // window number whose GetWindow sets carry, or -1
};

// One service call as the driver made it. Register calls keep the register image before (In) and
// after (Out) the call; C calls keep their arguments.
struct Win9xCall {
  std::string Service;  // "_MapPhysToLinear", "_CONFIGMG_Locate_DevNode",
                        // "_CONFIGMG_Get_Alloc_Log_Conf", "ReturnSSEntry", "GetSSInfo",
                        // "InquireAdapter", "GetWindow", "SetWindow", "Win9xPortRoutineCode",
                        // "Win9xCallCodeEntry", or "SocketServices" for an unknown function
  std::vector<uint64_t> Args;
  std::string Text;  // the device identifier of Locate_DevNode
  VXD_REGISTERS In{};
  VXD_REGISTERS Out{};
  uint64_t Result = 0;
  bool Failed = false;  // carry set, a CM error, a mapping failure, NULL code
  // Register calls: AL (adapter), BH (window), DL (speed code) as passed in.
  uint8_t Adapter() const { return VxdAl(In); }
  uint8_t Window() const { return VxdBh(In); }
  uint8_t Speed() const { return VxdDl(In); }
};

enum class WindowCopyDirection : uint8_t { kFromWindow, kToWindow };

class Win9xHost {
 public:
  // Window: the address the driver gave as the window's register address.
  using WindowCopy = std::function<void(WindowCopyDirection Direction, uint32_t* Window,
                                        uint32_t* Buffer, uint32_t Doublewords)>;

  // Trace and Clock (optional) stamp each service call into the trace.
  explicit Win9xHost(Trace* Trace = nullptr, const Clock* Clock = nullptr);
  ~Win9xHost();
  Win9xHost(const Win9xHost&) = delete;
  Win9xHost& operator=(const Win9xHost&) = delete;

  // Makes a host current for the global services while the scope lives.
  class Scope {
   public:
    explicit Scope(Win9xHost& Host);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Win9xHost* previous_;
  };
  static Win9xHost* Current();

  // ---- Configuration Manager ----
  DevNodeEntry& AddDevNode(std::string DeviceId, std::vector<uint32_t> MemoryBases);
  // The card's node, its first memory window at Base.
  DevNodeEntry& AddCardDevNode(uint32_t Base) { return AddDevNode(kCardDeviceId, {Base}); }
  std::deque<DevNodeEntry>& DevNodes() { return devnodes_; }
  void SetConfigManagerFails(bool Fails) { cm_fails_ = Fails; }  // Get_Alloc_Log_Conf fails

  // ---- Card Services and Socket Services ----
  SocketAdapterEntry& AddSocketAdapter(std::vector<SocketWindowEntry> Windows = {});
  std::deque<SocketAdapterEntry>& SocketAdapters() { return adapters_; }
  void SetCardServicesFails(bool Fails) { cs_fails_ = Fails; }
  void SetSocketServicesEntry(uint32_t Entry) { ss_entry_ = Entry; }  // 0: ReturnSSEntry yields 0
  uint32_t SocketServicesEntry() const { return ss_entry_; }

  // ---- Memory manager ----
  // Physical range [Physical, Physical + Length) is seen at Linear.
  void MapPhysical(uint32_t Physical, void* Linear, uint32_t Length);
  // Every mapping from now on returns Result (kMapFailed, 0, ...) instead.
  void SetMapResult(uintptr_t Result) {
    map_override_ = true;
    map_result_ = Result;
  }

  // ---- The port layer's code ----
  // Bytes 0x24-0x29 of the read routine's code.
  void SetReadRoutineSignature(const std::array<uint8_t, 6>& Bytes);
  // A host that cannot show its routines' code (Win9xPortRoutineCode yields NULL).
  void SetNoPortCode(bool NoCode) { no_code_ = NoCode; }
  // Where the doubleword copies entered through the routines' code go: the card's window.
  void SetWindowCopy(WindowCopy Copy) { window_copy_ = std::move(Copy); }

  // ---- What the driver did ----
  // The first kCallsKept calls in full: discovery and set-up come first. Later calls (the window
  // copies of a long run, two a data block) are counted only, so that the log does not grow with
  // the run.
  static constexpr size_t kCallsKept = 4096;
  const std::vector<Win9xCall>& Calls() const { return calls_; }
  std::vector<std::string> ServiceNames() const;
  // Every call of Service, the counted ones included.
  size_t CountCalls(const std::string& Service) const;
  void ClearCalls() {
    calls_.clear();
    counted_.clear();
  }
  // Calls that broke the services' contract (a wrong argument packet, an unknown entry point...).
  const std::vector<std::string>& Violations() const { return violations_; }

  // The services, as the global C functions hand them on.
  uintptr_t MapPhysToLinear(uint32_t Physical, uint32_t Length, uint32_t Flags);
  uint32_t LocateDevNode(uint32_t* DevNode, const char* DeviceId, uint32_t Flags);
  uint32_t GetAllocLogConf(void* AllocConf, uint32_t DevNode, uint32_t Flags);
  void CardServices(VXD_REGISTERS* Registers);
  void SocketServices(uint32_t Entry, VXD_REGISTERS* Registers);
  const uint8_t* PortRoutineCode(const void* Routine, uint32_t Length);
  void CallCodeEntry(const uint8_t* Entry, uint32_t* Register, uint32_t* Buffer, uint32_t Count);

  static constexpr uint32_t kCodeBytes = 0x40;
  static constexpr uint32_t kReadCopyEntry = 0x24;
  static constexpr uint32_t kWriteCopyEntry = 0x29;

 private:
  struct Mapping {
    uint32_t Physical;
    uint8_t* Linear;
    uint32_t Length;
  };
  // The record of a call about to be made: an entry of the log, or past its end a scratch record
  // whose service is counted.
  Win9xCall& Log(const char* Service);
  void Violation(const std::string& What);
  void Note(const std::string& Name, uint32_t Address, uint32_t Value, uint32_t Count = 0);
  void SocketFunction(VXD_REGISTERS& R, Win9xCall& Call);

  Trace* trace_;
  const Clock* clock_;
  std::deque<DevNodeEntry> devnodes_;
  std::deque<SocketAdapterEntry> adapters_;
  std::vector<Mapping> mappings_;
  bool cm_fails_ = false;
  bool cs_fails_ = false;
  uint32_t ss_entry_ = 0xC0285A00;
  bool map_override_ = false;
  uintptr_t map_result_ = kMapFailed;
  bool no_code_ = false;
  std::array<uint8_t, kCodeBytes> read_code_{};
  std::array<uint8_t, kCodeBytes> write_code_{};
  WindowCopy window_copy_;
  std::vector<Win9xCall> calls_;
  std::vector<std::pair<std::string, uint64_t>> counted_;  // calls past kCallsKept, by service
  Win9xCall scratch_;
  std::vector<std::string> violations_;
};

}  // namespace sim
