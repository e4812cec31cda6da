/*
 * Chooses the transfer routine afresh for each block from the adapter's mode, direction flag and
 * word count; callers advance TransferPointer themselves afterwards.
 */
#include "driver/packet/data_block.h"

#include "driver/device/channel.h"
#include "driver/packet/packet.h"

DRIVER_BEGIN

void WriteDataBlock(PADAPTER_EXTENSION Adapter, ULONG Words) {
  // With WindowWrites clear, window mode fails the PIO32 test too, so even counts go out as 16-bit
  // words.
  if (Adapter->TransferMode == TRANSFER_WINDOW && Adapter->WindowWrites) {
    WriteMemoryWindow(Adapter, Words);
  } else if (Adapter->TransferMode == TRANSFER_PIO32 && (Words & 1) == 0) {
    WriteDataPort32(Adapter, Adapter->TransferPointer, Words);
  } else {
    // Doublewords cannot carry an odd last word.
    WriteDataPort16(Adapter, Adapter->TransferPointer, Words);
  }
}

void ReadDataBlock(PADAPTER_EXTENSION Adapter, ULONG Words) {
  if (Adapter->TransferMode == TRANSFER_WINDOW && Adapter->WindowReads) {
    ReadMemoryWindow(Adapter, Words);
  } else if (Adapter->TransferMode == TRANSFER_PIO32 && (Words & 1) == 0) {
    ReadDataPort32(Adapter, Adapter->TransferPointer, Words);
  } else {
    // An odd count is never split: in PIO32 mode 257 words all come through here, 256 as
    // doublewords.
    ReadDataPort16(Adapter, Adapter->TransferPointer, Words);
  }
}

DRIVER_END
