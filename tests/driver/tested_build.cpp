// A per-build test program runs against the build it was compiled for.
#if BRIVANE_WIN2000
#define TOOL_BUILD_FUNCTION Win2000Build
#else
#define TOOL_BUILD_FUNCTION Win9xBuild
#endif
#include "tools/build_glue.h"

const tool::BuildApi& TestedBuild() {
  return tool::TOOL_BUILD_FUNCTION();
}
