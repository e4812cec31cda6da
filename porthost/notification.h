// ScsiPortNotification's arguments, taken apart for a port driver of either kind (the simulated
// one, the real-port host): each notification type names the arguments that follow it.
#pragma once

#include <cstdarg>
#include <string>

#include "driver/host/port.h"

namespace sim {

// Kept out of the dispatch, so that the frequent notifications do not pay for the text.
template <typename PortHost>
[[gnu::noinline]] void UnsupportedNotification(PortHost& Host,
                                               SCSI_NOTIFICATION_TYPE NotificationType) {
  Host.Violation("unsupported notification " + std::to_string(int(NotificationType)));
}

template <typename PortHost>
void DispatchNotification(PortHost& Host, SCSI_NOTIFICATION_TYPE NotificationType, va_list Args) {
  switch (NotificationType) {
    case RequestComplete:
      Host.NotifyRequestComplete(va_arg(Args, PSCSI_REQUEST_BLOCK));
      break;
    case NextRequest:
      Host.NotifyNextRequest();
      break;
    case ResetDetected:
      Host.NotifyResetDetected();
      break;
    case CallDisableInterrupts:
      Host.NotifyCallDisableInterrupts(va_arg(Args, PHW_INITIALIZE));
      break;
    case RequestTimerCall: {
      PHW_TIMER routine = va_arg(Args, PHW_TIMER);
      ULONG microseconds = va_arg(Args, ULONG);
      Host.NotifyTimer(routine, microseconds);
      break;
    }
    default:
      UnsupportedNotification(Host, NotificationType);
      break;
  }
}

}  // namespace sim
