// Standard output as the run's outputs share it: set aside for the data of an output named "-"
// (the report then goes to standard error), flushed as a command's text ends, and closed at the
// end of the run with one line if what was written there did not all reach it.
#pragma once

#include <cstdio>

namespace tool {

// Where an output named "-" goes: the program's standard output, which the command line sets
// aside for it (the report then goes to standard error). nullptr until then.
FILE*& DataOutput();
// Sets standard output aside for the data of an output named "-" (DataOutput); what the run
// reports goes to standard error from then on.
void SetAsideStandardOutput();
// The stream an output named "-" writes: the one set aside, or standard output itself.
FILE* StandardOutput();
// Flushes standard output as a command's text ends, noting the reason of a failure for the line
// CloseStandardOutput gives.
void FlushStandardOutput();
// Flushes and closes the streams of standard output; false (the line said, once) when what was
// written there did not all reach it.
bool CloseStandardOutput();
// The name of standard output in the line of a failure; once a line has said so, the close at
// the end of the run does not say it again.
constexpr const char* kStandardOutputName = "standard output";
void StandardOutputFailureSaid();

}  // namespace tool
