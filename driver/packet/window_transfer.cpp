// Data blocks through the card's 4 KB memory window: doubleword moves, always from the window's
// first byte, between the window-on and window-off framings.
#include "driver/device/channel.h"
#include "driver/host/win9x.h"
#include "driver/packet/packet.h"

DRIVER_BEGIN

namespace {

constexpr ULONG WINDOW_WORDS = 2048;             // one copy covers at most the whole window
constexpr ULONG WINDOW_READ_GRANULE_MASK = 127;  // reads go through it in 128-word multiples

enum WINDOW_DIRECTION { FROM_WINDOW, TO_WINDOW };

void CopyWindow(PADAPTER_EXTENSION Adapter, WINDOW_DIRECTION Direction, PUSHORT Buffer,
                ULONG Dwords) {
  auto window = reinterpret_cast<PULONG>(Adapter->WindowBase);
  auto buffer = reinterpret_cast<PULONG>(Buffer);
  if constexpr (kWin2000Build) {
    if (Direction == FROM_WINDOW) {
      ScsiPortReadRegisterBufferUlong(window, buffer, Dwords);
    } else {
      ScsiPortWriteRegisterBufferUlong(window, buffer, Dwords);
    }
  } else {
    const UCHAR* code =
        Direction == FROM_WINDOW
            ? Win9xPortRoutineCode(reinterpret_cast<PVOID>(&ScsiPortReadRegisterBufferUchar),
                                   PORT_COPY_CODE_BYTES)
            : Win9xPortRoutineCode(reinterpret_cast<PVOID>(&ScsiPortWriteRegisterBufferUchar),
                                   PORT_COPY_CODE_BYTES);
    const ULONG entry = Direction == FROM_WINDOW ? PORT_READ_COPY_ENTRY : PORT_WRITE_COPY_ENTRY;
    Win9xCallCodeEntry(code + entry, window, buffer, Dwords);
  }
}

// Moves the even part of Words in window-sized pieces, each from the window's start.
void CopyThroughWindow(PADAPTER_EXTENSION Adapter, WINDOW_DIRECTION Direction, PUSHORT Position,
                       ULONG Words) {
  while (Words > 0) {
    const ULONG piece = Words < WINDOW_WORDS ? Words : WINDOW_WORDS;
    CopyWindow(Adapter, Direction, Position, piece / 2);
    Position += piece;
    Words -= piece;
  }
}

}  // namespace

void ReadMemoryWindow(PADAPTER_EXTENSION Adapter, ULONG Words) {
  if (Words & WINDOW_READ_GRANULE_MASK) {
    if (Words & 1) {
      ReadDataPort16(Adapter, Adapter->TransferPointer, Words);
    } else {
      ReadDataPort32(Adapter, Adapter->TransferPointer, Words);
    }
    return;
  }
  WindowOn(Adapter);
  CopyThroughWindow(Adapter, FROM_WINDOW, Adapter->TransferPointer, Words);
  WindowOff(Adapter);
}

void WriteMemoryWindow(PADAPTER_EXTENSION Adapter, ULONG Words) {
  const ULONG pairs = Words & ~1u;
  WindowOn(Adapter);
  CopyThroughWindow(Adapter, TO_WINDOW, Adapter->TransferPointer, pairs);
  WindowOff(Adapter);
  // Doubleword moves cannot carry an odd last word; it follows through the 16-bit port, after
  // the window is closed, so the device still gets every word in order.
  if (Words & 1) WriteDataPort16(Adapter, Adapter->TransferPointer + pairs, 1);
}

DRIVER_END
