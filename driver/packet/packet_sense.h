// Sense data for a packet command the driver refuses itself. Byte 0 keeps its bit 7 and byte 2
// its bits 7-4 as found; nothing is written past the request's sense buffer.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/request/sense.h"

DRIVER_BEGIN

constexpr UCHAR SENSE_MEDIUM_ERROR = SENSE_KEY_MEDIUM_ERROR;
constexpr UCHAR SENSE_ILLEGAL_REQUEST = SENSE_KEY_ILLEGAL_REQUEST;

constexpr UCHAR ASC_INVALID_OPCODE = 0x20;
constexpr UCHAR ASC_INVALID_FIELD_IN_LIST = 0x26;
constexpr UCHAR ASC_CANNOT_READ_MEDIUM = 0x30;
constexpr UCHAR ASCQ_INCOMPATIBLE_FORMAT = 0x02;

// The additional sense length each refusing routine reports.
constexpr UCHAR SENSE_ADDITIONAL_LENGTH_ISSUE = 0x0B;
constexpr UCHAR SENSE_ADDITIONAL_LENGTH_TRANSLATE = 0x0A;

// Writes the refusal's sense data; TRUE when the sense key reached the host's buffer, so that
// SRB_STATUS_AUTOSENSE_VALID is claimed only for sense that is there.
inline BOOLEAN WritePacketSense(PSCSI_REQUEST_BLOCK Srb, UCHAR SenseKey, UCHAR Code,
                                UCHAR Qualifier, UCHAR AdditionalLength) {
  return WriteSenseData(Srb, SENSE_BYTE0_KEEP_VALID_BIT, SenseKey, AdditionalLength, Code,
                        Qualifier);
}

// The final status of a refused request.
inline UCHAR RefusalStatus(BOOLEAN SenseWritten) {
  return SenseWritten ? UCHAR(SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID) : SRB_STATUS_ERROR;
}

DRIVER_END
