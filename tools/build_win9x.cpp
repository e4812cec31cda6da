// The Windows 9x build (brivane) as the command-line host uses it.
#define BRIVANE_WIN2000 0
#define TOOL_BUILD_FUNCTION Win9xBuild
#include "tools/build_glue.h"
