// A loaded driver with a packet device model behind the card (CD-ROM, optical or tape), and the
// few helpers the packet tests share: SCSI requests, and the packets the device received as its
// trace notes show them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/devices/cdrom.h"
#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "tests/support/fixture.h"
#include "tests/support/test_data.h"

namespace packet_test {

using namespace test_data;

// The three ways a packet device asks for its packet after the PACKET command (identify word 0
// bits 6-5): the packet-phase tests run their tables once per row.
struct DrqRow {
  const char* Name;
  sim::PacketDrqType Type;
};

inline constexpr DrqRow kDrqRows[] = {
    {"FastDrq", sim::PacketDrqType::kFast},
    {"SlowDrq", sim::PacketDrqType::kSlow},
    {"InterruptDrq", sim::PacketDrqType::kInterrupt},
};

class PacketTest : public DriverTest {
 protected:
  using DriverTest::DriverTest;

  // Inserts the device and loads the driver with Arguments.
  template <typename D>
  D& Start(std::unique_ptr<D> Device, const std::string& Arguments = "") {
    // A test run over the DRQ types builds each device with the fixture's type.
    if (drq_) {
      EXPECT_EQ(Device->Config().Drq, *drq_) << "device config without WithDrq";
    }
    D& device = Insert(std::move(Device));
    Load(Arguments);
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
    const tool::LearnedState learned = Learned();
    EXPECT_TRUE(learned.DevicePresent);
    EXPECT_TRUE(learned.IsPacketDevice);
    EXPECT_EQ(learned.DrqInterrupts, device.Config().Drq == sim::PacketDrqType::kInterrupt);
    return device;
  }

  // The DRQ type of every device the test starts (by default each config's own).
  void SetDrq(sim::PacketDrqType Type) { drq_ = Type; }
  template <typename C>
  C WithDrq(C Config) {
    if (drq_) Config.Atapi.Drq = *drq_;
    return Config;
  }

  sim::CdRom& StartCdRom(sim::CdRomConfig Config = {}, uint32_t Blocks = 64,
                         const std::string& Arguments = "") {
    Config = WithDrq(Config);
    disc_ = nullptr;
    std::unique_ptr<sim::MemoryStore> disc;
    if (Blocks != 0) {
      disc = std::make_unique<sim::MemoryStore>(Pattern(size_t{Blocks} * 2048, Blocks));
      disc_ = disc.get();
    }
    return Start(std::make_unique<sim::CdRom>(Config, std::move(disc)), Arguments);
  }

  sim::RequestHandle Command(Bytes Cdb, size_t DataIn = 0) {
    return Execute(sim::Request::Scsi(std::move(Cdb), DataIn ? SRB_FLAGS_DATA_IN : 0, DataIn));
  }
  // A data-in request whose buffer starts out as Fill bytes, so that untouched bytes show.
  sim::RequestHandle CommandInto(Bytes Cdb, size_t DataIn, uint8_t Fill) {
    sim::Request r = sim::Request::Scsi(std::move(Cdb), SRB_FLAGS_DATA_IN, DataIn);
    r.Data.assign(DataIn, Fill);
    return Execute(std::move(r));
  }
  sim::RequestHandle CommandOut(Bytes Cdb, Bytes Data) {
    sim::Request r = sim::Request::Scsi(std::move(Cdb), SRB_FLAGS_DATA_OUT);
    r.Data = std::move(Data);
    return Execute(std::move(r));
  }

  // The packets the device received since Mark (the first ten bytes of each, as noted).
  std::vector<Bytes> PacketsSince(size_t Mark) {
    std::vector<Bytes> packets;
    const std::vector<sim::TraceEvent>& events = EventTrace().Events();
    for (size_t i = Mark; i < events.size(); ++i) {
      const sim::TraceEvent& e = events[i];
      if (e.Kind != sim::TraceKind::kDevice || e.Name.rfind("packet ", 0) != 0) continue;
      Bytes packet;
      unsigned byte = 0;
      int used = 0;
      for (const char* p = e.Name.c_str() + 7; std::sscanf(p, "%2x%n", &byte, &used) == 1;
           p += used) {
        packet.push_back(uint8_t(byte));
      }
      packets.push_back(packet);
    }
    return packets;
  }
  // ATA commands the device accepted since Mark.
  std::vector<uint32_t> CommandsSince(size_t Mark) {
    return EventTrace().WritesTo("command", Mark);
  }

  sim::MemoryStore* Disc() { return disc_; }

 private:
  sim::MemoryStore* disc_ = nullptr;
  std::optional<sim::PacketDrqType> drq_;
};

// A table test run once per DRQ type: Row() is the table's row, and the fixture's devices take
// the DRQ type. Instantiate with OverDrq(rows) and DrqName.
template <typename R, typename Base = PacketTest>
class DrqTableTest : public Base, public ::testing::WithParamInterface<std::tuple<R, DrqRow>> {
 protected:
  DrqTableTest() { this->SetDrq(std::get<1>(this->GetParam()).Type); }
  const R& Row() const { return std::get<0>(this->GetParam()); }
  const DrqRow& Drq() const { return std::get<1>(this->GetParam()); }
};

template <typename R, size_t N>
auto OverDrq(const R (&Rows)[N]) {
  return ::testing::Combine(::testing::ValuesIn(Rows), ::testing::ValuesIn(kDrqRows));
}

struct DrqName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& Info) const {
    return std::string(std::get<0>(Info.param).Name) + std::get<1>(Info.param).Name;
  }
};

}  // namespace packet_test
