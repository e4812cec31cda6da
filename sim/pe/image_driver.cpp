/*
 * Maps a driver file, binds its SCSIPORT.SYS imports to host routines and runs its entry point for
 * the port driver. The constructor builds in dependency order: image, traps over the image's
 * address range, guarded calls, and last g_hosted, through which RunEntry finds the image.
 * FlavorOf is a separate path that maps the file briefly, with ScsiPortInitialize replaced by a
 * routine that notes the record's size.
 */
#include "sim/pe/image_driver.h"

#include <cstring>
#include <stdexcept>

#include "sim/host/win9x_host.h"

namespace sim::pe {

namespace {

// RunEntry is a plain function without an object argument, so it finds its image here.
const ImageDriver* g_hosted = nullptr;

constexpr char kEntryName[] = "DriverEntry";

// The driver's entry point follows the system's convention: stdcall, two arguments.
using IMAGE_ENTRY = ULONG(STDCALL*)(PVOID Argument1, PVOID Argument2);

ULONG RunEntry(PVOID Argument1, PVOID Argument2) {
  if (Win9xHost* host = Win9xHost::Current()) {
    // Must precede the entry point: the driver may ask for the Socket Services address there, and
    // the traps recognise only their own stub.
    host->SetSocketServicesEntry(Traps::SocketServicesEntry());
  }
  const auto entry = reinterpret_cast<IMAGE_ENTRY>(g_hosted->Image().EntryPoint());
  ULONG status = 0;
  CallIntoImage(kEntryName, [&] { status = entry(Argument1, Argument2); });
  return status;
}

ULONG g_registered_size = 0;

constexpr ULONG kStatusRevisionMismatch = 0xC0000059;

// Called directly from the image's code: stdcall makes the callee remove the four arguments, and
// the stack is realigned because 32-bit Windows code guarantees only 4-byte alignment.
ULONG __attribute__((stdcall, force_align_arg_pointer))
NoteRegistration(PVOID, PVOID, PHW_INITIALIZATION_DATA Data, PVOID) {
  g_registered_size = Data != nullptr ? Data->HwInitializationDataSize : 0;
  return kStatusRevisionMismatch;
}

// DLL names are compared without regard to case; routine names must match exactly.
bool SameName(const std::string& A, const char* B) {
  return strcasecmp(A.c_str(), B) == 0;
}

}  // namespace

ImageDriver::ImageDriver(const std::string& Path, HostFlavor Flavor) : flavor_(Flavor) {
  if (g_hosted != nullptr) throw std::logic_error("another driver image is hosted");
  ReportViolationsTo([](const std::string& What) { PortDriver::Current()->Violation(What); });
  auto resolve = [this](const std::string& Dll, const std::string& Routine) -> void* {
    if (!SameName(Dll, "SCSIPORT.SYS")) return nullptr;
    // The Windows 9x port layer's byte-buffer routines are code its miniports run in.
    if (flavor_ == HostFlavor::kWin9x) {
      if (Routine == "ScsiPortReadRegisterBufferUchar") return code_.ReadRoutine();
      if (Routine == "ScsiPortWriteRegisterBufferUchar") return code_.WriteRoutine();
    }
    return PortDriverRoutine(Routine);
  };
  std::string error;
  image_ = PeImage::Load(Path, resolve, &error);
  if (!image_) throw std::runtime_error(Path + ": " + error);
  traps_ = std::make_unique<Traps>(image_->Base(), image_->Size());
  calls_ = std::make_unique<ImageCalls>(*image_, &Traps::Serve);
  // Set last, so a constructor that throws leaves no pointer to a half-built driver.
  g_hosted = this;
}

// Releases in reverse order of construction; image_ goes after this body, once nothing refers to
// it.
ImageDriver::~ImageDriver() {
  calls_.reset();
  traps_.reset();
  g_hosted = nullptr;
}

// The routine reads g_hosted when it runs, so this object must still be alive then.
PortDriver::EntryRoutine ImageDriver::Entry() const {
  return RunEntry;
}

std::optional<HostFlavor> ImageDriver::FlavorOf(const std::string& Path, std::string* Error) {
  // The entry does nothing but fill the record and hand it to ScsiPortInitialize, which here
  // only notes the record's size and refuses it.
  auto resolve = [](const std::string& Dll, const std::string& Routine) -> void* {
    if (!SameName(Dll, "SCSIPORT.SYS")) return nullptr;
    if (Routine == "ScsiPortInitialize") return reinterpret_cast<void*>(&NoteRegistration);
    return PortDriverRoutine(Routine);
  };
  std::string error;
  std::unique_ptr<PeImage> image = PeImage::Load(Path, resolve, &error);
  if (!image) {
    if (Error != nullptr) *Error = Path + ": " + error;
    return std::nullopt;
  }
  // Clears the size left by an earlier file; an entry that never registers then ends in the
  // default case with 0 bytes.
  g_registered_size = 0;
  // No trap is served here: the entry of either build only registers.
  ImageCalls calls(*image);
  const auto entry = reinterpret_cast<IMAGE_ENTRY>(image->EntryPoint());
  CallIntoImage(kEntryName, [&] { entry(nullptr, nullptr); });
  switch (g_registered_size) {
    case HW_INITIALIZATION_DATA_SIZE_WIN9X:
      return HostFlavor::kWin9x;
    case HW_INITIALIZATION_DATA_SIZE_WIN2000:
      return HostFlavor::kWin2000;
    default:
      if (Error != nullptr) {
        *Error = Path + ": registers a record of " + std::to_string(g_registered_size) +
                 " bytes, neither host's size";
      }
      return std::nullopt;
  }
}

}  // namespace sim::pe
