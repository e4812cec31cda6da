// The SCSI vocabulary both request paths speak: the operation codes the driver answers, looks
// at or rewrites, the CDB fields it reads, and the layouts of the READ CAPACITY and mode data it
// builds or converts.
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

// Packet operation codes the driver rewrites others to: FORMAT UNIT as the packet devices
// behind this card take it, and the vendor audio commands' standard forms.
constexpr UCHAR PACKET_OP_FORMAT_UNIT = 0x24;
constexpr UCHAR VENDOR_OP_SCAN = 0xCD;
constexpr UCHAR VENDOR_OP_READ_CDDA = 0xD4;
constexpr UCHAR VENDOR_OP_READ_CDDA_ALT = 0xD8;
constexpr UCHAR VENDOR_OP_READ_CDDA_MSF = 0xD9;

// The block length every packet command assumes until the host chooses another.
constexpr ULONG DEFAULT_BLOCK_LENGTH = 2048;

// READ CAPACITY data: the last block address, then the block length, both big-endian.
constexpr ULONG READ_CAPACITY_BYTES = 8;
constexpr ULONG CAPACITY_LAST_BLOCK_OFFSET = 0;
constexpr ULONG CAPACITY_BLOCK_LENGTH_OFFSET = 4;
// Block lengths as READ CAPACITY returns them, most significant byte first.
constexpr UCHAR kBlockLength2048[4] = {0x00, 0x00, 0x08, 0x00};
constexpr UCHAR kBlockLength512[4] = {0x00, 0x00, 0x02, 0x00};

// INQUIRY data bytes the CD-ROM fix-up rewrites.
constexpr ULONG INQUIRY_VERSION_OFFSET = 2;
constexpr ULONG INQUIRY_FORMAT_OFFSET = 3;  // response data format in bits 3-0

// Mode data: the headers of the six- and ten-byte forms, the one block descriptor the devices
// know, and the read-write error recovery page in its 6-byte (host) and 10-byte (some CD-ROM
// drives) forms.
constexpr ULONG MODE6_HEADER_BYTES = 4;
constexpr ULONG MODE10_HEADER_BYTES = 8;
constexpr ULONG BLOCK_DESCRIPTOR_BYTES = 8;
constexpr UCHAR PAGE_ERROR_RECOVERY = 0x01;  // PS bit clear
constexpr UCHAR RECOVERY_PAGE_SHORT = 0x06;
constexpr UCHAR RECOVERY_PAGE_LONG = 0x0A;

DRIVER_END
