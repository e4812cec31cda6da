// The two driver files as make windows leaves them, and the flavour of host each is built for.
#pragma once

#include <ostream>
#include <string>

#include "sim/host/port_driver.h"

namespace pe_test {

struct DriverFile {
  const char* Name;  // test-name part
  const char* File;  // under build/windows
  sim::HostFlavor Flavor;
  ULONG RecordBytes;  // the registration record it hands to ScsiPortInitialize
};

inline const DriverFile kDriverFiles[] = {
    {"Win9xFile", "brivane.mpd", sim::HostFlavor::kWin9x, 76},
    {"Win2000File", "brivanew2.sys", sim::HostFlavor::kWin2000, 80},
};

inline void PrintTo(const DriverFile& F, std::ostream* Out) {
  *Out << F.File;
}

inline std::string PathOf(const char* File) {
  return std::string(BRIVANE_WINDOWS_DIR) + "/" + File;
}

}  // namespace pe_test
