/*
 * Keeps the program's name and host kind in two process-wide variables, which Message and the
 * getters read.
 */
#include "tools/program.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tool {

namespace {

const char* program_name = "brivane-sim";
bool on_simulator = true;

}  // namespace

void SetProgram(const char* Name, bool OnSimulator) {
  program_name = Name;
  on_simulator = OnSimulator;
}

const char* ProgramName() {
  return program_name;
}

bool RunsOnSimulator() {
  return on_simulator;
}

void Message(const char* Format, ...) {
  // Formatted whole first, so that the line reaches standard error in one write.
  va_list arguments, again;
  va_start(arguments, Format);
  // Measuring the text uses up the first argument list, so the second pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, Format, arguments);
  va_end(arguments);
  // A failed measurement gives an empty text.
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, Format, again);
  va_end(again);
  std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
}

}  // namespace tool
