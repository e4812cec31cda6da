// The packet transport and the CD-ROM model driven from the register side.
#include "sim/devices/atapi.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/devices/cdrom.h"
#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "tests/sim/bus_harness.h"

namespace {

using simtest::BusHarness;
using simtest::kBsy;
using simtest::kDrq;
using simtest::kErr;
using simtest::PacketRun;

// Byte i of block b holds b + i modulo 256, so a block's first byte is its own number (for blocks
// below 256) and a test can tell which block it was given.
std::unique_ptr<sim::MemoryStore> Disc(uint32_t Blocks) {
  auto store = std::make_unique<sim::MemoryStore>(uint64_t{Blocks} * 2048);
  for (uint32_t b = 0; b < Blocks; ++b) {
    for (uint32_t i = 0; i < 2048; ++i) store->Bytes()[size_t{b} * 2048 + i] = uint8_t(b + i);
  }
  return store;
}

class CdRomTest : public ::testing::Test {
 protected:
  // Each call gives a new drive in its power-on state. Blocks of 0 passes a null store, which
  // stands for an empty drive.
  void Make(sim::CdRomConfig Config, uint32_t Blocks = 100) {
    // The harness goes first: its destructor detaches itself through a reference to the drive,
    // which the next line destroys.
    bus_.reset();
    cd_ = std::make_unique<sim::CdRom>(Config, Blocks ? Disc(Blocks) : nullptr);
    bus_ = std::make_unique<BusHarness>(*cd_);
  }
  void SetUp() override { Make({}); }
  // The harness fills Cdb with zeros to 12 bytes, so the tests leave off trailing zeros. The
  // default limit of 0xFFFE is the largest even byte count, and keeps short transfers in one
  // chunk.
  PacketRun Run(std::vector<uint8_t> Cdb, uint16_t Limit = 0xFFFE,
                const std::vector<uint8_t>& Out = {}) {
    return bus_->Packet(Cdb, Limit, Out);
  }
  // REQUEST SENSE: key, ASC, ASCQ.
  std::vector<uint8_t> SenseNow() {
    PacketRun r = Run({0x03, 0, 0, 0, 18});
    EXPECT_EQ(r.Data.size(), 18u);
    // A short reply gives an empty vector, so the caller's comparison fails instead of this code
    // reading past the end of the data.
    if (r.Data.size() < 14) return {};
    return {uint8_t(r.Data[2] & 0x0F), r.Data[12], r.Data[13]};
  }

  // Declared before bus_ so that it is destroyed after it; the harness still calls the drive when
  // it goes.
  std::unique_ptr<sim::CdRom> cd_;
  std::unique_ptr<BusHarness> bus_;
};

TEST_F(CdRomTest, SignatureAndZeroStatusAfterResetsUntilTheNextCommand) {
  EXPECT_EQ(bus_->AltStatus(), 0x00);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderLow), 0x14);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderHigh), 0xEB);
  // IDENTIFY DEVICE is refused with the signature in place.
  bus_->Write(sim::kRegCylinderLow, 0);
  // With both cylinder registers overwritten, the 0x14 and 0xEB read below must have been put back
  // by the refused command.
  bus_->Write(sim::kRegCylinderHigh, 2);
  bus_->Command(0xEC);
  bus_->WaitNotBusy();
  // INTRQ has to be looked at before Status(), because reading the status register acknowledges
  // the interrupt. WaitNotBusy polls the alternate status and leaves it pending.
  EXPECT_TRUE(bus_->Irq());
  EXPECT_EQ(bus_->Status(), 0x41);  // DRDY, ERR: the command has run
  // 0x04 is ABRT, the ATA answer to a command the device does not carry out.
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x04);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderLow), 0x14);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderHigh), 0xEB);
  // SRST and DEVICE RESET both leave status 0x00 and the signature.
  EXPECT_EQ(bus_->SoftReset(), 0x00);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderHigh), 0xEB);
  // The packet command writes its byte count limit, 0xFFFE, to the cylinder registers, so the
  // signature checked at the end has to come from DEVICE RESET.
  Run({0x00});
  bus_->Command(0x08);
  // No device time has passed since the command was written, so BSY must go up at once and not
  // with a later event.
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  EXPECT_EQ(bus_->WaitNotBusy(), 0x00);
  EXPECT_FALSE(bus_->Irq());
  EXPECT_EQ(bus_->Read(sim::kRegCylinderLow), 0x14);
}

