// FORMAT UNIT to an optical drive through the whole packet path: the driver sends the command in
// the drive's packet form with the host's fields and parameter list, the drive formats its disc,
// and the host reads the blank disc back; a write-protected disc is refused and kept.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;

constexpr uint8_t kFormatUnitPacket = 0x24;  // FORMAT UNIT as the optical drives take it
constexpr uint32_t kBlocks = 64;
constexpr uint32_t kBlockBytes = 512;

struct FormatRow {
  const char* Name;
  Bytes Cdb;   // as the host sends it
  Bytes List;  // the parameter list (empty: none)
  bool WriteProtected;
};

// clang-format off
const FormatRow kFormatRows[] = {
    {"NoList", {packet_test::kFormatUnit, 0x00, 0, 0, 0, 0}, {}, false},
    {"HeaderOnly", {packet_test::kFormatUnit, 0x10, 0, 0, 0, 0}, {0x00, 0x02, 0x00, 0x00}, false},
    {"DefectList", {packet_test::kFormatUnit, 0x10, 0, 0, 0, 0},
     {0x00, 0x02, 0x00, 0x08, 0, 0, 0, 5, 0, 0, 0, 9}, false},
    {"WriteProtected", {packet_test::kFormatUnit, 0x00, 0, 0, 0, 0}, {}, true},
};
// clang-format on

using FormatTest = packet_test::DrqTableTest<FormatRow>;

TEST_P(FormatTest, DiscFormattedOrKept) {
  const FormatRow& row = Row();
  sim::OpticalConfig config;
  config.BlockBytes = kBlockBytes;
  config.WriteProtected = row.WriteProtected;
  const Bytes before = packet_test::Pattern(size_t{kBlocks} * kBlockBytes, 7);
  auto disc = std::make_unique<sim::MemoryStore>(before);
  sim::MemoryStore& medium = *disc;
  Start(std::make_unique<sim::OpticalDrive>(WithDrq(config), std::move(disc)));

  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = row.List.empty() ? Command(row.Cdb) : CommandOut(row.Cdb, row.List);
  EXPECT_EQ(r->Completions, 1);
  EXPECT_FALSE(r->TimedOut);
  // The drive's form of the command, every other field as the host wrote it.
  Bytes expected = row.Cdb;
  expected[0] = kFormatUnitPacket;
  expected.resize(10, 0);
  ASSERT_EQ(PacketsSince(mark), (std::vector<Bytes>{expected}));

  if (row.WriteProtected) {
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(r->ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_TRUE(medium.Bytes() == before) << "a protected disc changed";
    sim::RequestHandle sense = Command({packet_test::kRequestSense, 0, 0, 0, 18, 0}, 18);
    ASSERT_EQ(sense->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(sense->Data[2] & 0x0F, sim::scsi::kDataProtect);
    EXPECT_EQ(sense->Data[12], 0x27);
    return;
  }
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_GOOD);
  EXPECT_EQ(r->FinalTransferLength, row.List.size());
  EXPECT_TRUE(medium.Bytes() == Bytes(before.size(), 0)) << "the disc is not blank";
  // What the host reads back is the blank disc, first block to last.
  sim::RequestHandle read = Command(packet_test::Read10(0, kBlocks), size_t{kBlocks} * kBlockBytes);
  ASSERT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(read->Data == Bytes(before.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Rows, FormatTest, packet_test::OverDrq(kFormatRows),
                         packet_test::DrqName());

}  // namespace
