// What a driver image does that a process may not: int 20h service calls, port instructions and
// the call into Socket Services. In a 32-bit Linux process each of them raises SIGSEGV with EIP
// at the instruction; Serve decodes it, serves it from the Windows 9x services and socket
// controller routines the host links (driver/host/win9x.h, socket.h: the simulated ones, or on
// real ports those that answer as absent), sets the registers as the real service would and
// resumes after it. A fault anywhere else is no instruction of ours: ImageCalls reports it.
#pragma once

#include <ucontext.h>

#include <cstdint>

namespace sim::pe {

class Traps {
 public:
  // Serves the traps of the code in [Base, Base + Size) while the object lives. Only one image is
  // served at a time.
  Traps(uintptr_t Base, uint32_t Size);
  ~Traps();
  Traps(const Traps&) = delete;
  Traps& operator=(const Traps&) = delete;

  // The trap server of ImageCalls: serves the instruction at the context's EIP when it is one of
  // the above, in the code being served.
  static bool Serve(ucontext_t* Context, const char** Why);

  // Socket Services' entry point as ReturnSSEntry hands it out: a trapping stub of this host's.
  static uint32_t SocketServicesEntry();
  // Traps served so far, of each kind.
  static uint64_t ServiceCalls();
  static uint64_t PortInstructions();
};

}  // namespace sim::pe
