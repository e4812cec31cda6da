// A loaded driver with an ATA disk behind the card, and the few request helpers the disk tests
// share: READ(10) / WRITE(10) / VERIFY(10) CDBs, emulated commands, and trace queries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "tests/support/fixture.h"
#include "tests/support/test_data.h"

namespace disk_test {

using namespace test_data;

class DiskTest : public DriverTest {
 protected:
  using DriverTest::DriverTest;

  // Inserts the disk and loads the driver; a disk of Sectors sectors in memory.
  sim::AtaDisk& Start(sim::AtaDiskConfig Config, const std::string& Arguments = "",
                      uint64_t Sectors = 64 * 1024) {
    disk_ = &Insert(std::make_unique<sim::AtaDisk>(
        Config, std::make_unique<sim::MemoryStore>(Sectors * sim::AtaDisk::kSectorBytes)));
    Load(Arguments);
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
    EXPECT_TRUE(Learned().DevicePresent);
    return *disk_;
  }
  sim::AtaDisk& Disk() { return *disk_; }
  sim::MemoryStore& Store() { return static_cast<sim::MemoryStore&>(disk_->Store()); }

  sim::RequestHandle Read(uint32_t Lba, uint32_t Sectors) {
    return Execute(sim::Request::Scsi(Cdb10(kRead10, Lba, uint16_t(Sectors)), SRB_FLAGS_DATA_IN,
                                      Sectors * 512));
  }
  sim::RequestHandle Write(uint32_t Lba, const Bytes& Data, uint8_t Opcode = kWrite10) {
    sim::Request r =
        sim::Request::Scsi(Cdb10(Opcode, Lba, uint16_t(Data.size() / 512)), SRB_FLAGS_DATA_OUT);
    r.Data = Data;
    return Execute(std::move(r));
  }
  sim::RequestHandle Command(Bytes Cdb, size_t DataIn = 0) {
    return Execute(sim::Request::Scsi(std::move(Cdb), DataIn ? SRB_FLAGS_DATA_IN : 0, DataIn));
  }

  // Values the driver wrote to one task-file register since Mark.
  std::vector<uint32_t> WritesTo(const std::string& Register, size_t From = 0) {
    return EventTrace().WritesTo(Register, From);
  }

 private:
  sim::AtaDisk* disk_ = nullptr;
};

}  // namespace disk_test
