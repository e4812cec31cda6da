// The port-driver routines with C linkage, served by the real-port host.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/host/port.h"
#include "port/real_port.h"
#include "sim/notification.h"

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

extern "C" {

ULONG ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                         PHW_INITIALIZATION_DATA HwInitializationData, PVOID HwContext) {
  return Host().Initialize(Argument1, Argument2, HwInitializationData, HwContext);
}

SCSI_PHYSICAL_ADDRESS ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress) {
  SCSI_PHYSICAL_ADDRESS address;
  address.QuadPart = UlongAddress;
  return address;
}

PVOID ScsiPortGetDeviceBase(PVOID, INTERFACE_TYPE BusType, ULONG SystemIoBusNumber,
                            SCSI_PHYSICAL_ADDRESS IoAddress, ULONG NumberOfBytes,
                            BOOLEAN InIoSpace) {
  return Host().GetDeviceBase(BusType, SystemIoBusNumber, IoAddress.u.LowPart, NumberOfBytes,
                              InIoSpace);
}

void ScsiPortFreeDeviceBase(PVOID, PVOID MappedAddress) {
  Host().FreeDeviceBase(MappedAddress);
}

UCHAR ScsiPortReadPortUchar(PUCHAR Port) {
  return Host().Read8(PortOf(Port));
}
void ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value) {
  Host().Write8(PortOf(Port), Value);
}
USHORT ScsiPortReadPortUshort(PUSHORT Port) {
  return Host().Read16(PortOf(Port));
}

void ScsiPortReadPortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  Host().ReadBuffer16(PortOf(Port), Buffer, Count);
}
void ScsiPortWritePortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  Host().WriteBuffer16(PortOf(Port), Buffer, Count);
}
void ScsiPortReadPortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  Host().ReadBuffer32(PortOf(Port), Buffer, Count);
}
void ScsiPortWritePortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  Host().WriteBuffer32(PortOf(Port), Buffer, Count);
}

// No memory window is mapped: these move ordinary memory (the byte routine stores the odd byte of
// a fetched word).
void ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  if (Count != 0) std::memmove(Buffer, Register, Count);
}
void ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  if (Count != 0) std::memmove(Register, Buffer, Count);
}
void ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  if (Count != 0) std::memmove(Buffer, Register, size_t(Count) * 4);
}
void ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  if (Count != 0) std::memmove(Register, Buffer, size_t(Count) * 4);
}

void ScsiPortStallExecution(ULONG Delay) {
  Host().Stall(Delay);
}

void ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length) {
  if (Length != 0) std::memmove(WriteBuffer, ReadBuffer, Length);
}

void ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...) {
  va_list args;
  va_start(args, HwDeviceExtension);
  sim::DispatchNotification(Host(), NotificationType, args);
  va_end(args);
}

void ScsiPortCompleteRequest(PVOID, UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus) {
  Host().CompleteRequests(PathId, TargetId, Lun, SrbStatus);
}

void ScsiPortLogError(PVOID, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                      ULONG ErrorCode, ULONG UniqueId) {
  Host().LogError(Srb, PathId, TargetId, Lun, ErrorCode, UniqueId);
}

}  // extern "C"
