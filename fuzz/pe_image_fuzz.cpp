// libFuzzer target: the input is a driver file, the seeds the two files make windows builds. The
// 32-bit host's loader maps it as it maps a file given to brivane-sim --image: it either refuses
// the file with a reason or maps it whole, and never reads or writes outside the file's bytes or
// the mapping (AddressSanitizer and UndefinedBehaviorSanitizer watch). Nothing of the file runs.
// Built -m32: the loader maps 32-bit images only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "porthost/pe/pe_image.h"

namespace {

// Every routine of the port driver binds; the slots only hold an address, nothing calls it.
uint8_t g_routine;

void* Resolve(const std::string& Dll, const std::string&) {
  return Dll == "SCSIPORT.SYS" ? &g_routine : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> file(Data, Data + Size);
  std::string error;
  std::unique_ptr<sim::pe::PeImage> image = sim::pe::PeImage::Load(file, Resolve, &error);
  if (image == nullptr) {
    if (error.empty()) {
      std::fprintf(stderr, "refused without a reason\n");
      std::abort();
    }
    return 0;
  }
  // A mapped file: its entry point is code of the image, every import bound.
  const sim::pe::Section* entry = image->SectionAt(image->EntryPoint());
  if (entry == nullptr || !entry->Executable) {
    std::fprintf(stderr, "mapped with its entry point outside its code\n");
    std::abort();
  }
  for (const sim::pe::Import& import : image->Imports()) {
    if (!image->Contains(import.Slot) || import.Target != &g_routine) {
      std::fprintf(stderr, "import %s bound wrongly\n", import.Routine.c_str());
      std::abort();
    }
  }
  return 0;
}
