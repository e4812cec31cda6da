// Several commands on one adapter and device, so that what a command leaves behind (a tape's
// position, a medium's state) is what the next one finds, as in a session on a real drive.
#include <cstdio>
#include <iostream>

#include "tools/commands/rows.h"

namespace tool {

namespace {

// Waits, between two commands of a batch, for a line on standard input: time for the medium to
// be changed while the session, and the state the driver and the device keep, go on.
int Pause(Context& C) {
  fprintf(stderr, "%s\n",
          C.A.Prompt.empty() ? "paused: a line on standard input goes on" : C.A.Prompt.c_str());
  fflush(stderr);
  std::string answer;
  const bool answered = static_cast<bool>(std::getline(std::cin, answer));
  C.Out["pause"] = {{"answered", answered}};
  return answered ? kExitOk : kExitFailed;
}

}  // namespace

const Command kPauseCommand = {
    .Name = "pause",
    .Help =
        "in a batch: show TEXT on stderr and wait for a line on standard input (a medium "
        "changed between two commands of one session)",
    .Devices = kAnyDevice,
    .Arguments = {{"TEXT", &CommandArgs::Prompt, "the line shown before the wait"}},
    .Run = Pause,
};

const Command kBatchCommand = {
    .Name = "batch",
    .Help =
        "run several commands on one adapter and device, in order (a tape keeps its position "
        "between them); stops at the first that fails",
    .Devices = kAnyDevice,
    .Image = Access::kMayWrite,
    .Arguments =
        {{"LINE", &CommandArgs::Lines,
          "a command with its arguments, as one quoted argument: \"write 0 -i a.bin\""},
         {"-f,--script", &CommandArgs::Script,
          "a file of commands, one per line (# starts a comment)"},
         {"-k,--keep-going", &CommandArgs::KeepGoing,
          "run every line, also after one failed; the exit status is the first failure's"}},
    .Run = RunBatch,
};

}  // namespace tool
