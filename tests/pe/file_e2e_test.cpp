// The end-to-end cases that matter, on each driver file as the real hosts load it and, as a
// reference, on each build linked as a library: the same requests, the same devices, the same
// port-driver checks. A file that the cross compiler or the platform layer got wrong (a missing
// stdcall, a record laid out differently, a service call with the wrong registers) shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "sim/host/rig.h"
#include "sim/host/socket_controller.h"
#include "sim/pe/image_driver.h"
#include "tests/pe/files.h"

namespace brivane {
ULONG MiniportEntry(PVOID Argument1, PVOID Argument2);
}
namespace brivanew2 {
ULONG MiniportEntry(PVOID Argument1, PVOID Argument2);
}

namespace {

using Bytes = std::vector<uint8_t>;
using sim::HostFlavor;

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kVerify10 = 0x2F;

struct Driver {
  const char* Name;
  HostFlavor Flavor;
  const char* File;  // nullptr: the build linked into this program
};

const Driver kDrivers[] = {
    {"Win9xLibrary", HostFlavor::kWin9x, nullptr},
    {"Win2000Library", HostFlavor::kWin2000, nullptr},
    {"Win9xFile", HostFlavor::kWin9x, "brivane.mpd"},
    {"Win2000File", HostFlavor::kWin2000, "brivanew2.sys"},
    // The same files built unoptimised, as make windows also links them.
    {"Win9xFileUnoptimised", HostFlavor::kWin9x, "unoptimised/brivane.mpd"},
    {"Win2000FileUnoptimised", HostFlavor::kWin2000, "unoptimised/brivanew2.sys"},
};

void PrintTo(const Driver& D, std::ostream* Out) {
  *Out << D.Name;
}

Bytes Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}

