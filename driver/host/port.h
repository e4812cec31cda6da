// The SCSI port driver as the miniport sees it: its records, its values and its routines. The
// routines have C linkage under the port driver's own names, so the driver links against
// whichever host provides them (the operating system's port driver, or the simulated one).
#pragma once

#include "driver/host/types.h"

// ---- Request block
// -------------------------------------------------------------------------------

// 64 bytes on a 32-bit host. The Windows 9x port layer keeps a pointer to its own I/O packet in
// the pointer-sized slot right after the block (see HOST_IO_PACKET).
typedef struct _SCSI_REQUEST_BLOCK {
  USHORT Length;
  UCHAR Function;
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR QueueTag;
  UCHAR QueueAction;
  UCHAR CdbLength;
  UCHAR SenseInfoBufferLength;
  ULONG SrbFlags;
  ULONG DataTransferLength;
  ULONG TimeOutValue;  // seconds
  PVOID DataBuffer;
  PVOID SenseInfoBuffer;
  struct _SCSI_REQUEST_BLOCK* NextSrb;
  PVOID OriginalRequest;
  PVOID SrbExtension;
  ULONG QueueSortKey;
  UCHAR Cdb[16];
} SCSI_REQUEST_BLOCK, *PSCSI_REQUEST_BLOCK;

// SRB functions.
constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
constexpr UCHAR SRB_FUNCTION_CLAIM_DEVICE = 0x01;
constexpr UCHAR SRB_FUNCTION_IO_CONTROL = 0x02;
constexpr UCHAR SRB_FUNCTION_RECEIVE_EVENT = 0x03;
constexpr UCHAR SRB_FUNCTION_RELEASE_QUEUE = 0x04;
constexpr UCHAR SRB_FUNCTION_ATTACH_DEVICE = 0x05;
constexpr UCHAR SRB_FUNCTION_RELEASE_DEVICE = 0x06;
constexpr UCHAR SRB_FUNCTION_SHUTDOWN = 0x07;
constexpr UCHAR SRB_FUNCTION_FLUSH = 0x08;
constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
constexpr UCHAR SRB_FUNCTION_RELEASE_RECOVERY = 0x11;
constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;
constexpr UCHAR SRB_FUNCTION_RESET_DEVICE = 0x13;
constexpr UCHAR SRB_FUNCTION_TERMINATE_IO = 0x14;
constexpr UCHAR SRB_FUNCTION_FLUSH_QUEUE = 0x15;
constexpr UCHAR SRB_FUNCTION_REMOVE_DEVICE = 0x16;

// SRB status values.
constexpr UCHAR SRB_STATUS_PENDING = 0x00;
constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
constexpr UCHAR SRB_STATUS_ABORTED = 0x02;
constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
constexpr UCHAR SRB_STATUS_ERROR = 0x04;
constexpr UCHAR SRB_STATUS_BUSY = 0x05;
constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
constexpr UCHAR SRB_STATUS_TIMEOUT = 0x09;
constexpr UCHAR SRB_STATUS_SELECTION_TIMEOUT = 0x0A;
constexpr UCHAR SRB_STATUS_COMMAND_TIMEOUT = 0x0B;
constexpr UCHAR SRB_STATUS_BUS_RESET = 0x0E;
constexpr UCHAR SRB_STATUS_DATA_OVERRUN = 0x12;
constexpr UCHAR SRB_STATUS_BAD_FUNCTION = 0x22;
constexpr UCHAR SRB_STATUS_AUTOSENSE_VALID = 0x80;

// SRB flags.
constexpr ULONG SRB_FLAGS_DISABLE_AUTOSENSE = 0x00000020;
constexpr ULONG SRB_FLAGS_DATA_IN = 0x00000040;
constexpr ULONG SRB_FLAGS_DATA_OUT = 0x00000080;
constexpr ULONG SRB_FLAGS_NO_DATA_TRANSFER = 0x00000000;

// SCSI status bytes.
constexpr UCHAR SCSISTAT_GOOD = 0x00;
constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;

// ---- Configuration -----------------------------------------------------------------------------

typedef enum _INTERFACE_TYPE : LONG {
  Internal = 0,
  Isa = 1,
  Eisa = 2,
  MicroChannel = 3,
  TurboChannel = 4,
  PCIBus = 5,
  VMEBus = 6,
  NuBus = 7,
  PCMCIABus = 8,
} INTERFACE_TYPE;

