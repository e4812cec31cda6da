/*
 * Gives the scratch buffer and the BIOS-geometry flag their one definition per build.
 */
#include "driver/frame/adapter.h"

DRIVER_BEGIN

alignas(ULONG) UCHAR ScratchBuffer[SCRATCH_BUFFER_BYTES];
BOOLEAN LegacyBiosGeometry;

DRIVER_END
