// Windows 9x host services used by the Windows 9x build: the memory manager, the Configuration
// Manager, Card Services with Socket Services behind it, the port layer's own code, and the I/O
// packet that the port layer keeps beside every request block.
#pragma once

#include "driver/host/port.h"

// The host's I/O packet for a request. The driver touches only the three fields named here; the
// rest of the record belongs to the host.
typedef struct _HOST_IO_PACKET {
  UCHAR HostPrivate0[12];
  USHORT FirstTimeout;   // byte 12
  USHORT SecondTimeout;  // byte 14
  UCHAR HostPrivate1[124 - 16];
  ULONG TransferCount;  // byte 124
} HOST_IO_PACKET, *PHOST_IO_PACKET;

static_assert(offsetof(HOST_IO_PACKET, FirstTimeout) == 12);
static_assert(offsetof(HOST_IO_PACKET, SecondTimeout) == 14);
static_assert(offsetof(HOST_IO_PACKET, TransferCount) == 124);

// The port layer stores the packet pointer in the slot that follows the request block.
inline PHOST_IO_PACKET* HostPacketSlot(PSCSI_REQUEST_BLOCK Srb) {
  return reinterpret_cast<PHOST_IO_PACKET*>(reinterpret_cast<PUCHAR>(Srb) +
                                            sizeof(SCSI_REQUEST_BLOCK));
}

// Service identifiers (component number in the high 16 bits, service in the low 16).
constexpr ULONG VMM_MAP_PHYS_TO_LINEAR = 0x0001006C;
constexpr ULONG CONFIGMG_LOCATE_DEVNODE = 0x00330002;
constexpr ULONG CONFIGMG_GET_ALLOC_LOG_CONF = 0x0033003B;
constexpr ULONG PCCARD_CARD_SERVICES = 0x097C0001;

// The register image of a register-interface service call (Card Services, Socket Services).
typedef struct _VXD_REGISTERS {
  ULONG Eax;
  ULONG Ebx;
  ULONG Ecx;
  ULONG Edx;
  ULONG Esi;
  ULONG Edi;
  BOOLEAN Carry;  // set on return: the call failed
  // A register that carries a pointer (EBX: Card Services' argument packet; EDI: InquireAdapter's
  // buffer) holds only the pointer's low 32 bits on a 64-bit host; the whole pointer rides here.
  PVOID EbxPointer;
  PVOID EdiPointer;
} VXD_REGISTERS, *PVXD_REGISTERS;

// Byte views of the register image, as the services define their inputs and outputs.
inline UCHAR VxdAl(const VXD_REGISTERS& r) {
  return static_cast<UCHAR>(r.Eax);
}
inline UCHAR VxdAh(const VXD_REGISTERS& r) {
  return static_cast<UCHAR>(r.Eax >> 8);
}
inline UCHAR VxdBl(const VXD_REGISTERS& r) {
  return static_cast<UCHAR>(r.Ebx);
}
inline UCHAR VxdBh(const VXD_REGISTERS& r) {
  return static_cast<UCHAR>(r.Ebx >> 8);
}
inline UCHAR VxdDl(const VXD_REGISTERS& r) {
  return static_cast<UCHAR>(r.Edx);
}
inline UCHAR VxdDh(const VXD_REGISTERS& r) {
  return static_cast<UCHAR>(r.Edx >> 8);
}
inline USHORT VxdCx(const VXD_REGISTERS& r) {
  return static_cast<USHORT>(r.Ecx);
}
inline USHORT VxdDi(const VXD_REGISTERS& r) {
  return static_cast<USHORT>(r.Edi);
}
inline void VxdSetAx(VXD_REGISTERS& r, UCHAR ah, UCHAR al) {
  r.Eax = (r.Eax & 0xFFFF0000u) | (ULONG(ah) << 8) | al;
}
inline void VxdSetBx(VXD_REGISTERS& r, UCHAR bh, UCHAR bl) {
  r.Ebx = (r.Ebx & 0xFFFF0000u) | (ULONG(bh) << 8) | bl;
}
inline void VxdSetDx(VXD_REGISTERS& r, UCHAR dh, UCHAR dl) {
  r.Edx = (r.Edx & 0xFFFF0000u) | (ULONG(dh) << 8) | dl;
}

// Card Services functions and Socket Services function codes.
constexpr UCHAR CS_RETURN_SS_ENTRY = 0x23;
constexpr UCHAR SS_GET_SS_INFO = 0x83;
constexpr UCHAR SS_INQUIRE_ADAPTER = 0x84;
constexpr UCHAR SS_GET_WINDOW = 0x88;
constexpr UCHAR SS_SET_WINDOW = 0x89;

extern "C" {

// Memory manager: linear address of a physical range, 0xFFFFFFFF (or 0) on failure. The linear
// address is returned as a pointer-sized value on a 64-bit host.
uintptr_t _MapPhysToLinear(ULONG PhysAddr, ULONG NumBytes, ULONG Flags);

// Configuration Manager; 0 (CR_SUCCESS) on success.
ULONG _CONFIGMG_Locate_DevNode(PULONG DevNode, const CHAR* DeviceId, ULONG Flags);
ULONG _CONFIGMG_Get_Alloc_Log_Conf(PVOID AllocConf, ULONG DevNode, ULONG Flags);

// Card Services' register interface; Socket Services entered at the entry point that
// ReturnSSEntry yielded in ESI.
void PCCARD_Card_Services(PVXD_REGISTERS Registers);
void SocketServicesCall(ULONG EntryPoint, PVXD_REGISTERS Registers);

// The port layer's byte-buffer register routines carry doubleword copies: the read routine's
// copy starts at byte 0x24 of its code (where the 6 signature bytes stand), the write routine's at
// byte 0x29; 0x2A bytes of each are looked at.
constexpr ULONG PORT_READ_COPY_ENTRY = 0x24;
constexpr ULONG PORT_WRITE_COPY_ENTRY = 0x29;
constexpr ULONG PORT_COPY_CODE_BYTES = 0x2A;

// The port layer's own code. Win9xPortRoutineCode yields the first bytes of a port-driver
// routine's code as loaded (NULL when the host cannot show it); Win9xCallCodeEntry enters that
// code at a given byte and hands it the three arguments of the doubleword buffer routines.
const UCHAR* Win9xPortRoutineCode(PVOID Routine, ULONG Length);
void Win9xCallCodeEntry(const UCHAR* Entry, PULONG Register, PULONG Buffer, ULONG Count);

}  // extern "C"
