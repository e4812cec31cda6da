/*
 * Edits the request's sense buffer in place, checking each offset against its length, so a short
 * buffer yields a truncated record.
 */
#include "driver/request/sense.h"

DRIVER_BEGIN

BOOLEAN WriteSenseData(PSCSI_REQUEST_BLOCK Srb, SENSE_BYTE0_RULE Byte0Rule, UCHAR Key,
                       UCHAR AdditionalLength, UCHAR Asc, UCHAR Ascq) {
  PUCHAR sense = static_cast<PUCHAR>(Srb->SenseInfoBuffer);
  if (sense == nullptr) return FALSE;
  // The host sizes the buffer; a short one gets the leading bytes only.
  const ULONG room = Srb->SenseInfoBufferLength;
  auto fits = [room](ULONG Offset) { return Offset < room; };

  if (fits(SENSE_BYTE_RESPONSE)) {
    // Under the keep rule, 0x80 becomes 0xF0 and 0x00 becomes 0x70.
    sense[SENSE_BYTE_RESPONSE] =
        Byte0Rule == SENSE_BYTE0_VALID_CURRENT
            ? UCHAR(SENSE_VALID | SENSE_RESPONSE_CURRENT)
            : UCHAR((sense[SENSE_BYTE_RESPONSE] & SENSE_VALID) | SENSE_RESPONSE_CURRENT);
  }
  if (fits(SENSE_BYTE_KEY)) {
    // Masking Key protects the flag bits: key 0x03 over 0xE5 gives 0xE3.
    sense[SENSE_BYTE_KEY] = UCHAR((sense[SENSE_BYTE_KEY] & 0xF0) | (Key & 0x0F));
  }
  if (fits(SENSE_BYTE_ADDITIONAL_LENGTH)) sense[SENSE_BYTE_ADDITIONAL_LENGTH] = AdditionalLength;
  if (fits(SENSE_BYTE_ASC)) sense[SENSE_BYTE_ASC] = Asc;
  if (fits(SENSE_BYTE_ASCQ)) sense[SENSE_BYTE_ASCQ] = Ascq;
  // Lengths 3 to 12 return TRUE without ASC; length 1 returns FALSE although byte 0 was changed.
  return fits(SENSE_BYTE_KEY) ? TRUE : FALSE;
}

DRIVER_END
