// The port-driver routines with C linkage, served by the current simulated port driver.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/host/port.h"
#include "sim/host/port_driver.h"

namespace {

sim::PortDriver& Host() {
  sim::PortDriver* host = sim::PortDriver::Current();
  if (host == nullptr) {
    fprintf(stderr, "port-driver routine called with no simulated port driver\n");
    abort();
  }
  return *host;
}

uintptr_t PortOf(const void* Port) {
  return reinterpret_cast<uintptr_t>(Port);
}

}  // namespace

#include "porthost/port_routines.inc"
