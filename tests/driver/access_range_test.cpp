// The access-range array in each host's own layout: packed 13-byte entries for the Windows 9x port
// driver, aligned ACCESS_RANGE records for the Windows 2000 one. On a 64-bit test host the two
// layouts differ in every entry after the first.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/frame/frame.h"

namespace drv = DRIVER_NAMESPACE;

namespace {

constexpr ULONG kEntries = 4;
constexpr ULONG kEntryBytes = drv::kWin2000Build ? sizeof(ACCESS_RANGE) : ACCESS_RANGE_PACKED_SIZE;

class AccessRangeTest : public ::testing::Test {
 protected:
  AccessRangeTest() : bytes_(kEntries * kEntryBytes + 8, 0xCC) {
    std::memset(&config_, 0, sizeof config_);
    config_.AccessRanges = reinterpret_cast<ACCESS_RANGE(*)[]>(bytes_.data());
  }
  // Places an entry the way this build's host lays it out.
  void Put(ULONG Index, uint64_t Start, ULONG Length, UCHAR InMemory) {
    uint8_t* at = bytes_.data() + Index * kEntryBytes;
    std::memcpy(at, &Start, 8);
    std::memcpy(at + 8, &Length, 4);
    at[12] = InMemory;
  }
  uint64_t StartAt(ULONG Index) const {
    uint64_t start;
    std::memcpy(&start, bytes_.data() + Index * kEntryBytes, 8);
    return start;
  }
  ULONG LengthAt(ULONG Index) const {
    ULONG length;
    std::memcpy(&length, bytes_.data() + Index * kEntryBytes + 8, 4);
    return length;
  }
  UCHAR FlagAt(ULONG Index) const { return bytes_[Index * kEntryBytes + 12]; }

  std::vector<uint8_t> bytes_;
  PORT_CONFIGURATION_INFORMATION config_;
};

TEST_F(AccessRangeTest, EntrySizeMatchesTheHost) {
  EXPECT_EQ(kEntryBytes, drv::kWin2000Build ? 16u : 13u);
}

TEST_F(AccessRangeTest, ReadsTheLowHalfOfEachStart) {
  for (ULONG i = 0; i < kEntries; ++i) Put(i, 0x1234567800000180ull + i * 0x100, 8, 0);
  for (ULONG i = 0; i < kEntries; ++i) {
    EXPECT_EQ(drv::ReadAccessRangeStart(&config_, i), 0x180u + i * 0x100) << "entry " << i;
  }
}

TEST_F(AccessRangeTest, WritesOneEntryAndLeavesItsNeighboursAlone) {
  for (ULONG i = 0; i < kEntries; ++i) Put(i, 0x100 + i, 2, 0);

  drv::WriteAccessRange(&config_, 3, 0xD0000, 4096, TRUE);
  drv::WriteAccessRange(&config_, 0, 0x180, 8, FALSE);

  EXPECT_EQ(StartAt(3), 0xD0000u);
  EXPECT_EQ(LengthAt(3), 4096u);
  EXPECT_EQ(FlagAt(3), 1);
  EXPECT_EQ(StartAt(0), 0x180u);
  EXPECT_EQ(LengthAt(0), 8u);
  EXPECT_EQ(FlagAt(0), 0);
  for (ULONG i : {1u, 2u}) {
    EXPECT_EQ(StartAt(i), 0x100u + i);
    EXPECT_EQ(LengthAt(i), 2u);
  }
  // Nothing past the last entry's flag is written (the packed layout has no padding to spill into).
  if constexpr (!drv::kWin2000Build) {
    EXPECT_EQ(bytes_[kEntries * kEntryBytes], 0xCC);
  }
}

}  // namespace
