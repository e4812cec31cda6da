// Bus reset: gives up the request on the channel and brings the device back.
#include "driver/device/reset.h"

#include "driver/device/channel.h"
#include "driver/device/discovery.h"
#include "driver/device/identify.h"
#include "driver/request/active_request.h"

DRIVER_BEGIN

BOOLEAN ResetBus(PVOID HwDeviceExtension, ULONG PathId) {
  (void)PathId;  // the request carries its own path
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  AbandonChannel(adapter);
  // The reset ends whatever positioning a tape's last command started; the status it leaves
  // (DSC clear until the next command completes) is no positioning to wait for.
  adapter->DscRestricted = FALSE;

  if (!adapter->DevicePresent[0]) return TRUE;

  if (adapter->IsPacketDevice[0]) {
    ReadAltStatus(adapter);
    ResetPacketDevice(adapter, 0);
    // Only a device that shows the freshly reset status is asked who it is; a stopped adapter
    // leaves that to its restart.
    BOOLEAN stopped = kWin2000Build && adapter->AdapterStopped;
    if (ReadAltStatus(adapter) == IDE_STATUS_FRESHLY_RESET && !stopped) {
      IdentifyDevice(adapter, 0, IDE_COMMAND_IDENTIFY_PACKET);
    }
    return TRUE;
  }

  return RecoverDisk(adapter);
}

BOOLEAN RecoverDisk(PADAPTER_EXTENSION Adapter) {
  if (!ResetChannel(Adapter->ControlPort)) return FALSE;
  // The soft reset took the disk's translation away; give it the kept geometry again. A disk that
  // lost its power meanwhile (a card put back in its socket) has also forgotten its multiple
  // count, and would refuse every READ MULTIPLE and WRITE MULTIPLE.
  SetDiskGeometry(Adapter, 0);
  RestoreMultipleMode(Adapter, 0);
  return TRUE;
}

DRIVER_END
