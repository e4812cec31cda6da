// Direct byte access to the host's PC Card socket controller (Intel 82365-compatible), which
// lies outside the port driver: plain port instructions at the controller's index and data ports.
#pragma once

#include "driver/host/types.h"

constexpr USHORT SOCKET_INDEX_PORT = 0x3E0;
constexpr USHORT SOCKET_DATA_PORT = 0x3E1;

extern "C" {
UCHAR HostReadPortByte(USHORT Port);
void HostWritePortByte(USHORT Port, UCHAR Value);
}
