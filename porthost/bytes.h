// Block copies, fills and compares for the hosts' data paths: every byte a request moves is copied
// through the data port and compared by the truth checks, so these are the hosts' widest loops.
// On x86-64 the C library's own routines use the widest vectors the processor has. The i386
// library's stop at 16-byte SSE; there a large block goes through the processor's fast string
// copy and fill (ERMS) and a compare through AVX2 where the processor has them, which brings a
// 32-bit host's copy and compare to the 64-bit one's speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// Under AddressSanitizer the library's routines, whose every range it checks, stay in use.
#if defined(__i386__) && !defined(__SANITIZE_ADDRESS__)
#define BRIVANE_WIDE_BYTES 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sim {

#ifdef BRIVANE_WIDE_BYTES
namespace bytes_detail {

struct Processor {
  bool FastStrings = false;  // ERMS: REP MOVSB moves a large block at the cache's width
  bool Avx2 = false;         // with the OS saving the YMM registers
};

inline Processor Detect() {
  Processor p;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) p.FastStrings = ((b >> 9) & 1) != 0;
  __builtin_cpu_init();
  p.Avx2 = __builtin_cpu_supports("avx2") != 0;
  return p;
}

inline const Processor kProcessor = Detect();

// From this many bytes on, the string copy and the AVX2 compare beat the library's.
constexpr size_t kStringCopyFrom = 2048;
constexpr size_t kWideCompareFrom = 256;

[[gnu::target("avx2")]] inline bool SameBytesAvx2(const uint8_t* A, const uint8_t* B, size_t N) {
  size_t i = 0;
  for (; i + 128 <= N; i += 128) {
    __m256i any = _mm256_setzero_si256();
    for (size_t v = 0; v < 128; v += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(A + i + v));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + i + v));
      any = _mm256_or_si256(any, _mm256_xor_si256(a, b));
    }
    if (!_mm256_testz_si256(any, any)) return false;
  }
  return std::memcmp(A + i, B + i, N - i) == 0;
}

}  // namespace bytes_detail
#endif

// Storage that starts on a cache line: a block copied between two such ranges moves whole lines,
// as the C library's reference copy does; a range 16 bytes off (the C library's large
// allocations are) makes every wide load of the copy span two lines.
constexpr size_t kCacheLineBytes = 64;

// Bytes on a cache line. Unlike a vector's, a new size leaves them unset (they are neither kept
// nor zeroed): its users fill every byte they make room for. The storage is kept while it has
// room.
class LineAlignedBytes {
 public:
  void Resize(size_t Size) {
    if (Size > capacity_) {
      storage_.reset(
          static_cast<uint8_t*>(::operator new (Size, std::align_val_t{kCacheLineBytes})));
      capacity_ = Size;
    }
    size_ = Size;
  }
  uint8_t* data() { return storage_.get(); }
  const uint8_t* data() const { return storage_.get(); }
  size_t size() const { return size_; }

 private:
  struct Release {
    void operator()(uint8_t* At) const {
      ::operator delete (At, std::align_val_t{kCacheLineBytes});
    }
  };
  std::unique_ptr<uint8_t, Release> storage_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Copies Length bytes between two ranges that do not overlap.
inline void CopyBytes(void* To, const void* From, size_t Length) {
#ifdef BRIVANE_WIDE_BYTES
  if (Length >= bytes_detail::kStringCopyFrom && bytes_detail::kProcessor.FastStrings) {
    asm volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
    return;
  }
#endif
  std::memcpy(To, From, Length);
}

// Sets Length bytes to Value.
inline void FillBytes(void* To, uint8_t Value, size_t Length) {
#ifdef BRIVANE_WIDE_BYTES
  if (Length >= bytes_detail::kStringCopyFrom && bytes_detail::kProcessor.FastStrings) {
    asm volatile("rep stosb" : "+D"(To), "+c"(Length) : "a"(Value) : "memory");
    return;
  }
#endif
  std::memset(To, Value, Length);
}

// Whether two ranges of Length bytes hold the same bytes (any pointer may be NULL when Length
// is 0).
inline bool SameBytes(const void* A, const void* B, size_t Length) {
  if (Length == 0) return true;
#ifdef BRIVANE_WIDE_BYTES
  if (Length >= bytes_detail::kWideCompareFrom && bytes_detail::kProcessor.Avx2) {
    return bytes_detail::SameBytesAvx2(static_cast<const uint8_t*>(A),
                                       static_cast<const uint8_t*>(B), Length);
  }
#endif
  return std::memcmp(A, B, Length) == 0;
}

}  // namespace sim
