// brivane-port: hosts either driver build on the machine's real I/O ports, where a card (or an
// emulator's IDE channel) answers at the task-file and control-block ports, and runs the commands
// of brivane-sim on it with the same output.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "port/real_port.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/image.h"
#include "tools/program.h"

namespace {

port::PortOptions g_options;

std::unique_ptr<tool::Host> MakeHost(const tool::BuildApi& Build) {
  // Nothing is touched before both checks pass: ports another driver holds are its, and port
  // instructions without the privilege would only fault.
  const std::string in_use = port::PortsInUse(g_options);
  if (!in_use.empty()) {
    throw std::runtime_error(in_use + " (" + g_options.IoPorts +
                             "); unload that driver or give other ports with --task-file and "
                             "--control");
  }
  // A driver file's code may hold port instructions of its own (the socket controller's): it is
  // granted the card's ports only, so that those trap and read as absent, as the linked builds'
  // platform calls do here.
  const std::string denied =
      tool::HostsImages() ? port::GrantCardPorts(g_options) : port::RaisePrivilege();
  if (!denied.empty()) {
    throw std::runtime_error(denied +
                             ": the I/O ports need root (CAP_SYS_RAWIO) on a kernel that allows "
                             "port access from user space");
  }
  auto host = std::make_unique<port::RealPortHost>(Build.Flavor, g_options);
  return host;
}

void AddOptions(CLI::App& App) {
  // The first port of a range of Count ports: all of them inside the 16-bit port space, none
  // wrapping to port 0.
  auto first_port = [](uint32_t Count, const char* What) {
    const unsigned long last = 0x10000 - Count;
    char text[120];
    std::snprintf(text, sizeof text,
                  "a port number from 0 to 0x%lX (the %u %s ports end at 0xFFFF)", last, Count,
                  What);
    return [last, message = std::string(text)](const std::string& Text) -> std::string {
      try {
        size_t used = 0;
        const unsigned long value = std::stoul(Text, &used, 0);
        if (used == Text.size() && Text[0] != '-' && value <= last) return "";
      } catch (const std::exception&) {
      }
      return message;
    };
  };
  App.add_option_function<std::string>(
         "--task-file",
         [](const std::string& Text) { g_options.TaskFile = std::stoul(Text, nullptr, 0); },
         "the card's task-file ports (8 from here; default 0x180)")
      ->transform(tool::kNumber)
      ->check(first_port(port::kTaskFilePorts, "task-file"));
  App.add_option_function<std::string>(
         "--control",
         [](const std::string& Text) { g_options.Control = std::stoul(Text, nullptr, 0); },
         "the card's control-block ports (2 from here; default 0x386)")
      ->transform(tool::kNumber)
      ->check(first_port(port::kControlPorts, "control-block"));
  // The machine's setting of the card's line, for a run that names none.
  if (const char* line = std::getenv("BRIVANE_PORT_IRQ"); line != nullptr && *line != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(line, &end, 10);
    if (*end != '\0' || value > 15) {
      // Read before the command line is: a bad setting is bad usage, said in one line.
      tool::Message("BRIVANE_PORT_IRQ=%s: a line from 0 to 15", line);
      std::exit(2);
    }
    g_options.InterruptLevel = static_cast<ULONG>(value);
  }
  App.add_option("--irq", g_options.InterruptLevel,
                 "the card's interrupt line, offered in the configuration; a driver that keeps "
                 "it has it switched to level-triggered and masked in the interrupt controller "
                 "(put back at exit) and delivered from the controller's request register. "
                 "Without it (0) or where the controller cannot be reached, give the driver "
                 "\"noint\". Default: BRIVANE_PORT_IRQ from the environment, else 0")
      ->transform(tool::kNumber)
      ->check(CLI::Range(0, 15));
  App.add_option("--ioports", g_options.IoPorts,
                 "the kernel's table of claimed ports, checked before anything is touched")
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  tool::HostProgram program{
      "brivane-port",
      "brivane-port 0.9.0",
      "brivane-port: hosts the brivane miniport (either build) on this machine's I/O ports, where "
      "the card answers, and runs the commands of brivane-sim on it. Needs root; the ports must "
      "be free of other drivers. The interrupt is delivered with --irq N; without it give --args "
      "noint. A driver file (--image) runs in brivane-port32 beside this program.",
      AddOptions,
      [](const tool::BuildApi& Build) {
        std::unique_ptr<tool::Host> host = MakeHost(Build);
        return host;
      },
  };
  return tool::Main(argc, argv, program);
}
