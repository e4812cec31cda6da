// Small byte and count helpers every subsystem uses.
#pragma once

#include "driver/frame/build.h"
#include "driver/host/types.h"

DRIVER_BEGIN

inline ULONG Smaller(ULONG A, ULONG B) {
  return A < B ? A : B;
}

// Moves Length bytes within one buffer; the ranges may overlap.
inline void MoveWithin(PUCHAR Destination, const UCHAR* Source, ULONG Length) {
  if (Destination < Source) {
    for (ULONG i = 0; i < Length; ++i) Destination[i] = Source[i];
  } else {
    for (ULONG i = Length; i > 0; --i) Destination[i - 1] = Source[i - 1];
  }
}

DRIVER_END
