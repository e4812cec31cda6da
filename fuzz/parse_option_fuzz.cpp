// libFuzzer target: the argument-string parser takes text the user typed. Every keyword of the
// option table is asked about each input, presence and value, in both builds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/frame/frame.h"

namespace {
const char* const kKeywords[] = {"mmio",  "mmw-",  "mmr-", "pio", "nomult",  "mult", "poll0",
                                 "poll1", "noint", "fast", "hs0", "95fdisk", "mmspd"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The string ends at its first NUL, exactly as the port driver hands it over.
  std::vector<char> text(Data, Data + Size);
  text.push_back('\0');
  for (const char* keyword : kKeywords) {
    for (BOOLEAN want : {FALSE, TRUE}) {
      std::vector<char> copy = text;
      DRIVER_NAMESPACE::ParseOption(copy.data(), keyword, ULONG(strlen(keyword)), want);
    }
  }
  return 0;
}