struct IdentifyCase {
  const char* Name;
  uint8_t Type;
  sim::PacketDrqType Drq;
  const char* Model;
  uint16_t Word0;
  sim::Nanoseconds DrqWithin;  // the longest wait for the packet DRQ the type allows
};

// Stands apart from CdRomTest because each case builds its own drive from the parameter, with no
// medium in it.
class IdentifyPacketTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyPacketTest, WordZeroAndModel) {
  const IdentifyCase& c = GetParam();
  sim::CdRomConfig config;
  config.Atapi.DeviceType = c.Type;
  config.Atapi.Drq = c.Drq;
  config.Atapi.Model = c.Model;
  sim::CdRom device(config, nullptr);
  BusHarness bus(device);
  bus.Command(0xA1);
  bus.WaitNotBusy();
  EXPECT_TRUE(bus.Irq());
  // Reading the status also acknowledges the interrupt checked just above. Without DRQ the 256
  // words below would mean nothing, so the test stops here.
  ASSERT_EQ(bus.Status() & kDrq, kDrq);
  std::vector<uint16_t> w = bus.ReadWords(256);
  EXPECT_EQ(bus.AltStatus() & (kBsy | kDrq), 0);
  // Word 0 is built from 0x8000 for a packet device, the type in bits 8 to 12, 0x80 for removable
  // media and the DRQ type in bits 5 and 6. Type 5 with fast DRQ gives 0x8000 + 0x0500 + 0x80 +
  // 0x40 = 0x85C0; interrupt DRQ adds 0x20 instead of 0x40, and slow DRQ adds nothing.
  EXPECT_EQ(w[0], c.Word0);
  // ATA strings carry the first character of each pair in the high byte: "UJ" is 0x554A in word
  // 27.
  EXPECT_EQ(w[27], uint16_t(c.Model[0] << 8 | c.Model[1]));
  EXPECT_EQ(w[28] >> 8, c.Model[2]);
  // The packet DRQ comes as word 0 announces it: in time for its type, and with an interrupt
  // only for the type that says so.
  PacketRun r = bus.Packet({0x12, 0, 0, 0, 36}, 0xFFFE);
  EXPECT_TRUE(r.PacketDrq);
  EXPECT_LE(r.PacketDrqAfter, c.DrqWithin);
  EXPECT_EQ(r.PacketInterrupt, c.Drq == sim::PacketDrqType::kInterrupt);
  // The low five bits of INQUIRY byte 0 are the device type, so it must agree with the type
  // announced in word 0.
  EXPECT_EQ(r.Data[0], c.Type);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Devices, IdentifyPacketTest,
                         ::testing::Values(
    IdentifyCase{"CdRom", 5, sim::PacketDrqType::kFast, "UJDA110", 0x85C0, 50 * sim::kMicrosecond},
    IdentifyCase{"CdRomDrqInterrupt", 5, sim::PacketDrqType::kInterrupt, "UJDA110", 0x85A0,
                 10 * sim::kMillisecond},
    IdentifyCase{"CdRomSlowDrq", 5, sim::PacketDrqType::kSlow, "UJDA110", 0x8580,
                 3 * sim::kMillisecond},
    IdentifyCase{"Optical", 7, sim::PacketDrqType::kSlow, "LF-D311", 0x8780,
                 3 * sim::kMillisecond},
    IdentifyCase{"Tape", 1, sim::PacketDrqType::kInterrupt, "STT8000A", 0x81A0,
                 10 * sim::kMillisecond}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// A slow drive takes its time: BSY stays up for the time it was given, the command's own busy
// time included, and DRQ comes without an interrupt.
TEST(PacketDrqTest, SlowDrqAfterItsTime) {
  sim::CdRomConfig config;
  config.Atapi.Drq = sim::PacketDrqType::kSlow;
  config.Atapi.PacketDrq = 2900 * sim::kMicrosecond;
  sim::CdRom device(config, nullptr);
  BusHarness bus(device);
  bus.Write(sim::kRegErrorFeatures, 0);
  // The command is written by hand because Packet() would run on past the DRQ and send the packet,
  // while this test stops the clock on either side of it.
  bus.Command(0xA0);
  // One microsecond short of the 2900 configured: BSY must still be up here, and DRQ must be there
  // after the single microsecond that follows.
  bus.Advance(2899 * sim::kMicrosecond);
  EXPECT_EQ(bus.AltStatus() & (kBsy | kDrq), kBsy);
  bus.Advance(1 * sim::kMicrosecond);
  EXPECT_EQ(bus.AltStatus() & (kBsy | kDrq), kDrq);
  EXPECT_EQ(bus.Read(sim::kRegSectorCount) & 0x03, 0x01);  // CoD: the packet is wanted
  EXPECT_FALSE(bus.Irq());
}

TEST_F(CdRomTest, PhasesCarryInterruptReasonAndInterrupts) {
  PacketRun r = Run({0x28, 0, 0, 0, 0, 1, 0, 0, 1}, 0xFFFE);
  EXPECT_TRUE(r.PacketDrq);
  // An assertion, since the checks below index the data up to byte 2047.
  ASSERT_EQ(r.Chunks, std::vector<uint16_t>{2048});
  EXPECT_EQ(r.DataInterrupts, 1);
  EXPECT_TRUE(r.Completed);
  EXPECT_TRUE(r.StatusInterrupt);
  EXPECT_EQ(r.Reason, 0x03);  // I/O and CoD: status
  EXPECT_EQ(r.Status, 0x50);
  EXPECT_EQ(r.Data[0], 1);  // block 1 starts with its number
  // The last byte of block 1 is 2048 modulo 256, which is 0.
  EXPECT_EQ(r.Data[2047], uint8_t(1 + 2047));
}

struct ChunkCase {
  const char* Name;
  std::vector<uint8_t> Cdb;
  uint16_t Limit;
  std::vector<uint16_t> Chunks;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one CdRomTest already has.
class ChunkTest : public CdRomTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, DataSplitsByTheByteCountLimit) {
  PacketRun r = Run(GetParam().Cdb, GetParam().Limit);
  EXPECT_EQ(r.Chunks, GetParam().Chunks);
  // Each data chunk raises its own interrupt; the one for the status phase is counted apart, in
  // StatusInterrupt.
  EXPECT_EQ(r.DataInterrupts, int(GetParam().Chunks.size()));
  EXPECT_TRUE(r.Completed);
  EXPECT_EQ(r.Status & kErr, 0);
}

// The chunks of a case add up to the whole transfer. Limit 0x0301 is 769, rounded down to 768, so
// 2048 bytes go as 768 + 768 + 512. Forty blocks are 81920 bytes, and after 65534 of them 16386
// remain. Only the last chunk may be odd, as in 35 = 4 * 8 + 3.
INSTANTIATE_TEST_SUITE_P(
    Limits, ChunkTest,
    ::testing::Values(
        ChunkCase{"TwoBlocksAtLimit2048", {0x28, 0, 0, 0, 0, 0, 0, 0, 2}, 2048, {2048, 2048}},
        ChunkCase{"OddLimitRoundsDown", {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 0x0301, {768, 768, 512}},
        ChunkCase{"ZeroLimitTakenAsFFFE", {0x28, 0, 0, 0, 0, 0, 0, 0, 40}, 0, {65534, 16386}},
        ChunkCase{"OddLengthEndsWithOddChunk", {0x12, 0, 0, 0, 35}, 8, {8, 8, 8, 8, 3}},
        ChunkCase{"OddLengthOneChunk", {0x03, 0, 0, 0, 17}, 0xFFFE, {17}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct SenseCase {
  const char* Name;
  std::vector<uint8_t> Cdb;
  uint8_t Key, Asc, Ascq;
};

class SenseTest : public CdRomTest, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(SenseTest, ErrorRegisterCarriesTheKeyAndRequestSenseTheRest) {
  const SenseCase& c = GetParam();
  PacketRun r = Run(c.Cdb);
  EXPECT_TRUE(r.Completed);
  EXPECT_EQ(r.Status & kErr, kErr);
  // The sense key sits in the upper four bits of the error register, so the host learns it before
  // it sends REQUEST SENSE.
  EXPECT_EQ(r.Error >> 4, c.Key);
  EXPECT_EQ(r.Reason, 0x03);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{c.Key, c.Asc, c.Ascq}));
  // Reported once: the kept sense is gone after REQUEST SENSE.
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{0, 0, 0}));
}

// The disc has blocks 0 to 99, so a read of two from 99 runs one past the end. In 0xEA the top two
// bits ask for the saved values of page 2Ah. READ CD with 0x04 in byte 1 expects audio sectors on
// a data track, and READ TOC asks to start at track 5 of a disc with one track.
INSTANTIATE_TEST_SUITE_P(
    Errors, SenseTest,
    ::testing::Values(
        SenseCase{"BadOpcode", {0x1A, 0, 0x2A, 0, 0xFF}, 5, 0x20, 0},
        SenseCase{"BadModePage", {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0xFF}, 5, 0x24, 0},
        SenseCase{"SavedValues", {0x5A, 0, 0xEA, 0, 0, 0, 0, 0, 0xFF}, 5, 0x39, 0},
        SenseCase{"ReadPastEnd", {0x28, 0, 0, 0, 0, 99, 0, 0, 2}, 5, 0x21, 0},
        SenseCase{"ReadCdAudioSectors", {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0x10}, 5, 0x64, 0},
        SenseCase{"ReadTocBadTrack", {0x43, 0, 0, 0, 0, 0, 5, 0, 12}, 5, 0x24, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CdRomTest, MediumStatesNotReadyAndUnitAttentionOnce) {
  // Without a medium, TEST UNIT READY fails with key 2 (not ready) and 3Ah, medium not present.
  cd_->EjectMedium();
  PacketRun r = Run({0x00});
  EXPECT_EQ(r.Error >> 4, 2);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{2, 0x3A, 0}));
  // A newly loaded disc leaves a unit attention, key 6 with 28h. It fails one command and is then
  // gone, so the TEST UNIT READY after REQUEST SENSE succeeds.
  cd_->LoadMedium(Disc(10));
  r = Run({0x00});
  EXPECT_EQ(r.Error >> 4, 6);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{6, 0x28, 0}));
  r = Run({0x00});
  EXPECT_EQ(r.Status & kErr, 0);
  // INQUIRY answers without touching a pending unit attention.
  cd_->LoadMedium(Disc(10));
  EXPECT_EQ(Run({0x12, 0, 0, 0, 36}).Status & kErr, 0);
  // READ CAPACITY is the first command after INQUIRY that reports the attention, which shows
  // INQUIRY did not use it up.
  EXPECT_EQ(Run({0x25}).Error >> 4, 6);
}

