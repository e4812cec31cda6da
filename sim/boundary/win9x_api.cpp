// The Windows 9x host services with C linkage, as the Windows 9x build links against them,
// served by the current simulated Windows 9x host.
#include "driver/host/win9x.h"
#include "sim/host/win9x_host.h"

extern "C" {

// The host is looked up anew on every call, so the result follows whichever is current; without
// one the caller gets the mapping failure value.
uintptr_t _MapPhysToLinear(ULONG PhysAddr, ULONG NumBytes, ULONG Flags) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  return host != nullptr ? host->MapPhysToLinear(PhysAddr, NumBytes, Flags) : sim::kMapFailed;
}

ULONG _CONFIGMG_Locate_DevNode(PULONG DevNode, const CHAR* DeviceId, ULONG Flags) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  // On the failure path DevNode is not written, so callers must check the result before using it.
  return host != nullptr ? host->LocateDevNode(DevNode, DeviceId, Flags) : sim::kCrFailure;
}

ULONG _CONFIGMG_Get_Alloc_Log_Conf(PVOID AllocConf, ULONG DevNode, ULONG Flags) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  return host != nullptr ? host->GetAllocLogConf(AllocConf, DevNode, Flags) : sim::kCrFailure;
}

void PCCARD_Card_Services(PVXD_REGISTERS Registers) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  if (host != nullptr) {
    host->CardServices(Registers);
  } else {
    // With no return value, failure is reported through Carry; the other registers stay as the
    // caller set them.
    Registers->Carry = TRUE;
  }
}

void SocketServicesCall(ULONG EntryPoint, PVXD_REGISTERS Registers) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  if (host != nullptr) {
    host->SocketServices(EntryPoint, Registers);
  } else {
    Registers->Carry = TRUE;
  }
}

const UCHAR* Win9xPortRoutineCode(PVOID Routine, ULONG Length) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  // A null result means there is no host to supply the code bytes.
  return host != nullptr ? host->PortRoutineCode(Routine, Length) : nullptr;
}

void Win9xCallCodeEntry(const UCHAR* Entry, PULONG Register, PULONG Buffer, ULONG Count) {
  sim::Win9xHost* host = sim::Win9xHost::Current();
  // Without a host the call does nothing: Register and Buffer keep their contents and the caller
  // gets no error.
  if (host != nullptr) host->CallCodeEntry(Entry, Register, Buffer, Count);
}

}  // extern "C"
