// Whether an interrupt is the adapter's: the engine looks at the device only while a request is
// on the channel and device 0 is there, and it claims nothing it does not expect.
#include "driver/packet/packet.h"
#include "tests/support/fixture.h"

namespace {

using sim::ScriptedDevice;

class InterruptClaim : public ChannelTest {
 protected:
  // The baseline is an expected interrupt: a request is active, device 0 is present and the
  // pending flag is set. DRQ with 2 in the sector count is the data-in phase of a packet command,
  // so an engine that went on regardless would find data to move.
  void SetUp() override {
    ChannelTest::SetUp();
    srb_ = {};
    Record()->DevicePresent[0] = TRUE;
    Record()->IsPacketDevice[0] = TRUE;
    Record()->ActiveRequest = &srb_;
    Record()->InterruptPending = TRUE;
    Device().Script(kStatus, {0x58});
    Device().Script(sim::kRegSectorCount, {0x02});
  }
  // Adds the alternate status, registers 0 to 7 and the data port, so a stray read anywhere shows
  // in the sum.
  size_t RegisterReads() {
    size_t reads = Device().Reads(kAlt);
    for (uint8_t r = 0; r < 8; ++r) reads += Device().Reads(r);
    return reads + Device().DataReads();
  }
  SCSI_REQUEST_BLOCK srb_;
};

struct ClaimRow {
  const char* Name;
  bool Active;
  bool Present;
  bool Pending;
  // Exact count: 0 where the engine must give up before touching the device, 1 where it has to
  // look at the status first.
  size_t StatusReads;
};

// Each row takes away one condition of the baseline, so a failure points to a single check.
const ClaimRow kClaimRows[] = {
    {"NoActiveRequest", false, true, true, 0},
    {"NoDevice", true, false, true, 0},
    {"NotExpected", true, true, false, 1},
};

class ClaimTest : public InterruptClaim, public ::testing::WithParamInterface<ClaimRow> {};

TEST_P(ClaimTest, UnclaimedAndNothingMoved) {
  const ClaimRow& row = GetParam();
  if (!row.Active) Record()->ActiveRequest = nullptr;
  Record()->DevicePresent[0] = row.Present ? TRUE : FALSE;
  Record()->InterruptPending = row.Pending ? TRUE : FALSE;

  EXPECT_FALSE(drv::ServiceInterrupt(Record()));

  EXPECT_EQ(Device().Reads(kStatus), row.StatusReads);
  // Equal to the count above, so no register but the status was read.
  EXPECT_EQ(RegisterReads(), row.StatusReads);
  EXPECT_TRUE(Device().Writes().empty());
  EXPECT_TRUE(EventTrace().WritesTo("transfer-control", 0).empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ClaimTest, ::testing::ValuesIn(kClaimRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
