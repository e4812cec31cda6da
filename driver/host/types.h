// Fixed-width types of the port-driver boundary. A ULONG is 32 bits on every host, so the driver
// computes the same values whether it runs on a 32-bit Windows host or on a 64-bit test host.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UCHAR;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int16_t SHORT;
typedef char CHAR;
typedef UCHAR BOOLEAN;
typedef void VOID;

typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef BOOLEAN* PBOOLEAN;
typedef CHAR* PCHAR;
typedef void* PVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A bus-relative physical address, 64 bits wide as on the platform; the driver reads only the low
// 32 bits of any it is given.
typedef union _SCSI_PHYSICAL_ADDRESS {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
} SCSI_PHYSICAL_ADDRESS, *PSCSI_PHYSICAL_ADDRESS;
