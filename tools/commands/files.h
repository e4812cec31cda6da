// The files a command reads or writes: its input read whole, the checks that refuse a file before
// anything runs, the locks held for the run, and the outputs whose failures name them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/commands.h"

namespace tool {

// The whole of an input file; "-" reads standard input to its end.
Bytes ReadFile(const std::string& Path);
// An input that is not a readable regular file is a usage error ("-": standard input, taken as
// it comes).
void CheckReadable(const std::string& Path);
// An output path that cannot be written is a usage error, found before anything runs.
void CheckWritable(const std::string& Path);
// An output path that names the image (the same file, also through a link) is a usage error:
// opening it for writing would destroy what the run is about to read.
void CheckNotImage(const std::string& Output, const std::string& Image);
// Locks a command's files for the run, before anything is read or written: the input (-i) shared,
// an output (-o) that exists already exclusive (one made by the run is locked as it is made). A
// lock another process holds is a usage error. The image (the input of a restore onto itself) is
// left to the session, which locks it as the command uses it.
void LockFiles(const CommandArgs& A, const std::string& Image);

// An output that could not be written: exit status 1 (an I/O failure, not bad usage), with the
// one line naming the output ("output FILE", "trace FILE", ...) and the system's reason.
[[noreturn]] void OutputFailed(const std::string& Name, const char* Doing, int Error);

class OutputFile {
 public:
  explicit OutputFile(const std::string& Path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void Write(const uint8_t* Data, size_t Length);
  // Flushes and closes the file (or flushes standard output), with Sync its data synced to the
  // device first (fsync); a failure throws, so that no output is reported as written before
  // this returns.
  void Close(bool Sync = false);

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

// Writes Text to the output Path ("-": standard output) and closes it; Label names it in the
// line of a failure ("trace", "timeline").
void WriteOutputText(const std::string& Label, const std::string& Path, const std::string& Text);

}  // namespace tool
