// brivane-port32: the driver files on real ports. The file is mapped and bound as on the simulated
// host (porthost/pe): its SCSIPORT.SYS imports go to the thunks, which call the real-port host's
// routines (port_api.cpp), so the file's routines run under the same frame, checks and interrupt
// delivery as the linked builds. Its int 20h services trap and are answered as a machine without
// them answers (absent_services.cpp); its own port instructions reach only the ports the card was
// granted (RaisePrivilege), any other one traps and reads as an absent port.
#include <strings.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "port/interrupt_line.h"
#include "port/real_port.h"
#include "porthost/pe/image_call.h"
#include "porthost/pe/pe_image.h"
#include "porthost/pe/port_layer.h"
#include "porthost/pe/traps.h"
#include "tools/image.h"
#include "tools/session.h"

namespace tool {

namespace {

constexpr char kEntryName[] = "DriverEntry";
constexpr ULONG kStatusRevisionMismatch = 0xC0000059;

// The driver's entry point follows the system's convention: stdcall, two arguments.
using IMAGE_ENTRY = ULONG(STDCALL*)(PVOID Argument1, PVOID Argument2);

bool SameName(const std::string& A, const char* B) {
  return strcasecmp(A.c_str(), B) == 0;
}

// The mapped file and what serves it, for the whole run.
struct HostedFile {
  sim::pe::PortLayerCode Code;
  std::unique_ptr<sim::pe::PeImage> Image;
  std::unique_ptr<sim::pe::Traps> Traps;
  std::unique_ptr<sim::pe::ImageCalls> Calls;
};
std::unique_ptr<HostedFile> g_file;

ULONG RunEntry(PVOID Argument1, PVOID Argument2) {
  const auto entry = reinterpret_cast<IMAGE_ENTRY>(g_file->Image->EntryPoint());
  ULONG status = 0;
  sim::pe::CallIntoImage(kEntryName, [&] { status = entry(Argument1, Argument2); });
  return status;
}

// ---- The flavour a file registers for
// ------------------------------------------------------------ Its entry only fills the record and
// hands it to ScsiPortInitialize, which here notes the record's size and refuses it.

ULONG g_registered_size = 0;

ULONG __attribute__((stdcall, force_align_arg_pointer))
NoteRegistration(PVOID, PVOID, PHW_INITIALIZATION_DATA Data, PVOID) {
  g_registered_size = Data != nullptr ? Data->HwInitializationDataSize : 0;
  return kStatusRevisionMismatch;
}

sim::HostFlavor RegisteredFlavor(const std::string& Path) {
  auto resolve = [](const std::string& Dll, const std::string& Routine) -> void* {
    if (!SameName(Dll, "SCSIPORT.SYS")) return nullptr;
    if (Routine == "ScsiPortInitialize") return reinterpret_cast<void*>(&NoteRegistration);
    return sim::pe::PortDriverRoutine(Routine);
  };
  std::string error;
  std::unique_ptr<sim::pe::PeImage> image = sim::pe::PeImage::Load(Path, resolve, &error);
  if (!image) throw UsageError(Path + ": " + error);
  g_registered_size = 0;
  {
    // No trap is served here: the entry of either build only registers.
    sim::pe::ImageCalls calls(*image);
    const auto entry = reinterpret_cast<IMAGE_ENTRY>(image->EntryPoint());
    sim::pe::CallIntoImage(kEntryName, [&] { entry(nullptr, nullptr); });
  }
  switch (g_registered_size) {
    case HW_INITIALIZATION_DATA_SIZE_WIN9X:
      return sim::HostFlavor::kWin9x;
    case HW_INITIALIZATION_DATA_SIZE_WIN2000:
      return sim::HostFlavor::kWin2000;
    default:
      throw UsageError(Path + ": registers a record of " + std::to_string(g_registered_size) +
                       " bytes, neither host's size");
  }
}

void Map(const std::string& Path, sim::HostFlavor Flavor) {
  auto file = std::make_unique<HostedFile>();
  sim::pe::ReportViolationsTo([](const std::string& What) {
    if (port::RealPortHost* host = port::RealPortHost::Current()) host->Violation(What);
  });
  auto resolve = [Flavor, &code = file->Code](const std::string& Dll,
                                              const std::string& Routine) -> void* {
    if (!SameName(Dll, "SCSIPORT.SYS")) return nullptr;
    // The Windows 9x port layer's byte-buffer routines are code its miniports run in.
    if (Flavor == sim::HostFlavor::kWin9x) {
      if (Routine == "ScsiPortReadRegisterBufferUchar") return code.ReadRoutine();
      if (Routine == "ScsiPortWriteRegisterBufferUchar") return code.WriteRoutine();
    }
    return sim::pe::PortDriverRoutine(Routine);
  };
  std::string error;
  file->Image = sim::pe::PeImage::Load(Path, resolve, &error);
  if (!file->Image) throw UsageError(Path + ": " + error);
  // The interrupt line's handlers that put the controller back come first, so that the image's
  // fault handlers take over from them and hand back to them what is no fault of the image.
  port::InterruptLine::CatchSignals();
  file->Traps = std::make_unique<sim::pe::Traps>(file->Image->Base(), file->Image->Size());
  file->Calls = std::make_unique<sim::pe::ImageCalls>(*file->Image, &sim::pe::Traps::Serve);
  g_file = std::move(file);
}

}  // namespace

bool HostsImages() {
  return true;
}

int HandImageRunOn(int, char**) {
  throw UsageError("this host runs driver files itself");
}

const BuildApi& ImageBuild(const std::string& Path, const std::string& BuildName) {
  static BuildApi api;
  static std::string library;
  // As on the simulated host: a file that does not load is bad input, an entry that faults
  // (ImageStopped) a failed run.
  const sim::HostFlavor flavor = BuildName.empty()        ? RegisteredFlavor(Path)
                                 : BuildName == "win2000" ? sim::HostFlavor::kWin2000
                                                          : sim::HostFlavor::kWin9x;
  Map(Path, flavor);
  api = flavor == sim::HostFlavor::kWin2000 ? Win2000Build() : Win9xBuild();
  library = Path;
  api.Library = library.c_str();
  api.Entry = RunEntry;
  return api;
}

}  // namespace tool
