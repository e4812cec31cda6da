// The 32-bit host's block copy, fill and compare: the truth checks prove every byte a request
// moves with SameBytes, so a compare that misses a difference would let a wrong byte pass as
// delivered. Each is held against the C library's own routine over lengths on both sides of the
// point where the wide path takes over, at offsets that leave the ranges unaligned.
#include "porthost/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kLengths[] = {0,   1,    31,   127,  128,  129,  255,  256,  257,   383,
                               511, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 65535, 65536};
constexpr size_t kOffsets[] = {0, 1, 3, 16, 33};

std::vector<uint8_t> Pattern(size_t Bytes, unsigned Seed) {
  std::vector<uint8_t> bytes(Bytes);
  for (size_t i = 0; i < Bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + Seed);
  return bytes;
}

TEST(HostBytes, CompareFindsADifferenceAtEveryKindOfPosition) {
  for (size_t length : kLengths) {
    for (size_t offset : kOffsets) {
      const std::vector<uint8_t> a = Pattern(length + 64, 7);
      std::vector<uint8_t> b(a.begin() + offset, a.end());
      b.insert(b.end(), offset, 0);
      const uint8_t* in_a = a.data() + offset;
      ASSERT_TRUE(sim::SameBytes(in_a, b.data(), length)) << length << " at +" << offset;
      // The first byte, one in each wide chunk's lanes, the tail past the last whole chunk, and
      // the last byte; and the byte just past the range, which must not count.
      std::vector<size_t> positions = {0, length / 2, length - length % 128, length - 1};
      for (size_t at = 31; at < length; at += 97) positions.push_back(at);
      for (size_t at : positions) {
        if (at >= length) continue;
        b[at] ^= 0x40;
        EXPECT_FALSE(sim::SameBytes(in_a, b.data(), length))
            << "a difference at byte " << at << " of " << length << " at +" << offset;
        b[at] ^= 0x40;
      }
      b[length] ^= 0x01;
      EXPECT_TRUE(sim::SameBytes(in_a, b.data(), length)) << "the byte past " << length;
    }
  }
  EXPECT_TRUE(sim::SameBytes(nullptr, nullptr, 0));
}

TEST(HostBytes, CopyAndFillTouchExactlyTheirRange) {
  for (size_t length : kLengths) {
    for (size_t offset : kOffsets) {
      const std::vector<uint8_t> from = Pattern(length + 64, 3);
      std::vector<uint8_t> to(length + 128, 0xEE), expected = to;
      sim::CopyBytes(to.data() + 64 + offset, from.data() + offset, length);
      std::memcpy(expected.data() + 64 + offset, from.data() + offset, length);
      ASSERT_EQ(to, expected) << "copy of " << length << " at +" << offset;

      sim::FillBytes(to.data() + 64 - offset, 0x5A, length);
      std::memset(expected.data() + 64 - offset, 0x5A, length);
      ASSERT_EQ(to, expected) << "fill of " << length << " at -" << offset;
    }
  }
}

}  // namespace
