// The card's memory window: the Configuration Manager knows which memory range the host gave the
// card; Socket Services knows which socket window maps it, and can set that window's speed.
#include "driver/host/window_discovery.h"

#include "driver/host/win9x.h"

DRIVER_BEGIN

// The walk serves the Windows 9x build only; the Windows 2000 build is compiled without it, so it
// does not even refer to the Windows 9x host's services.
#if !BRIVANE_WIN2000
namespace {

// Socket Services window speeds (PC Card device-speed encoding) for speed indices 0-3:
// 100, 400, 500 and 800 ns.
constexpr UCHAR kWindowSpeedCode[WINDOW_SPEED_UNCHANGED] = {0x0A, 0x4A, 0x5A, 0x7A};

// The allocated-configuration record: a 16-bit count of memory windows, then the first base.
constexpr ULONG ALLOC_CONF_BYTES = 216;
constexpr ULONG ALLOC_CONF_FIRST_MEMORY_BASE = 2;

// ReturnSSEntry's argument packet holds the 16-bit value 3; CX gives the packet's length.
constexpr USHORT SS_ENTRY_REQUEST = 3;
constexpr ULONG SS_ENTRY_PACKET_BYTES = 2;

// InquireAdapter's buffer starts with its own length.
constexpr USHORT ADAPTER_INFO_BYTES = 14;

constexpr UCHAR SS_WINDOW_ENABLED = 0x02;      // GetWindow: DH
constexpr UCHAR SS_WINDOW_BASE_IN_EDI = 0x10;  // GetWindow: BL; else DI counts 4 KB pages
constexpr ULONG SS_WINDOW_PAGE = 4096;

ULONG ReadUlong(const UCHAR* bytes) {
  return ULONG(bytes[0]) | ULONG(bytes[1]) << 8 | ULONG(bytes[2]) << 16 | ULONG(bytes[3]) << 24;
}

// One Socket Services call for an adapter; the registers go in as the caller set them and come
// back as the service left them. TRUE when carry is clear.
BOOLEAN CallSocketServices(ULONG Entry, VXD_REGISTERS& Registers, UCHAR Function, UCHAR Adapter) {
  VxdSetAx(Registers, Function, Adapter);
  Registers.Carry = FALSE;
  SocketServicesCall(Entry, &Registers);
  return !Registers.Carry;
}

ULONG SocketServicesEntry() {
  USHORT request = SS_ENTRY_REQUEST;
  VXD_REGISTERS registers = {};
  VxdSetAx(registers, 0, CS_RETURN_SS_ENTRY);
  registers.Ebx = static_cast<ULONG>(reinterpret_cast<uintptr_t>(&request));
  registers.EbxPointer = &request;
  registers.Ecx = SS_ENTRY_PACKET_BYTES;
  PCCARD_Card_Services(&registers);
  return registers.Carry ? 0 : registers.Esi;
}

ULONG WindowBaseOf(const VXD_REGISTERS& Window) {
  if (VxdBl(Window) & SS_WINDOW_BASE_IN_EDI) return Window.Edi;
  return ULONG(VxdDi(Window)) * SS_WINDOW_PAGE;
}

// Walks every adapter's windows for the enabled one based at Base; sets its speed when asked.
void SetWindowSpeed(ULONG Entry, ULONG Base, ULONG SpeedIndex) {
  UCHAR adapter = 0;
  do {
    VXD_REGISTERS registers = {};
    if (!CallSocketServices(Entry, registers, SS_GET_SS_INFO, adapter)) return;

    USHORT info[ADAPTER_INFO_BYTES / 2] = {ADAPTER_INFO_BYTES};
    registers = {};
    registers.Edi = static_cast<ULONG>(reinterpret_cast<uintptr_t>(info));
    registers.EdiPointer = info;
    if (!CallSocketServices(Entry, registers, SS_INQUIRE_ADAPTER, adapter)) return;
    const UCHAR windows = VxdBh(registers);

    for (UCHAR window = 0; window < windows; ++window) {
      registers = {};
      VxdSetBx(registers, window, 0);
      if (!CallSocketServices(Entry, registers, SS_GET_WINDOW, adapter)) return;
      if (!(VxdDh(registers) & SS_WINDOW_ENABLED) || WindowBaseOf(registers) != Base) continue;
      if (SpeedIndex < WINDOW_SPEED_UNCHANGED) {
        // BL, CX, DH and EDI go back as GetWindow gave them.
        VxdSetBx(registers, window, VxdBl(registers));
        VxdSetDx(registers, VxdDh(registers), kWindowSpeedCode[SpeedIndex]);
        CallSocketServices(Entry, registers, SS_SET_WINDOW, adapter);
      }
      return;
    }
  } while (++adapter != 0);
}

}  // namespace
#endif

ULONG LocateMemoryWindow(ULONG SpeedIndex, PADAPTER_EXTENSION Adapter) {
  (void)Adapter;
#if BRIVANE_WIN2000
  (void)SpeedIndex;
  return 0;
#else
  ULONG devNode = 0;
  if (_CONFIGMG_Locate_DevNode(&devNode, CARD_DEVICE_ID, 0) != 0) return 0;

  ULONG record[ALLOC_CONF_BYTES / sizeof(ULONG)] = {};
  if (_CONFIGMG_Get_Alloc_Log_Conf(record, devNode, 0) != 0) return 0;
  const ULONG base =
      ReadUlong(reinterpret_cast<const UCHAR*>(record) + ALLOC_CONF_FIRST_MEMORY_BASE);

  // From here on the base is the answer; Socket Services only adjusts the window's speed.
  const ULONG entry = SocketServicesEntry();
  if (entry != 0) SetWindowSpeed(entry, base, SpeedIndex);
  return base;
#endif
}

DRIVER_END
