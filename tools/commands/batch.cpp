// Several commands on one adapter and device, so that what a command leaves behind (a tape's
// position, a medium's state) is what the next one finds, as in a session on a real drive.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/commands/files.h"
#include "tools/commands/rows.h"
#include "tools/commands/standard_output.h"

namespace tool {

namespace {

// The command lines of a batch, in order: its arguments, then its script's lines. A script that
// is a file is read again for each pass over the lines, so that a pass holds one line of it at a
// time; one that is not (a pipe) is read once and held.
class BatchLines {
 public:
  explicit BatchLines(const CommandArgs& A) : arguments_(A.Lines), script_(A.Script) {
    if (script_.empty()) return;
    struct stat st {};
    if (::stat(script_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return;
    held_ = true;
    ReadScript([this](const std::string& Line) {
      script_lines_.push_back(Line);
      return true;
    });
  }

  // Calls Each with every line that holds a command (not blank, not a # comment), its leading
  // blanks dropped, until Each returns false.
  void ForEach(const std::function<bool(const std::string&)>& Each) const {
    const auto command = [&Each](const std::string& Line) {
      const size_t first = Line.find_first_not_of(" \t");
      if (first == std::string::npos || Line[first] == '#') return true;
      return Each(Line.substr(first));
    };
    for (const std::string& line : arguments_) {
      if (!command(line)) return;
    }
    if (held_) {
      for (const std::string& line : script_lines_) {
        if (!command(line)) return;
      }
    } else if (!script_.empty()) {
      ReadScript(command);
    }
  }

 private:
  void ReadScript(const std::function<bool(const std::string&)>& Each) const {
    std::ifstream in(script_);
    if (!in) throw UsageError("script " + script_ + ": cannot read");
    for (std::string line; std::getline(in, line);) {
      if (!Each(line)) return;
    }
  }

  const std::vector<std::string>& arguments_;
  std::string script_;
  bool held_ = false;
  std::vector<std::string> script_lines_;
};

// One parser for every line of a batch, its arguments in one record that each line starts afresh.
class BatchParser {
 public:
  BatchParser() {
    parser_.require_subcommand(1, 1);
    AddCommands(parser_, args_, &kBatchCommand);
  }
  // The line's command; its arguments are in Args until the next line.
  const Command& Parse(const std::string& Line) {
    args_ = CommandArgs{};
    try {
      parser_.parse(Line, false);
    } catch (const CLI::ParseError& e) {
      throw UsageError("batch: \"" + Line + "\": " + e.what());
    }
    return *FindCommand(parser_.get_subcommands().front()->get_name());
  }
  const CommandArgs& Args() const { return args_; }

 private:
  CommandArgs args_;
  CLI::App parser_{"", "batch"};
};

// A batch line's usage errors, found before the first line runs.
void CheckStep(Session& S, const Command& Row, const CommandArgs& A, const std::string& Line) {
  const std::string where = "batch: \"" + Line + "\": ";
  if (!Row.Devices.Has(S.Devices().Kind)) {
    throw UsageError(where + Row.Name + " runs on " + Row.Devices.Text());
  }
  if (S.Devices().ReadOnly && Row.Image == Access::kWrites) {
    throw UsageError(where + Row.Name + " writes the medium, and --read-only was given");
  }
  if (Row.Overlay && !S.Devices().Path.empty()) {
    // The other lines write the image, so the run cannot keep its writes over it.
    throw UsageError(where + Row.Name + " on an image runs alone, keeping its writes in memory");
  }
  if (!A.OutFile.empty() && !S.Devices().Path.empty()) CheckNotImage(A.OutFile, S.Devices().Path);
  CheckArguments(Row, A);
  LockFiles(A, S.Devices().Path);
}

int RunBatch(Context& C) {
  const BatchLines lines(C.A);
  BatchParser parser;
  // Every line parsed and checked before the first runs, as one command's arguments are; the
  // lines are parsed again as they run, so that a batch of any length holds one at a time.
  uint64_t steps = 0;
  bool data_to_standard_output = false;
  lines.ForEach([&](const std::string& Line) {
    const Command& row = parser.Parse(Line);
    CheckStep(C.S, row, parser.Args(), Line);
    data_to_standard_output = data_to_standard_output || parser.Args().OutFile == "-";
    ++steps;
    return true;
  });
  if (steps == 0) throw UsageError("batch: no commands");
  if (data_to_standard_output) {
    if (DataOutput() != nullptr) {
      throw UsageError("batch: -o - and the run's own - both want standard output");
    }
    SetAsideStandardOutput();
  }
  // Each step's result goes out as the step ends: as text after its header line, or as the next
  // element of the result's "steps".
  if (C.Json) OpenResultStream(C.Out, "steps");
  int rc = kExitOk;
  lines.ForEach([&](const std::string& Line) {
    const Command& row = parser.Parse(Line);
    Context c{C.S, parser.Args()};
    c.Json = C.Json;
    c.Progress = C.Progress;
    c.Out["command"] = row.Name;
    c.Out["line"] = Line;
    if (!C.Json) {
      printf("> %s\n", Line.c_str());
      FlushStandardOutput();
    }
    const int step = row.Run(c);
    if (rc == kExitOk) rc = step;
    c.Out["exit_status"] = step;
    if (C.Json) {
      StreamElement(c.Out);
    } else {
      // A command's text names the run it is part of.
      for (const char* key : {"build", "library", "device"}) c.Out[key] = C.Out[key];
      Render(row, c.Out, false);
    }
    return step == kExitOk || C.A.KeepGoing;
  });
  return rc;
}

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
