// A whole small disk written and read back through the card's memory window: what the host gets
// back equals what it wrote, and the trace shows each direction on the path its options give it
// (the window, or port I/O when "mmw-" or "mmr-" sends that direction back to the data port).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sim/host/socket_controller.h"
#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using sim::TraceKind;

const std::vector<uint32_t> kWindowFraming = {0x51, 0x58, 0x5D, 0x58, 0x50};
const std::vector<uint32_t> kPio16Framing = {0x51, 0x58, 0x50};
const std::vector<uint32_t> kPio32Framing = {0x51, 0x58, 0x5C, 0x58, 0x50};

constexpr uint32_t kPieceSectors = 100;  // not a multiple of the 8-sector block: a short last block

enum class Path { kWindow, kPio16, kPio32 };

sim::RigOptions WindowRig(int Socket = -1) {
  sim::RigOptions options;
  options.Flavor = TestedBuild().Flavor;
  options.Window = true;
  options.Socket = Socket;
  return options;
}

class WindowRoundTrip : public disk_test::DiskTest {
 protected:
  explicit WindowRoundTrip(sim::RigOptions Options = WindowRig()) : DiskTest(Options) {}

  // A 10 x 4 x 17 disk (680 sectors) and the driver loaded with Arguments.
  void StartSmallDisk(const std::string& Arguments) {
    sim::AtaDiskConfig config;
    config.Cylinders = 10;
    config.Heads = 4;
    config.SectorsPerTrack = 17;
    Start(config, Arguments, 10 * 4 * 17);
    sectors_ = Disk().AddressableSectors();
    ASSERT_EQ(sectors_, 680u);
  }

  // Writes the whole disk in pieces; returns the image written.
  Bytes WriteImage() {
    const Bytes image = disk_test::Pattern(sectors_ * 512, 7);
    for (uint32_t lba = 0; lba < sectors_; lba += kPieceSectors) {
      const uint32_t count = std::min(kPieceSectors, sectors_ - lba);
      const Bytes piece(image.begin() + lba * 512, image.begin() + (lba + count) * 512);
      sim::RequestHandle w = Write(lba, piece);
      EXPECT_EQ(w->SrbStatus, SRB_STATUS_SUCCESS) << "write at " << lba;
    }
    return image;
  }

  Bytes ReadImage() {
    Bytes image;
    for (uint32_t lba = 0; lba < sectors_; lba += kPieceSectors) {
      const uint32_t count = std::min(kPieceSectors, sectors_ - lba);
      sim::RequestHandle r = Read(lba, count);
      EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS) << "read at " << lba;
      EXPECT_EQ(r->FinalTransferLength, count * 512);
      image.insert(image.end(), r->Data.begin(), r->Data.end());
    }
    return image;
  }

  // The data movements since From, one string per copy or buffer move.
  std::vector<std::string> Moves(size_t From) { return DataMoves(EventTrace(), From); }

  // What a pass over the whole disk in one direction should look like: one framing and one move
  // per data block of the disk's multiple count.
  void ExpectPass(size_t From, bool Write, Path Route) {
    const uint32_t perBlock = Disk().MultipleCount() != 0 ? Disk().MultipleCount() : 1;
    std::vector<std::string> moves;
    std::vector<uint32_t> framing;
    const std::string direction = Write ? "write " : "read ";
    for (uint32_t lba = 0; lba < sectors_; lba += kPieceSectors) {
      uint32_t left = std::min(kPieceSectors, sectors_ - lba);
      while (left > 0) {
        const uint32_t words = std::min(perBlock, left) * 256;
        left -= std::min(perBlock, left);
        switch (Route) {
          case Path::kWindow:
            moves.push_back("window " + direction + std::to_string(words / 2));
            framing.insert(framing.end(), kWindowFraming.begin(), kWindowFraming.end());
            break;
          case Path::kPio16:
            moves.push_back("port " + direction + "16-bit x" + std::to_string(words));
            framing.insert(framing.end(), kPio16Framing.begin(), kPio16Framing.end());
            break;
          case Path::kPio32:
            moves.push_back("port " + direction + "32-bit x" + std::to_string(words / 2));
            framing.insert(framing.end(), kPio32Framing.begin(), kPio32Framing.end());
            break;
        }
      }
    }
    EXPECT_EQ(Moves(From), moves);
    EXPECT_EQ(EventTrace().WritesTo("transfer-control", From), framing);
  }

  uint32_t sectors_ = 0;
};

struct DirectionCase {
  const char* Name;
  const char* Arguments;
  Path Reads, Writes;  // Windows 9x build; the Windows 2000 build moves both by 32-bit port I/O
};

const DirectionCase kDirections[] = {
    {"BothThroughTheWindow", "mmio mult=8", Path::kWindow, Path::kWindow},
    {"WritesByPortIo", "mmio mult=8 mmw-", Path::kWindow, Path::kPio16},
    {"ReadsByPortIo", "mmio mult=8 mmr-", Path::kPio16, Path::kWindow},
    {"BothByPortIo", "mmio mult=8 mmw- mmr-", Path::kPio16, Path::kPio16},
    {"SingleSectorsWritesByPortIo", "mmio nomult mmw-", Path::kWindow, Path::kPio16},
    {"SingleSectorsReadsByPortIo", "mmio nomult mmr-", Path::kPio16, Path::kWindow},
};

