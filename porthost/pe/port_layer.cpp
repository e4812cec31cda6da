#include "porthost/pe/port_layer.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "driver/host/port.h"
#include "platform/windows/boundary_layout.h"
#include "porthost/pe/image_call.h"

// A routine the image calls: its convention, and a stack realigned on entry.
#define IMAGE_CALLS __attribute__((stdcall, force_align_arg_pointer))
#define IMAGE_CALLS_VARIADIC __attribute__((cdecl, force_align_arg_pointer))

namespace sim::pe {

namespace {

void IgnoreViolation(const std::string&) {}
ViolationSink g_violation = &IgnoreViolation;

// ---- Calls into the image ----------------------------------------------------------------------

// The port driver calls the image's routines through these, never directly: each call notes the
// stack pointer before the arguments are pushed and after the routine returned. A stdcall
// routine leaves it where it was; one built with another convention leaves its arguments behind,
// which would corrupt this process's stack silently, so the imbalance is put right and reported
// as a port-driver violation.
struct CallFrame {
  const void* Routine;
  const uint32_t* Arguments;
  uint32_t Count;
  uint32_t Before;
  uint32_t After;
  uint32_t Result;
};
static_assert(offsetof(CallFrame, Before) == 12 && offsetof(CallFrame, Result) == 20);

void Enter(CallFrame* Frame);

uint32_t CallImage(const char* Name, const void* Routine,
                   std::initializer_list<uint32_t> Arguments) {
  CallFrame frame{Routine, Arguments.begin(), uint32_t(Arguments.size()), 0, 0, 0};
  CallIntoImage(Name, [&frame] { Enter(&frame); });
  if (frame.After != frame.Before) {
    g_violation(std::string(Name) + " left " + std::to_string(int32_t(frame.Before - frame.After)) +
                " bytes of arguments on the stack: not a stdcall routine");
  }
  return frame.Result;
}

void Enter(CallFrame* Frame) {
  asm volatile(
      "movl %%esp, 12(%%edi)\n\t"
      "movl 8(%%edi), %%ecx\n\t"
      "movl 4(%%edi), %%edx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%edx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *(%%edi)\n\t"
      "movl %%esp, 16(%%edi)\n\t"
      "movl %%eax, 20(%%edi)\n\t"
      "movl 12(%%edi), %%esp"
      :
      : "D"(Frame)
      : "eax", "ecx", "edx", "memory", "cc");
}

uint32_t Word(const void* Pointer) {
  return uint32_t(reinterpret_cast<uintptr_t>(Pointer));
}

// The image's routines the port driver holds, one image at a time.
struct ImageRoutines {
  const void* Initialize;
  const void* StartIo;
  const void* Interrupt;
  const void* FindAdapter;
  const void* ResetBus;
  const void* AdapterState;
  const void* AdapterControl;
  const void* Timer;
  const void* Disabled;  // the routine run with the interrupt blocked
} g_image;

BOOLEAN STDCALL CallInitialize(PVOID Extension) {
  return BOOLEAN(CallImage("HwInitialize", g_image.Initialize, {Word(Extension)}));
}
BOOLEAN STDCALL CallStartIo(PVOID Extension, PSCSI_REQUEST_BLOCK Srb) {
  return BOOLEAN(CallImage("HwStartIo", g_image.StartIo, {Word(Extension), Word(Srb)}));
}
BOOLEAN STDCALL CallInterrupt(PVOID Extension) {
  return BOOLEAN(CallImage("HwInterrupt", g_image.Interrupt, {Word(Extension)}));
}
ULONG STDCALL CallFindAdapter(PVOID Extension, PVOID Context, PVOID Bus, PCHAR Arguments,
                              PPORT_CONFIGURATION_INFORMATION Config, PBOOLEAN Again) {
  return CallImage(
      "HwFindAdapter", g_image.FindAdapter,
      {Word(Extension), Word(Context), Word(Bus), Word(Arguments), Word(Config), Word(Again)});
}
BOOLEAN STDCALL CallResetBus(PVOID Extension, ULONG PathId) {
  return BOOLEAN(CallImage("HwResetBus", g_image.ResetBus, {Word(Extension), PathId}));
}
BOOLEAN STDCALL CallAdapterState(PVOID Extension, PVOID Context, BOOLEAN SaveState) {
  return BOOLEAN(CallImage("HwAdapterState", g_image.AdapterState,
                           {Word(Extension), Word(Context), SaveState}));
}
SCSI_ADAPTER_CONTROL_STATUS STDCALL CallAdapterControl(PVOID Extension,
                                                       SCSI_ADAPTER_CONTROL_TYPE Type,
                                                       PVOID Parameters) {
  return SCSI_ADAPTER_CONTROL_STATUS(
      CallImage("HwAdapterControl", g_image.AdapterControl,
                {Word(Extension), uint32_t(Type), Word(Parameters)}));
}
void STDCALL CallTimer(PVOID Extension) {
  CallImage("HwTimer", g_image.Timer, {Word(Extension)});
}
BOOLEAN STDCALL CallDisabled(PVOID Extension) {
  return BOOLEAN(CallImage("CallDisableInterrupts routine", g_image.Disabled, {Word(Extension)}));
}

template <typename T>
T Through(T Routine, const void** Slot, T Caller) {
  *Slot = reinterpret_cast<const void*>(Routine);
  return Routine != nullptr ? Caller : nullptr;
}

// ---- The port driver's routines -----------------------------------------------------------------
// Each runs on the host's side of the boundary: an exception stays here (ImageCalls rethrows it
// once the image has returned), and the image gets the failure a port driver would report.

constexpr ULONG kStatusUnsuccessful = 0xC0000001;

// The port driver keeps its own copy of the record; it gets the image's routines as checked
// calls.
ULONG Register(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA Data, PVOID Context) {
  if (Data == nullptr) return ScsiPortInitialize(Argument1, Argument2, Data, Context);
  HW_INITIALIZATION_DATA record = *Data;
  record.HwInitialize = Through(Data->HwInitialize, &g_image.Initialize, &CallInitialize);
  record.HwStartIo = Through(Data->HwStartIo, &g_image.StartIo, &CallStartIo);
  record.HwInterrupt = Through(Data->HwInterrupt, &g_image.Interrupt, &CallInterrupt);
  record.HwFindAdapter = Through(Data->HwFindAdapter, &g_image.FindAdapter, &CallFindAdapter);
  record.HwResetBus = Through(Data->HwResetBus, &g_image.ResetBus, &CallResetBus);
  record.HwAdapterState = Through(Data->HwAdapterState, &g_image.AdapterState, &CallAdapterState);
  // Beyond the 76 bytes a Windows 9x record holds, the member is not the driver's to read.
  if (Data->HwInitializationDataSize >= HW_INITIALIZATION_DATA_SIZE_WIN2000) {
    record.HwAdapterControl =
        Through(Data->HwAdapterControl, &g_image.AdapterControl, &CallAdapterControl);
  }
  return ScsiPortInitialize(Argument1, Argument2, &record, Context);
}

ULONG IMAGE_CALLS Initialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA Data,
                             PVOID Context) {
  return OnHostSide(kStatusUnsuccessful,
                    [&] { return Register(Argument1, Argument2, Data, Context); });
}

// The image takes the 8-byte union back in EDX:EAX; code of this process would return a union
// through a hidden pointer instead, so the thunk returns a plain 64-bit integer.
uint64_t IMAGE_CALLS ConvertUlongToPhysicalAddress(ULONG Address) {
  return OnHostSide(uint64_t(0), [&] {
    return uint64_t(ScsiPortConvertUlongToPhysicalAddress(Address).QuadPart);
  });
}

// The 8-byte address arrives as two stack slots, low part first.
PVOID IMAGE_CALLS GetDeviceBase(PVOID Extension, INTERFACE_TYPE BusType, ULONG BusNumber,
                                ULONG AddressLow, LONG AddressHigh, ULONG Bytes,
                                BOOLEAN InIoSpace) {
  SCSI_PHYSICAL_ADDRESS address;
  address.u.LowPart = AddressLow;
  address.u.HighPart = AddressHigh;
  return OnHostSide(PVOID(nullptr), [&] {
    return ScsiPortGetDeviceBase(Extension, BusType, BusNumber, address, Bytes, InIoSpace);
  });
}

void IMAGE_CALLS FreeDeviceBase(PVOID Extension, PVOID Mapped) {
  OnHostSide([&] { ScsiPortFreeDeviceBase(Extension, Mapped); });
}

UCHAR IMAGE_CALLS ReadPortUchar(PUCHAR Port) {
  return OnHostSide(UCHAR(0xFF), [&] { return ScsiPortReadPortUchar(Port); });
}
void IMAGE_CALLS WritePortUchar(PUCHAR Port, UCHAR Value) {
  OnHostSide([&] { ScsiPortWritePortUchar(Port, Value); });
}
USHORT IMAGE_CALLS ReadPortUshort(PUSHORT Port) {
  return OnHostSide(USHORT(0xFFFF), [&] { return ScsiPortReadPortUshort(Port); });
}
void IMAGE_CALLS ReadPortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortReadPortBufferUshort(Port, Buffer, Count); });
}
void IMAGE_CALLS WritePortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortWritePortBufferUshort(Port, Buffer, Count); });
}
void IMAGE_CALLS ReadPortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortReadPortBufferUlong(Port, Buffer, Count); });
}
void IMAGE_CALLS WritePortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortWritePortBufferUlong(Port, Buffer, Count); });
}
void IMAGE_CALLS ReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortReadRegisterBufferUchar(Register, Buffer, Count); });
}
void IMAGE_CALLS WriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortWriteRegisterBufferUchar(Register, Buffer, Count); });
}
void IMAGE_CALLS ReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortReadRegisterBufferUlong(Register, Buffer, Count); });
}
void IMAGE_CALLS WriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  OnHostSide([&] { ScsiPortWriteRegisterBufferUlong(Register, Buffer, Count); });
}
void IMAGE_CALLS StallExecution(ULONG Delay) {
  OnHostSide([&] { ScsiPortStallExecution(Delay); });
}
void IMAGE_CALLS MoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length) {
  OnHostSide([&] { ScsiPortMoveMemory(WriteBuffer, ReadBuffer, Length); });
}
void IMAGE_CALLS CompleteRequest(PVOID Extension, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                                 UCHAR SrbStatus) {
  OnHostSide([&] { ScsiPortCompleteRequest(Extension, PathId, TargetId, Lun, SrbStatus); });
}
void IMAGE_CALLS LogError(PVOID Extension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId,
                          UCHAR Lun, ULONG ErrorCode, ULONG UniqueId) {
  OnHostSide([&] { ScsiPortLogError(Extension, Srb, PathId, TargetId, Lun, ErrorCode, UniqueId); });
}

