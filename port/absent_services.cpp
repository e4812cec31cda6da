// The Windows 9x host services and the socket controller as a Linux machine answers them: none
// is there. The memory manager maps nothing, the Configuration Manager knows no device node,
// Card Services and Socket Services fail every call, the port layer's code cannot be shown, and
// no socket controller answers at its ports (they are never touched: a real machine may have
// something else there).
#include "driver/host/socket.h"
#include "driver/host/win9x.h"

namespace {

constexpr uintptr_t kMapFailed = 0xFFFFFFFF;
constexpr ULONG kCrFailure = 0x13;

}  // namespace

extern "C" {

uintptr_t _MapPhysToLinear(ULONG, ULONG, ULONG) {
  return kMapFailed;
}

ULONG _CONFIGMG_Locate_DevNode(PULONG, const CHAR*, ULONG) {
  return kCrFailure;
}

ULONG _CONFIGMG_Get_Alloc_Log_Conf(PVOID, ULONG, ULONG) {
  return kCrFailure;
}

void PCCARD_Card_Services(PVXD_REGISTERS Registers) {
  Registers->Carry = TRUE;
}

void SocketServicesCall(ULONG, PVXD_REGISTERS Registers) {
  Registers->Carry = TRUE;
}

const UCHAR* Win9xPortRoutineCode(PVOID, ULONG) {
  return nullptr;
}

void Win9xCallCodeEntry(const UCHAR*, PULONG, PULONG, ULONG) {}

UCHAR HostReadPortByte(USHORT) {
  return 0xFF;
}

void HostWritePortByte(USHORT, UCHAR) {}

}  // extern "C"
