// A disk image written through the driver and read back is identical to what was written, for
// every way the driver can move the data.
#include <string>
#include <tuple>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;

struct TransferCase {
  const char* Name;
  bool Lba;
  const char* Arguments;  // "noint", "poll0", "mult=N"/"nomult"
  bool Pio16;
};

// The data-port mode comes from window discovery; PIO16 is chosen here directly so that both
// builds run both modes over the same disk.
const TransferCase kCases[] = {
    {"LbaSingleSector", true, "nomult", false},
    {"LbaMultiple8", true, "mult=8", false},
    {"ChsSingleSector", false, "nomult", false},
    {"ChsMultiple8", false, "mult=8", false},
    {"LbaSingleSectorPio16", true, "nomult", true},
    {"LbaMultiple8Pio16", true, "mult=8", true},
    {"ChsMultiple8Pio16", false, "mult=8", true},
    {"LbaSingleSectorPoll0", true, "nomult poll0", false},
    {"LbaMultiple8Poll0", true, "mult=8 poll0", false},
    {"ChsSingleSectorPoll0Pio16", false, "nomult poll0", true},
    {"LbaSingleSectorNoint", true, "nomult noint", false},
    {"LbaMultiple8Noint", true, "mult=8 noint", false},
    {"ChsMultiple8NointPio16", false, "mult=8 noint", true},
    {"LbaMultiple8NointPoll0", true, "mult=8 noint poll0", false},
    {"ChsSingleSectorNointPoll0Pio16", false, "nomult noint poll0", true},
};

class RoundTripTest : public disk_test::DiskTest,
                      public ::testing::WithParamInterface<TransferCase> {};

TEST_P(RoundTripTest, ImageWrittenThenReadBackIsIdentical) {
  const TransferCase& c = GetParam();
  sim::AtaDiskConfig config;
  config.LbaSupported = c.Lba;
  config.Cylinders = 20;  // 20 x 16 x 63 sectors
  Start(config, c.Arguments, 20 * 16 * 63);
  if (c.Pio16) Adapter()->TransferMode = drv::TRANSFER_PIO16;
  const UCHAR expectedBlock = std::string(c.Arguments).find("nomult") == std::string::npos ? 8 : 0;
  ASSERT_EQ(Adapter()->BlockTransferCount[0], expectedBlock);

  // An image of odd-sized pieces across track and cylinder boundaries: one sector, a part
  // block, a whole multiple block, and a 128-sector piece.
  const uint32_t pieces[][2] = {{0, 1}, {62, 3}, {1007, 8}, {1500, 13}, {5000, 128}, {20159, 1}};
  uint32_t seed = 1;
  for (const auto& piece : pieces) {
    const Bytes data = disk_test::Pattern(piece[1] * 512, seed++);
    sim::RequestHandle w = Write(piece[0], data);
    ASSERT_EQ(w->SrbStatus, SRB_STATUS_SUCCESS) << "write at " << piece[0];
    sim::RequestHandle r = Read(piece[0], piece[1]);
    ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS) << "read at " << piece[0];
    EXPECT_EQ(r->FinalTransferLength, data.size());
    EXPECT_TRUE(r->Data == data) << "read back differs at " << piece[0];
    // The medium holds the bytes where the block address says.
    const Bytes& medium = Store().Bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), medium.begin() + piece[0] * 512));
  }
}

INSTANTIATE_TEST_SUITE_P(Disk, RoundTripTest, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
