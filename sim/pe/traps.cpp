#include "sim/pe/traps.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "driver/host/socket.h"
#include "driver/host/win9x.h"

namespace sim::pe {

namespace {

constexpr uint8_t kInt = 0xCD;
constexpr uint8_t kServiceVector = 0x20;
constexpr uint32_t kServiceCallBytes = 6;  // CD 20 and the 32-bit identifier
constexpr uint8_t kInDx = 0xEC;            // in al, dx
constexpr uint8_t kOutDx = 0xEE;
constexpr uint8_t kHalt = 0xF4;
constexpr uint8_t kReturn = 0xC3;
constexpr uint32_t kCarryFlag = 0x1;

struct State {
  uintptr_t Base = 0;
  uint32_t Size = 0;
  bool Active = false;
  uint8_t* Stub = nullptr;  // Socket Services: hlt; ret
  struct sigaction Previous {};
  uint64_t ServiceCalls = 0;
  uint64_t PortInstructions = 0;
};
State g_state;

uint8_t* Stub() {
  if (g_state.Stub == nullptr) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("cannot map Socket Services' entry");
    g_state.Stub = static_cast<uint8_t*>(page);
    g_state.Stub[0] = kHalt;
    g_state.Stub[1] = kReturn;
    mprotect(page, 4096, PROT_READ | PROT_EXEC);
  }
  return g_state.Stub;
}

[[noreturn]] void Die(const char* What, uint32_t Eip) {
  fprintf(stderr, "driver image: %s at %#x (image offset %#x)\n", What, Eip,
          unsigned(Eip - g_state.Base));
  abort();
}

// The register image of a register-interface call, from the faulting context and back.
VXD_REGISTERS RegistersOf(const greg_t* R) {
  VXD_REGISTERS v{};
  v.Eax = ULONG(R[REG_EAX]);
  v.Ebx = ULONG(R[REG_EBX]);
  v.Ecx = ULONG(R[REG_ECX]);
  v.Edx = ULONG(R[REG_EDX]);
  v.Esi = ULONG(R[REG_ESI]);
  v.Edi = ULONG(R[REG_EDI]);
  v.EbxPointer = reinterpret_cast<PVOID>(uintptr_t(v.Ebx));
  v.EdiPointer = reinterpret_cast<PVOID>(uintptr_t(v.Edi));
  return v;
}

void Store(const VXD_REGISTERS& V, greg_t* R) {
  R[REG_EAX] = greg_t(V.Eax);
  R[REG_EBX] = greg_t(V.Ebx);
  R[REG_ECX] = greg_t(V.Ecx);
  R[REG_EDX] = greg_t(V.Edx);
  R[REG_ESI] = greg_t(V.Esi);
  R[REG_EDI] = greg_t(V.Edi);
  if (V.Carry) {
    R[REG_EFL] |= kCarryFlag;
  } else {
    R[REG_EFL] &= ~greg_t(kCarryFlag);
  }
}

// int 20h and its identifier. C-convention services find their arguments on the stack as the
// caller pushed them and return in EAX; ECX and EDX are theirs to change.
void ServiceCall(greg_t* R, uint32_t Service) {
  const uint32_t* args = reinterpret_cast<const uint32_t*>(uintptr_t(R[REG_ESP]));
  switch (Service) {
    case VMM_MAP_PHYS_TO_LINEAR:
      R[REG_EAX] = greg_t(_MapPhysToLinear(args[0], args[1], args[2]));
      break;
    case CONFIGMG_LOCATE_DEVNODE:
      R[REG_EAX] = greg_t(
          _CONFIGMG_Locate_DevNode(reinterpret_cast<PULONG>(uintptr_t(args[0])),
                                   reinterpret_cast<const CHAR*>(uintptr_t(args[1])), args[2]));
      break;
    case CONFIGMG_GET_ALLOC_LOG_CONF:
      R[REG_EAX] = greg_t(_CONFIGMG_Get_Alloc_Log_Conf(reinterpret_cast<PVOID>(uintptr_t(args[0])),
                                                       args[1], args[2]));
      break;
    case PCCARD_CARD_SERVICES: {
      VXD_REGISTERS v = RegistersOf(R);
      PCCARD_Card_Services(&v);
      Store(v, R);
      break;
    }
    default: {
      char what[64];
      snprintf(what, sizeof what, "unknown service %#x", Service);
      Die(what, uint32_t(R[REG_EIP]));
    }
  }
  ++g_state.ServiceCalls;
}

void OnFault(int Signal, siginfo_t* Info, void* Context) {
  auto* uc = static_cast<ucontext_t*>(Context);
  greg_t* r = uc->uc_mcontext.gregs;
  const uintptr_t eip = uintptr_t(r[REG_EIP]);
  const uint8_t* code = reinterpret_cast<const uint8_t*>(eip);

  if (g_state.Stub != nullptr && code == g_state.Stub) {
    // Socket Services, entered by a near call: serve it and let the stub's ret return.
    VXD_REGISTERS v = RegistersOf(r);
    SocketServicesCall(ULONG(eip), &v);
    Store(v, r);
    r[REG_EIP] = greg_t(eip + 1);
    ++g_state.ServiceCalls;
    return;
  }
  if (g_state.Active && eip - g_state.Base < g_state.Size) {
    if (code[0] == kInt && code[1] == kServiceVector) {
      uint32_t service;
      std::memcpy(&service, code + 2, 4);
      ServiceCall(r, service);
      r[REG_EIP] = greg_t(eip + kServiceCallBytes);
      return;
    }
    // The platform layer moves bytes with the port in DX (the socket controller's ports do not
    // fit an immediate).
    const uint16_t port = uint16_t(r[REG_EDX]);
    if (code[0] == kInDx) {
      r[REG_EAX] = (r[REG_EAX] & ~greg_t(0xFF)) | HostReadPortByte(port);
      r[REG_EIP] = greg_t(eip + 1);
      ++g_state.PortInstructions;
      return;
    }
    if (code[0] == kOutDx) {
      HostWritePortByte(port, uint8_t(r[REG_EAX]));
      r[REG_EIP] = greg_t(eip + 1);
      ++g_state.PortInstructions;
      return;
    }
  }
  // Not ours: fall back to what was there before and fault again on return.
  (void)Signal;
  (void)Info;
  fprintf(stderr, "driver image: fault at %#x (image offset %#x)\n", unsigned(eip),
          unsigned(eip - g_state.Base));
  sigaction(SIGSEGV, &g_state.Previous, nullptr);
}

}  // namespace

Traps::Traps(uintptr_t Base, uint32_t Size) {
  if (g_state.Active) throw std::logic_error("traps already serve an image");
  Stub();
  g_state.Base = Base;
  g_state.Size = Size;
  g_state.Active = true;
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &g_state.Previous);
}

Traps::~Traps() {
  sigaction(SIGSEGV, &g_state.Previous, nullptr);
  g_state.Active = false;
}

uint32_t Traps::SocketServicesEntry() {
  return uint32_t(reinterpret_cast<uintptr_t>(Stub()));
}

uint64_t Traps::ServiceCalls() {
  return g_state.ServiceCalls;
}

uint64_t Traps::PortInstructions() {
  return g_state.PortInstructions;
}

}  // namespace sim::pe
