// The program the commands run in: brivane-sim, or a host program such as brivane-port. Every
// line it prints on standard error starts with its name, so that a user of either program (and a
// script reading its errors) is told who speaks.
#pragma once

namespace tool {

// Set once as the command line is read; "brivane-sim" until then.
void SetProgram(const char* Name, bool OnSimulator);
const char* ProgramName();
// Whether the commands run on the simulated host (its own commands, demo and bench, are offered).
bool RunsOnSimulator();

// One line on standard error: the program's name, ": ", then the printf-formatted text.
void Message(const char* Format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tool