void Notify(SCSI_NOTIFICATION_TYPE Type, PVOID Extension, va_list args);

// The variable part is taken apart here, by type, and handed on whole.
void IMAGE_CALLS_VARIADIC Notification(SCSI_NOTIFICATION_TYPE Type, PVOID Extension, ...) {
  va_list args;
  va_start(args, Extension);
  OnHostSide([&] { Notify(Type, Extension, args); });
  va_end(args);
}

void Notify(SCSI_NOTIFICATION_TYPE Type, PVOID Extension, va_list args) {
  switch (Type) {
    case RequestComplete:
      ScsiPortNotification(Type, Extension, va_arg(args, PSCSI_REQUEST_BLOCK));
      break;
    case CallDisableInterrupts: {
      PHW_INITIALIZE routine = va_arg(args, PHW_INITIALIZE);
      ScsiPortNotification(Type, Extension, Through(routine, &g_image.Disabled, &CallDisabled));
      break;
    }
    case RequestTimerCall: {
      PHW_TIMER routine = va_arg(args, PHW_TIMER);
      const ULONG microseconds = va_arg(args, ULONG);
      ScsiPortNotification(Type, Extension, Through(routine, &g_image.Timer, &CallTimer),
                           microseconds);
      break;
    }
    default:
      ScsiPortNotification(Type, Extension);
      break;
  }
}

