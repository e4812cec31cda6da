/*
 * Maps SRB and SCSI status bytes to fixed text for traces and tools. Both lookups return string
 * literals, so callers never free the result, and a value without a case gets an "unknown" text
 * rather than null.
 */
#include "porthost/scsi.h"

#include "driver/host/port.h"

namespace sim {

const char* SrbStatusName(uint8_t SrbStatus) {
  // The top two bits are flags (queue frozen, autosense valid) beside the status code, so they are
  // masked off: 0x84 becomes 0x04, SRB_STATUS_ERROR.
  switch (SrbStatus & 0x3F) {
    case SRB_STATUS_PENDING:
      return "SRB_STATUS_PENDING";
    case SRB_STATUS_SUCCESS:
      return "SRB_STATUS_SUCCESS";
    case SRB_STATUS_ABORTED:
      return "SRB_STATUS_ABORTED";
    case SRB_STATUS_ABORT_FAILED:
      return "SRB_STATUS_ABORT_FAILED";
    case SRB_STATUS_ERROR:
      return "SRB_STATUS_ERROR";
    case SRB_STATUS_BUSY:
      return "SRB_STATUS_BUSY";
    case SRB_STATUS_INVALID_REQUEST:
      return "SRB_STATUS_INVALID_REQUEST";
    case SRB_STATUS_INVALID_PATH_ID:
      return "SRB_STATUS_INVALID_PATH_ID";
    case SRB_STATUS_NO_DEVICE:
      return "SRB_STATUS_NO_DEVICE";
    case SRB_STATUS_TIMEOUT:
      return "SRB_STATUS_TIMEOUT";
    case SRB_STATUS_SELECTION_TIMEOUT:
      return "SRB_STATUS_SELECTION_TIMEOUT";
    case SRB_STATUS_COMMAND_TIMEOUT:
      return "SRB_STATUS_COMMAND_TIMEOUT";
    case SRB_STATUS_BUS_RESET:
      return "SRB_STATUS_BUS_RESET";
    case SRB_STATUS_DATA_OVERRUN:
      return "SRB_STATUS_DATA_OVERRUN";
    case SRB_STATUS_BAD_FUNCTION:
      return "SRB_STATUS_BAD_FUNCTION";
  }
  return "SRB_STATUS_UNKNOWN";
}

const char* ScsiStatusName(uint8_t Status) {
  // The whole byte is compared with no mask, so a stray bit gives "UNKNOWN".
  switch (Status) {
    case 0x00:
      return "GOOD";
    case 0x02:
      return "CHECK CONDITION";
    case 0x04:
      return "CONDITION MET";
    case 0x08:
      return "BUSY";
    case 0x18:
      return "RESERVATION CONFLICT";
  }
  return "UNKNOWN";
}

}  // namespace sim