TEST_F(CdRomTest, StartStopUnitEjectsAndLoadsAndPreventRefusesEject) {
  // Byte 4 of PREVENT ALLOW MEDIUM REMOVAL locks the disc in with 1 and frees it with 0. In START
  // STOP UNIT 0x02 ejects and 0x03 loads.
  EXPECT_EQ(Run({0x1E, 0, 0, 0, 1}).Status & kErr, 0);
  EXPECT_EQ(Run({0x1B, 0, 0, 0, 0x02}).Status & kErr, kErr);
  // 5/53h/02h is medium removal prevented: the eject was refused because of the lock, not as an
  // unknown command.
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{5, 0x53, 0x02}));
  Run({0x1E, 0, 0, 0, 0});
  EXPECT_EQ(Run({0x1B, 0, 0, 0, 0x02}).Status & kErr, 0);
  EXPECT_EQ(Run({0x00}).Error >> 4, 2);
  EXPECT_EQ(Run({0x1B, 0, 0, 0, 0x03}).Status & kErr, 0);
  EXPECT_EQ(Run({0x00}).Error >> 4, 6);  // the disc came back: medium may have changed
}

TEST_F(CdRomTest, ReadCapacityAndTocDescribeOneDataTrack) {
  PacketRun cap = Run({0x25});
  // READ CAPACITY gives the address of the last block, 99 for 100 blocks, and then the block
  // length, 0x0800 = 2048.
  EXPECT_EQ(cap.Data, (std::vector<uint8_t>{0, 0, 0, 99, 0, 0, 8, 0}));
  PacketRun toc = Run({0x43, 0x02, 0, 0, 0, 0, 0, 0, 20});  // MSF
  ASSERT_EQ(toc.Data.size(), 20u);
  // The length field does not count its own two bytes: a 4-byte header and two 8-byte descriptors
  // make 20, less 2 is 18.
  EXPECT_EQ(toc.Data[1], 18);
  EXPECT_EQ(toc.Data[6], 1);  // track 1 at 00:02:00
  EXPECT_EQ(toc.Data[9], 0);
  EXPECT_EQ(toc.Data[10], 2);
  // Addresses in minutes, seconds and frames start 150 frames before block 0. Block 100 is frame
  // 250, and at 75 frames a second that is 3 seconds and 25 frames.
  EXPECT_EQ(toc.Data[14], 0xAA);  // lead-out at block 100 = 00:03:25
  EXPECT_EQ(toc.Data[18], 3);
  EXPECT_EQ(toc.Data[19], 25);
}

