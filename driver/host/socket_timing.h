// Shortening and restoring the access timing of the socket controller slot that holds the card
// (Windows 9x build; the Windows 2000 build touches no controller port).
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

constexpr UCHAR NO_SOCKET = 0xFF;

UCHAR ReadSocketRegister(UCHAR Index);
void WriteSocketRegister(UCHAR Index, UCHAR Value);
void DetectSocketController(PADAPTER_EXTENSION Adapter);
void SaveSocketTiming(PADAPTER_EXTENSION Adapter);
void SetFastSocketTiming(PADAPTER_EXTENSION Adapter);
void RestoreSocketTiming(PADAPTER_EXTENSION Adapter);

DRIVER_END
