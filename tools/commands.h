// The commands of the command-line host as one table: a row per command names it, says which
// devices it runs on, carries its help, its arguments and their check, the routine that runs it
// and the text view of its result. cli.cpp builds the subcommands from the rows and runs the one
// asked for; a command fills one result (JSON), which Render prints as JSON or as text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/session.h"

namespace CLI {
class App;
}

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Everything a command may take from the command line.
struct CommandArgs {
  uint32_t Lba = 0;
  uint32_t Count = 1;
  std::optional<uint8_t> Page;
  bool Six = false;
  bool Ten = false;
  bool Save = false;
  bool ReadBack = false;  // mode-select: MODE SENSE of the first page afterwards
  bool Raw = false;
  bool Filemarks = false;
  int32_t Space = 0;
  uint32_t Number = 1;
  std::string InFile;
  std::string OutFile;
  std::string Hex;
  std::string InHexFile;  // mode-select: the parameter list from a file of hex
  std::optional<uint32_t> InBytes;
  std::optional<uint32_t> HostCount;  // scsi: the Windows 9x host packet's byte count
  bool NoHostPacket = false;          // scsi: no Windows 9x host packet
  bool NoSync = false;                // restore: no fsync of the image before success
  bool Fsync = false;                 // dump: fsync of the output before success
  std::vector<std::string> Lines;     // batch: the command lines, one per argument
  std::string Script;                 // batch: a file of command lines, one per line
  bool KeepGoing = false;             // batch: run every line, also after one failed
  std::string Prompt;                 // pause: the line shown before it waits
  uint32_t Iterations = 1000;         // bench: requests per case
  uint32_t LongRun = 100000;          // bench: requests of the long run (0: none)
  std::string Plot;                   // bench: an SVG bar chart of the throughput per mode
  std::string Mode, Transfer;         // bench: only the cases of this mode, of this transfer
};

// One positional argument (a name without a leading '-') or option of a command, and the member
// of CommandArgs it fills; a bool member makes it a flag.
struct Argument {
  using Target =
      std::variant<bool CommandArgs::*, uint32_t CommandArgs::*, int32_t CommandArgs::*,
                   std::string CommandArgs::*, std::optional<uint8_t> CommandArgs::*,
                   std::optional<uint32_t> CommandArgs::*, std::vector<std::string> CommandArgs::*>;
  const char* Name;
  Target Into;
  const char* Help = "";
  bool Required = false;
  const char* Excludes = nullptr;  // an argument of the same command given before this one
};

constexpr bool kRequired = true, kOptional = false;  // Argument::Required

// The device kinds a command runs on, as the command line attaches them.
class DeviceKinds {
 public:
  constexpr DeviceKinds(std::initializer_list<DeviceKind> Kinds) {
    for (DeviceKind k : Kinds) bits_ = static_cast<uint8_t>(bits_ | Bit(k));
  }
  constexpr bool Has(DeviceKind Kind) const { return (bits_ & Bit(Kind)) != 0; }
  // "a disk", "a CD-ROM or a tape": for the usage error of a command given another device.
  std::string Text() const;

 private:
  static constexpr uint8_t Bit(DeviceKind Kind) { return static_cast<uint8_t>(1u << int(Kind)); }
  uint8_t bits_ = 0;
};

constexpr DeviceKinds kAnyDevice = {DeviceKind::kDefault, DeviceKind::kDisk, DeviceKind::kCdrom,
                                    DeviceKind::kOptical, DeviceKind::kTape};
constexpr DeviceKinds kDisks = {DeviceKind::kDefault, DeviceKind::kDisk};
constexpr DeviceKinds kCdroms = {DeviceKind::kCdrom};
constexpr DeviceKinds kTapes = {DeviceKind::kTape};

struct Context {
  Session& S;
  const CommandArgs& A;
  bool Json = false;
  bool Progress = false;  // a progress bar on stderr for whole-medium transfers
  // The result: what the command learned, and the requests it reports ("requests"). Render
  // prints it; nothing else of a command reaches stdout but the data a read streams there.
  nlohmann::json Out = nlohmann::json::object();
};

// What a command does to the image: it decides whether the image is opened for writing.
enum class Access : uint8_t {
  kReads,     // opened read-only
  kWrites,    // opened for writing; refused with --read-only
  kMayWrite,  // opened for writing unless --read-only (scsi sends whatever it is given)
};

struct Command {
  const char* Name;
  const char* Help;
  DeviceKinds Devices;
  Access Image = Access::kReads;
  std::vector<Argument> Arguments = {};  // in the order --help lists them
  // Usage errors in the arguments, found before anything runs; nullptr: nothing to check.
  void (*Check)(const CommandArgs& A) = nullptr;
  // Runs the command on the loaded session, filling C.Out; returns the exit status.
  int (*Run)(Context& C) = nullptr;
  // Prints the result in text after the lines of its requests; nullptr: the requests say it all.
  void (*Text)(const nlohmann::json& Out) = nullptr;
  // On an image: its writes are kept in memory over it (the file opened read-only, never
  // written), as a scratch run that must leave the user's data alone.
  bool Overlay = false;
};

// Every command, in the order --help lists them.
const std::vector<const Command*>& Commands();
// The command by name, or nullptr.
const Command* FindCommand(const std::string& Name);

// The usage errors of a command's arguments and files, found before anything runs.
void CheckArguments(const Command& Row, const CommandArgs& A);

// Prints a command's result: the JSON document, or the text of its requests and its own view.
// With a result stream open, the JSON document is that stream's, closed with the members of Out
// not yet printed.
void Render(const Command& Row, const nlohmann::json& Out, bool Json);

// A JSON result printed as it grows, so that a run of any length holds one element of it: the
// members of Head, then the elements of its array Key one by one, then (CloseResultStream) the
// other members.
void OpenResultStream(const nlohmann::json& Head, const std::string& Key);
void StreamElement(const nlohmann::json& Element);
bool ResultStreamOpen();
void CloseResultStream(const nlohmann::json& Tail);

int Main(int Argc, char** Argv);

// A host program other than brivane-sim (brivane-port): its name and description, the options
// it adds to the command line, and the host it makes for the chosen build once the command line
// is parsed (throwing what refuses the run). The device is whatever that host finds, so the
// options that describe a simulated device are not offered.
struct HostProgram {
  const char* Name;
  const char* Version;
  const char* Description;
  std::function<void(CLI::App&)> AddOptions;
  std::function<std::unique_ptr<Host>(const BuildApi&)> Make;
};
int Main(int Argc, char** Argv, const HostProgram& Program);

}  // namespace tool
