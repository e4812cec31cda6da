// Driver files on the command line (--image): the two files make windows builds run in the 32-bit
// host brivane-sim32, which maps the file and hands it to the same simulated port driver and
// devices as the linked builds. This program, when built 64-bit, hands such a run on to it.
#pragma once

#include <string>

#include "tools/build_api.h"

namespace tool {

// Whether this program can map and run a driver file itself.
bool HostsImages();

// 64-bit: runs the same command line in brivane-sim32 beside this program and returns its exit
// status (a usage error when it was not built).
int HandImageRunOn(int Argc, char** Argv);

// 32-bit: the file mapped for the host flavour BuildName names ("win9x", "win2000"), or, when
// BuildName is empty, for the flavour whose registration record the file fills; a usage error
// when the file cannot be hosted. The build API is the matching linked build's (its option
// parser and adapter-record layout) with the file's entry routine.
const BuildApi& ImageBuild(const std::string& Path, const std::string& BuildName);

}  // namespace tool
