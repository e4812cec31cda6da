// What the compiler may call on its own in code that links no C runtime: the four memory
// routines a freestanding compiler expects, and the 64-bit divisions that a 32-bit processor has
// no instruction for (the disk's capacity in sectors is 64 bits wide).
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* Destination, int Value, size_t Length) {
  unsigned char* d = static_cast<unsigned char*>(Destination);
  for (size_t i = 0; i < Length; ++i) d[i] = static_cast<unsigned char>(Value);
  return Destination;
}

void* memcpy(void* Destination, const void* Source, size_t Length) {
  unsigned char* d = static_cast<unsigned char*>(Destination);
  const unsigned char* s = static_cast<const unsigned char*>(Source);
  for (size_t i = 0; i < Length; ++i) d[i] = s[i];
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  unsigned char* d = static_cast<unsigned char*>(Destination);
  const unsigned char* s = static_cast<const unsigned char*>(Source);
  if (d < s) {
    for (size_t i = 0; i < Length; ++i) d[i] = s[i];
  } else {
    for (size_t i = Length; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return Destination;
}

int memcmp(const void* First, const void* Second, size_t Length) {
  const unsigned char* a = static_cast<const unsigned char*>(First);
  const unsigned char* b = static_cast<const unsigned char*>(Second);
  for (size_t i = 0; i < Length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Unsigned 64-bit quotient, one bit at a time: the driver divides once per disk, at discovery, so
// speed does not matter. It never divides by zero; a zero divisor would give all ones here.
uint64_t __udivdi3(uint64_t Dividend, uint64_t Divisor) {
  uint64_t quotient = 0;
  uint64_t remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((Dividend >> bit) & 1);
    if (remainder >= Divisor) {
      remainder -= Divisor;
      quotient |= uint64_t(1) << bit;
    }
  }
  return quotient;
}

// Signed 64-bit quotient, rounded towards zero.
int64_t __divdi3(int64_t Dividend, int64_t Divisor) {
  const bool negative = (Dividend < 0) != (Divisor < 0);
  const uint64_t a = Dividend < 0 ? 0 - uint64_t(Dividend) : uint64_t(Dividend);
  const uint64_t b = Divisor < 0 ? 0 - uint64_t(Divisor) : uint64_t(Divisor);
  const uint64_t q = __udivdi3(a, b);
  return negative ? int64_t(0 - q) : int64_t(q);
}

}  // extern "C"
