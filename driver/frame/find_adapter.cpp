// Adapter discovery: options, register mappings, the port driver's configuration, the firmware
// marker, the memory window and the presence check.
#include "driver/device/channel.h"
#include "driver/frame/frame.h"
#include "driver/host/socket_timing.h"
#include "driver/host/win9x.h"
#include "driver/host/window_discovery.h"
#include "driver/request/active_request.h"

DRIVER_BEGIN

namespace {

// Access ranges the driver fills: the task file, and the memory window when one is found.
constexpr ULONG RANGE_TASK_FILE = 0;
constexpr ULONG RANGE_CONTROL = 1;
constexpr ULONG RANGE_WINDOW = 3;

constexpr ULONG TASK_FILE_BYTES = 8;
constexpr ULONG CONTROL_BLOCK_BYTES = 2;
// Ports the Windows 2000 build takes when the configuration gives none.
constexpr ULONG DEFAULT_TASK_FILE_PORT = 0x180;
constexpr ULONG DEFAULT_CONTROL_PORT = 0x386;

constexpr ULONG MAXIMUM_TRANSFER_BYTES = 0x10000;
constexpr ULONG UNLIMITED_BREAKS = 0xFFFFFFFF;
constexpr ULONG DEFAULT_MULTIPLE_LIMIT = 8;
constexpr ULONG FASTEST_WINDOW_SPEED = 3;

// The firmware's last paragraph: bytes 3 and 4 mark a BIOS whose disk translation is the fixed
// 17 sectors by 8 heads.
constexpr ULONG BIOS_PROBE_ADDRESS = 0xFFFF0;
constexpr ULONG BIOS_PROBE_BYTES = 16;
constexpr UCHAR BIOS_MARKER_3 = 0x80;
constexpr UCHAR BIOS_MARKER_4 = 0xFD;

constexpr ULONG WINDOW_BYTES = 4096;
constexpr ULONG WINDOW_MARKER_OFFSET = 0x18;
constexpr UCHAR WINDOW_MARKER = 0x69;
constexpr uintptr_t MAPPING_FAILED = 0xFFFFFFFF;

// The window copy routines run code inside the Windows 9x port layer's byte buffer routines;
// this is what the read routine's body looks like where they enter it.
constexpr UCHAR kPortCodeSignature[] = {0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB8};
[[maybe_unused]] constexpr ULONG PORT_CODE_BYTES =
    PORT_READ_COPY_ENTRY + sizeof(kPortCodeSignature);

// Packed entry layout of the Windows 9x port driver's access-range array.
constexpr ULONG PACKED_START = 0;
constexpr ULONG PACKED_LENGTH = 8;
constexpr ULONG PACKED_IN_MEMORY = 12;

// Helpers used by one build only: the other build's branch discards them.
[[maybe_unused]] void CopyBytes(PUCHAR To, const UCHAR* From, ULONG Length) {
  for (ULONG i = 0; i < Length; ++i) To[i] = From[i];
}

[[maybe_unused]] PUCHAR PackedEntry(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index) {
  return reinterpret_cast<PUCHAR>(ConfigInfo->AccessRanges) + Index * ACCESS_RANGE_PACKED_SIZE;
}

[[maybe_unused]] PACCESS_RANGE AlignedEntry(PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                            ULONG Index) {
  return &(*ConfigInfo->AccessRanges)[Index];
}

// The options FindAdapter acts on, as the argument string gives them.
struct ADAPTER_OPTIONS {
  BOOLEAN Window;
  BOOLEAN NoWindowWrites;
  BOOLEAN NoWindowReads;
  BOOLEAN Pio16;
  BOOLEAN FastTiming;
  ULONG SpeedIndex;
};

BOOLEAN HasOption(PCHAR Arguments, const CHAR* Keyword, ULONG Length) {
  return ParseOption(Arguments, Keyword, Length, FALSE) != 0;
}

// Asks for every keyword in the options' own order and stores those that live in the record.
ADAPTER_OPTIONS ReadOptions(PADAPTER_EXTENSION Adapter, PCHAR Arguments) {
  ADAPTER_OPTIONS options = {};
  options.Window = HasOption(Arguments, "mmio", 4);
  options.NoWindowWrites = HasOption(Arguments, "mmw-", 4);
  options.NoWindowReads = HasOption(Arguments, "mmr-", 4);
  options.Pio16 = HasOption(Arguments, "pio", 3);
  Adapter->MultipleDisabled = ParseOption(Arguments, "nomult", 6, FALSE);
  Adapter->MultipleLimit = ParseOption(Arguments, "mult", 4, TRUE);
  Adapter->PollDevice[0] = HasOption(Arguments, "poll0", 5);
  HasOption(Arguments, "poll1", 5);  // the adapter has no device 1
  Adapter->PollingMode = HasOption(Arguments, "noint", 5);
  BOOLEAN fast = HasOption(Arguments, "fast", 4);
  BOOLEAN hs0 = HasOption(Arguments, "hs0", 3);
  options.FastTiming = fast || hs0;
  if constexpr (kWin2000Build) Adapter->CapacityClamp = HasOption(Arguments, "95fdisk", 7);
  options.SpeedIndex = WINDOW_SPEED_UNCHANGED;
  if (HasOption(Arguments, "mmspd", 5)) {
    ULONG speed = ParseOption(Arguments, "mmspd", 5, TRUE);
    options.SpeedIndex = speed > FASTEST_WINDOW_SPEED ? FASTEST_WINDOW_SPEED : speed;
  }
  return options;
}

PVOID MapRange(PADAPTER_EXTENSION Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
               ULONG Address, ULONG Length, BOOLEAN InIoSpace) {
  return ScsiPortGetDeviceBase(Adapter, ConfigInfo->AdapterInterfaceType,
                               ConfigInfo->SystemIoBusNumber,
                               ScsiPortConvertUlongToPhysicalAddress(Address), Length, InIoSpace);
}

// Reads the firmware marker; an unmappable range leaves LegacyBiosGeometry as it was.
void ReadBiosMarker(PADAPTER_EXTENSION Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo) {
  PVOID mapping = MapRange(Adapter, ConfigInfo, BIOS_PROBE_ADDRESS, BIOS_PROBE_BYTES, FALSE);
  if (mapping == nullptr) return;
  const volatile UCHAR* bios = static_cast<const volatile UCHAR*>(mapping);
  LegacyBiosGeometry = bios[3] == BIOS_MARKER_3 && bios[4] == BIOS_MARKER_4;
  ScsiPortFreeDeviceBase(Adapter, mapping);
}

#if !BRIVANE_WIN2000
// Are the port layer's byte buffer routines the code the window copies run inside? The Windows
// 2000 build is compiled without it, so it does not even refer to the Windows 9x host's services.
BOOLEAN PortCopyCodePresent() {
  const UCHAR* code = Win9xPortRoutineCode(
      reinterpret_cast<PVOID>(&ScsiPortReadRegisterBufferUchar), PORT_CODE_BYTES);
  if (code == nullptr) return FALSE;
  for (ULONG i = 0; i < sizeof(kPortCodeSignature); ++i) {
    if (code[PORT_READ_COPY_ENTRY + i] != kPortCodeSignature[i]) return FALSE;
  }
  return TRUE;
}
#endif

// Maps the window and accepts it when the card's marker byte shows through it.
void MapMemoryWindow(PADAPTER_EXTENSION Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                     ULONG Window) {
  WriteAccessRange(ConfigInfo, RANGE_WINDOW, Window, WINDOW_BYTES, TRUE);
  PVOID mapping = MapRange(Adapter, ConfigInfo, Window, WINDOW_BYTES, FALSE);
  if constexpr (kWin9xBuild) {
    // The same range is mapped through the port layer, but the window is used through the
    // memory manager's linear address for it.
    mapping = reinterpret_cast<PVOID>(_MapPhysToLinear(Window, WINDOW_BYTES, 0));
  }
  uintptr_t address = reinterpret_cast<uintptr_t>(mapping);
  if (address == 0 || address == MAPPING_FAILED ||
      static_cast<const volatile UCHAR*>(mapping)[WINDOW_MARKER_OFFSET] != WINDOW_MARKER) {
    Adapter->TransferMode = TRANSFER_PIO32;
    return;
  }
  Adapter->WindowBase = static_cast<PUCHAR>(mapping);
}

}  // namespace