struct ReadCdCase {
  const char* Name;
  uint8_t Fields;  // byte 9
  size_t BytesPerSector;
};

class ReadCdTest : public CdRomTest, public ::testing::WithParamInterface<ReadCdCase> {};

TEST_P(ReadCdTest, FieldSelectionGivesTheFieldLengths) {
  PacketRun r = Run({0xBE, 0x08 /* mode 1 */, 0, 0, 0, 3, 0, 0, 2, GetParam().Fields});
  EXPECT_EQ(r.Status & kErr, 0);
  EXPECT_EQ(r.Data.size(), 2 * GetParam().BytesPerSector);
  // READ CD MSF over the same blocks (00:02:03 to 00:02:05) gives the same bytes.
  PacketRun msf = Run({0xB9, 0x08, 0, 0, 2, 3, 0, 2, 5, GetParam().Fields});
  // Frame 00:02:03 is 153 - 150 = block 3. The end address is exclusive, so 00:02:05 stops before
  // block 5 and both commands read blocks 3 and 4.
  EXPECT_EQ(msf.Data, r.Data);
}

// Each bit of byte 9 adds its field: sync 12 + header 4 + user data 2048 + EDC and ECC 288 = 2352
// for 0xF8. The C2 field has one bit for each of the 2352 bytes, so 294 bytes. Selecting nothing
// is a good command without data.
INSTANTIATE_TEST_SUITE_P(Fields, ReadCdTest,
                         ::testing::Values(ReadCdCase{"UserData", 0x10, 2048},
                                           ReadCdCase{"Sync", 0x80, 12},
                                           ReadCdCase{"Header", 0x20, 4},
                                           ReadCdCase{"EdcEcc", 0x08, 288},
                                           ReadCdCase{"WholeSector", 0xF8, 2352},
                                           ReadCdCase{"UserDataAndC2", 0x12, 2048 + 294},
                                           ReadCdCase{"Nothing", 0x00, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CdRomTest, RawSectorHasSyncHeaderAndUserData) {
  PacketRun r = Run({0xBE, 0, 0, 0, 0, 5, 0, 0, 1, 0xF8});
  ASSERT_EQ(r.Data.size(), 2352u);
  EXPECT_EQ(r.Data[0], 0x00);
  EXPECT_EQ(r.Data[1], 0xFF);
  EXPECT_EQ(r.Data[11], 0x00);
  EXPECT_EQ((std::vector<uint8_t>(r.Data.begin() + 12, r.Data.begin() + 16)),
            (std::vector<uint8_t>{0x00, 0x02, 0x05, 0x01}));  // 00:02:05, mode 1
  // User data starts after 12 sync and 4 header bytes.
  EXPECT_EQ(r.Data[16], 5);                                   // user data of block 5
}

TEST_F(CdRomTest, ModeSenseGivesTenByteRecoveryPageAndNoBlockDescriptor) {
  PacketRun p1 = Run({0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0xFF});
  ASSERT_EQ(p1.Data.size(), 8u + 12);
  // As in the TOC, the length leaves out its own two bytes: 8 + 12 - 2 = 18.
  EXPECT_EQ(p1.Data[1], 18);  // mode data length
  // Bytes 6 and 7 are the block descriptor length; zero means the first page follows at byte 8.
  EXPECT_EQ(p1.Data[6] | p1.Data[7], 0);
  EXPECT_EQ(p1.Data[8], 0x01);
  EXPECT_EQ(p1.Data[9], 0x0A);
  PacketRun p2a = Run({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF});
  EXPECT_EQ(p2a.Data.size(), 8u + 22);
  EXPECT_EQ(p2a.Data[1], 28);
  PacketRun all = Run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF});
  EXPECT_EQ(all.Data.size(), 8u + 12 + 8 + 16 + 22);
  // An allocation length below the 66 bytes available cuts the reply to 10.
  PacketRun cut = Run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 10});
  EXPECT_EQ(cut.Data.size(), 10u);
}

