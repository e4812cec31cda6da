// The memory stores hold the same bytes whatever they keep as zeros: a sparse store and a memory
// store given the same writes and cuts read back alike, byte for byte.
#include "sim/devices/block_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Contents(sim::BlockStore& Store) {
  std::vector<uint8_t> bytes(Store.Size() + 8, 0xEE);  // and 8 past the end, which read as zeros
  Store.Read(0, bytes.data(), bytes.size());
  return bytes;
}

TEST(MemoryStores, SparseAndDenseReadBackAlike) {
  constexpr uint64_t kPage = sim::SparseStore::kPageBytes;
  struct Step {
    uint64_t Offset;  // of the write, or the size a cut leaves
    uint32_t Length;  // bytes written; 0: a cut (or zero extension) to Offset
  };
  const Step steps[] = {
      {0, 10},                      // inside the first page
      {kPage - 3, 7},               // across a page boundary
      {5 * kPage + 100, 0},         // zeros added at the end, no page for them
      {3 * kPage, 1},               // a write among those zeros
      {3 * kPage + 1, 0},           // cut just after it
      {kPage + 2, 0},               // cut inside a written page: the rest of it is zeros again
      {4 * kPage, 0},               // ... as the extension shows
      {10 * kPage - 1, 2 * kPage},  // a write past the end, over two boundaries
      {kPage, 0},                   // cut on a page boundary
      {0, 0},                       // empty
      {2, 3},
  };
  sim::MemoryStore dense;
  sim::SparseStore sparse;
  uint8_t fill = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.Offset) + " " + std::to_string(step.Length));
    if (step.Length == 0) {
      dense.Truncate(step.Offset);
      sparse.Truncate(step.Offset);
    } else {
      const std::vector<uint8_t> data(step.Length, fill++);
      dense.Write(step.Offset, data.data(), data.size());
      sparse.Write(step.Offset, data.data(), data.size());
    }
    ASSERT_EQ(sparse.Size(), dense.Size());
    EXPECT_TRUE(Contents(sparse) == Contents(dense));
  }
}

}  // namespace
