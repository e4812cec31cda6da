// Fixed-format sense data written by the driver itself: for a mapped disk error and for a packet
// command the driver refuses. Only bytes 0, 2, 7, 12 and 13 are ever written, and never one past
// the request's SenseInfoBufferLength.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

// How byte 0 is written.
enum SENSE_BYTE0_RULE : UCHAR {
  SENSE_BYTE0_VALID_CURRENT,  // 0xF0: VALID set, response code 0x70 (current error)
  SENSE_BYTE0_KEEP_VALID_BIT  // response code 0x70 in bits 6-0, bit 7 left as found
};

constexpr UCHAR SENSE_RESPONSE_CURRENT = 0x70;
constexpr UCHAR SENSE_VALID = 0x80;

constexpr UCHAR SENSE_KEY_NOT_READY = 0x02;
constexpr UCHAR SENSE_KEY_MEDIUM_ERROR = 0x03;
constexpr UCHAR SENSE_KEY_ILLEGAL_REQUEST = 0x05;
constexpr UCHAR SENSE_KEY_UNIT_ATTENTION = 0x06;
constexpr UCHAR SENSE_KEY_DATA_PROTECT = 0x07;

// A packet device's error register carries the sense key in bits 7-4.
inline UCHAR PacketSenseKey(UCHAR Error) {
  return Error >> 4;
}

// Sense byte offsets the driver writes.
constexpr ULONG SENSE_BYTE_RESPONSE = 0;
constexpr ULONG SENSE_BYTE_KEY = 2;  // bits 3-0; FILEMARK, EOM, ILI (bits 7-4) left as found
constexpr ULONG SENSE_BYTE_ADDITIONAL_LENGTH = 7;
constexpr ULONG SENSE_BYTE_ASC = 12;
constexpr ULONG SENSE_BYTE_ASCQ = 13;

// Writes the bytes of the sense record that fit in SenseInfoBuffer / SenseInfoBufferLength.
// Returns TRUE when the sense key reached the buffer, so the caller may claim
// SRB_STATUS_AUTOSENSE_VALID; FALSE when there is no buffer or it is too short for the key.
BOOLEAN WriteSenseData(PSCSI_REQUEST_BLOCK Srb, SENSE_BYTE0_RULE Byte0Rule, UCHAR Key,
                       UCHAR AdditionalLength, UCHAR Asc, UCHAR Ascq);

DRIVER_END
