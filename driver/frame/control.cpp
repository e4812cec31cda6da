// The port driver's adapter state and control calls: restoring the socket timing, and (registered
// by the Windows 2000 build) stopping and restarting the adapter.
#include "driver/device/discovery.h"
#include "driver/device/reset.h"
#include "driver/frame/frame.h"
#include "driver/host/socket_timing.h"

DRIVER_BEGIN

namespace {

// Indexed by SCSI_ADAPTER_CONTROL_TYPE.
constexpr BOOLEAN kSupportedControlTypes[ScsiAdapterControlMax] = {
    TRUE,   // ScsiQuerySupportedControlTypes
    TRUE,   // ScsiStopAdapter
    TRUE,   // ScsiRestartAdapter
    FALSE,  // ScsiSetBootConfig
    FALSE,  // ScsiSetRunningConfig
};

// ResetBus ignores its path argument, so this value selects nothing.
constexpr ULONG ALL_PATHS = 0xFF;

}  // namespace

// Only the restore direction (SaveState FALSE) does any work. A save request, or a null extension,
// changes nothing and still returns TRUE.
BOOLEAN AdapterState(PVOID HwDeviceExtension, PVOID Context, BOOLEAN SaveState) {
  (void)Context;
  auto adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  if (!SaveState && adapter != NULL) RestoreSocketTiming(adapter);
  return TRUE;
}

SCSI_ADAPTER_CONTROL_STATUS AdapterControl(PVOID HwDeviceExtension,
                                           SCSI_ADAPTER_CONTROL_TYPE ControlType,
                                           PVOID Parameters) {
  auto adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  switch (ControlType) {
    case ScsiQuerySupportedControlTypes: {
      auto list = static_cast<PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(Parameters);
      ULONG count = list->MaxControlType;
      // The copy is bounded by both the caller's list and the table: a MaxControlType of 3 gets
      // the first three entries, and a larger one stops at the table's end.
      if (count > ScsiAdapterControlMax) count = ScsiAdapterControlMax;
      for (ULONG i = 0; i < count; ++i) list->SupportedTypeList[i] = kSupportedControlTypes[i];
      return ScsiAdapterControlSuccess;
    }
    case ScsiStopAdapter:
      if (adapter == NULL || !AdapterState(adapter, NULL, TRUE)) {
        return ScsiAdapterControlUnsuccessful;
      }
      // No register is touched here; the flag makes a later ResetBus skip identifying a packet
      // device.
      adapter->AdapterStopped = TRUE;
      return ScsiAdapterControlSuccess;
    case ScsiRestartAdapter: {
      if (adapter == NULL) return ScsiAdapterControlUnsuccessful;
      // The result is fixed here; neither the reset nor the rediscovery below changes it.
      const SCSI_ADAPTER_CONTROL_STATUS status = AdapterState(adapter, NULL, FALSE)
                                                     ? ScsiAdapterControlSuccess
                                                     : ScsiAdapterControlUnsuccessful;
      // The reset runs while AdapterStopped is still TRUE; discovery then clears it.
      ResetBus(adapter, ALL_PATHS);
      // Cleared only after the reset, because ResetBus returns early when DevicePresent is FALSE
      // and would leave the device unreset. Discovery then starts from an empty record.
      adapter->DevicePresent[0] = FALSE;
      adapter->IsPacketDevice[0] = FALSE;
      InitializeAdapter(adapter);
      return status;
    }
    // The two configuration types marked FALSE in the table end up here.
    default:
      return ScsiAdapterControlUnsuccessful;
  }
}

DRIVER_END