class WindowDirections : public WindowRoundTrip,
                         public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(WindowDirections, WholeDiskComesBackAsWritten) {
  const DirectionCase& c = GetParam();
  StartSmallDisk(c.Arguments);
  ASSERT_EQ(Learned().TransferMode, Win2000() ? kTransferPio32 : kTransferWindow);

  size_t mark = EventTrace().Mark();
  const Bytes image = WriteImage();
  ExpectPass(mark, true, Win2000() ? Path::kPio32 : c.Writes);
  EXPECT_TRUE(Store().Bytes() == image);

  mark = EventTrace().Mark();
  const Bytes back = ReadImage();
  ExpectPass(mark, false, Win2000() ? Path::kPio32 : c.Reads);
  EXPECT_TRUE(back == image) << "the image read back differs";
}

INSTANTIATE_TEST_SUITE_P(Options, WindowDirections, ::testing::ValuesIn(kDirections),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// "fast" with the card in socket 0 and "mmspd=2": the window runs at speed code 0x5A, the socket's
// I/O timing is shortened for the whole round trip, and restoring the adapter's state puts the
// controller's timing back.
class FastWindowRoundTrip : public WindowRoundTrip {
 protected:
  FastWindowRoundTrip() : WindowRoundTrip(WindowRig(0)) {}
};

TEST_F(FastWindowRoundTrip, ImageMatchesAtTheFasterTimings) {
  constexpr std::array<uint8_t, 6> kFastTiming = {0x00, 0x02, 0x00, 0x00, 0x02, 0x00};
  sim::SocketController& sockets = Rig().Sockets();
  const sim::Nanoseconds resetAccess = sockets.IoAccessTime(0);
  StartSmallDisk("mmio fast mmspd=2");

  std::vector<uint8_t> speeds;
  for (const sim::Win9xCall& call : Rig().Win9x().Calls()) {
    if (call.Service == "SetWindow") speeds.push_back(call.Speed());
  }
  if (Win2000()) {
    EXPECT_EQ(Learned().TransferMode, kTransferPio32);
    EXPECT_TRUE(speeds.empty());
    EXPECT_TRUE(sockets.Log().empty());
  } else {
    EXPECT_EQ(Learned().TransferMode, kTransferWindow);
    EXPECT_EQ(speeds, std::vector<uint8_t>{0x5A});
    EXPECT_EQ(sockets.Timing(0), kFastTiming);
    EXPECT_EQ(sockets.Timing(1), sim::SocketController::kResetTiming);
    EXPECT_LT(sockets.IoAccessTime(0), resetAccess);
  }

  size_t mark = EventTrace().Mark();
  const Bytes image = WriteImage();
  ExpectPass(mark, true, Win2000() ? Path::kPio32 : Path::kWindow);
  mark = EventTrace().Mark();
  EXPECT_TRUE(ReadImage() == image) << "the image read back differs";
  ExpectPass(mark, false, Win2000() ? Path::kPio32 : Path::kWindow);

  EXPECT_TRUE(Port().AdapterState(FALSE));
  EXPECT_EQ(sockets.Timing(0), sim::SocketController::kResetTiming);
  EXPECT_EQ(sockets.IoAccessTime(0), resetAccess);
  if (Win2000()) {
    EXPECT_TRUE(sockets.Log().empty());
  }
}

// The Windows 9x build reaches the window through the port layer's copy routine, two service
// calls a data block: over a long run the host's log of them stops growing at its limit, while
// every call is still counted and every read still matches the medium.
TEST_F(WindowRoundTrip, ALongRunOfWindowCopiesKeepsTheServiceLogBounded) {
  StartSmallDisk("mmio");
  if (Win2000()) GTEST_SKIP() << "the Windows 2000 build has no window";
  ASSERT_EQ(Learned().TransferMode, kTransferWindow);
  const sim::Win9xHost& host = Rig().Win9x();
  const size_t before = host.CountCalls("Win9xCallCodeEntry");
  constexpr uint32_t kReads = 700, kSectors = 64;  // eight 8-sector blocks a read
  for (uint32_t i = 0; i < kReads; ++i) {
    const uint32_t lba = (i * kSectors) % (sectors_ - kSectors);
    sim::RequestHandle r = Read(lba, kSectors);
    ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS) << "read " << i;
    ASSERT_TRUE(std::equal(r->Data.begin(), r->Data.end(), Store().Bytes().begin() + lba * 512))
        << "read " << i;
  }
  EXPECT_EQ(host.CountCalls("Win9xCallCodeEntry") - before, kReads * kSectors / 8);
  EXPECT_EQ(host.Calls().size(), sim::Win9xHost::kCallsKept);
  EXPECT_TRUE(host.Violations().empty());
}

}  // namespace

namespace {

// The speed "mmspd" sets through Socket Services is the speed the window then runs at: the same
// read through the window takes longer at 800 ns (index 3) than at 100 ns (index 0).
class WindowSpeed : public WindowRoundTrip {
 protected:
  sim::Nanoseconds ReadTime(const std::string& Arguments) {
    StartSmallDisk(Arguments);
    sim::RequestHandle r = Read(0, 64);
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
    return r->Finished - r->Started;
  }
};

TEST_F(WindowSpeed, SlowerSpeedCodeMakesWindowTransfersSlower) {
  if (Win2000()) GTEST_SKIP() << "the Windows 2000 build uses no window";
  const sim::Nanoseconds fast = ReadTime("mmio mmspd=0");
  EXPECT_EQ(Rig().Win9x().SocketAdapters().front().Windows.front().Speed, 0x0A);
  // 64 sectors are 8192 doublewords; each costs two more 700 ns cycles at the slow speed.
  Rig().Win9x().SocketAdapters().front().Windows.front().Speed = 0x7A;
  sim::RequestHandle r = Read(0, 64);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  const sim::Nanoseconds slow = r->Finished - r->Started;
  EXPECT_GE(slow - fast, 8192u * 2 * 700 * 95 / 100);
}

}  // namespace
