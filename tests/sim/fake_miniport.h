// The test miniport of the simulator's tests: it registers with the port driver, maps the card's
// two ranges at HwFindAdapter and hands every request to the HwStartIo the test gives. What a
// miniport must pass through unchanged at load (its entry arguments, a NULL context, the bus its
// configuration names, *Again) it gets wrong on purpose when the test chooses a LoadFault.
#pragma once

#include <cstring>

#include "driver/host/port.h"

namespace fake {

struct Extension {
  PUCHAR TaskFile;
  PUCHAR Control;
};

enum class LoadFault {
  kNone,
  kOtherArguments,  // ScsiPortInitialize gets other arguments than the entry routine's
  kContext,         // a HwContext other than NULL
  kBusType,         // ScsiPortGetDeviceBase names another bus type than the configuration
  kBusNumber,       // ... or another bus number
  kAgainTrue,       // HwFindAdapter leaves *Again as it found it
  kPortZero,        // an I/O range at port 0 mapped and read: no problem at all
};

struct Settings {
  PHW_STARTIO StartIo = nullptr;
  LoadFault Load = LoadFault::kNone;
  ULONG RegistrationSize = HW_INITIALIZATION_DATA_SIZE_WIN2000;
  // HwFindAdapter leaves the transfer-control framing closed (0x58, 0x50), as a driver does
  // before its first data-port transfer.
  bool CloseFramingAtFind = false;
};

// The miniport's settings for the next Load; a test sets them first.
inline Settings g_settings;

inline PUCHAR MapIo(PVOID Ext, PPORT_CONFIGURATION_INFORMATION Config, ULONG Port, ULONG Length) {
  INTERFACE_TYPE type = Config->AdapterInterfaceType;
  ULONG bus = Config->SystemIoBusNumber;
  if (g_settings.Load == LoadFault::kBusType) type = PCMCIABus;
  if (g_settings.Load == LoadFault::kBusNumber) bus += 1;
  return static_cast<PUCHAR>(ScsiPortGetDeviceBase(
      Ext, type, bus, ScsiPortConvertUlongToPhysicalAddress(Port), Length, TRUE));
}

inline ULONG FindAdapter(PVOID Ext, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION Config,
                         PBOOLEAN Again) {
  auto* m = static_cast<Extension*>(Ext);
  m->TaskFile = MapIo(Ext, Config, 0x180, 8);
  m->Control = MapIo(Ext, Config, 0x386, 2);
  if (g_settings.Load == LoadFault::kPortZero) ScsiPortReadPortUchar(MapIo(Ext, Config, 0, 8) + 7);
  if (g_settings.CloseFramingAtFind) {
    ScsiPortWritePortUchar(m->Control + 1, 0x58);
    ScsiPortWritePortUchar(m->Control + 1, 0x50);
  }
  if (g_settings.Load != LoadFault::kAgainTrue) *Again = FALSE;
  return SP_RETURN_FOUND;
}

inline BOOLEAN Initialize(PVOID) {
  return TRUE;
}
inline BOOLEAN Interrupt(PVOID) {
  return FALSE;
}
inline BOOLEAN ResetBus(PVOID, ULONG) {
  return TRUE;
}

// The entry routine, for PortDriver::Load.
inline ULONG Entry(PVOID A1, PVOID A2) {
  HW_INITIALIZATION_DATA init;
  std::memset(&init, 0, sizeof init);
  init.HwInitializationDataSize = g_settings.RegistrationSize;
  init.AdapterInterfaceType = Isa;
  init.HwFindAdapter = FindAdapter;
  init.HwInitialize = Initialize;
  init.HwStartIo = g_settings.StartIo;
  init.HwInterrupt = Interrupt;
  init.HwResetBus = ResetBus;
  init.DeviceExtensionSize = sizeof(Extension);
  init.NumberOfAccessRanges = 2;
  if (g_settings.Load == LoadFault::kOtherArguments)
    return ScsiPortInitialize(A2, A1, &init, nullptr);
  return ScsiPortInitialize(A1, A2, &init,
                            g_settings.Load == LoadFault::kContext ? &g_settings : nullptr);
}

}  // namespace fake
