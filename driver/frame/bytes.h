// Small byte and count helpers every subsystem uses.
#pragma once

#include "driver/frame/build.h"
#include "driver/host/types.h"

DRIVER_BEGIN

inline ULONG Smaller(ULONG A, ULONG B) {
  return A < B ? A : B;
}

// Big-endian fields of CDBs, SCSI parameter data and replies: most significant byte first.
inline ULONG ReadBigEndian16(const UCHAR* Bytes) {
  return (ULONG(Bytes[0]) << 8) | Bytes[1];
}
inline ULONG ReadBigEndian24(const UCHAR* Bytes) {
  return (ULONG(Bytes[0]) << 16) | (ULONG(Bytes[1]) << 8) | Bytes[2];
}
inline ULONG ReadBigEndian32(const UCHAR* Bytes) {
  return (ULONG(Bytes[0]) << 24) | (ULONG(Bytes[1]) << 16) | (ULONG(Bytes[2]) << 8) | Bytes[3];
}
inline void WriteBigEndian16(PUCHAR Bytes, ULONG Value) {
  Bytes[0] = UCHAR(Value >> 8);
  Bytes[1] = UCHAR(Value);
}
inline void WriteBigEndian24(PUCHAR Bytes, ULONG Value) {
  Bytes[0] = UCHAR(Value >> 16);
  WriteBigEndian16(Bytes + 1, Value);
}
inline void WriteBigEndian32(PUCHAR Bytes, ULONG Value) {
  Bytes[0] = UCHAR(Value >> 24);
  WriteBigEndian24(Bytes + 1, Value);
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
