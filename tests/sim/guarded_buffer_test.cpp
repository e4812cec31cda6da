#include "porthost/guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using sim::GuardedBuffer;

TEST(GuardedBuffer, BehavesAsAByteVector) {
  GuardedBuffer b;
  EXPECT_TRUE(b.empty());
  b = std::vector<uint8_t>{1, 2, 3};
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3}));
  b.resize(5);  // new bytes are zero
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 0, 0}));
  b.resize(2);
  b.resize(4, 9);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 9, 9}));
  b.push_back(7);
  const uint8_t more[] = {8, 9};
  b.insert(b.end(), more, more + 2);
  EXPECT_EQ(b.size(), 7u);
  EXPECT_EQ(b[4], 7);
  EXPECT_EQ(b.back(), 9);
  const std::vector<uint8_t> copy = b;
  EXPECT_EQ(copy, (std::vector<uint8_t>{1, 2, 9, 9, 7, 8, 9}));
  GuardedBuffer moved = std::move(b);
  EXPECT_EQ(moved.size(), 7u);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(GuardedBuffer(moved.begin() + 4, moved.end()), (std::vector<uint8_t>{7, 8, 9}));
}

// The bands lie right before the first byte and right after the last, inside the buffer's own
// storage, at every size (none included) and after growing.
TEST(GuardedBuffer, KeepsItsBandsAroundItsBytes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{65536}, size_t{4} << 20}) {
    GuardedBuffer b;
    b.resize(size);
    ASSERT_NE(b.GuardBefore(), nullptr);
    EXPECT_EQ(b.GuardBefore() + GuardedBuffer::kGuardBytes, b.data());
    EXPECT_EQ(b.GuardAfter(), b.data() + size);
    // On a cache line, allocated or reserved: a block copied in from a device's line-aligned
    // storage moves whole lines.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % sim::kCacheLineBytes, 0u) << size;
    std::memset(b.GuardBefore(), 0xA5, GuardedBuffer::kGuardBytes);
    std::memset(b.GuardAfter(), 0xA5, GuardedBuffer::kGuardBytes);
    b.resize(size + 100);
    EXPECT_EQ(b.GuardAfter(), b.data() + size + 100);
    for (size_t i = size; i < size + 100; ++i) ASSERT_EQ(b[i], 0) << i;
  }
}

// A large buffer is reserved address space whose untouched pages are zero; bytes once written
// (by the host, by push_back or inside a band) are zero again when the buffer grows over them.
TEST(GuardedBuffer, GrownBytesAreZeroAfterReuse) {
  constexpr size_t kLarge = size_t{3} << 20;
  GuardedBuffer b(kLarge);
  std::memset(b.data(), 0x5A, kLarge);
  b.clear();
  b.resize(kLarge + 4096);
  for (size_t i = 0; i < kLarge + 4096; i += 4093) ASSERT_EQ(b[i], 0) << i;
  GuardedBuffer pushed;
  pushed.reserve(kLarge);
  for (int i = 0; i < 100; ++i) pushed.push_back(0x77);
  pushed.clear();
  pushed.resize(200);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(pushed[i], 0) << i;
}

}  // namespace
