// The socket controller's ports with C linkage, served by the current simulated controller.
#include "driver/host/socket.h"
#include "sim/host/socket_controller.h"

extern "C" {

UCHAR HostReadPortByte(USHORT Port) {
  sim::SocketController* controller = sim::SocketController::Current();
  return controller != nullptr ? controller->ReadPort(Port) : 0xFF;
}

void HostWritePortByte(USHORT Port, UCHAR Value) {
  sim::SocketController* controller = sim::SocketController::Current();
  if (controller != nullptr) controller->WritePort(Port, Value);
}

}  // extern "C"
