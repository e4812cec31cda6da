#include "tools/commands/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "tools/program.h"

namespace tool {

namespace {

// Standard output's first failed write, as a flush saw it, and whether a line has said so: a
// stream's error flag outlives the reason, and the run says it once.
struct StandardOutputState {
  int FirstError = 0;
  bool Reported = false;
} standard_output;

// Flushes and closes one stream of standard output, with the line of a failure not yet said.
bool CloseStream(FILE* Stream) {
  const bool lost = std::ferror(Stream) != 0;
  errno = 0;
  const bool closed = std::fclose(Stream) == 0;
  if (closed && !lost) return true;
  const int why = errno != 0 ? errno : standard_output.FirstError;
  if (!standard_output.Reported) {
    Message("standard output: write failed: %s",
            why != 0 ? std::strerror(why) : "a write to it failed");
    standard_output.Reported = true;
  }
  return false;
}

}  // namespace

FILE*& DataOutput() {
  static FILE* out = nullptr;
  return out;
}

void SetAsideStandardOutput() {
  if (DataOutput() != nullptr) return;
  std::fflush(stdout);
  DataOutput() = fdopen(dup(STDOUT_FILENO), "wb");
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

FILE* StandardOutput() {
  return DataOutput() != nullptr ? DataOutput() : stdout;
}

void FlushStandardOutput() {
  // A write that failed before this flush left its reason in errno: nothing since has failed.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && standard_output.FirstError == 0) {
    standard_output.FirstError = errno;
  }
}

bool CloseStandardOutput() {
  std::cout.flush();
  bool ok = true;
  if (DataOutput() != nullptr) {
    ok = CloseStream(DataOutput());
    DataOutput() = nullptr;
  }
  // Set aside, standard output is standard error: what the run reported went there.
  return CloseStream(stdout) && ok;
}

void StandardOutputFailureSaid() {
  standard_output.Reported = true;
}

}  // namespace tool