Bytes Pattern(size_t Length, uint32_t Seed) {
  Bytes data(Length);
  uint32_t x = Seed * 2654435761u + 1;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

uint32_t BigEndian32(const Bytes& B, size_t At) {
  return uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | B[At + 3];
}

// Which path the data took, from the trace: window copies, or buffer moves of one width.
enum class Route { kWindow, kPio16, kPio32 };

const char* RouteName(Route R) {
  switch (R) {
    case Route::kWindow:
      return "window";
    case Route::kPio16:
      return "16-bit port I/O";
    case Route::kPio32:
      return "32-bit port I/O";
  }
  return "?";
}

// One host, one device, one driver (file or library) loaded into it.
class Hosted {
 public:
  Hosted(const Driver& D, sim::RigOptions Options) : driver_(D) {
    Options.Flavor = D.Flavor;
    if (D.File != nullptr) {
      image_ = std::make_unique<sim::pe::ImageDriver>(pe_test::PathOf(D.File), D.Flavor);
    }
    rig_ = std::make_unique<sim::Rig>(Options);
  }
  ~Hosted() {
    for (const std::string& problem : rig_->AllProblems()) ADD_FAILURE() << problem;
    rig_.reset();  // before the image it calls into
  }

  sim::Rig& Rig() { return *rig_; }
  sim::PortDriver& Port() { return rig_->Port(); }
  bool Win9x() const { return driver_.Flavor == HostFlavor::kWin9x; }
  bool File() const { return image_ != nullptr; }

  ULONG Load(const std::string& Arguments) {
    Port().Scenario().Arguments = Arguments;
    if (image_) return rig_->Load(image_->Entry());
    return rig_->Load(Win9x() ? brivane::MiniportEntry : brivanew2::MiniportEntry);
  }

  sim::RequestHandle Command(Bytes Cdb, size_t DataIn = 0) {
    return Port().Execute(
        sim::Request::Scsi(std::move(Cdb), DataIn ? SRB_FLAGS_DATA_IN : 0, DataIn));
  }
  sim::RequestHandle Write(uint32_t Lba, const Bytes& Data, uint32_t BlockBytes = 512) {
    sim::Request r = sim::Request::Scsi(Cdb10(kWrite10, Lba, uint16_t(Data.size() / BlockBytes)),
                                        SRB_FLAGS_DATA_OUT);
    r.Data = Data;
    return Port().Execute(std::move(r));
  }
  sim::RequestHandle Read(uint32_t Lba, uint32_t Blocks, uint32_t BlockBytes = 512) {
    return Command(Cdb10(kRead10, Lba, uint16_t(Blocks)), Blocks * BlockBytes);
  }

  // The routes of the data moves since Mark.
  std::vector<Route> Routes(size_t Mark) {
    std::vector<Route> routes;
    const auto& events = rig_->EventTrace().Events();
    for (size_t i = Mark; i < events.size(); ++i) {
      const sim::TraceEvent& e = events[i];
      if (e.Kind == sim::TraceKind::kWindowRead || e.Kind == sim::TraceKind::kWindowWrite) {
        routes.push_back(Route::kWindow);
      } else if (e.Kind == sim::TraceKind::kBufferRead || e.Kind == sim::TraceKind::kBufferWrite) {
        routes.push_back(e.Width == 16 ? Route::kPio16 : Route::kPio32);
      }
    }
    return routes;
  }

 private:
  Driver driver_;
  std::unique_ptr<sim::pe::ImageDriver> image_;
  std::unique_ptr<sim::Rig> rig_;
};

sim::AtaDisk& InsertDisk(Hosted& H, sim::AtaDiskConfig Config, uint64_t Sectors) {
  return H.Rig().Insert(std::make_unique<sim::AtaDisk>(
      Config, std::make_unique<sim::MemoryStore>(Sectors * sim::AtaDisk::kSectorBytes)));
}

class OnEachDriver : public ::testing::TestWithParam<Driver> {};

// The demo sequence: discovery, INQUIRY, READ CAPACITY, a write of more than one request's worth
// away from block 0, the same blocks read back, VERIFY.
TEST_P(OnEachDriver, DemoSequence) {
  Hosted h(GetParam(), {});
  sim::AtaDiskConfig config;
  config.Cylinders = 65;
  InsertDisk(h, config, 65 * 16 * 63);
  h.Load("");
  ASSERT_EQ(h.Port().FindAdapterResult(), SP_RETURN_FOUND);

  sim::RequestHandle inquiry = h.Command({kInquiry, 0, 0, 0, 36, 0}, 36);
  EXPECT_EQ(inquiry->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(inquiry->Data[0] & 0x1F, 0) << "a direct-access device";

  sim::RequestHandle capacity = h.Command(Cdb10(kReadCapacity, 0, 0), 8);
  ASSERT_EQ(capacity->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(BigEndian32(capacity->Data, 0), 65u * 16 * 63 - 1);
  EXPECT_EQ(BigEndian32(capacity->Data, 4), 512u);

  const uint32_t blocks = 2 * 128 + 5;
  const Bytes pattern = Pattern(blocks * 512, 1);
  Bytes back;
  for (uint32_t done = 0; done < blocks; done += 128) {
    const uint32_t n = std::min(128u, blocks - done);
    const Bytes piece(pattern.begin() + done * 512, pattern.begin() + (done + n) * 512);
    EXPECT_EQ(h.Write(1000 + done, piece)->SrbStatus, SRB_STATUS_SUCCESS);
  }
  for (uint32_t done = 0; done < blocks; done += 128) {
    sim::RequestHandle r = h.Read(1000 + done, std::min(128u, blocks - done));
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
    back.insert(back.end(), r->Data.begin(), r->Data.end());
  }
  EXPECT_EQ(back, pattern);
  EXPECT_EQ(h.Command(Cdb10(kVerify10, 1000, 128))->SrbStatus, SRB_STATUS_SUCCESS);
}

// A CD-ROM's whole disc read back equals the ISO it holds.
TEST_P(OnEachDriver, CdRomDumpEqualsTheIso) {
  Hosted h(GetParam(), {});
  constexpr uint32_t kBlocks = 300;
  const Bytes iso = Pattern(kBlocks * sim::CdRom::kBlockBytes, 2);
  h.Rig().Insert(
      std::make_unique<sim::CdRom>(sim::CdRomConfig{}, std::make_unique<sim::MemoryStore>(iso)));
  h.Load("");
  sim::RequestHandle capacity = h.Command(Cdb10(kReadCapacity, 0, 0), 8);
  ASSERT_EQ(capacity->SrbStatus, SRB_STATUS_SUCCESS);
  // The Windows 2000 build reports a last block below 65536 as unknown: the largest address.
  EXPECT_EQ(BigEndian32(capacity->Data, 0), h.Win9x() ? kBlocks - 1 : 0x7FFFFFFFu);
  EXPECT_EQ(BigEndian32(capacity->Data, 4), sim::CdRom::kBlockBytes);
  Bytes dump;
  for (uint32_t lba = 0; lba < kBlocks; lba += 32) {
    sim::RequestHandle r = h.Read(lba, std::min(32u, kBlocks - lba), sim::CdRom::kBlockBytes);
    ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS) << "at " << lba;
    dump.insert(dump.end(), r->Data.begin(), r->Data.end());
  }
  EXPECT_EQ(dump, iso);
}

// MODE SENSE(6) to a packet device goes out as MODE SENSE(10), and what comes back is the six-byte
// form: a one-byte data length, the medium type and device-specific byte, the block descriptor
// length, then the block descriptor (the 2048-byte blocks) and the page as the device keeps it.
TEST_P(OnEachDriver, ModeSenseSixConvertedFromTen) {
  Hosted h(GetParam(), {});
  auto& cdrom = h.Rig().Insert(std::make_unique<sim::CdRom>(
      sim::CdRomConfig{}, std::make_unique<sim::MemoryStore>(Pattern(64 * 2048, 3))));
  h.Load("");
  const size_t mark = h.Rig().EventTrace().Mark();
  sim::RequestHandle r = h.Command({kModeSense6, 0, 0x2A, 0, 0xFF, 0}, 0x100);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN) << "less than the buffer came";

  bool sentTen = false;
  for (size_t i = mark; i < h.Rig().EventTrace().Events().size(); ++i) {
    const sim::TraceEvent& e = h.Rig().EventTrace().Events()[i];
    sentTen = sentTen || (e.Kind == sim::TraceKind::kDevice && e.Name.rfind("packet 5A", 0) == 0);
  }
  EXPECT_TRUE(sentTen) << "the device received MODE SENSE(10)";

  Bytes page;
  for (const sim::ModePage& p : cdrom.Pages()) {
    if (p.Code() == 0x2A) page = p.Current;
  }
  ASSERT_FALSE(page.empty());
  const size_t length = 4 + 8 + page.size();
  ASSERT_EQ(r->FinalTransferLength, length);
  EXPECT_EQ(r->Data[0], length - 1) << "mode data length";
  EXPECT_EQ(r->Data[3], 8) << "block descriptor length";
  EXPECT_EQ(BigEndian32(r->Data, 8) & 0xFFFFFF, sim::CdRom::kBlockBytes);
  EXPECT_EQ(Bytes(r->Data.begin() + 12, r->Data.begin() + long(length)), page);
}

// Socket timing: "fast" shortens the timing of the socket that holds the card; restoring the
// adapter's state writes the saved timing back. The Windows 2000 build touches no controller.
TEST_P(OnEachDriver, SocketTimingSavedAndRestored) {
  sim::RigOptions options;
  options.Socket = 1;
  Hosted h(GetParam(), options);
  InsertDisk(h, {}, 4 * 16 * 63);
  const auto before = h.Rig().Sockets().Timing(1);
  const uint64_t trapped = sim::pe::Traps::PortInstructions();
  h.Load("fast");
  ASSERT_EQ(h.Port().FindAdapterResult(), SP_RETURN_FOUND);
  const std::array<uint8_t, 6> fast = {0x00, 0x02, 0x00, 0x00, 0x02, 0x00};
  EXPECT_EQ(h.Rig().Sockets().Timing(1), h.Win9x() ? fast : before);
  EXPECT_EQ(h.Read(0, 8)->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(h.Port().AdapterState(FALSE));
  EXPECT_EQ(h.Rig().Sockets().Timing(1), before);
  // A file reaches the controller by in and out instructions, each trapped by this host.
  EXPECT_EQ(sim::pe::Traps::PortInstructions() - trapped,
            h.File() ? h.Rig().Sockets().Log().size() : 0u);
  if (!h.Win9x()) {
    EXPECT_TRUE(h.Rig().Sockets().Log().empty());
  }
}

// Stop and restart: the Windows 2000 build stops, is reset and discovers the disk again, and
// serves requests after it; the Windows 9x build registers no adapter control.
TEST_P(OnEachDriver, AdapterStopAndRestart) {
  Hosted h(GetParam(), {});
  InsertDisk(h, {}, 4 * 16 * 63);
  h.Load("");
  const Bytes data = Pattern(8 * 512, 4);
  ASSERT_EQ(h.Write(16, data)->SrbStatus, SRB_STATUS_SUCCESS);

  struct {
    ULONG MaxControlType = 5;
    BOOLEAN Supported[5] = {};
  } list;
  const SCSI_ADAPTER_CONTROL_STATUS expected =
      h.Win9x() ? ScsiAdapterControlUnsuccessful : ScsiAdapterControlSuccess;
  EXPECT_EQ(h.Port().AdapterControl(ScsiQuerySupportedControlTypes, &list), expected);
  if (!h.Win9x()) {
    const BOOLEAN supported[5] = {TRUE, TRUE, TRUE, FALSE, FALSE};
    EXPECT_TRUE(std::equal(list.Supported, list.Supported + 5, supported));
  }
  const size_t mark = h.Rig().EventTrace().Mark();
  EXPECT_EQ(h.Port().AdapterControl(ScsiStopAdapter, nullptr), expected);
  EXPECT_EQ(h.Port().AdapterControl(ScsiRestartAdapter, nullptr), expected);
  const std::vector<uint32_t> commands = h.Rig().EventTrace().WritesTo("command", mark);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xEC), h.Win9x() ? 0 : 1)
      << "IDENTIFY DEVICE again after the restart";
  sim::RequestHandle r = h.Read(16, 8);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data, data);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OnEachDriver, ::testing::ValuesIn(kDrivers),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- A disk round trip in every data-port mode --------------------------------------------------

