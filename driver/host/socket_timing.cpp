// The 82365-family socket controller: which socket's I/O window holds the card's task file, and
// that socket's six access-timing registers.
#include "driver/host/socket_timing.h"

#include "driver/host/socket.h"

DRIVER_BEGIN

namespace {

constexpr UCHAR SOCKET_REG_IDENTIFICATION = 0x00;
constexpr UCHAR SOCKET_IDENTIFICATION = 0x82;
// Chip information: its two top bits toggle on every read.
constexpr UCHAR SOCKET_REG_CHIP_INFO = 0x1F;
constexpr UCHAR SOCKET_CHIP_INFO_HIGH = 0xE2;
constexpr UCHAR SOCKET_CHIP_INFO_LOW = 0x22;
constexpr UCHAR SOCKET_ABSENT = 0xFF;

// Per-socket registers of socket 0; socket 1's are 0x40 higher.
constexpr UCHAR SOCKET_REGISTER_STRIDE = 0x40;
constexpr UCHAR SOCKET_REG_WINDOW_ENABLE = 0x06;
constexpr UCHAR SOCKET_IO_WINDOW0_ENABLED = 0x40;
constexpr UCHAR SOCKET_IO_WINDOW1_ENABLED = 0x80;
constexpr UCHAR SOCKET_REG_IO_WINDOW0_START = 0x08;  // low byte, high byte at +1
constexpr UCHAR SOCKET_REG_IO_WINDOW1_START = 0x0C;
constexpr UCHAR SOCKET_REG_TIMING = 0x3A;  // set 0 setup/command/recovery, then set 1
constexpr ULONG SOCKET_TIMING_REGISTERS = 6;
constexpr UCHAR SOCKET_COUNT = 2;

// Setup 0, command 2, recovery 0 in both timing sets.
constexpr UCHAR kFastTiming[SOCKET_TIMING_REGISTERS] = {0x00, 0x02, 0x00, 0x00, 0x02, 0x00};

static_assert(sizeof(ADAPTER_EXTENSION::SavedTiming) == SOCKET_TIMING_REGISTERS);

// Low byte first, then high byte: two statements, so the bus sees them in that order.
USHORT ReadSocketWord(UCHAR Index) {
  const UCHAR low = ReadSocketRegister(Index);
  const UCHAR high = ReadSocketRegister(Index + 1);
  return USHORT(low | high << 8);
}

// Does the socket's enabled I/O window (window 0 before window 1) start at Port?
[[maybe_unused]] BOOLEAN SocketMapsPort(UCHAR Socket, USHORT Port) {
  const UCHAR offset = Socket * SOCKET_REGISTER_STRIDE;
  const UCHAR enabled = ReadSocketRegister(SOCKET_REG_WINDOW_ENABLE + offset);
  UCHAR start;
  if (enabled & SOCKET_IO_WINDOW0_ENABLED) {
    start = SOCKET_REG_IO_WINDOW0_START;
  } else if (enabled & SOCKET_IO_WINDOW1_ENABLED) {
    start = SOCKET_REG_IO_WINDOW1_START;
  } else {
    return FALSE;
  }
  return ReadSocketWord(start + offset) == Port;
}

[[maybe_unused]] UCHAR TimingBase(PADAPTER_EXTENSION Adapter) {
  return Adapter->SocketIndex == 0 ? SOCKET_REG_TIMING : SOCKET_REG_TIMING + SOCKET_REGISTER_STRIDE;
}

}  // namespace

UCHAR ReadSocketRegister(UCHAR Index) {
  HostWritePortByte(SOCKET_INDEX_PORT, Index);
  return HostReadPortByte(SOCKET_DATA_PORT);
}

void WriteSocketRegister(UCHAR Index, UCHAR Value) {
  HostWritePortByte(SOCKET_INDEX_PORT, Index);
  HostWritePortByte(SOCKET_DATA_PORT, Value);
}

void DetectSocketController(PADAPTER_EXTENSION Adapter) {
  Adapter->SocketIndex = NO_SOCKET;
  if constexpr (kWin9xBuild) {
    // A floating bus reads 0xFF at the index port: no controller.
    if (HostReadPortByte(SOCKET_INDEX_PORT) == SOCKET_ABSENT) return;
    if (ReadSocketRegister(SOCKET_REG_IDENTIFICATION) != SOCKET_IDENTIFICATION) return;
    const UCHAR first = ReadSocketRegister(SOCKET_REG_CHIP_INFO);
    const UCHAR second = ReadSocketRegister(SOCKET_REG_CHIP_INFO);
    const BOOLEAN toggles = (first == SOCKET_CHIP_INFO_HIGH && second == SOCKET_CHIP_INFO_LOW) ||
                            (first == SOCKET_CHIP_INFO_LOW && second == SOCKET_CHIP_INFO_HIGH);
    if (!toggles) return;

    const USHORT taskFile = static_cast<USHORT>(reinterpret_cast<uintptr_t>(Adapter->TaskFile));
    for (UCHAR socket = 0; socket < SOCKET_COUNT; ++socket) {
      if (SocketMapsPort(socket, taskFile)) {
        Adapter->SocketIndex = socket;
        return;
      }
    }
  }
}

void SaveSocketTiming(PADAPTER_EXTENSION Adapter) {
  if constexpr (kWin9xBuild) {
    if (Adapter->SocketIndex == NO_SOCKET) return;
    const UCHAR base = TimingBase(Adapter);
    for (UCHAR i = 0; i < SOCKET_TIMING_REGISTERS; ++i) {
      Adapter->SavedTiming[i] = ReadSocketRegister(base + i);
    }
  }
}

void SetFastSocketTiming(PADAPTER_EXTENSION Adapter) {
  if constexpr (kWin9xBuild) {
    if (Adapter->SocketIndex == NO_SOCKET) return;
    const UCHAR base = TimingBase(Adapter);
    for (UCHAR i = 0; i < SOCKET_TIMING_REGISTERS; ++i)
      WriteSocketRegister(base + i, kFastTiming[i]);
  }
}

void RestoreSocketTiming(PADAPTER_EXTENSION Adapter) {
  if constexpr (kWin9xBuild) {
    if (Adapter->SocketIndex == NO_SOCKET) return;
    const UCHAR base = TimingBase(Adapter);
    for (UCHAR i = 0; i < SOCKET_TIMING_REGISTERS; ++i) {
      WriteSocketRegister(base + i, Adapter->SavedTiming[i]);
    }
  }
}

DRIVER_END
