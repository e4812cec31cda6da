// libFuzzer target: the argument string is text the user typed. In both builds every keyword of
// the option table is asked about each input, presence and value; then each build is loaded
// behind a disk (with a memory window, so that every data-port mode can follow from the text)
// with the input as its argument string, and reads from it. A check of the port driver or the
// card that fails, or a request not completed exactly once, aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/host/rig.h"
#include "tools/build_api.h"

namespace {

const char* const kKeywords[] = {"mmio",  "mmw-",  "mmr-", "pio", "nomult",  "mult", "poll0",
                                 "poll1", "noint", "fast", "hs0", "95fdisk", "mmspd"};

// Past this the text says nothing new to discovery, and loading costs more than parsing.
constexpr size_t kLoadedBytes = 256;

void Fail(const tool::BuildApi& Build, const std::string& Problem) {
  std::fprintf(stderr, "%s: %s\n", Build.Name, Problem.c_str());
  std::abort();
}

void LoadWith(const tool::BuildApi& Build, const std::string& Arguments) {
  sim::RigOptions options;
  options.Flavor = Build.Flavor;
  options.Window = true;
  sim::Rig rig(options);
  rig.EventTrace().SetEnabled(false);
  static const std::vector<uint8_t> kImage = [] {
    std::vector<uint8_t> image(64 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 31 + (i >> 9));
    return image;
  }();
  rig.Insert(std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{},
                                            std::make_unique<sim::MemoryStore>(kImage)));
  rig.Port().Scenario().Arguments = Arguments;
  rig.Load(Build.Entry);
  if (rig.Port().FindAdapterResult() == SP_RETURN_FOUND) {
    sim::RequestHandle r = rig.Port().Execute(
        sim::Request::Scsi({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}, SRB_FLAGS_DATA_IN, 2 * 512),
        60 * sim::kSecond);
    if (r->Completions != 1) Fail(Build, "READ(10) completed " + std::to_string(r->Completions));
  }
  for (const std::string& problem : rig.AllProblems()) Fail(Build, problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The string ends at its first NUL, exactly as the port driver hands it over.
  std::vector<char> text(Data, Data + Size);
  text.push_back('\0');
  for (const tool::BuildApi* build : {&tool::Win9xBuild(), &tool::Win2000Build()}) {
    for (const char* keyword : kKeywords) {
      for (BOOLEAN want : {FALSE, TRUE}) {
        std::vector<char> copy = text;
        build->ParseOption(copy.data(), keyword, ULONG(std::strlen(keyword)), want);
      }
    }
    if (Size <= kLoadedBytes) LoadWith(*build, std::string(text.data()));
  }
  return 0;
}
