// The command table as CLI11 takes it, for the program's own command line and for each line of a
// batch: numbers in decimal or hex, a row's arguments, and a subcommand for each command the
// program offers.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/commands.h"

namespace tool {

// A number on the command line: decimal, or hex with 0x; a leading zero is still decimal.
extern const CLI::Validator kNumber;

// A row's argument as CLI11 takes it: a flag for a bool member, an option otherwise.
void AddArgument(CLI::App& Sub, const Argument& Arg, CommandArgs& A);

// Whether this program offers the command: the simulator's own (demo, bench) only on the
// simulated host.
bool Offered(const Command& Row);
// A subcommand for each command offered but Left (nullptr: none), its arguments filling Into.
void AddCommands(CLI::App& App, CommandArgs& Into, const Command* Left = nullptr);

}  // namespace tool
