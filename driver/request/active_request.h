// The request on the channel and everything that belongs to it. One request is on the channel
// at a time; these routines are the only ones that put it there, take it off and finish it, so
// that every exit forgets the same per-request state and keeps what outlives a request (the tape
// DSC rule, the block lengths, the INQUIRY version, the geometry).
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// The request becomes the one on the channel.
void AcceptRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// The command just written finishes with an interrupt (or a timer call in polling mode).
void ExpectInterrupt(PADAPTER_EXTENSION Adapter);

// Takes the request off the channel and forgets its transfer: ActiveRequest, InterruptPending,
// TransferPointer, WordsRemaining, SenseTranslated, the verify range, the packet bytes left and a
// MODE SELECT's pending block length. No notification.
void ReleaseChannel(PADAPTER_EXTENSION Adapter);

// Ends the request on the channel with Status: release, RequestComplete, then NextRequest. A
// successful MODE SELECT's block length takes effect here.
void FinishRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status);

// Ends a request that never reached the channel with Status (RequestComplete, then NextRequest);
// the request on the channel, if any, stays.
void FinishUnaccepted(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status);

// Turns a request away because the channel holds another: SRB_STATUS_BUSY, RequestComplete and
// no NextRequest, the request on the channel untouched.
void RefuseAsBusy(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb);

// A bus reset gives up the request on the channel: it is released and completed under its own
// address with SRB_STATUS_BUS_RESET, then NextRequest. The channel is idle afterwards, with or
// without a request on it before.
void AbandonChannel(PADAPTER_EXTENSION Adapter);

DRIVER_END
