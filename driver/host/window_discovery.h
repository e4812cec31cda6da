// Finding the card's memory window through the Windows 9x Configuration Manager and Socket
// Services, and setting its access speed.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// The card's identifier as the Configuration Manager knows it.
inline constexpr CHAR CARD_DEVICE_ID[] = "PCMCIA\\_-TOLVARIX--3768\\0";

// Speed index 4 leaves the window's speed as the host set it.
constexpr ULONG WINDOW_SPEED_UNCHANGED = 4;

// Physical address of the card's memory window, or 0. The Windows 2000 build always returns 0.
ULONG LocateMemoryWindow(ULONG SpeedIndex, PADAPTER_EXTENSION Adapter);

DRIVER_END
