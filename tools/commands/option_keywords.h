// The option keywords of the adapter's argument string, in the order the driver looks them up,
// and the words of a string that name none of them.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct OptionKeyword {
  const char* Text;
  bool Value;  // asked for its value, not its presence
  bool Win2000Only;
};

inline constexpr OptionKeyword kOptionKeywords[] = {
    {"mmio", false, false},  {"mmw-", false, false},   {"mmr-", false, false},
    {"pio", false, false},   {"nomult", false, false}, {"mult", true, false},
    {"poll0", false, false}, {"poll1", false, false},  {"noint", false, false},
    {"fast", false, false},  {"hs0", false, false},    {"95fdisk", false, true},
};
// The socket timing, looked up apart from the rest: present, then its value.
constexpr const char* kSocketTimingKeyword = "mmspd";

// The words of an argument string that name no option of either build (the driver ignores
// them, as it must; a user is told).
std::vector<std::string> UnknownOptions(const std::string& Arguments);

}  // namespace tool