struct Routine {
  const char* Name;
  void* Address;
};

const Routine kRoutines[] = {
    {"ScsiPortInitialize", reinterpret_cast<void*>(&Initialize)},
    {"ScsiPortConvertUlongToPhysicalAddress",
     reinterpret_cast<void*>(&ConvertUlongToPhysicalAddress)},
    {"ScsiPortGetDeviceBase", reinterpret_cast<void*>(&GetDeviceBase)},
    {"ScsiPortFreeDeviceBase", reinterpret_cast<void*>(&FreeDeviceBase)},
    {"ScsiPortReadPortUchar", reinterpret_cast<void*>(&ReadPortUchar)},
    {"ScsiPortWritePortUchar", reinterpret_cast<void*>(&WritePortUchar)},
    {"ScsiPortReadPortUshort", reinterpret_cast<void*>(&ReadPortUshort)},
    {"ScsiPortReadPortBufferUshort", reinterpret_cast<void*>(&ReadPortBufferUshort)},
    {"ScsiPortWritePortBufferUshort", reinterpret_cast<void*>(&WritePortBufferUshort)},
    {"ScsiPortReadPortBufferUlong", reinterpret_cast<void*>(&ReadPortBufferUlong)},
    {"ScsiPortWritePortBufferUlong", reinterpret_cast<void*>(&WritePortBufferUlong)},
    {"ScsiPortReadRegisterBufferUchar", reinterpret_cast<void*>(&ReadRegisterBufferUchar)},
    {"ScsiPortWriteRegisterBufferUchar", reinterpret_cast<void*>(&WriteRegisterBufferUchar)},
    {"ScsiPortReadRegisterBufferUlong", reinterpret_cast<void*>(&ReadRegisterBufferUlong)},
    {"ScsiPortWriteRegisterBufferUlong", reinterpret_cast<void*>(&WriteRegisterBufferUlong)},
    {"ScsiPortStallExecution", reinterpret_cast<void*>(&StallExecution)},
    {"ScsiPortMoveMemory", reinterpret_cast<void*>(&MoveMemory)},
    {"ScsiPortNotification", reinterpret_cast<void*>(&Notification)},
    {"ScsiPortCompleteRequest", reinterpret_cast<void*>(&CompleteRequest)},
    {"ScsiPortLogError", reinterpret_cast<void*>(&LogError)},
};

