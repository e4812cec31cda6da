// The commands of the command-line host. Each runs on a loaded session and reports in text or
// JSON; the result is the process exit status.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/session.h"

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
  std::optional<uint32_t> InBytes;
  std::optional<uint32_t> HostCount;  // scsi: the Windows 9x host packet's byte count
  bool NoHostPacket = false;          // scsi: no Windows 9x host packet
};

struct Context {
  Session& S;
  const CommandArgs& A;
  bool Json = false;
  bool Progress = false;  // a progress bar on stderr for whole-medium transfers
  nlohmann::json Out = nlohmann::json::object();
};

using Command = int (*)(Context& C);

// The command by name, or nullptr.
Command FindCommand(const std::string& Name);
// Whether the command needs the device models' data files checked before loading (usage errors
// come first, before anything is written).
void CheckArguments(const std::string& Name, const Session& S, const CommandArgs& A);

// An output path that cannot be written is a usage error, found before anything runs.
void CheckWritable(const std::string& Path);

// The registration record and the options parse, printed or put into JSON.
void ReportRegistration(Context& C);
nlohmann::json DecodeRequest(const sim::Request& R);

int Main(int Argc, char** Argv);

}  // namespace tool
