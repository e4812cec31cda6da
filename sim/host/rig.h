// A whole simulated host for one adapter: the port driver with its card, the device behind the
// card, and (for the Windows 9x flavour) the Windows 9x host services, wired together. Tests and
// the command-line host build on it.
#pragma once

#include <memory>

#include "sim/host/port_driver.h"
#include "sim/host/socket_controller.h"
#include "sim/host/win9x_host.h"

namespace sim {

struct RigOptions {
  HostFlavor Flavor = HostFlavor::kWin9x;
  uint32_t TaskFilePort = 0x180;
  uint32_t ControlPort = 0x386;
  // The card has a memory window; the Windows 9x host knows its device node and Socket Services
  // maps it.
  bool Window = false;
  uint32_t WindowPhysical = 0xD0000;
  // The socket of the host's socket controller that holds the card (its I/O window 0 starts at
  // the task-file port), or -1: no controller answers at 0x3E0.
  int Socket = -1;
};

class Rig {
 public:
  explicit Rig(const RigOptions& Options);
  explicit Rig(HostFlavor Flavor) : Rig(RigOptions{Flavor}) {}

  PortDriver& Port() { return port_; }
  Card& AdapterCard() { return port_.AdapterCard(); }
  Win9xHost& Win9x() { return win9x_; }
  SocketController& Sockets() { return sockets_; }
  Trace& EventTrace() { return port_.EventTrace(); }
  Clock& VirtualClock() { return port_.VirtualClock(); }

  // The device behind the card; the rig owns it.
  template <typename D>
  D& Insert(std::unique_ptr<D> Device) {
    D& ref = *Device;
    device_ = std::move(Device);
    port_.AdapterCard().Insert(&ref);
    return ref;
  }
  BusDevice* Device() const { return device_.get(); }

  ULONG Load(PortDriver::EntryRoutine Entry) { return port_.Load(Entry); }

  // Problems of the port driver, the card and the Windows 9x services.
  std::vector<std::string> AllProblems() const;

 private:
  RigOptions options_;
  PortDriver port_;
  Win9xHost win9x_;
  Win9xHost::Scope win9x_scope_;
  SocketController sockets_;
  SocketController::Scope sockets_scope_;
  std::unique_ptr<BusDevice> device_;
};

}  // namespace sim
