// The rows of the command table, each defined in the file of its area (table.cpp puts them in
// order), and the little one area lends another.
#pragma once

#include "tools/commands/requests.h"
#include "tools/commands/result.h"

namespace tool {

// report.cpp: what the driver registered and learned, and what the device says of itself.
extern const Command kRegistrationCommand, kInfoCommand, kInquiryCommand, kCapacityCommand,
    kModeSenseCommand;
// media.cpp: the unit and its medium.
extern const Command kTurCommand, kStartCommand, kStopCommand, kEjectCommand, kLockCommand,
    kUnlockCommand;
// packet.cpp: what only packet devices take, or take in their own form.
extern const Command kModeSelectCommand, kSetBlockLengthCommand, kReadCdCommand;
// disk.cpp: blocks by address, and the whole medium.
extern const Command kReadCommand, kWriteCommand, kVerifyCommand, kDumpCommand, kRestoreCommand;
// tape.cpp: the tape's own motions.
extern const Command kRewindCommand, kWriteFilemarksCommand, kSpaceCommand;
// raw.cpp
extern const Command kScsiCommand;
// demo.cpp
extern const Command kDemoCommand;
// batch.cpp
extern const Command kBatchCommand, kPauseCommand;
// bench.cpp
extern const Command kBenchCommand;

// report.cpp: six- or ten-byte mode commands, MODE SENSE of one page into the result's
// "mode_data", and the text of that.
bool UseSix(Context& C);
int SenseModePage(Context& C, uint8_t Page, bool Six);
void ShowModeData(const json& Out);

// tape.cpp: the tape's side of read, write, dump and restore, which move over records from the
// tape's position instead of addressing blocks.
int ReadTape(Context& C, Runner& R);
int WriteTape(Context& C, Runner& R);
int DumpTape(Context& C, Runner& R);
int RestoreTape(Context& C, Runner& R);

}  // namespace tool
