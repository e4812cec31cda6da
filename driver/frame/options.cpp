#include "driver/frame/frame.h"

DRIVER_BEGIN

namespace {

inline bool IsBlank(CHAR c) {
  return c == ' ' || c == '\t';
}
inline bool IsDigit(CHAR c) {
  return c >= '0' && c <= '9';
}

// Skips spaces and tabs; stops at the NUL.
const CHAR* SkipBlanks(const CHAR* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Compares Length bytes of Text with Keyword. Text has at least Length bytes before its NUL.
bool MatchesAt(const CHAR* Text, const CHAR* Keyword, ULONG Length) {
  for (ULONG i = 0; i < Length; ++i) {
    if (Text[i] != Keyword[i]) return false;
  }
  return true;
}

}  // namespace

ULONG ParseOption(PCHAR ArgumentString, const CHAR* Keyword, ULONG KeywordLength,
                  BOOLEAN WantValue) {
  if (ArgumentString == nullptr) return 0;

  // Lower-case in place (only A-Z) and count the bytes before the NUL.
  ULONG length = 0;
  for (PCHAR p = ArgumentString; *p != '\0'; ++p, ++length) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<CHAR>(*p + 0x20);
  }
  if (KeywordLength > length) return 0;

  const CHAR* start = SkipBlanks(ArgumentString);
  if (*start == '\0') return 0;

  // The keyword may match anywhere, also inside a longer word. A comparison never runs past the
  // NUL: it starts only where at least KeywordLength bytes remain.
  const CHAR* end = ArgumentString + length;
  const CHAR* match = nullptr;
  for (const CHAR* p = start; p < end && ULONG(end - p) >= KeywordLength; ++p) {
    if (MatchesAt(p, Keyword, KeywordLength)) {
      match = p;
      break;
    }
  }
  if (match == nullptr) return 0;
  if (!WantValue) return 1;

  // Only the first occurrence is looked at: it must be followed by "=" and a number.
  const CHAR* p = SkipBlanks(match + KeywordLength);
  if (*p != '=') return 0;
  p = SkipBlanks(p + 1);
  if (*p == '\0') return 0;

  ULONG value = 0;
  for (;; ++p) {
    if (*p == '\0' || IsBlank(*p)) return value;
    if (!IsDigit(*p)) return 0;
    value = value * 10 + ULONG(*p - '0');  // wraps in 32 bits
  }
}

DRIVER_END