ULONG ReadAccessRangeStart(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index) {
  if constexpr (kWin9xBuild) {
    ULONG start = 0;
    CopyBytes(reinterpret_cast<PUCHAR>(&start), PackedEntry(ConfigInfo, Index) + PACKED_START,
              sizeof(start));
    return start;
  } else {
    return AlignedEntry(ConfigInfo, Index)->RangeStart.u.LowPart;
  }
}

void WriteAccessRange(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index, ULONG Start,
                      ULONG Length, BOOLEAN InMemory) {
  SCSI_PHYSICAL_ADDRESS address = ScsiPortConvertUlongToPhysicalAddress(Start);
  if constexpr (kWin9xBuild) {
    PUCHAR entry = PackedEntry(ConfigInfo, Index);
    CopyBytes(entry + PACKED_START, reinterpret_cast<const UCHAR*>(&address.QuadPart),
              sizeof(address.QuadPart));
    CopyBytes(entry + PACKED_LENGTH, reinterpret_cast<const UCHAR*>(&Length), sizeof(Length));
    entry[PACKED_IN_MEMORY] = InMemory;
  } else {
    PACCESS_RANGE range = AlignedEntry(ConfigInfo, Index);
    range->RangeStart = address;
    range->RangeLength = Length;
    range->RangeInMemory = InMemory;
  }
}

