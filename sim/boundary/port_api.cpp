// The port-driver routines with C linkage, served by the current simulated port driver.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/host/port.h"
#include "sim/notification.h"
#include "sim/port_driver.h"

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
  return Host().MiniportGetDeviceBase(BusType, SystemIoBusNumber, IoAddress.u.LowPart,
                                      NumberOfBytes, InIoSpace);
}

void ScsiPortFreeDeviceBase(PVOID, PVOID MappedAddress) {
  Host().FreeDeviceBase(MappedAddress);
}

UCHAR ScsiPortReadPortUchar(PUCHAR Port) {
  return Host().PortRead8(PortOf(Port));
}
void ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value) {
  Host().PortWrite8(PortOf(Port), Value);
}
USHORT ScsiPortReadPortUshort(PUSHORT Port) {
  return Host().PortRead16(PortOf(Port));
}

void ScsiPortReadPortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  Host().PortReadBuffer16(PortOf(Port), Buffer, Count);
}
void ScsiPortWritePortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  Host().PortWriteBuffer16(PortOf(Port), Buffer, Count);
}
void ScsiPortReadPortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  Host().PortReadBuffer32(PortOf(Port), Buffer, Count);
}
void ScsiPortWritePortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  Host().PortWriteBuffer32(PortOf(Port), Buffer, Count);
}

// The byte routines move ordinary memory here; the window is reached only with doublewords.
void ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  std::memmove(Buffer, Register, Count);
}
void ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  std::memmove(Register, Buffer, Count);
}
void ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  Host().RegisterRead32(Register, Buffer, Count);
}
void ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  Host().RegisterWrite32(Register, Buffer, Count);
}

void ScsiPortStallExecution(ULONG Delay) {
  Host().Stall(Delay);
}

// A move of 0 bytes touches neither buffer; either may be NULL then (a request without a data
// buffer whose mode data came to nothing).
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
