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
// TransferPointer, WordsRemaining, SenseTranslated, the verify range and the packet bytes left. No
// notification.
void ReleaseChannel(PADAPTER_EXTENSION Adapter);

// Ends the request on the channel with Status: release, RequestComplete, then NextRequest.
void FinishRequest(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Status);

DRIVER_END
