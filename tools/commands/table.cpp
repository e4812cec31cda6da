// The command table: every row, in the order --help lists them. A new command is a row in the
// file of its area and a line here.
#include "tools/commands/files.h"
#include "tools/commands/rows.h"

namespace tool {

const std::vector<const Command*>& Commands() {
  static const std::vector<const Command*> kTable = {
      &kRegistrationCommand,
      &kInfoCommand,
      &kInquiryCommand,
      &kCapacityCommand,
      &kTurCommand,
      &kModeSenseCommand,
      &kModeSelectCommand,
      &kSetBlockLengthCommand,
      &kStartCommand,
      &kStopCommand,
      &kEjectCommand,
      &kLockCommand,
      &kUnlockCommand,
      &kReadCommand,
      &kWriteCommand,
      &kVerifyCommand,
      &kReadCdCommand,
      &kDumpCommand,
      &kRestoreCommand,
      &kRewindCommand,
      &kWriteFilemarksCommand,
      &kSpaceCommand,
      &kScsiCommand,
      &kDemoCommand,
      &kBatchCommand,
      &kPauseCommand,
      &kBenchCommand,
  };
  return kTable;
}

const Command* FindCommand(const std::string& Name) {
  for (const Command* c : Commands()) {
    if (Name == c->Name) return c;
  }
  return nullptr;
}

void CheckArguments(const Command& Row, const CommandArgs& A) {
  if (Row.Check != nullptr) Row.Check(A);
  if (!A.InFile.empty()) CheckReadable(A.InFile);
  if (!A.OutFile.empty()) CheckWritable(A.OutFile);
}

std::string DeviceKinds::Text() const {
  // The embedded default is a disk too.
  const std::pair<DeviceKind, const char*> names[] = {{DeviceKind::kDisk, "a disk"},
                                                      {DeviceKind::kCdrom, "a CD-ROM"},
                                                      {DeviceKind::kOptical, "an optical drive"},
                                                      {DeviceKind::kTape, "a tape"}};
  std::string text;
  for (const auto& [kind, name] : names) {
    if (!Has(kind)) continue;
    if (!text.empty()) text += " or ";
    text += name;
  }
  return text;
}

}  // namespace tool