// An odd chunk carries a pad byte in its last word's high half: not part of the command's data.
TEST_F(CdRomTest, RecordKeepsTheDataWithoutPadBytes) {
  PacketRun inquiry = Run({0x12, 0, 0, 0, 35}, 8);
  const sim::CommandTruth& in = *cd_->Truth();
  EXPECT_EQ(in.Class, sim::DeviceClass::kPacket);
  EXPECT_EQ(in.PeripheralType, 5);
  EXPECT_EQ(in.Packet, 0x12);
  EXPECT_TRUE(in.HostData);
  EXPECT_EQ(in.In, inquiry.Data);
  // The 35 bytes came as 8 + 8 + 8 + 8 + 3. The last chunk took two words, and its fourth byte is
  // the pad, at offset 35 of the raw stream.
  EXPECT_EQ(in.InPads, std::vector<size_t>{35});
  // The harness filled the 5 bytes given above to a 12-byte packet, and the record counts what
  // went over the bus.
  EXPECT_EQ(in.PacketBytes, 12u);

  std::vector<uint8_t> list(8, 0);
  // An 8-byte header and 11 page bytes make an odd list of 19. The page is one byte short, but
  // only the recording is checked here, not the command's result.
  list.insert(list.end(), {0x01, 0x0A, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0});
  Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 19}, 0xFFFE, list);
  EXPECT_EQ(cd_->Truth()->Out, list);
  EXPECT_EQ(cd_->Truth()->OutPads, std::vector<size_t>{19});
}

