// HwStartIo: aborts and bus resets, the target filter, one request on the channel at a time, and
// the hand-off to the disk path or the packet path.
#include "driver/device/registers.h"
#include "driver/device/reset.h"
#include "driver/frame/scsi.h"
#include "driver/packet/packet.h"
#include "driver/request/active_request.h"
#include "driver/request/request.h"

DRIVER_BEGIN

namespace {

constexpr ULONG RESET_FAILED_UNIQUE_ID = 0x500;

UCHAR StartPacketRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  // Data with no buffer to hold it: refused before the device hears of it.
  if (Srb->DataTransferLength != 0 && Srb->DataBuffer == nullptr) {
    return SRB_STATUS_INVALID_REQUEST;
  }
  const UCHAR opcode = Srb->Cdb[0];
  if ((opcode == SCSIOP_MODE_SENSE6 || opcode == SCSIOP_MODE_SENSE10) &&
      !LearnBlockLength(Adapter, Srb->TargetId)) {
    // The MODE SENSE ends as the device would have ended it: CHECK CONDITION, with the unit
    // attention's sense kept in the device for the host's REQUEST SENSE.
    Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    return SRB_STATUS_ERROR;
  }
  return SendPacketCommand(Adapter, Srb);
}

// Abort and bus reset both reset the whole channel; ResetBus completes whatever was active.
UCHAR ResetChannelForRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  if (ResetBus(Adapter, Srb->PathId)) return SRB_STATUS_SUCCESS;
  ScsiPortLogError(Adapter, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, RESET_FAILED_UNIQUE_ID);
  return SRB_STATUS_ERROR;
}

}  // namespace

BOOLEAN StartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  UCHAR status = SRB_STATUS_INVALID_REQUEST;

  switch (Srb->Function) {
    case SRB_FUNCTION_ABORT_COMMAND:
      if (adapter->ActiveRequest == nullptr) {
        status = SRB_STATUS_ABORT_FAILED;
        break;
      }
      status = ResetChannelForRequest(adapter, Srb);
      break;
    case SRB_FUNCTION_RESET_BUS:
      status = ResetChannelForRequest(adapter, Srb);
      break;
    case SRB_FUNCTION_EXECUTE_SCSI:
      // Only target 0 exists; the per-device arrays are never indexed by any other.
      if (Srb->TargetId != 0 || !adapter->DevicePresent[0]) {
        status = SRB_STATUS_SELECTION_TIMEOUT;
        break;
      }
      if (adapter->ActiveRequest != nullptr) {
        // The channel keeps the request it has; this one goes back without NextRequest.
        RefuseAsBusy(adapter, Srb);
        return FALSE;
      }
      AcceptRequest(adapter, Srb);
      status = adapter->IsPacketDevice[Srb->TargetId] ? StartPacketRequest(adapter, Srb)
                                                      : EmulateDiskCommand(adapter, Srb);
      break;
    default:
      break;
  }

  if (status != SRB_STATUS_PENDING) {
    if (adapter->ActiveRequest == Srb) {
      FinishRequest(adapter, Srb, status);
    } else {
      // A request refused before it reached the channel must not take the active one off it.
      FinishUnaccepted(adapter, Srb, status);
    }
  }
  return TRUE;
}

DRIVER_END
