// Several commands on one adapter and device, so that what a command leaves behind (a tape's
// position, a medium's state) is what the next one finds, as in a session on a real drive.
#include "tools/commands/rows.h"

namespace tool {

const Command kBatchCommand = {
    .Name = "batch",
    .Help =
        "run several commands on one adapter and device, in order (a tape keeps its position "
        "between them); stops at the first that fails",
    .Devices = kAnyDevice,
    .Image = Access::kMayWrite,
    .Arguments = {{"LINE", &CommandArgs::Lines,
                   "a command with its arguments, as one quoted argument: \"write 0 -i a.bin\""},
                  {"-f,--script", &CommandArgs::Script,
                   "a file of commands, one per line (# starts a comment)"}},
    .Run = RunBatch,
};

}  // namespace tool
