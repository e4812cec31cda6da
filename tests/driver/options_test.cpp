// Argument-string options: one question at a time about a string the user typed.
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

// One result serves both kinds of question. Without WantValue it is 1 for found and 0 for not
// found; with it, the number after the equals sign, or 0 when the keyword or a usable number is
// absent.
struct OptionCase {
  const char* Text;  // nullptr: a NULL string
  const char* Keyword;
  bool WantValue;
  ULONG Expected;
};

ULONG Ask(const char* Text, const char* Keyword, bool WantValue, std::string* After = nullptr) {
  if (Text == nullptr) return drv::ParseOption(nullptr, Keyword, ULONG(strlen(Keyword)), WantValue);
  // ParseOption writes to the string it searches, so it gets a private copy, terminator included,
  // and not the literal.
  std::vector<char> buffer(Text, Text + strlen(Text) + 1);
  ULONG result = drv::ParseOption(buffer.data(), Keyword, ULONG(strlen(Keyword)), WantValue);
  if (After) *After = buffer.data();
  return result;
}

class ParseOptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionTable, Answers) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(Ask(c.Text, c.Keyword, c.WantValue), c.Expected)
      << (c.Text ? c.Text : "(null)") << " / " << c.Keyword;
}

// The first match decides: in "nomult mult=4" the question for mult stops inside nomult, finds no
// equals sign there and yields 0, not 4. Digits must run up to a blank or the end, so "4x" gives 0
// but "6 noint" gives 6. Values wrap at 32 bits: 4294967301 is 2^32 + 5 and gives 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionTable,
    ::testing::Values(
        OptionCase{"MULT=4", "mult", true, 4}, OptionCase{"mult = 4", "mult", true, 4},
        OptionCase{"mult\t=\t16", "mult", true, 16}, OptionCase{"mult=4x", "mult", true, 0},
        OptionCase{"mult=6 noint", "mult", true, 6}, OptionCase{"mult=6 noint", "noint", false, 1},
        OptionCase{"nomult mult=4", "mult", true, 0},
        OptionCase{"nomult mult=4", "nomult", false, 1}, OptionCase{"mult", "mult", true, 0},
        OptionCase{"mult=", "mult", true, 0}, OptionCase{"mult=  ", "mult", true, 0},
        OptionCase{"pi", "pio", false, 0}, OptionCase{"    ", "pio", false, 0},
        OptionCase{"\t \t", "mult", true, 0}, OptionCase{nullptr, "noint", false, 0},
        OptionCase{"", "noint", false, 0}, OptionCase{"mmspd", "mmspd", false, 1},
        OptionCase{"mmspd", "mmspd", true, 0}, OptionCase{"mmspd=9", "mmspd", true, 9},
        OptionCase{"mult=4294967296", "mult", true, 0},  // 2^32 wraps to 0
        OptionCase{"mult=4294967301", "mult", true, 5}, OptionCase{"  poll0", "poll0", false, 1},
        OptionCase{"xpoll0y", "poll0", false, 1},  // found inside a word
        OptionCase{"poll", "poll0", false, 0}, OptionCase{"NOINT", "noint", false, 1},
        OptionCase{"\xC4MULT=3", "mult", true, 3}));

// Byte C4 is a capital letter in Latin-1, with E4 as its lower case, so a locale-aware conversion
// would fail here.
TEST(ParseOption, LowerCasesTheCallersStringInPlace) {
  std::string after;
  EXPECT_EQ(Ask("MULT=4 NoInt \xC4Z", "mult", true, &after), 4u);
  // Only A-Z change; bytes of 0x80 and above stay as they were.
  EXPECT_EQ(after, "mult=4 noint \xC4z");
}

}  // namespace
