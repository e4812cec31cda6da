// A loaded driver with a packet device model behind the card (CD-ROM, optical or tape), and the
// few helpers the packet tests share: SCSI requests, and the packets the device received as its
// trace notes show them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/cdrom.h"
#include "sim/optical.h"
#include "sim/tape.h"
#include "tests/driver/fixture.h"
#include "tests/driver/scsi_ops.h"

namespace packet_test {

using Bytes = std::vector<uint8_t>;

using namespace scsi_ops;
// ATA commands the packet tests look for in the trace.
constexpr uint8_t kPacketCommand = 0xA0;
constexpr uint8_t kIdentifyPacket = 0xA1;
constexpr uint8_t kDeviceReset = 0x08;

inline Bytes Read10(uint32_t Lba, uint16_t Blocks) {
  return {kRead10,      0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}
inline Bytes ModeSense6(uint8_t Page, uint8_t Allocation) {
  return {kModeSense6, 0, Page, 0, Allocation, 0};
}
inline Bytes ModeSense10(uint8_t Page, uint16_t Allocation) {
  return {kModeSense10, 0, Page, 0, 0, 0, 0, uint8_t(Allocation >> 8), uint8_t(Allocation), 0};
}

// A pattern that differs in every block and every word.
inline Bytes Pattern(size_t Length, uint32_t Seed) {
  Bytes data(Length);
  uint32_t x = Seed * 2654435761u + 1;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes all;
  for (const Bytes& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class PacketTest : public DriverTest {
 protected:
  // Inserts the device and loads the driver with Arguments.
  template <typename D>
  D& Start(std::unique_ptr<D> Device, const std::string& Arguments = "") {
    D& device = Insert(std::move(Device));
    Load(Arguments);
    EXPECT_EQ(Port().FindAdapterResult(), SP_RETURN_FOUND);
    EXPECT_TRUE(Adapter()->DevicePresent[0]);
    EXPECT_TRUE(Adapter()->IsPacketDevice[0]);
    return device;
  }

  sim::CdRom& StartCdRom(sim::CdRomConfig Config = {}, uint32_t Blocks = 64,
                         const std::string& Arguments = "") {
    disc_ = nullptr;
    std::unique_ptr<sim::MemoryStore> disc;
    if (Blocks != 0) {
      disc = std::make_unique<sim::MemoryStore>(Pattern(size_t{Blocks} * 2048, Blocks));
      disc_ = disc.get();
    }
    return Start(std::make_unique<sim::CdRom>(Config, std::move(disc)), Arguments);
  }

  sim::Request* Command(Bytes Cdb, size_t DataIn = 0) {
    return Execute(sim::Request::Scsi(std::move(Cdb), DataIn ? SRB_FLAGS_DATA_IN : 0, DataIn));
  }
  // A data-in request whose buffer starts out as Fill bytes, so that untouched bytes show.
  sim::Request* CommandInto(Bytes Cdb, size_t DataIn, uint8_t Fill) {
    sim::Request r = sim::Request::Scsi(std::move(Cdb), SRB_FLAGS_DATA_IN, DataIn);
    r.Data.assign(DataIn, Fill);
    return Execute(std::move(r));
  }
  sim::Request* CommandOut(Bytes Cdb, Bytes Data) {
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
};

}  // namespace packet_test
