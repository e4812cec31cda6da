#include "driver/request/active_request.h"

DRIVER_BEGIN

void AcceptRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  Adapter->ActiveRequest = Srb;
}

void ExpectInterrupt(PADAPTER_EXTENSION Adapter) {
  Adapter->InterruptPending = TRUE;
}

void ReleaseChannel(PADAPTER_EXTENSION Adapter) {
  Adapter->ActiveRequest = nullptr;
  Adapter->InterruptPending = FALSE;
  Adapter->TransferPointer = nullptr;
  Adapter->WordsRemaining = 0;
  // A MODE SENSE(6) sent as MODE SENSE(10) ends with its request; no later request's data is
  // converted as mode data.
  Adapter->SenseTranslated = FALSE;
  Adapter->VerifyNextBlock = 0;
  Adapter->VerifyBlocksLeft = 0;
  Adapter->PacketBytesLeft = 0;
  Adapter->PendingBlockLength = 0;
}

void FinishRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status) {
  // A MODE SELECT's block length holds from the moment the device (or the driver) took the list.
  if (Status == SRB_STATUS_SUCCESS && Adapter->PendingBlockLength != 0) {
    Adapter->BlockLength[Srb->TargetId] = Adapter->PendingBlockLength;
  }
  ReleaseChannel(Adapter);
  Srb->SrbStatus = Status;
  ScsiPortNotification(RequestComplete, Adapter, Srb);
  ScsiPortNotification(NextRequest, Adapter);
}

void FinishUnaccepted(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status) {
  Srb->SrbStatus = Status;
  ScsiPortNotification(RequestComplete, Adapter, Srb);
  ScsiPortNotification(NextRequest, Adapter);
}

void RefuseAsBusy(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  Srb->SrbStatus = SRB_STATUS_BUSY;
  ScsiPortNotification(RequestComplete, Adapter, Srb);
}

void AbandonChannel(PADAPTER_EXTENSION Adapter) {
  PSCSI_REQUEST_BLOCK srb = Adapter->ActiveRequest;
  ReleaseChannel(Adapter);
  if (srb == nullptr) return;
  ScsiPortCompleteRequest(Adapter, srb->PathId, srb->TargetId, srb->Lun, SRB_STATUS_BUS_RESET);
  ScsiPortNotification(NextRequest, Adapter);
}

DRIVER_END
