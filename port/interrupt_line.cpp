#include "port/interrupt_line.h"

#include <sys/io.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "port/real_port.h"

namespace port {

namespace {

// The master controller serves lines 0-7, the slave 8-15, each with its own command and data
// (mask) port and ELCR byte.
struct Controller {
  uint16_t Command, Mask, Elcr;
  const char* Owner;  // the kernel's name for the command and data ports in /proc/ioports
};
constexpr Controller kMaster{0x20, 0x21, 0x4D0, "pic1"};
constexpr Controller kSlave{0xA0, 0xA1, 0x4D1, "pic2"};
// OCW3: the next read of the command port returns the request register.
constexpr uint8_t kReadRequestRegister = 0x0A;
// Lines whose ELCR bit is fixed at edge: the timer, the keyboard, the cascade, the clock and the
// coprocessor.
constexpr uint16_t kEdgeOnlyLines = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 8) | (1u << 13);

const Controller& ControllerOf(uint32_t Irq) {
  return Irq < 8 ? kMaster : kSlave;
}

uint8_t BitOf(uint32_t Irq) {
  return static_cast<uint8_t>(1u << (Irq & 7));
}

// What to put back, readable from a signal handler: the line watched (0: none) and its bits.
volatile sig_atomic_t g_watched_irq = 0;
volatile sig_atomic_t g_saved_level = 0, g_saved_masked = 0;

void SetBit(uint16_t Port, uint8_t Bit, bool On) {
  const uint8_t value = inb(Port);
  outb(On ? uint8_t(value | Bit) : uint8_t(value & ~Bit), Port);
}

// Async-signal-safe: port instructions and plain variables only.
void PutBack() {
  const uint32_t irq = uint32_t(g_watched_irq);
  if (irq == 0) return;
  g_watched_irq = 0;
  const Controller& c = ControllerOf(irq);
  SetBit(c.Elcr, BitOf(irq), g_saved_level != 0);
  SetBit(c.Mask, BitOf(irq), g_saved_masked != 0);
}

// Terminating and fatal signals: the bits go back, then the signal takes its default course.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                            SIGSEGV, SIGBUS,  SIGFPE, SIGILL};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int Signal) {
  PutBack();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == Signal) sigaction(Signal, &g_previous[i], nullptr);
  }
  raise(Signal);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(PutBack);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // A signal the process was started to ignore stays ignored.
    if (g_previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

std::string InterruptLine::Unwatchable(uint32_t Irq, const std::string& IoPorts) {
  if (Irq > 15 || (kEdgeOnlyLines & (1u << Irq)) != 0) {
    return "IRQ " + std::to_string(Irq) +
           " cannot be switched to level-triggered (the lines 3-7, 9-12, 14 and 15 can)";
  }
  const Controller& c = ControllerOf(Irq);
  // The kernel's own 8259 entry and a firmware reservation ("pnp" system board, "reserved") are
  // no driver: anything else that claims these ports is one, and its controller is not ours.
  const std::string held = PortsClaimed(IoPorts,
                                        {{c.Command, uint32_t(c.Mask), "interrupt controller"},
                                         {c.Elcr, uint32_t(c.Elcr), "edge/level control"}},
                                        {c.Owner, "pnp ", "reserved"});
  return held;
}

void InterruptLine::Watch(uint32_t Irq) {
  Release();
  const Controller& c = ControllerOf(Irq);
  InstallHandlers();
  const uint8_t bit = BitOf(Irq);
  g_saved_masked = (inb(c.Mask) & bit) != 0;
  g_saved_level = (inb(c.Elcr) & bit) != 0;
  g_watched_irq = sig_atomic_t(Irq);
  // Masked first, so that the kernel never sees the line while it is level-triggered.
  SetBit(c.Mask, bit, true);
  SetBit(c.Elcr, bit, true);
  irq_ = Irq;
}

std::vector<InterruptLine::Ports> InterruptLine::ControllerPorts(uint32_t Irq) {
  const Controller& c = ControllerOf(Irq);
  return {{c.Command, 1}, {c.Mask, 1}, {c.Elcr, 1}};
}

void InterruptLine::CatchSignals() {
  InstallHandlers();
}

bool InterruptLine::High() const {
  if (irq_ == 0) return false;
  const Controller& c = ControllerOf(irq_);
  outb(kReadRequestRegister, c.Command);
  return (inb(c.Command) & BitOf(irq_)) != 0;
}

void InterruptLine::Release() {
  if (irq_ == 0) return;
  PutBack();
  irq_ = 0;
}

}  // namespace port
