// A device model's continuation runs once where it ends up, whichever way it was moved there,
// and lets go of what it holds exactly once: a held callable's captures are what keep a block's
// words or a command's state alive until the phase that needs them.
#include "sim/bus/continuation.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using sim::Continuation;

TEST(Continuation, RunsWhereItWasMovedToAndLeavesTheSourceEmpty) {
  int runs = 0;
  uint32_t seen = 0;
  const uint32_t count = 7;
  Continuation<void()> first = [&runs, &seen, count] {  // small and trivially copyable
    ++runs;
    seen = count;
  };
  Continuation<void()> second = std::move(first);
  Continuation<void()> third;
  third = std::move(second);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  ASSERT_TRUE(third);
  third();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, 7u);
  third = nullptr;
  EXPECT_FALSE(third);
}

TEST(Continuation, AHeldCallableIsReleasedOnceWhenItsLastHolderGoes) {
  auto words = std::make_shared<std::vector<uint16_t>>(256, 0xA55A);
  std::weak_ptr<std::vector<uint16_t>> watch = words;
  size_t total = 0;
  {
    Continuation<void()> held = [words = std::move(words), &total] {
      for (uint16_t w : *words) total += w;
    };
    Continuation<void()> moved = std::move(held);
    EXPECT_FALSE(watch.expired());  // the move handed the captures over, it copied nothing
    moved();
    moved();
    EXPECT_EQ(total, 2u * 256u * 0xA55Au);
    Continuation<void()> other = [] {};
    moved = std::move(other);  // replacing it releases the callable it held
    EXPECT_TRUE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(Continuation, PassesItsArgumentsThrough) {
  std::vector<uint16_t> got;
  Continuation<void(const std::vector<uint16_t>&)> after = [&got](const std::vector<uint16_t>& W) {
    got = W;
  };
  const std::vector<uint16_t> block = {1, 2, 3};
  after(block);
  EXPECT_EQ(got, block);
  Continuation<int(int)> twice = [](int V) { return 2 * V; };
  EXPECT_EQ(twice(21), 42);
}

}  // namespace
