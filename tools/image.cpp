/*
 * Compiles one of two ways, chosen by BRIVANE_PE_HOST. With it, ImageBuild maps the driver file
 * into this process and returns a linked build's BuildApi with the file's path and entry put in.
 * Without it, HandImageRunOn replaces the process with the 32-bit program beside it, given the
 * same arguments. The function that has no use in a variant throws UsageError, so HostsImages
 * tells a caller which of the two to call.
 */
#include "tools/image.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "tools/program.h"
#include "tools/session.h"

#if BRIVANE_PE_HOST
#include "sim/pe/image_driver.h"
#endif

namespace tool {

#if BRIVANE_PE_HOST

bool HostsImages() {
  return true;
}

int HandImageRunOn(int, char**) {
  throw UsageError("this host runs driver files itself");
}

const BuildApi& ImageBuild(const std::string& Path, const std::string& BuildName) {
  // One file per run: the mapping lives as long as the program.
  static std::unique_ptr<sim::pe::ImageDriver> driver;
  static BuildApi api;
  static std::string library;
  sim::HostFlavor flavor;
  if (BuildName.empty()) {
    std::string why;
    std::optional<sim::HostFlavor> found = sim::pe::ImageDriver::FlavorOf(Path, &why);
    if (!found) throw UsageError(why);
    flavor = *found;
  } else {
    flavor = BuildName == "win2000" ? sim::HostFlavor::kWin2000 : sim::HostFlavor::kWin9x;
  }
  try {
    driver = std::make_unique<sim::pe::ImageDriver>(Path, flavor);
  } catch (const std::exception& e) {
    throw UsageError(e.what());
  }
  api = flavor == sim::HostFlavor::kWin2000 ? Win2000Build() : Win9xBuild();
  // Library points into this static string's buffer, so the path is assigned before c_str is
  // taken.
  library = Path;
  api.Library = library.c_str();
  api.Entry = driver->Entry();
  return api;
}

#else

bool HostsImages() {
  return false;
}

int HandImageRunOn(int Argc, char** Argv) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) throw UsageError("cannot find this program's directory");
  std::string sibling(self, size_t(length));
  // brivane-sim32 beside brivane-sim, brivane-port32 beside brivane-port.
  const std::string host = std::string(ProgramName()) + "32";
  // "/opt/bin/brivane-sim" keeps "/opt/bin/" and gains "brivane-sim32".
  sibling = sibling.substr(0, sibling.rfind('/') + 1) + host;
  if (access(sibling.c_str(), X_OK) != 0) {
    throw UsageError("driver files run in the 32-bit host " + host + ", looked for at " + sibling +
                     ": not there (make all builds it with g++-multilib and Debian's i386 "
                     "libsgutils2-dev; make install puts it beside " +
                     ProgramName() + ")");
  }
  std::vector<char*> args(Argv, Argv + Argc);
  args[0] = sibling.data();
  args.push_back(nullptr);
  // execv discards whatever stdio still buffers, so every output stream is flushed first.
  fflush(nullptr);
  execv(sibling.c_str(), args.data());
  // Reached only when execv fails; on success it does not return.
  throw UsageError("cannot run " + sibling);
}

const BuildApi& ImageBuild(const std::string&, const std::string&) {
  throw UsageError("this host does not map driver files");
}

#endif

}  // namespace tool