typedef enum _KINTERRUPT_MODE : LONG { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;

// The aligned access range; 16 bytes with the 8-byte address first. The Windows 9x port driver
// lays its array out packed instead: 13 bytes an entry (see ACCESS_RANGE_PACKED_SIZE).
typedef struct _ACCESS_RANGE {
  SCSI_PHYSICAL_ADDRESS RangeStart;
  ULONG RangeLength;
  BOOLEAN RangeInMemory;
} ACCESS_RANGE, *PACCESS_RANGE;

constexpr ULONG ACCESS_RANGE_PACKED_SIZE = 13;  // 8-byte start, 4-byte length, 1-byte flag

typedef struct _PORT_CONFIGURATION_INFORMATION {
  ULONG Length;
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG MaximumTransferLength;
  ULONG NumberOfPhysicalBreaks;
  ULONG DmaChannel;
  ULONG DmaPort;
  ULONG DmaWidth;
  ULONG DmaSpeed;
  ULONG AlignmentMask;
  ULONG NumberOfAccessRanges;
  // Points at the host's access-range array, in the host's own layout (aligned or packed).
  ACCESS_RANGE (*AccessRanges)[];
  PVOID Reserved;
  UCHAR NumberOfBuses;
  UCHAR InitiatorBusId[8];
  BOOLEAN ScatterGather;
  BOOLEAN Master;
  BOOLEAN CachesData;
  BOOLEAN AdapterScansDown;
  BOOLEAN AtdiskPrimaryClaimed;
  BOOLEAN AtdiskSecondaryClaimed;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN DemandMode;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  BOOLEAN RealModeInitialized;
  BOOLEAN BufferAccessScsiPortControlled;
  UCHAR MaximumNumberOfTargets;
  UCHAR ReservedUchars[2];
  ULONG SlotNumber;
  ULONG BusInterruptLevel2;
  ULONG BusInterruptVector2;
  KINTERRUPT_MODE InterruptMode2;
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;

// HwFindAdapter results.
constexpr ULONG SP_RETURN_NOT_FOUND = 0;
constexpr ULONG SP_RETURN_FOUND = 1;
constexpr ULONG SP_RETURN_ERROR = 2;
constexpr ULONG SP_RETURN_BAD_CONFIG = 3;

// Error-log codes.
constexpr ULONG SP_BUS_PARITY_ERROR = 0x0001;
constexpr ULONG SP_UNEXPECTED_DISCONNECT = 0x0002;
constexpr ULONG SP_INVALID_RESELECTION = 0x0003;
constexpr ULONG SP_BUS_TIME_OUT = 0x0004;
constexpr ULONG SP_PROTOCOL_ERROR = 0x0005;
constexpr ULONG SP_INTERNAL_ADAPTER_ERROR = 0x0006;
constexpr ULONG SP_REQUEST_TIMEOUT = 0x0007;

// ---- Adapter control (Windows 2000) ------------------------------------------------------------

typedef enum _SCSI_ADAPTER_CONTROL_TYPE : LONG {
  ScsiQuerySupportedControlTypes = 0,
  ScsiStopAdapter = 1,
  ScsiRestartAdapter = 2,
  ScsiSetBootConfig = 3,
  ScsiSetRunningConfig = 4,
  ScsiAdapterControlMax = 5,
} SCSI_ADAPTER_CONTROL_TYPE;

typedef enum _SCSI_ADAPTER_CONTROL_STATUS : LONG {
  ScsiAdapterControlSuccess = 0,
  ScsiAdapterControlUnsuccessful = 1,
} SCSI_ADAPTER_CONTROL_STATUS;

typedef struct _SCSI_SUPPORTED_CONTROL_TYPE_LIST {
  ULONG MaxControlType;
  BOOLEAN SupportedTypeList[1];  // MaxControlType entries in place
} SCSI_SUPPORTED_CONTROL_TYPE_LIST, *PSCSI_SUPPORTED_CONTROL_TYPE_LIST;

// ---- Registration ------------------------------------------------------------------------------

typedef BOOLEAN(STDCALL* PHW_INITIALIZE)(PVOID DeviceExtension);
typedef BOOLEAN(STDCALL* PHW_STARTIO)(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
typedef BOOLEAN(STDCALL* PHW_INTERRUPT)(PVOID DeviceExtension);
typedef void(STDCALL* PHW_TIMER)(PVOID DeviceExtension);
typedef BOOLEAN(STDCALL* PHW_DMA_STARTED)(PVOID DeviceExtension);
typedef ULONG(STDCALL* PHW_FIND_ADAPTER)(PVOID DeviceExtension, PVOID HwContext,
                                         PVOID BusInformation, PCHAR ArgumentString,
                                         PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                         PBOOLEAN Again);
typedef BOOLEAN(STDCALL* PHW_RESET_BUS)(PVOID DeviceExtension, ULONG PathId);
typedef BOOLEAN(STDCALL* PHW_ADAPTER_STATE)(PVOID DeviceExtension, PVOID Context,
                                            BOOLEAN SaveState);
typedef SCSI_ADAPTER_CONTROL_STATUS(STDCALL* PHW_ADAPTER_CONTROL)(
    PVOID DeviceExtension, SCSI_ADAPTER_CONTROL_TYPE ControlType, PVOID Parameters);

// 80 bytes on a 32-bit host; the Windows 9x port driver knows the record only up to
// HwAdapterControl (76 bytes there).
typedef struct _HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;
  INTERFACE_TYPE AdapterInterfaceType;
  PHW_INITIALIZE HwInitialize;
  PHW_STARTIO HwStartIo;
  PHW_INTERRUPT HwInterrupt;
  PHW_FIND_ADAPTER HwFindAdapter;
  PHW_RESET_BUS HwResetBus;
  PHW_DMA_STARTED HwDmaStarted;
  PHW_ADAPTER_STATE HwAdapterState;
  ULONG DeviceExtensionSize;
  ULONG SpecificLuExtensionSize;
  ULONG SrbExtensionSize;
  ULONG NumberOfAccessRanges;
  PVOID Reserved;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  USHORT VendorIdLength;
  PVOID VendorId;
  USHORT ReservedUshort;
  USHORT DeviceIdLength;
  PVOID DeviceId;
  PHW_ADAPTER_CONTROL HwAdapterControl;
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;

// The record sizes each host flavour expects: the Windows 9x one ends before HwAdapterControl.
constexpr ULONG HW_INITIALIZATION_DATA_SIZE_WIN9X =
    offsetof(HW_INITIALIZATION_DATA, HwAdapterControl);
constexpr ULONG HW_INITIALIZATION_DATA_SIZE_WIN2000 = sizeof(HW_INITIALIZATION_DATA);

// ---- Notifications -----------------------------------------------------------------------------

typedef enum _SCSI_NOTIFICATION_TYPE : LONG {
  RequestComplete = 0,
  NextRequest = 1,
  NextLuRequest = 2,
  ResetDetected = 3,
  CallDisableInterrupts = 4,
  CallEnableInterrupts = 5,
  RequestTimerCall = 6,
} SCSI_NOTIFICATION_TYPE;

// ---- Routines ----------------------------------------------------------------------------------

// Every routine but ScsiPortNotification is STDCALL, as are the routines the miniport registers.

extern "C" {

ULONG STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                 PHW_INITIALIZATION_DATA HwInitializationData, PVOID HwContext);

SCSI_PHYSICAL_ADDRESS STDCALL ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);
PVOID STDCALL ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE BusType,
                                    ULONG SystemIoBusNumber, SCSI_PHYSICAL_ADDRESS IoAddress,
                                    ULONG NumberOfBytes, BOOLEAN InIoSpace);
void STDCALL ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress);

UCHAR STDCALL ScsiPortReadPortUchar(PUCHAR Port);
void STDCALL ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value);
USHORT STDCALL ScsiPortReadPortUshort(PUSHORT Port);
void STDCALL ScsiPortReadPortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count);
void STDCALL ScsiPortWritePortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count);
void STDCALL ScsiPortReadPortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count);
void STDCALL ScsiPortWritePortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count);

void STDCALL ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count);
void STDCALL ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count);
void STDCALL ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count);
void STDCALL ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count);

void STDCALL ScsiPortStallExecution(ULONG Delay);
void STDCALL ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length);

// The variable part depends on the type: RequestComplete takes the request; RequestTimerCall the
// timer routine and the delay in microseconds; CallDisableInterrupts the routine to run. It keeps
// the C convention (the caller removes the arguments), and the routines passed through the
// variable part get no type check: each must be declared STDCALL by hand.
void ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...);
void STDCALL ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId,
                                     UCHAR Lun, UCHAR SrbStatus);
void STDCALL ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId,
                              UCHAR TargetId, UCHAR Lun, ULONG ErrorCode, ULONG UniqueId);

}  // extern "C"
