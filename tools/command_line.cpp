/*
 * Turns the rows of the command table into CLI11 subcommands whose parsed values land in one
 * shared CommandArgs. CLI11 keeps references to its members, so that object must outlive the
 * parse. Numeric arguments pass through a validator that edits their text before CLI11 converts
 * it.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <type_traits>
#include <variant>

#include "tools/commands/rows.h"
#include "tools/program.h"

namespace tool {

namespace {

// The C library would read 010 as octal 8 and refuse 08: decimal is rewritten without its
// leading zeros, so that the conversion after it cannot take another base.
std::string NumberText(std::string& Text) {
  const size_t sign = !Text.empty() && Text[0] == '-' ? 1 : 0;
  const bool hex = Text.size() > sign + 1 && Text[sign] == '0' &&
                   (Text[sign + 1] == 'x' || Text[sign + 1] == 'X');
  const size_t digits = sign + (hex ? 2 : 0);
  const auto is_digit = [hex](unsigned char c) { return hex ? isxdigit(c) != 0 : isdigit(c) != 0; };
  // Refuses text with no digits after the sign or prefix, such as "", "-" or "0x"; an empty return
  // means accepted.
  if (Text.size() == digits || !std::all_of(Text.begin() + long(digits), Text.end(), is_digit)) {
    return "\"" + Text + "\" is not a number (decimal, or hex with 0x)";
  }
  if (!hex) {
    // Keeps the last digit when all are zeros: "000" becomes "0", while "-010" becomes "-10".
    const size_t first = std::min(Text.find_first_not_of('0', sign), Text.size() - 1);
    Text.erase(sign, first - sign);
  }
  return "";
}

}  // namespace

const CLI::Validator kNumber(NumberText, "", "NUMBER");

void AddArgument(CLI::App& Sub, const Argument& Arg, CommandArgs& A) {
  CLI::Option* option = std::visit(
      [&](auto Member) -> CLI::Option* {
        auto& target = A.*Member;
        using Type = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<Type, bool>) {
          return Sub.add_flag(Arg.Name, target, Arg.Help);
        } else if constexpr (std::is_same_v<Type, std::string> ||
                             std::is_same_v<Type, std::vector<std::string>>) {
          return Sub.add_option(Arg.Name, target, Arg.Help);
        } else {
          // A transform, because a check would discard the rewritten text; optional numbers come
          // here too.
          return Sub.add_option(Arg.Name, target, Arg.Help)->transform(kNumber);
        }
      },
      Arg.Into);
  if (Arg.Required) option->required();
  // CLI11 looks the name up at once and throws if that argument is not yet added, so row order
  // matters.
  if (Arg.Excludes != nullptr) option->excludes(Arg.Excludes);
}

bool Offered(const Command& Row) {
  // Rows are told apart by address, not by name.
  return RunsOnSimulator() || (&Row != &kDemoCommand && &Row != &kBenchCommand);
}

void AddCommands(CLI::App& App, CommandArgs& Into, const Command* Left) {
  for (const Command* command : Commands()) {
    if (command == Left || !Offered(*command)) continue;
    CLI::App* sub = App.add_subcommand(command->Name, command->Help);
    for (const Argument& argument : command->Arguments) AddArgument(*sub, argument, Into);
  }
}

}  // namespace tool
