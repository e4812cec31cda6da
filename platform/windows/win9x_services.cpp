// The Windows 9x host's services as a virtual device reaches them. A service call is an int 20h
// instruction followed by the service's 32-bit identifier (component in the high 16 bits, service
// in the low 16); the host takes the six bytes for a call into the component and returns after
// them. Services of the C convention take their arguments on the stack, pushed last first, and
// leave them for the caller to remove; they return in EAX and keep EBX, ESI, EDI and EBP.
// Register services (Card Services) take and return everything in registers and report failure
// in the carry flag. Socket Services are not a host service: the driver calls the entry point
// that Card Services' ReturnSSEntry gave it.
#include "driver/host/win9x.h"
#include "platform/windows/boundary_layout.h"

namespace {

// One C-convention service of three 32-bit arguments.
template <ULONG Service>
ULONG CallService(ULONG First, ULONG Second, ULONG Third) {
  ULONG result;
  asm volatile(
      "pushl %[third]\n\t"
      "pushl %[second]\n\t"
      "pushl %[first]\n\t"
      "int $0x20\n\t"
      ".long %c[service]\n\t"
      "addl $12, %%esp"
      : "=a"(result)
      : [first] "r"(First), [second] "r"(Second), [third] "r"(Third), [service] "i"(Service)
      : "ecx", "edx", "memory", "cc");
  return result;
}

ULONG Address(const void* Pointer) {
  return static_cast<ULONG>(reinterpret_cast<uintptr_t>(Pointer));
}

// The jump stub the linker puts behind an imported routine: jmp dword [slot].
constexpr UCHAR JUMP_INDIRECT_OPCODE = 0xFF;
constexpr UCHAR JUMP_INDIRECT_MODRM = 0x25;

}  // namespace

extern "C" {

uintptr_t _MapPhysToLinear(ULONG PhysAddr, ULONG NumBytes, ULONG Flags) {
  return CallService<VMM_MAP_PHYS_TO_LINEAR>(PhysAddr, NumBytes, Flags);
}

ULONG _CONFIGMG_Locate_DevNode(PULONG DevNode, const CHAR* DeviceId, ULONG Flags) {
  return CallService<CONFIGMG_LOCATE_DEVNODE>(Address(DevNode), Address(DeviceId), Flags);
}

ULONG _CONFIGMG_Get_Alloc_Log_Conf(PVOID AllocConf, ULONG DevNode, ULONG Flags) {
  return CallService<CONFIGMG_GET_ALLOC_LOG_CONF>(Address(AllocConf), DevNode, Flags);
}

namespace {

// The general registers of a register image, as the calls below load them and read them back.
struct GeneralRegisters {
  ULONG Eax, Ebx, Ecx, Edx, Esi, Edi;
};

GeneralRegisters Load(const VXD_REGISTERS* Registers) {
  return {Registers->Eax, Registers->Ebx, Registers->Ecx,
          Registers->Edx, Registers->Esi, Registers->Edi};
}

void Store(PVXD_REGISTERS Registers, const GeneralRegisters& R, UCHAR Carry) {
  Registers->Eax = R.Eax;
  Registers->Ebx = R.Ebx;
  Registers->Ecx = R.Ecx;
  Registers->Edx = R.Edx;
  Registers->Esi = R.Esi;
  Registers->Edi = R.Edi;
  Registers->Carry = Carry;
}

}  // namespace

// Every register in and out; carry set on return means the call failed. The register image
// keeps its pointer members for a 64-bit host only; here EBX and EDI are the whole pointers.
void PCCARD_Card_Services(PVXD_REGISTERS Registers) {
  GeneralRegisters r = Load(Registers);
  UCHAR carry;
  asm volatile(
      "int $0x20\n\t"
      ".long %c[service]\n\t"
      "setc %[carry]"
      : "+a"(r.Eax), "+b"(r.Ebx), "+c"(r.Ecx), "+d"(r.Edx), "+S"(r.Esi),
        "+D"(r.Edi), [carry] "=m"(carry)
      : [service] "i"(PCCARD_CARD_SERVICES)
      : "memory", "cc");
  Store(Registers, r, carry);
}

// A near call to Socket Services' entry point, with the same register image.
void SocketServicesCall(ULONG EntryPoint, PVXD_REGISTERS Registers) {
  GeneralRegisters r = Load(Registers);
  UCHAR carry;
  asm volatile(
      "call *%[entry]\n\t"
      "setc %[carry]"
      : "+a"(r.Eax), "+b"(r.Ebx), "+c"(r.Ecx), "+d"(r.Edx), "+S"(r.Esi),
        "+D"(r.Edi), [carry] "=m"(carry)
      : [entry] "m"(EntryPoint)
      : "memory", "cc");
  Store(Registers, r, carry);
}

// The port layer's code is always there to be read. The address the driver has of an imported
// routine is the linker's jump stub inside this image; the routine itself is where the stub's
// import slot points, as the loader filled it in.
const UCHAR* Win9xPortRoutineCode(PVOID Routine, ULONG Length) {
  (void)Length;
  const UCHAR* code = static_cast<const UCHAR*>(Routine);
  if (code[0] == JUMP_INDIRECT_OPCODE && code[1] == JUMP_INDIRECT_MODRM) {
    const uintptr_t slot = uintptr_t(code[2]) | uintptr_t(code[3]) << 8 | uintptr_t(code[4]) << 16 |
                           uintptr_t(code[5]) << 24;
    code = *reinterpret_cast<const UCHAR* const*>(slot);
  }
  return code;
}

// The entry removes its three arguments itself, as the port layer's doubleword routines do.
void Win9xCallCodeEntry(const UCHAR* Entry, PULONG Register, PULONG Buffer, ULONG Count) {
  using COPY_ENTRY = void(STDCALL*)(PULONG Register, PULONG Buffer, ULONG Count);
  reinterpret_cast<COPY_ENTRY>(reinterpret_cast<uintptr_t>(Entry))(Register, Buffer, Count);
}

}  // extern "C"
