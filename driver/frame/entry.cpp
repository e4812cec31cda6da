#include "driver/device/discovery.h"
#include "driver/device/reset.h"
#include "driver/frame/frame.h"
#include "driver/packet/packet.h"
#include "driver/request/request.h"

DRIVER_BEGIN

namespace {
// The per-logical-unit area is requested but never used.
constexpr ULONG LU_EXTENSION_BYTES = 4;
constexpr ULONG ACCESS_RANGES = 4;  // task file, control block, unused, memory window
}  // namespace

ULONG MiniportEntry(PVOID Argument1, PVOID Argument2) {
  HW_INITIALIZATION_DATA init;
  UCHAR* bytes = reinterpret_cast<UCHAR*>(&init);
  for (ULONG i = 0; i < sizeof(init); ++i) bytes[i] = 0;

  // The Windows 9x port driver knows the record only up to HwAdapterControl.
  init.HwInitializationDataSize =
      kWin2000Build ? HW_INITIALIZATION_DATA_SIZE_WIN2000 : HW_INITIALIZATION_DATA_SIZE_WIN9X;
  init.SpecificLuExtensionSize = LU_EXTENSION_BYTES;
  init.NumberOfAccessRanges = ACCESS_RANGES;
  init.HwInitialize = InitializeAdapter;
  init.HwStartIo = StartIo;
  init.HwInterrupt = ServiceInterrupt;
  init.HwFindAdapter = FindAdapter;
  init.HwResetBus = ResetBus;
  init.HwAdapterState = AdapterState;
  if constexpr (kWin2000Build) init.HwAdapterControl = AdapterControl;
  init.DeviceExtensionSize = sizeof(ADAPTER_EXTENSION);
  init.MapBuffers = TRUE;
  init.AdapterInterfaceType = kWin2000Build ? Isa : PCMCIABus;

  return ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
}

DRIVER_END
