// Selects the build variant. The tree compiles twice: BRIVANE_WIN2000=0 gives brivane (the
// Windows 9x build), BRIVANE_WIN2000=1 gives brivanew2 (the Windows 2000 build). Each build's
// routines live in their own namespace, so one program can host both.
#pragma once

#ifndef BRIVANE_WIN2000
#error "BRIVANE_WIN2000 must be set to 0 (Windows 9x build) or 1 (Windows 2000 build)"
#endif

#if BRIVANE_WIN2000
#define DRIVER_NAMESPACE brivanew2
#else
#define DRIVER_NAMESPACE brivane
#endif

#define DRIVER_BEGIN namespace DRIVER_NAMESPACE {
#define DRIVER_END }

DRIVER_BEGIN
inline constexpr bool kWin2000Build = BRIVANE_WIN2000 != 0;
inline constexpr bool kWin9xBuild = !kWin2000Build;
DRIVER_END
