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

// The calling convention of the port driver's routines and of the miniport routines the port
// driver calls. On a 32-bit x86 host both sides follow the Windows convention in which the called
// routine removes its arguments from the stack; a caller and a callee that disagree corrupt the
// stack on every call. Other targets have a single convention, so the macro is empty there. The
// port driver's variadic ScsiPortNotification cannot remove a variable argument list and keeps
// the C convention.
#if defined(__i386__)
#define STDCALL __attribute__((stdcall))
#else
#define STDCALL
#endif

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
