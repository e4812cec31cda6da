// Disks whose behaviour the driver's paths depend on, end to end: a removable disk that reports a
// medium event on the read itself (the Windows 2000 build asks no GET MEDIA STATUS first), and a
// card whose power-on translation is the one the driver takes for a disk whose set-up it skips.
#include <functional>
#include <vector>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Pattern;

constexpr uint8_t kGetMediaStatus = 0xDA;
constexpr uint8_t kReadSectors = 0x20;
constexpr uint8_t kNotReady = 0x02;

class FidelityTest : public disk_test::DiskTest {
 protected:
  Bytes Sectors(uint32_t Lba, uint32_t Count) {
    const auto first = Store().Bytes().begin() + Lba * 512;
    return Bytes(first, first + Count * 512);
  }
};

struct MediumEventRow {
  const char* Name;
  std::function<void(sim::AtaDisk&)> Event;
  uint8_t Asc;
  bool Lasting;  // the next read fails the same way
};

class MediumEvent : public FidelityTest, public ::testing::WithParamInterface<MediumEventRow> {};

TEST_P(MediumEvent, ReportedByTheReadThatMeetsIt) {
  sim::AtaDiskConfig config;
  config.Removable = true;
  config.MediaStatusOnAccess = true;
  sim::AtaDisk& disk = Start(config, "nomult", 4096);
  Store().Bytes() = Pattern(4096 * 512, 3);
  GetParam().Event(disk);

  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Read(100, 2);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(r->Sense[2] & 0x0F, kNotReady);
  EXPECT_EQ(r->Sense[12], GetParam().Asc);
  // The Windows 9x build meets the event in its media check, the Windows 2000 build in the read.
  EXPECT_EQ(WritesTo("command", mark),
            std::vector<uint32_t>{Win9x() ? kGetMediaStatus : kReadSectors});

  sim::RequestHandle again = Read(100, 2);
  if (GetParam().Lasting) {
    EXPECT_EQ(again->SrbStatus, r->SrbStatus);
    EXPECT_EQ(again->Sense[12], GetParam().Asc);
  } else {
    EXPECT_EQ(again->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(again->Data == Sectors(100, 2));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, MediumEvent,
    ::testing::Values(
        MediumEventRow{"Changed", [](sim::AtaDisk& D) { D.InsertMedium(); }, 0x28, false},
        MediumEventRow{"EjectPressed", [](sim::AtaDisk& D) { D.PressEjectButton(); }, 0x28, false},
        MediumEventRow{"Removed", [](sim::AtaDisk& D) { D.RemoveMedium(); }, 0x3A, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A disk that reports 7 heads and 54 sectors is addressed as 16 heads and 63 sectors without
// being told so; the card already translates that way.
TEST_F(FidelityTest, SkippedSetUpReadsTheSectorsAsked) {
  sim::AtaDiskConfig config;
  config.Cylinders = 20;
  config.Heads = 7;
  config.SectorsPerTrack = 54;
  config.LbaSupported = false;
  config.TranslationHeads = 16;
  config.TranslationSectors = 63;
  Start(config, "", 20 * 7 * 54);
  Store().Bytes() = Pattern(20 * 7 * 54 * 512, 11);
  EXPECT_EQ(Learned().IdentifyCopy[3], 16);
  EXPECT_EQ(Learned().IdentifyCopy[6], 63);

  // Track, head and cylinder boundaries of the 16 x 63 translation, up to its last sector.
  for (uint32_t lba : {0u, 62u, 63u, 1007u, 1008u, 3023u, 7055u}) {
    SCOPED_TRACE(lba);
    sim::RequestHandle r = Read(lba, 1);
    ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(r->Data == Sectors(lba, 1));
  }
  sim::RequestHandle across = Read(1000, 16);
  ASSERT_EQ(across->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(across->Data == Sectors(1000, 16));
}

}  // namespace
