// The image's entry point. The system runs it once, when it loads the driver, with two arguments
// that only the port driver understands; the miniport hands them on unchanged.
#include "driver/frame/frame.h"
#include "platform/windows/boundary_layout.h"

extern "C" ULONG STDCALL DriverEntry(PVOID Argument1, PVOID Argument2) {
  return DRIVER_NAMESPACE::MiniportEntry(Argument1, Argument2);
}
