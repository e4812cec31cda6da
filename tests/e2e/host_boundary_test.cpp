// What the driver hands the port driver back unchanged, with the fixture's checks on: the entry
// routine's arguments, a NULL context, the configuration's bus on every mapping, *Again, and I/O
// mappings used as the host returns them, port 0 included.
#include "sim/devices/ata_disk.h"
#include "tests/support/fixture.h"

namespace {

class HostBoundaryTest : public DriverTest {};

// The Windows 9x build takes the ranges as the host gives them: a host that offers none has its
// task file mapped at port 0, where no card answers. The Windows 2000 build takes the card's
// usual ports instead.
TEST_F(HostBoundaryTest, RangesAtPortZeroAreUsedAsMapped) {
  Insert(std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{},
                                        std::make_unique<sim::MemoryStore>(4096 * 512)));
  Scenario().TaskFileRange = 0;
  Scenario().ControlRange = 0;
  Load();

  if (Win2000()) {
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
    EXPECT_TRUE(Learned().DevicePresent);
  } else {
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_NOT_FOUND);
    EXPECT_EQ(Learned().TaskFile, 0u);
  }
  // The fixture's teardown: no access outside a mapping, the pass-through checks all kept.
}

}  // namespace