TEST_F(CdRomTest, ModeSelectNeedsPfAndTheLongRecoveryPage) {
  std::vector<uint8_t> header(8, 0);
  std::vector<uint8_t> long_page = header;
  long_page.insert(long_page.end(), {0x01, 0x0A, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> short_page = header;
  short_page.insert(short_page.end(), {0x01, 0x06, 0x00, 0x09, 0, 0, 0, 0});
  // The list length goes into CDB byte 8 alone, so lists must stay below 256 bytes.
  auto select = [&](uint8_t Byte1, const std::vector<uint8_t>& List) {
    return Run({0x55, Byte1, 0, 0, 0, 0, 0, 0, uint8_t(List.size())}, 0xFFFE, List);
  };
  // Without PF (0x10 in byte 1) the fault is in the CDB, hence 24h. With PF set and the short
  // page, the fault is in the parameter list, hence 26h.
  EXPECT_EQ(select(0x00, long_page).Status & kErr, kErr);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{5, 0x24, 0}));
  EXPECT_EQ(select(0x10, short_page).Status & kErr, kErr);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{5, 0x26, 0}));
  PacketRun ok = select(0x10, long_page);
  EXPECT_EQ(ok.Status & kErr, 0);
  EXPECT_EQ(ok.Chunks, std::vector<uint16_t>{20});
  // The page starts at byte 8 and the retry count is its byte 3, so it is read back from byte 11.
  EXPECT_EQ(Run({0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0xFF}).Data[11], 0x09);  // retry count kept
}

