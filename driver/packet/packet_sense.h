// Sense data for a packet command the driver refuses itself, in the fixed format. Only the bytes
// named are written; the bits the host may have set (byte 0 bit 7, byte 2 bits 7-4) are left as
// found, and nothing is written past the request's sense buffer.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

constexpr UCHAR SENSE_MEDIUM_ERROR = 0x03;
constexpr UCHAR SENSE_ILLEGAL_REQUEST = 0x05;

constexpr UCHAR ASC_INVALID_OPCODE = 0x20;
constexpr UCHAR ASC_INVALID_FIELD_IN_LIST = 0x26;
constexpr UCHAR ASC_CANNOT_READ_MEDIUM = 0x30;
constexpr UCHAR ASCQ_INCOMPATIBLE_FORMAT = 0x02;

// The additional sense length each refusing routine reports.
constexpr UCHAR SENSE_ADDITIONAL_LENGTH_ISSUE = 0x0B;
constexpr UCHAR SENSE_ADDITIONAL_LENGTH_TRANSLATE = 0x0A;

inline void WritePacketSense(PSCSI_REQUEST_BLOCK Srb, UCHAR SenseKey, UCHAR Code, UCHAR Qualifier,
                             UCHAR AdditionalLength) {
  constexpr UCHAR FIXED_FORMAT_CURRENT = 0x70;
  PUCHAR sense = static_cast<PUCHAR>(Srb->SenseInfoBuffer);
  if (sense == nullptr) return;
  ULONG room = Srb->SenseInfoBufferLength;
  if (room > 0) sense[0] = static_cast<UCHAR>((sense[0] & 0x80) | FIXED_FORMAT_CURRENT);
  if (room > 2) sense[2] = static_cast<UCHAR>((sense[2] & 0xF0) | (SenseKey & 0x0F));
  if (room > 7) sense[7] = AdditionalLength;
  if (room > 12) sense[12] = Code;
  if (room > 13) sense[13] = Qualifier;
}

DRIVER_END
