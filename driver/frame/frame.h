// Entry, options, adapter discovery, adapter state and control.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// Registers the driver's routines with the port driver; returns what ScsiPortInitialize returns.
ULONG MiniportEntry(PVOID Argument1, PVOID Argument2);

// Is Keyword present in the argument string, or (WantValue) which decimal value follows its
// first occurrence after "="? Lower-cases the string in place; never reads past its NUL.
ULONG ParseOption(PCHAR ArgumentString, const CHAR* Keyword, ULONG KeywordLength,
                  BOOLEAN WantValue);

// HwFindAdapter.
ULONG STDCALL FindAdapter(PVOID HwDeviceExtension, PVOID HwContext, PVOID BusInformation,
                          PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                          PBOOLEAN Again);

// HwAdapterState: restores the socket timing when SaveState is FALSE. Always TRUE.
BOOLEAN STDCALL AdapterState(PVOID HwDeviceExtension, PVOID Context, BOOLEAN SaveState);

// HwAdapterControl (registered by the Windows 2000 build only).
SCSI_ADAPTER_CONTROL_STATUS STDCALL AdapterControl(PVOID HwDeviceExtension,
                                                   SCSI_ADAPTER_CONTROL_TYPE ControlType,
                                                   PVOID Parameters);

// Access ranges in the host's layout: packed 13-byte entries for the Windows 9x port driver,
// aligned ACCESS_RANGE records for the Windows 2000 one. Only the low 32 bits of a start are read.
ULONG ReadAccessRangeStart(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index);
void WriteAccessRange(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index, ULONG Start,
                      ULONG Length, BOOLEAN InMemory);

DRIVER_END