// An older drive keeps page 01h in its 6-byte form: it reports that form and takes only it.
TEST_F(CdRomTest, ShortRecoveryPageDriveKeepsTheSixBytePage) {
  sim::CdRomConfig config;
  config.ShortRecoveryPage = true;
  Make(config);
  PacketRun sense = Run({0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0xFF});
  EXPECT_EQ(sense.Data,
            (std::vector<uint8_t>{0, 14, 0x01, 0, 0, 0, 0, 0, 0x01, 0x06, 0, 0x05, 0, 0, 0, 0}));
  std::vector<uint8_t> long_page(8, 0);
  long_page.insert(long_page.end(), {0x01, 0x0A, 0x00, 0x09, 0, 0, 0, 0, 0xFF, 0, 0, 0});
  EXPECT_EQ(Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 20}, 0xFFFE, long_page).Status & kErr, kErr);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{5, 0x26, 0}));
  std::vector<uint8_t> short_page(8, 0);
  short_page.insert(short_page.end(), {0x01, 0x06, 0x00, 0x09, 0, 0, 0, 0});
  EXPECT_EQ(Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 16}, 0xFFFE, short_page).Status & kErr, 0);
  // Looks at the drive's own page rather than sensing it again; the retry count went from 5 to 9.
  EXPECT_EQ(cd_->Pages()[0].Current, (std::vector<uint8_t>{0x01, 0x06, 0, 0x09, 0, 0, 0, 0}));
}

// A drive that answers its pages only one at a time refuses page 3Fh as an invalid field.
TEST_F(CdRomTest, AllPagesRefusedWhenTheDriveSaysSo) {
  sim::CdRomConfig config;
  config.Atapi.RefusesAllPages = true;
  Make(config);
  PacketRun all = Run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF});
  EXPECT_TRUE(all.Completed);
  EXPECT_TRUE(all.Data.empty());
  EXPECT_EQ(all.Status & kErr, kErr);
  EXPECT_EQ(all.Error >> 4, 5);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{5, 0x24, 0}));
  // Only the request for all pages is refused; a single page still comes in full.
  EXPECT_EQ(Run({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF}).Data.size(), 8u + 22);
}

// The vendor page makes mode data of odd length both ways: 21 bytes sensed, in one chunk with
// an odd byte count, and a 21-byte MODE SELECT list that changes the changeable bytes only.
TEST_F(CdRomTest, VendorPageOfOddLength) {
  sim::CdRomConfig config;
  config.VendorPage = true;
  Make(config);
  const std::vector<uint8_t> page = {0x20, 0x0B, 0x11, 0x22, 0x33, 0x44, 0x55,
                                     0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  PacketRun sense = Run({0x5A, 0, 0x20, 0, 0, 0, 0, 0, 0xFF});
  // The 8-byte header and the 13-byte page make 21.
  EXPECT_EQ(sense.Chunks, std::vector<uint16_t>{21});
  std::vector<uint8_t> expected = {0, 19, 0x01, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), page.begin(), page.end());
  EXPECT_EQ(sense.Data, expected);
  // The changeable mask: bytes 2 to 5.
  PacketRun mask = Run({0x5A, 0, 0x60, 0, 0, 0, 0, 0, 0xFF});
  // 0x60 is page 20h with 0x40 added, which asks for the changeable mask instead of the current
  // values. The mask has the same layout, so the page's data starts at byte 10, after the header,
  // page code and page length.
  ASSERT_EQ(mask.Data.size(), 21u);
  EXPECT_EQ((std::vector<uint8_t>(mask.Data.begin() + 10, mask.Data.end())),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}));

  std::vector<uint8_t> list(8, 0);
  list.insert(list.end(), page.begin(), page.end());
  // Page bytes 2 and 5 are the first and last that may change, so this write tries both edges of
  // the mask.
  list[8 + 2] = 0xA1;
  list[8 + 5] = 0xA4;
  PacketRun select = Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 21}, 0xFFFE, list);
  EXPECT_EQ(select.Status & kErr, 0);
  EXPECT_EQ(select.Chunks, std::vector<uint16_t>{21});
  std::vector<uint8_t> changed = page;
  changed[2] = 0xA1;
  changed[5] = 0xA4;
  EXPECT_EQ(cd_->Pages().back().Current, changed);
  // A byte outside the mask is refused, and nothing changes.
  list[8 + 6] = 0x00;
  // Page bytes 2 and 5 in the list already match the drive's values, so byte 6, changed from 0x55
  // to 0, is the only cause for the refusal.
  EXPECT_EQ(Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 21}, 0xFFFE, list).Status & kErr, kErr);
  EXPECT_EQ(SenseNow(), (std::vector<uint8_t>{5, 0x26, 0}));
  EXPECT_EQ(cd_->Pages().back().Current, changed);
}

}  // namespace
