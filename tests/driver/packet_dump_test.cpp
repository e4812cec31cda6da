// A CD-ROM image read through the driver in READ(10) pieces of up to 64 KB equals the image, for
// every way the driver can take the packet and the data phases.
#include <algorithm>
#include <string>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;

struct DumpCase {
  const char* Name;
  bool Noint;  // "noint": the polling timer instead of the interrupt
  bool Pio16;  // 16-bit data port instead of 32-bit
};

const DumpCase kDumpCases[] = {
    {"Pio32", false, false},
    {"Pio16", false, true},
    {"NointPio32", true, false},
    {"NointPio16", true, true},
};

// Each case with every way the drive asks for the packet.
using PacketDumpTest = packet_test::DrqTableTest<DumpCase>;

TEST_P(PacketDumpTest, DumpedImageEqualsTheImage) {
  const DumpCase& c = Row();
  constexpr uint32_t kBlocks = 150;  // 300 KB: four whole 64 KB pieces and a remainder
  constexpr uint32_t kPieceBlocks = 32;
  StartCdRom({}, kBlocks, c.Noint ? "noint" : "");
  ASSERT_EQ(bool(Adapter()->PollingMode), c.Noint);
  if (c.Pio16) Adapter()->TransferMode = drv::TRANSFER_PIO16;
  ASSERT_EQ(Adapter()->TransferMode, c.Pio16 ? drv::TRANSFER_PIO16 : drv::TRANSFER_PIO32);

  Bytes dump;
  for (uint32_t lba = 0; lba < kBlocks; lba += kPieceBlocks) {
    const uint16_t blocks = uint16_t(std::min(kPieceBlocks, kBlocks - lba));
    sim::RequestHandle r = Command(packet_test::Read10(lba, blocks), size_t{blocks} * 2048);
    ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS) << "READ(10) at " << lba;
    ASSERT_EQ(r->FinalTransferLength, size_t{blocks} * 2048);
    dump.insert(dump.end(), r->Data.begin(), r->Data.end());
  }
  EXPECT_TRUE(dump == Disc()->Bytes()) << "the dump differs from the image";
  // The data port was read in the mode asked for.
  size_t wide = 0;
  for (const sim::TraceEvent& e : EventTrace().Events()) {
    if (e.Kind == sim::TraceKind::kBufferRead && e.Width == 32) ++wide;
  }
  EXPECT_EQ(wide != 0, !c.Pio16);
  if (c.Noint) {
    EXPECT_GT(Port().TimerCalls(), 0u);
  } else {
    EXPECT_GT(Port().InterruptsClaimed(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(CdRom, PacketDumpTest, packet_test::OverDrq(kDumpCases),
                         packet_test::DrqName());

}  // namespace
