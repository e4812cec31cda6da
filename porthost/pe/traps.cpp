#include "porthost/pe/traps.h"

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
#include "porthost/pe/image_call.h"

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
constexpr ULONG kConfigFailure = 0x13;     // the Configuration Manager's CR_FAILURE
constexpr ULONG kMapFailure = 0xFFFFFFFF;  // what _MapPhysToLinear returns when it cannot map

struct State {
  uintptr_t Base = 0;
  uint32_t Size = 0;
  bool Active = false;
  uint8_t* Stub = nullptr;  // Socket Services: hlt; ret
  char Refusal[48] = {};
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

void Store(const VXD_REGISTERS& V, greg_t* R);

// A register-interface call: the registers in, the call on the host's side, the registers out; a
// call the host cannot serve returns with the carry flag set.
template <typename F>
void CallWithRegisters(greg_t* R, F Call) {
  VXD_REGISTERS v = RegistersOf(R);
  const bool served = OnHostSide<bool>(false, [&] {
    Call(&v);
    return true;
  });
  if (!served) v.Carry = TRUE;
  Store(v, R);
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
// caller pushed them and return in EAX; ECX and EDX are theirs to change. A service that fails on
// the host's side returns the Configuration Manager's failure, or the carry flag set.
bool ServiceCall(greg_t* R, uint32_t Service) {
  const uint32_t* args = reinterpret_cast<const uint32_t*>(uintptr_t(R[REG_ESP]));
  switch (Service) {
    case VMM_MAP_PHYS_TO_LINEAR:
      R[REG_EAX] = greg_t(OnHostSide<ULONG>(
          kMapFailure, [&] { return _MapPhysToLinear(args[0], args[1], args[2]); }));
      break;
    case CONFIGMG_LOCATE_DEVNODE:
      R[REG_EAX] = greg_t(OnHostSide<ULONG>(kConfigFailure, [&] {
        return _CONFIGMG_Locate_DevNode(reinterpret_cast<PULONG>(uintptr_t(args[0])),
                                        reinterpret_cast<const CHAR*>(uintptr_t(args[1])), args[2]);
      }));
      break;
    case CONFIGMG_GET_ALLOC_LOG_CONF:
      R[REG_EAX] = greg_t(OnHostSide<ULONG>(kConfigFailure, [&] {
        return _CONFIGMG_Get_Alloc_Log_Conf(reinterpret_cast<PVOID>(uintptr_t(args[0])), args[1],
                                            args[2]);
      }));
      break;
    case PCCARD_CARD_SERVICES:
      CallWithRegisters(R, [](VXD_REGISTERS* V) { PCCARD_Card_Services(V); });
      break;
    default:
      return false;
  }
  ++g_state.ServiceCalls;
  return true;
}

}  // namespace

bool Traps::Serve(ucontext_t* Context, const char** Why) {
  greg_t* r = Context->uc_mcontext.gregs;
  const uintptr_t eip = uintptr_t(r[REG_EIP]);
  const uint8_t* code = reinterpret_cast<const uint8_t*>(eip);

  if (g_state.Stub != nullptr && code == g_state.Stub) {
    // Socket Services, entered by a near call: serve it and let the stub's ret return.
    CallWithRegisters(r, [eip](VXD_REGISTERS* V) { SocketServicesCall(ULONG(eip), V); });
    r[REG_EIP] = greg_t(eip + 1);
    ++g_state.ServiceCalls;
    return true;
  }
  if (g_state.Active && eip - g_state.Base < g_state.Size) {
    if (code[0] == kInt && code[1] == kServiceVector) {
      uint32_t service;
      std::memcpy(&service, code + 2, 4);
      if (!ServiceCall(r, service)) {
        snprintf(g_state.Refusal, sizeof g_state.Refusal, "unknown service %#x", service);
        *Why = g_state.Refusal;
        return false;
      }
      r[REG_EIP] = greg_t(eip + kServiceCallBytes);
      return true;
    }
    // The platform layer moves bytes with the port in DX (the socket controller's ports do not
    // fit an immediate).
    const uint16_t port = uint16_t(r[REG_EDX]);
    if (code[0] == kInDx) {
      // A read the host cannot serve floats, as an absent port does.
      r[REG_EAX] = (r[REG_EAX] & ~greg_t(0xFF)) |
                   OnHostSide<uint8_t>(0xFF, [&] { return HostReadPortByte(port); });
      r[REG_EIP] = greg_t(eip + 1);
      ++g_state.PortInstructions;
      return true;
    }
    if (code[0] == kOutDx) {
      OnHostSide([&] { HostWritePortByte(port, uint8_t(r[REG_EAX])); });
      r[REG_EIP] = greg_t(eip + 1);
      ++g_state.PortInstructions;
      return true;
    }
  }
  return false;
}

Traps::Traps(uintptr_t Base, uint32_t Size) {
  if (g_state.Active) throw std::logic_error("traps already serve an image");
  Stub();
  g_state.Base = Base;
  g_state.Size = Size;
  g_state.Active = true;
}

Traps::~Traps() {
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
