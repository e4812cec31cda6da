// The end-to-end tests go through the simulated port driver only, so one program serves both
// builds: --build=win9x (the default) or --build=win2000 chooses the one it loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tools/build_api.h"

namespace {
const tool::BuildApi* g_build = &tool::Win9xBuild();
}  // namespace

const tool::BuildApi& TestedBuild() {
  return *g_build;
}

int main(int Argc, char** Argv) {
  ::testing::InitGoogleTest(&Argc, Argv);
  for (int i = 1; i < Argc; ++i) {
    if (std::strcmp(Argv[i], "--build=win9x") == 0) {
      g_build = &tool::Win9xBuild();
    } else if (std::strcmp(Argv[i], "--build=win2000") == 0) {
      g_build = &tool::Win2000Build();
    } else {
      std::fprintf(stderr, "unknown argument %s (expected --build=win9x or --build=win2000)\n",
                   Argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
