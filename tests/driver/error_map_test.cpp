// The error register as the host sees it: a packet device's sense key as SCSI status, and how
// much of a disk's sense data reaches a short sense buffer.
#include <cstring>
#include <vector>

#include "driver/request/request.h"
#include "tests/support/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ErrorMapTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    std::memset(&srb_, 0, sizeof srb_);
    Record()->DevicePresent[0] = TRUE;
  }
  UCHAR Map(uint8_t Error) {
    Device().Script(sim::kRegErrorFeatures, {Error});
    return drv::MapDeviceError(Record(), &srb_);
  }
  SCSI_REQUEST_BLOCK srb_;
};

struct PacketRow {
  uint8_t Error;
  UCHAR SrbStatus, ScsiStatus;
};

// Bits 7-4 are the sense key: RECOVERED ERROR passes, keys 0 and 2-8 are check conditions, and
// 9-15 fail without one.
const PacketRow kPacketRows[] = {
    {0x14, SRB_STATUS_SUCCESS, 0}, {0x04, SRB_STATUS_ERROR, 2}, {0x24, SRB_STATUS_ERROR, 2},
    {0x84, SRB_STATUS_ERROR, 2},   {0x94, SRB_STATUS_ERROR, 0}, {0xB4, SRB_STATUS_ERROR, 0},
};

TEST_F(ErrorMapTest, PacketDeviceKeepsItsSenseAndGetsAStatus) {
  Record()->IsPacketDevice[0] = TRUE;
  uint8_t sense[18] = {};
  srb_.SenseInfoBuffer = sense;
  srb_.SenseInfoBufferLength = sizeof sense;
  for (const PacketRow& row : kPacketRows) {
    srb_.ScsiStatus = 0;
    EXPECT_EQ(Map(row.Error), row.SrbStatus) << int(row.Error);
    EXPECT_EQ(srb_.ScsiStatus, row.ScsiStatus) << int(row.Error);
  }
  EXPECT_EQ(Bytes(sense, sense + 18), Bytes(18, 0));
}

struct SenseRoomCase {
  UCHAR Length;
  UCHAR SrbStatus;
  Bytes Expected;  // the first 16 bytes of a buffer filled with 0xEE
};

// MEDIUM ERROR (IDNF) into sense buffers of several sizes: nothing past the length the host gave,
// and autosense is claimed only when the sense key got there.
const SenseRoomCase kSenseRooms[] = {
    {18,
     0x84,
     {0xF0, 0xEE, 0xE3, 0xEE, 0xEE, 0xEE, 0xEE, 0x0B, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0xEE,
      0xEE}},
    {14,
     0x84,
     {0xF0, 0xEE, 0xE3, 0xEE, 0xEE, 0xEE, 0xEE, 0x0B, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0xEE,
      0xEE}},
    {8,
     0x84,
     {0xF0, 0xEE, 0xE3, 0xEE, 0xEE, 0xEE, 0xEE, 0x0B, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
      0xEE}},
    {3,
     0x84,
     {0xF0, 0xEE, 0xE3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
      0xEE}},
    {2,
     SRB_STATUS_ERROR,
     {0xF0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
      0xEE}},
    {0, SRB_STATUS_ERROR, Bytes(16, 0xEE)},
};

TEST_F(ErrorMapTest, DiskSenseNeverPassesTheSenseBufferLength) {
  for (const SenseRoomCase& c : kSenseRooms) {
    uint8_t sense[16];
    std::memset(sense, 0xEE, sizeof sense);
    srb_.SenseInfoBuffer = sense;
    srb_.SenseInfoBufferLength = c.Length;
    EXPECT_EQ(Map(0x10), c.SrbStatus) << int(c.Length);
    EXPECT_EQ(srb_.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(Bytes(sense, sense + 16), c.Expected) << int(c.Length);
  }
}

TEST_F(ErrorMapTest, DiskWithoutASenseBufferStillReportsCheckCondition) {
  srb_.SenseInfoBuffer = nullptr;
  EXPECT_EQ(Map(0x10), SRB_STATUS_ERROR);
  EXPECT_EQ(srb_.ScsiStatus, SCSISTAT_CHECK_CONDITION);
}

}  // namespace