struct ModeRow {
  const char* Name;
  const char* Arguments;
  bool Window;  // the card has a memory window the host maps
  Route Win9x;  // the route each build's discovery gives the data
  Route Win2000;
};

// "pio" gives 16-bit port I/O only when a window was found; the Windows 2000 build never finds
// one, so it always uses 32-bit port I/O.
const ModeRow kModes[] = {
    {"Pio32", "", false, Route::kPio32, Route::kPio32},
    {"Pio16", "pio", true, Route::kPio16, Route::kPio32},
    {"PioWithoutWindow", "pio", false, Route::kPio32, Route::kPio32},
    {"Window", "mmio", true, Route::kWindow, Route::kPio32},
    // Data phases from the 1 ms timer, which the driver hands over through ScsiPortNotification.
    {"Polling", "noint", false, Route::kPio32, Route::kPio32},
};

class DataPortMode : public ::testing::TestWithParam<std::tuple<Driver, ModeRow>> {};

TEST_P(DataPortMode, DiskRoundTrip) {
  const auto& [driver, mode] = GetParam();
  sim::RigOptions options;
  options.Window = mode.Window;
  Hosted h(driver, options);
  InsertDisk(h, {}, 8 * 16 * 63);
  h.Load(mode.Arguments);
  const Route expected = h.Win9x() ? mode.Win9x : mode.Win2000;

  const Bytes data = Pattern(64 * 512, 5);
  const size_t mark = h.Rig().EventTrace().Mark();
  ASSERT_EQ(h.Write(200, data)->SrbStatus, SRB_STATUS_SUCCESS);
  sim::RequestHandle r = h.Read(200, 64);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data, data);
  const std::vector<Route> routes = h.Routes(mark);
  ASSERT_FALSE(routes.empty());
  for (Route route : routes) {
    EXPECT_EQ(route, expected) << RouteName(route) << ", not " << RouteName(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DataPortMode,
                         ::testing::Combine(::testing::ValuesIn(kDrivers),
                                            ::testing::ValuesIn(kModes)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_" +
                                  std::get<1>(Info.param).Name;
                         });

// ---- The memory window with a speed code --------------------------------------------------------

// "mmspd=2" sets the card's window to 500 ns (speed code 0x5A) through Socket Services before the
// window carries the data both ways. The Windows 2000 build calls no Windows 9x service.
TEST_P(OnEachDriver, WindowRoundTripWithSpeedCode) {
  sim::RigOptions options;
  options.Window = true;
  Hosted h(GetParam(), options);
  InsertDisk(h, {}, 8 * 16 * 63);
  const uint64_t trapped = sim::pe::Traps::ServiceCalls();
  h.Load("mmio mmspd=2");
  const sim::Win9xHost& host = h.Rig().Win9x();
  // A file calls each service by int 20h (Socket Services: a call to its entry point), each
  // trapped by this host.
  EXPECT_EQ(sim::pe::Traps::ServiceCalls() - trapped, h.File() ? host.Calls().size() : 0u);
  if (h.Win9x()) {
    ASSERT_EQ(host.CountCalls("SetWindow"), 1u);
    for (const sim::Win9xCall& call : host.Calls()) {
      if (call.Service == "SetWindow") {
        EXPECT_EQ(call.Speed(), 0x5A);
      }
      if (call.Service == "_CONFIGMG_Locate_DevNode") {
        EXPECT_EQ(call.Text, sim::kCardDeviceId);
      }
    }
    EXPECT_EQ(h.Rig().Win9x().SocketAdapters().front().Windows.front().Speed, 0x5A);
  } else {
    EXPECT_TRUE(host.Calls().empty());
  }

  const Bytes data = Pattern(32 * 512, 6);
  const size_t mark = h.Rig().EventTrace().Mark();
  ASSERT_EQ(h.Write(40, data)->SrbStatus, SRB_STATUS_SUCCESS);
  sim::RequestHandle r = h.Read(40, 32);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->Data, data);
  const std::vector<Route> routes = h.Routes(mark);
  ASSERT_FALSE(routes.empty());
  for (Route route : routes) {
    EXPECT_EQ(route, h.Win9x() ? Route::kWindow : Route::kPio32) << RouteName(route);
  }
}

}  // namespace
