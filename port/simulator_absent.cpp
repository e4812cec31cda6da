// What brivane-port leaves out: the simulator. The commands that show it (demo, bench) are rows
// that no host program offers (cli.cpp lists them for brivane-sim only), and a session is always
// made on the host this program brings, never on the simulated one.
#include <stdexcept>

#include "tools/commands/rows.h"

namespace tool {

const Command kDemoCommand = {.Name = "demo", .Help = "", .Devices = {}};
const Command kBenchCommand = {.Name = "bench", .Help = "", .Devices = {}};

Session::Session(const BuildApi& Build, const DeviceOptions& Devices, const std::string& Arguments)
    : build_(Build), devices_(Devices), arguments_(Arguments) {
  throw std::logic_error("brivane-port has no simulated host");
}

}  // namespace tool
