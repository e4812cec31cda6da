// What the commands of every area share: running a request as a host does and recording what it
// saw, the medium's geometry, block transfers split to the driver's maximum, and the files a
// command reads or writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/commands.h"

namespace tool {

using nlohmann::json;

// ---- Files -------------------------------------------------------------------------------------

// The whole of an input file; "-" reads standard input to its end.
Bytes ReadFile(const std::string& Path);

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
constexpr const char* kStandardOutputName = "standard output";
void CheckReadable(const std::string& Path);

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
  // Flushes and closes the file (or flushes standard output); a failure throws, so that no
  // output is reported as written before this returns.
  void Close();

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

// Writes Text to the output Path ("-": standard output) and closes it; Label names it in the
// line of a failure ("trace", "timeline").
void WriteOutputText(const std::string& Label, const std::string& Path, const std::string& Text);

// ---- Progress on a terminal --------------------------------------------------------------------

// A line on stderr redrawn as a whole-medium transfer goes: blocks, bytes, rate and the time
// left (wall clock), at most a few times a second.
class Progress {
 public:
  Progress(bool Enabled, const char* Label, uint64_t Total, uint32_t BlockBytes = 512);
  ~Progress();
  void Update(uint64_t Done);

 private:
  void Draw(uint64_t Done, double Seconds);
  bool enabled_;
  const char* label_;
  uint64_t total_;
  uint32_t block_bytes_;
  double start_ = 0, last_draw_ = -1;
  bool shown_ = false;
};

// ---- Requests and their results ----------------------------------------------------------------

struct Sense {
  bool Valid = false;
  bool FromRequestSense = false;
  uint8_t Key = 0, Asc = 0, Ascq = 0;
  Bytes Raw;
};

// What a host sees of one request: the SRB status, the SCSI status and, on CHECK CONDITION, the
// sense data (from the request, or a REQUEST SENSE when the device kept its own).
struct Outcome {
  sim::RequestHandle R;
  Sense S;
  bool Ok = false;
};

class Runner {
 public:
  explicit Runner(Context& C) : c_(C) {}
  static constexpr int kRetries = 100;
  static constexpr sim::Nanoseconds kRetryDelay = 50 * sim::kMillisecond;

  // Report: the request goes into the result whatever its outcome. Requests that are one step of
  // a longer transfer are recorded only when they fail.
  Outcome Run(const Bytes& Cdb, size_t InBytes = 0, const Bytes* Out = nullptr,
              bool ShortOk = false, bool Report = true, ULONG Timeout = 10);
  // Adds the request to the result's "requests".
  void Record(const Outcome& O);

 private:
  Outcome Once(const Bytes& Cdb, size_t InBytes, const Bytes* Out, bool ShortOk, ULONG Timeout);

  Context& c_;
};

// Refuses a command on an adapter without a device: the driver would only say so per request.
bool Ready(Context& C);
bool IsPacket(Context& C);
bool IsTape(Context& C);
// A command that is one request, whose line is the whole result; the exit status is its success.
int RunOne(Context& C, const Bytes& Cdb, ULONG Timeout = 10);

// ---- Medium geometry from READ CAPACITY --------------------------------------------------------

struct Capacity {
  uint32_t LastLba = 0;
  uint32_t BlockLength = 0;
  uint64_t Blocks() const { return uint64_t(LastLba) + 1; }
};

std::optional<Capacity> ReadCapacity(Runner& R, bool Report);
// The whole medium as a dump reads it (a CD's size from its table of contents).
std::optional<Capacity> MediumCapacity(Context& C, Runner& R);

// ---- Block transfers ---------------------------------------------------------------------------

// The help of the LBA and COUNT positionals.
constexpr const char* kLbaHelp =
    "logical block address of the first block (decimal, or hex with 0x)";
constexpr const char* kCountHelp = "number of blocks (decimal, or hex with 0x)";

// The argument check of the commands that take LBA COUNT.
void CheckCount(const CommandArgs& A, const char* Name);

using DataSink = std::function<void(const uint8_t*, size_t)>;

// Blocks per request: the driver's maximum transfer length decides.
uint32_t BlocksPerRequest(Context& C, uint32_t BlockLength);

// Reads Count blocks from Lba with READ(10) (or the command MakeCdb builds), handing each piece
// to Sink.
bool ReadBlocks(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                const DataSink& Sink, Progress* Bar,
                std::function<Bytes(uint32_t, uint32_t)> MakeCdb = nullptr);
// Stops between requests once Interruption() is set; Written counts the blocks written.
bool WriteBlocks(Context& C, Runner& R, uint32_t Lba, const Bytes& Data, uint32_t BlockLength,
                 Progress* Bar, uint64_t* Written = nullptr);
// The same for up to Count blocks that Source fills in, a request's worth at a time (Piece is
// sized to the blocks from block First of the input), so that an input of any size is never held
// whole. Source returns the whole blocks it filled: fewer than Piece holds ends the input after
// them (a pipe whose size is not known before it ends).
using BlockSource = std::function<uint64_t(uint64_t First, Bytes& Piece)>;
bool WriteBlocksFrom(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                     const BlockSource& Source, Progress* Bar, uint64_t* Written = nullptr);

// ---- Interruption ------------------------------------------------------------------------------

// While one lives, SIGINT and SIGTERM do not end the program but are noted, so that a long
// transfer stops between requests and says how far it got.
class CatchInterruption {
 public:
  CatchInterruption();
  ~CatchInterruption();
  CatchInterruption(const CatchInterruption&) = delete;
  CatchInterruption& operator=(const CatchInterruption&) = delete;
};
// The signal that arrived (0: none).
int Interruption();

// Where a read's data goes: the -o file, opened at the first block, or a hex dump on stdout
// (none with --json). Offset counts the bytes that went by. The data is not part of the result:
// a read may be larger than a result should hold.
DataSink ReadSink(Context& C, std::unique_ptr<OutputFile>& Out, uint64_t& Offset);

// ---- The result --------------------------------------------------------------------------------

// The bytes a result keeps as hex text.
Bytes BytesOf(const json& HexText);
// "s" for a count other than 1: "1 block", "2 blocks".
inline const char* Plural(uint64_t Count) {
  return Count == 1 ? "" : "s";
}
// A text field of the result, for printf.
inline const char* Str(const json& Text) {
  return Text.get_ref<const std::string&>().c_str();
}

}  // namespace tool
