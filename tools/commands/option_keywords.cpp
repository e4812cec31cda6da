/*
 * Splits an argument string at white space, commas and semicolons and returns, in order and as
 * typed, the words whose keyword is in no table.
 */
#include "tools/commands/option_keywords.h"

#include <cctype>

namespace tool {

std::vector<std::string> UnknownOptions(const std::string& Arguments) {
  std::vector<std::string> unknown;
  std::string word;
  auto finish = [&] {
    if (word.empty()) return;
    // Only the part before '=' is compared, in lower case: "MULT=8" is looked up as "mult" and
    // known.
    std::string keyword = word.substr(0, word.find('='));
    for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool known = keyword == kSocketTimingKeyword;
    for (const OptionKeyword& k : kOptionKeywords) known = known || keyword == k.Text;
    if (!known) unknown.push_back(word);
    word.clear();
  };
  for (char c : Arguments) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';') {
      finish();
    } else {
      word += c;
    }
  }
  finish();
  return unknown;
}

}  // namespace tool
