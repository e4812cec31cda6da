// SCSI operation codes the driver answers, looks at or rewrites, and the CDB fields it reads.
#pragma once

#include "driver/frame/adapter.h"

DRIVER_BEGIN

constexpr UCHAR SCSIOP_TEST_UNIT_READY = 0x00;
constexpr UCHAR SCSIOP_REWIND = 0x01;
constexpr UCHAR SCSIOP_REQUEST_SENSE = 0x03;
constexpr UCHAR SCSIOP_FORMAT_UNIT = 0x04;
constexpr UCHAR SCSIOP_READ6 = 0x08;
constexpr UCHAR SCSIOP_SEEK6 = 0x0B;
constexpr UCHAR SCSIOP_WRITE_FILEMARKS = 0x10;
constexpr UCHAR SCSIOP_SPACE = 0x11;
constexpr UCHAR SCSIOP_INQUIRY = 0x12;
constexpr UCHAR SCSIOP_MODE_SELECT6 = 0x15;
constexpr UCHAR SCSIOP_ERASE = 0x19;
constexpr UCHAR SCSIOP_MODE_SENSE6 = 0x1A;
constexpr UCHAR SCSIOP_START_STOP_UNIT = 0x1B;  // LOAD UNLOAD on a tape
constexpr UCHAR SCSIOP_MEDIUM_REMOVAL = 0x1E;
constexpr UCHAR SCSIOP_READ_CAPACITY = 0x25;
constexpr UCHAR SCSIOP_READ10 = 0x28;
constexpr UCHAR SCSIOP_WRITE10 = 0x2A;
constexpr UCHAR SCSIOP_SEEK10 = 0x2B;  // LOCATE on a tape
constexpr UCHAR SCSIOP_WRITE_VERIFY10 = 0x2E;
constexpr UCHAR SCSIOP_VERIFY10 = 0x2F;
constexpr UCHAR SCSIOP_MODE_SELECT10 = 0x55;
constexpr UCHAR SCSIOP_MODE_SENSE10 = 0x5A;
constexpr UCHAR SCSIOP_READ_CD_MSF = 0xB9;
constexpr UCHAR SCSIOP_SCAN = 0xBA;
constexpr UCHAR SCSIOP_READ_CD = 0xBE;

// Bits 7-5 of CDB byte 1: the logical unit number of SCSI-1, which a packet device rejects.
constexpr UCHAR CDB1_LUN_BITS = 0xE0;
// Byte 1 bit 4 of MODE SELECT: the list is in page format.
constexpr UCHAR MODE_SELECT_PF = 0x10;

// The block length every packet command assumes until the host chooses another.
constexpr ULONG DEFAULT_BLOCK_LENGTH = 2048;

DRIVER_END
