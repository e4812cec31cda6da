// Byte access to I/O ports that lie outside the port driver's mappings (the socket controller's
// index and data registers): the processor's own port instructions, which a driver running at
// ring 0 may execute on either host.
#include "driver/host/socket.h"

extern "C" {

UCHAR HostReadPortByte(USHORT Port) {
  UCHAR value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(Port) : "memory");
  return value;
}

void HostWritePortByte(USHORT Port, UCHAR Value) {
  asm volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

}  // extern "C"
