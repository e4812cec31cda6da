// The card's interrupt line as user space can see it: no interrupt reaches a process, but the
// 8259 interrupt controller's request register (IRR) shows a line's level once the line is
// switched to level-triggered in the edge/level control register (ELCR, ports 4D0h/4D1h) and
// masked in the interrupt mask register (IMR), so that the kernel never takes it. The tool then
// polls the request register between driver routines. The line's trigger mode and mask are put
// back when the watch ends: on destruction, at exit, and on a fatal or terminating signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace port {

class InterruptLine {
 public:
  InterruptLine() = default;
  ~InterruptLine() { Release(); }
  InterruptLine(const InterruptLine&) = delete;
  InterruptLine& operator=(const InterruptLine&) = delete;

  // Why the controller cannot watch Irq, or "" when it can: a line that cannot be level-triggered
  // (0, 1, 2 the cascade, 8, 13), or its controller's ports claimed in IoPorts by a driver other
  // than the kernel's own 8259 and the firmware's reservation of the ELCR. Touches no port.
  static std::string Unwatchable(uint32_t Irq, const std::string& IoPorts);
  // The ports watching Irq touches: its controller's command and mask ports, its ELCR byte.
  struct Ports {
    uint16_t First;
    uint32_t Count;
  };
  static std::vector<Ports> ControllerPorts(uint32_t Irq);
  // Switches Irq to level-triggered and masks it, after saving both bits. Needs iopl(3) and a
  // line Unwatchable() accepts.
  void Watch(uint32_t Irq);
  bool Watching() const { return irq_ != 0; }
  uint32_t Irq() const { return irq_; }
  // The line's level now, from the request register.
  bool High() const;
  // Puts the trigger mode and the mask back as they were.
  void Release();
  // Installs the handlers that put the line back on a fatal or terminating signal now (Watch
  // does it otherwise): a host whose own handlers must come after them (a driver file's fault
  // handlers) calls it first.
  static void CatchSignals();

 private:
  uint32_t irq_ = 0;
};

}  // namespace port
