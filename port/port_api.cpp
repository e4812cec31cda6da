// The port-driver routines with C linkage, served by the real-port host.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/host/port.h"
#include "port/real_port.h"

namespace {

port::RealPortHost& Host() {
  port::RealPortHost* host = port::RealPortHost::Current();
  if (host == nullptr) {
    fprintf(stderr, "port-driver routine called with no port host\n");
    abort();
  }
  return *host;
}

uintptr_t PortOf(const void* Port) {
  return reinterpret_cast<uintptr_t>(Port);
}

}  // namespace

#include "porthost/port_routines.inc"