ULONG FindAdapter(PVOID HwDeviceExtension, PVOID HwContext, PVOID BusInformation,
                  PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                  PBOOLEAN Again) {
  (void)HwContext;
  (void)BusInformation;
  PADAPTER_EXTENSION adapter = static_cast<PADAPTER_EXTENSION>(HwDeviceExtension);
  if (adapter == nullptr) return SP_RETURN_ERROR;

  // Every member without a set-up value of its own starts at zero.
  PUCHAR record = reinterpret_cast<PUCHAR>(adapter);
  for (ULONG i = 0; i < sizeof(ADAPTER_EXTENSION); ++i) record[i] = 0;

  ADAPTER_OPTIONS options = ReadOptions(adapter, ArgumentString);
  if (adapter->MultipleLimit == 0 || (adapter->MultipleLimit & 1)) {
    adapter->MultipleLimit = DEFAULT_MULTIPLE_LIMIT;
  }

  ReleaseChannel(adapter);
  adapter->WindowReads = TRUE;
  adapter->WindowWrites = TRUE;
  adapter->TransferMode = TRANSFER_PIO32;
  if (options.Window) adapter->TransferMode = TRANSFER_WINDOW;
  if (options.Pio16) adapter->TransferMode = TRANSFER_PIO16;

  ULONG interruptLevel = ConfigInfo->BusInterruptLevel;
  adapter->DevicePresent[0] = FALSE;
  adapter->IsPacketDevice[0] = FALSE;
  adapter->IsTapeDevice[0] = FALSE;

  ULONG taskFilePort = ReadAccessRangeStart(ConfigInfo, RANGE_TASK_FILE);
  if (kWin2000Build && taskFilePort == 0) taskFilePort = DEFAULT_TASK_FILE_PORT;
  PVOID taskFile = MapRange(adapter, ConfigInfo, taskFilePort, TASK_FILE_BYTES, TRUE);

  ULONG controlPort = ReadAccessRangeStart(ConfigInfo, RANGE_CONTROL);
  if (kWin2000Build && controlPort == 0) controlPort = DEFAULT_CONTROL_PORT;
  adapter->ControlPort =
      static_cast<PUCHAR>(MapRange(adapter, ConfigInfo, controlPort, CONTROL_BLOCK_BYTES, TRUE));

  OpenTransferControl(adapter);
  adapter->TaskFile = static_cast<PUCHAR>(taskFile);
  WriteTaskRegister(adapter, IDE_REG_DEVICE_HEAD, IDE_DH_SELECT);
  *Again = FALSE;

  WriteAccessRange(ConfigInfo, RANGE_TASK_FILE, taskFilePort, TASK_FILE_BYTES, FALSE);

  if (adapter->PollingMode) {
    ConfigInfo->BusInterruptLevel = 0;
    ConfigInfo->BusInterruptVector = 0;
  } else {
    ConfigInfo->InterruptMode = Latched;
    ConfigInfo->BusInterruptLevel = interruptLevel;
  }

  ConfigInfo->NumberOfBuses = 1;
  ConfigInfo->MaximumNumberOfTargets = 1;
  ConfigInfo->MaximumTransferLength = MAXIMUM_TRANSFER_BYTES;
  ConfigInfo->BufferAccessScsiPortControlled = TRUE;
  ConfigInfo->NumberOfPhysicalBreaks = UNLIMITED_BREAKS;
  ConfigInfo->RealModeInitialized = FALSE;

  ReadBiosMarker(adapter, ConfigInfo);

#if !BRIVANE_WIN2000
  if (adapter->TransferMode == TRANSFER_WINDOW && !PortCopyCodePresent()) {
    adapter->TransferMode = TRANSFER_PIO32;
  }
#endif

  ULONG window = LocateMemoryWindow(options.SpeedIndex, adapter);
  if (options.NoWindowWrites) adapter->WindowWrites = FALSE;
  if (options.NoWindowReads) adapter->WindowReads = FALSE;
  if (window != 0) {
    MapMemoryWindow(adapter, ConfigInfo, window);
  } else {
    adapter->TransferMode = TRANSFER_PIO32;
  }

  if (options.FastTiming) {
    DetectSocketController(adapter);
    SaveSocketTiming(adapter);
    SetFastSocketTiming(adapter);
  } else {
    adapter->SocketIndex = NO_SOCKET;
  }

  if (ProbeDeviceRegister(adapter)) {
    // The Windows 2000 build lets the device finish its power-on busy time first; one that
    // stays busy is accepted all the same.
    if constexpr (kWin2000Build) WaitNotBusy(adapter, WAIT_ON_ALT_STATUS);
    return SP_RETURN_FOUND;
  }

  *Again = FALSE;
  if constexpr (kWin9xBuild) return SP_RETURN_NOT_FOUND;
  // No card answers: the Windows 2000 build keeps the adapter and runs it without an interrupt.
  adapter->PollingMode = TRUE;
  ConfigInfo->BusInterruptLevel = 0;
  ConfigInfo->BusInterruptVector = 0;
  return SP_RETURN_FOUND;
}

DRIVER_END