// ---- The port layer's own code ------------------------------------------------------------------

// Where the doubleword copies go: the card's window (or plain memory) through the port driver,
// which checks and traces every window copy. Entered by a jump from the copy entry, so the
// return goes straight back to the driver and removes its three arguments.
void IMAGE_CALLS CopyFromRegister(PULONG Register, PULONG Buffer, ULONG Bytes) {
  OnHostSide([&] { ScsiPortReadRegisterBufferUlong(Register, Buffer, Bytes / 4); });
}
void IMAGE_CALLS CopyToRegister(PULONG Register, PULONG Buffer, ULONG Bytes) {
  OnHostSide([&] { ScsiPortWriteRegisterBufferUlong(Register, Buffer, Bytes / 4); });
}

// The byte routine: push esi; push edi; load the two pointers and the count from the three
// stdcall arguments; rep movsb; pop edi; pop esi; ret 0Ch. The read routine copies from the
// register (ESI) to the buffer (EDI); the write routine the other way.
constexpr uint8_t kReadBytes[] = {0x56, 0x57, 0x8B, 0x74, 0x24, 0x0C, 0x8B, 0x7C, 0x24, 0x10, 0x8B,
                                  0x4C, 0x24, 0x14, 0xFC, 0xF3, 0xA4, 0x5F, 0x5E, 0xC2, 0x0C, 0x00};
constexpr uint8_t kWriteBytes[] = {0x56, 0x57, 0x8B, 0x7C, 0x24, 0x0C, 0x8B, 0x74,
                                   0x24, 0x10, 0x8B, 0x4C, 0x24, 0x14, 0xFC, 0xF3,
                                   0xA4, 0x5F, 0x5E, 0xC2, 0x0C, 0x00};

// The doubleword entry: shl dword [esp+0Ch], 2 (the count becomes bytes); mov eax, imm32 (the
// copy behind it); jmp eax.
constexpr uint8_t kShlCount[] = {0xC1, 0x64, 0x24, 0x0C, 0x02};
constexpr uint8_t kMovEax = 0xB8;
constexpr uint8_t kJmpEax[] = {0xFF, 0xE0};
constexpr uint8_t kInt3 = 0xCC;  // fills the rest: a stray jump traps at once

constexpr size_t kPageBytes = 4096;

}  // namespace

void ReportViolationsTo(ViolationSink Sink) {
  g_violation = Sink != nullptr ? Sink : &IgnoreViolation;
}

void* PortDriverRoutine(const std::string& Name) {
  for (const Routine& r : kRoutines) {
    if (Name == r.Name) return r.Address;
  }
  return nullptr;
}

PortLayerCode::PortLayerCode() {
  void* page =
      mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("cannot map the port layer's code");
  page_ = static_cast<uint8_t*>(page);
  std::memset(page_, kInt3, kPageBytes);
  std::memcpy(page_, kReadBytes, sizeof kReadBytes);
  std::memcpy(page_ + kRoutineBytes, kWriteBytes, sizeof kWriteBytes);
  const struct {
    uint32_t At;
    void* Copy;
  } entries[] = {{kReadCopyEntry, reinterpret_cast<void*>(&CopyFromRegister)},
                 {kRoutineBytes + kWriteCopyEntry, reinterpret_cast<void*>(&CopyToRegister)}};
  for (const auto& e : entries) {
    uint8_t* at = page_ + e.At;
    std::memcpy(at, kShlCount, sizeof kShlCount);
    at[sizeof kShlCount] = kMovEax;
    const uint32_t target = uint32_t(reinterpret_cast<uintptr_t>(e.Copy));
    std::memcpy(at + sizeof kShlCount + 1, &target, 4);
    std::memcpy(at + sizeof kShlCount + 5, kJmpEax, sizeof kJmpEax);
  }
  if (mprotect(page_, kPageBytes, PROT_READ | PROT_EXEC) != 0) {
    throw std::runtime_error("cannot protect the port layer's code");
  }
}

PortLayerCode::~PortLayerCode() {
  munmap(page_, kPageBytes);
}

void PortLayerCode::Write(uint32_t Offset, const uint8_t* Bytes, uint32_t Count) {
  mprotect(page_, kPageBytes, PROT_READ | PROT_WRITE);
  std::memcpy(page_ + Offset, Bytes, Count);
  mprotect(page_, kPageBytes, PROT_READ | PROT_EXEC);
}

void PortLayerCode::SetReadEntryBytes(const std::array<uint8_t, 6>& Bytes) {
  Write(kReadCopyEntry, Bytes.data(), uint32_t(Bytes.size()));
}

}  // namespace sim::pe
