// The Windows 2000 build (brivanew2) as the command-line host uses it.
#define BRIVANE_WIN2000 1
#define TOOL_BUILD_FUNCTION Win2000Build
#include "tools/build_glue.h"
