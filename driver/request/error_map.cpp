// The device's error register as SRB status, SCSI status and, for an ATA disk, sense data.
#include "driver/device/registers.h"
#include "driver/frame/scsi.h"
#include "driver/request/request.h"
#include "driver/request/sense.h"

DRIVER_BEGIN

namespace {

constexpr UCHAR SENSE_ADDITIONAL_LENGTH_FIXED = 0x0B;  // 18-byte sense data

constexpr UCHAR ASC_NONE = 0x00;
constexpr UCHAR ASC_MEDIUM_MAY_HAVE_CHANGED = 0x28;
constexpr UCHAR ASC_MEDIUM_NOT_PRESENT = 0x3A;

// A packet device's error register carries the SCSI sense key in bits 7-4; the sense data stay
// in the device for a REQUEST SENSE.
struct PACKET_ERROR_ROW {
  UCHAR FirstKey, LastKey;
  UCHAR ScsiStatus;
  UCHAR SrbStatus;
};

constexpr PACKET_ERROR_ROW kPacketErrors[] = {
    {0x1, 0x1, SCSISTAT_GOOD, SRB_STATUS_SUCCESS},  // RECOVERED ERROR
    {0x0, 0x0, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR},
    {0x2, 0x8, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR},
    {0x9, 0xF, SCSISTAT_GOOD, SRB_STATUS_ERROR},
};

enum DEVICE_CLASS : UCHAR { ANY_DISK, REMOVABLE_DISK, FIXED_DISK };

// An ATA disk's error register is matched whole: one bit set, or no row. A row either ends the
// request with a status of its own, or reports CHECK CONDITION with the sense bytes given.
struct DISK_ERROR_ROW {
  UCHAR Error;
  DEVICE_CLASS Devices;
  bool TestUnitReadyOnly;  // the command was TEST UNIT READY, sent as GET MEDIA STATUS
  bool Sense;
  UCHAR SrbStatus;  // a row without sense
  UCHAR Key, Asc, Ascq;
};

constexpr DISK_ERROR_ROW StatusRow(UCHAR Error, DEVICE_CLASS Devices, UCHAR SrbStatus) {
  return {Error, Devices, false, false, SrbStatus, 0, 0, 0};
}
constexpr DISK_ERROR_ROW SenseRow(UCHAR Error, DEVICE_CLASS Devices, UCHAR Key, UCHAR Asc,
                                  bool TestUnitReadyOnly = false) {
  return {Error, Devices, TestUnitReadyOnly, true, SRB_STATUS_ERROR, Key, Asc, 0};
}

// In the order a reader checks them: the TEST UNIT READY row before the general 0x40 row.
constexpr DISK_ERROR_ROW kDiskErrors[] = {
    StatusRow(IDE_ERROR_AMNF, ANY_DISK, SRB_STATUS_INVALID_REQUEST),
    SenseRow(IDE_ERROR_NM, REMOVABLE_DISK, SENSE_KEY_NOT_READY, ASC_MEDIUM_NOT_PRESENT),
    StatusRow(IDE_ERROR_NM, FIXED_DISK, SRB_STATUS_ERROR),
    StatusRow(IDE_ERROR_ABRT, ANY_DISK, SRB_STATUS_ABORTED),
    SenseRow(IDE_ERROR_MCR, REMOVABLE_DISK, SENSE_KEY_NOT_READY, ASC_MEDIUM_MAY_HAVE_CHANGED),
    SenseRow(IDE_ERROR_MC, REMOVABLE_DISK, SENSE_KEY_NOT_READY, ASC_MEDIUM_MAY_HAVE_CHANGED),
    StatusRow(IDE_ERROR_MCR, FIXED_DISK, SRB_STATUS_ERROR),
    StatusRow(IDE_ERROR_MC, FIXED_DISK, SRB_STATUS_ERROR),
    SenseRow(IDE_ERROR_IDNF, ANY_DISK, SENSE_KEY_MEDIUM_ERROR, ASC_NONE),
    SenseRow(IDE_ERROR_BBK, ANY_DISK, SENSE_KEY_MEDIUM_ERROR, ASC_NONE),
    SenseRow(IDE_ERROR_UNC_WP, REMOVABLE_DISK, SENSE_KEY_DATA_PROTECT, ASC_NONE, true),
    SenseRow(IDE_ERROR_UNC_WP, ANY_DISK, SENSE_KEY_MEDIUM_ERROR, ASC_NONE),
};

UCHAR MapPacketError(PSCSI_REQUEST_BLOCK Srb, UCHAR Error) {
  const UCHAR key = PacketSenseKey(Error);
  for (const PACKET_ERROR_ROW& row : kPacketErrors) {
    if (key >= row.FirstKey && key <= row.LastKey) {
      Srb->ScsiStatus = row.ScsiStatus;
      return row.SrbStatus;
    }
  }
  return SRB_STATUS_ERROR;  // not reached: the rows cover every key
}

bool RowApplies(const DISK_ERROR_ROW& Row, UCHAR Error, bool Removable, UCHAR Opcode) {
  if (Row.Error != Error) return false;
  if (Row.Devices == REMOVABLE_DISK && !Removable) return false;
  if (Row.Devices == FIXED_DISK && Removable) return false;
  return !Row.TestUnitReadyOnly || Opcode == SCSIOP_TEST_UNIT_READY;
}

UCHAR MapDiskError(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Error) {
  const bool removable =
      (Adapter->IdentifyCopy[Srb->TargetId][ID_WORD_CONFIG] & ID_CONFIG_REMOVABLE) != 0;
  for (const DISK_ERROR_ROW& row : kDiskErrors) {
    if (!RowApplies(row, Error, removable, Srb->Cdb[0])) continue;
    if (!row.Sense) {
      Srb->ScsiStatus = SCSISTAT_GOOD;
      return row.SrbStatus;
    }
    return ReportDiskSense(Srb, row.Key, row.Asc, row.Ascq);
  }
  // No error bit, or more than one: nothing the host could act on.
  Srb->ScsiStatus = SCSISTAT_GOOD;
  return SRB_STATUS_ERROR;
}

}  // namespace

UCHAR ReportDiskSense(PSCSI_REQUEST_BLOCK Srb, UCHAR Key, UCHAR Asc, UCHAR Ascq) {
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  // Autosense is claimed only for sense that reached the host's buffer.
  if (WriteSenseData(Srb, SENSE_BYTE0_VALID_CURRENT, Key, SENSE_ADDITIONAL_LENGTH_FIXED, Asc,
                     Ascq)) {
    return SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
  }
  return SRB_STATUS_ERROR;
}

UCHAR MapDeviceError(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb) {
  return MapErrorValue(Adapter, Srb, ReadTaskRegister(Adapter, IDE_REG_ERROR));
}

UCHAR MapErrorValue(PADAPTER_EXTENSION Adapter, PSCSI_REQUEST_BLOCK Srb, UCHAR Error) {
  if (Adapter->IsPacketDevice[Srb->TargetId]) return MapPacketError(Srb, Error);
  return MapDiskError(Adapter, Srb, Error);
}

DRIVER_END
