// Device identification.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

constexpr UCHAR IDE_COMMAND_IDENTIFY = 0xEC;
constexpr UCHAR IDE_COMMAND_IDENTIFY_PACKET = 0xA1;

// Reads and keeps the 256-word identify data for Command (0xEC or 0xA1). TRUE when read and kept;
// FALSE leaves the record as it was.
BOOLEAN IdentifyDevice(PADAPTER_EXTENSION Adapter, UCHAR Device, UCHAR Command);

DRIVER_END
