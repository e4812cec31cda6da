// The ATA disk model driven from the register side.
#include "sim/devices/ata_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tests/sim/bus_harness.h"

namespace {

using sim::AtaDisk;
using sim::AtaDiskConfig;
using simtest::BusHarness;
using simtest::kBsy;
using simtest::kDrq;
using simtest::kErr;

// Plays the host's part against the disk model: tests load the task file registers through
// BusHarness, issue a command, wait for busy to clear, then check status, interrupt line, error
// register and data. DiskTest owns the disk and its bus, and Make replaces both when a test needs
// another configuration; the parameterized suites build on it. Reading Status acknowledges the
// interrupt while AltStatus and WaitNotBusy leave it pending, so the order of these calls matters
// throughout. Sectors numbered with their own address show which one a read reached. Later tests
// also look at the disk's record of each command and at a store kept in a file.
constexpr uint8_t kStatusReady = 0x50;  // DRDY | DSC

// A store whose every sector starts with its own LBA (little-endian) so reads show the address.
std::unique_ptr<sim::MemoryStore> NumberedStore(uint32_t Sectors) {
  auto store = std::make_unique<sim::MemoryStore>(uint64_t{Sectors} * 512);
  for (uint32_t s = 0; s < Sectors; ++s) {
    // Lowest byte first: sector 258 starts with 02 01 00 00.
    for (int i = 0; i < 4; ++i) store->Bytes()[size_t{s} * 512 + i] = uint8_t(s >> (8 * i));
  }
  return store;
}

uint32_t LbaOf(const std::vector<uint16_t>& Sector) {
  // Needs at least two words, low word first: 0x2345, 0x0001 gives 0x12345. The high word is
  // widened before the shift, as it would otherwise be shifted as a signed int and could overflow.
  return Sector[0] | uint32_t{Sector[1]} << 16;
}

// Identify strings hold the first character of each pair in the high byte, so "AC" arrives as
// 0x4143. Count is in words, so the result has twice as many characters, padding included.
std::string IdentifyString(const std::vector<uint16_t>& W, int First, int Count) {
  std::string s;
  for (int i = First; i < First + Count; ++i) {
    s += char(W[i] >> 8);
    s += char(W[i] & 0xFF);
  }
  return s;
}

class DiskTest : public ::testing::Test {
 protected:
  void Make(AtaDiskConfig Config, uint32_t Sectors = 1008 * 4) {
    // The harness refers to the disk, so it has to go before the old disk is replaced. The default
    // store holds 4032 sectors, which is 4 cylinders of 16 heads and 63 sectors; a test with
    // another geometry passes its own size if it needs one.
    bus_.reset();
    disk_ = std::make_unique<AtaDisk>(Config, NumberedStore(Sectors));
    bus_ = std::make_unique<BusHarness>(*disk_);
  }
  void SetUp() override {
    AtaDiskConfig c;
    c.Cylinders = 4;
    c.Heads = 16;
    c.SectorsPerTrack = 63;
    Make(c);
  }
  // Issues a non-data command and returns the final status (acknowledging it).
  uint8_t NonData(uint8_t Opcode) {
    bus_->Command(Opcode);
    bus_->WaitNotBusy();
    // This read clears the interrupt but leaves the error register, so callers can look at that
    // next. It also serves data commands that are expected to fail before their first block.
    return bus_->Status();
  }

  // Declared before the harness so that it is destroyed after it.
  std::unique_ptr<AtaDisk> disk_;
  std::unique_ptr<BusHarness> bus_;
};

TEST_F(DiskTest, IdentifyDeviceReportsConfiguration) {
  AtaDiskConfig c;
  c.Model = "ACME SOLIDDISK 2000";
  c.Firmware = "FW12";
  c.Serial = "SN42";
  c.Cylinders = 4;
  c.Heads = 16;
  c.SectorsPerTrack = 63;
  c.MaxMultiple = 8;
  // Differs from the 4032 sectors of the geometry, so the capacity in words 57-58 can't be
  // mistaken for the LBA capacity in words 60-61.
  c.LbaSectors = 4000;
  c.Removable = true;
  Make(c);
  bus_->Command(0xEC);
  bus_->WaitNotBusy();
  EXPECT_TRUE(bus_->Irq());
  // Acknowledges the interrupt for the data block, so one seen after the transfer would have to be
  // new.
  EXPECT_EQ(bus_->Status(), kStatusReady | kDrq);
  std::vector<uint16_t> w = bus_->ReadWords(256);
  EXPECT_EQ(bus_->Status(), kStatusReady);  // PIO in: no interrupt after the only block
  EXPECT_FALSE(bus_->Irq());
  // Bit 7 of word 0 marks removable media; bit 9 of word 49, checked below, marks LBA support.
  EXPECT_EQ(w[0] & 0x0080, 0x0080);
  EXPECT_EQ(w[1], 4);
  EXPECT_EQ(w[3], 16);
  EXPECT_EQ(w[6], 63);
  // Twenty words make 40 characters, so the 19-character name is followed by 21 spaces.
  EXPECT_EQ(IdentifyString(w, 27, 20), "ACME SOLIDDISK 2000                     ");
  EXPECT_EQ(IdentifyString(w, 23, 4), "FW12    ");
  EXPECT_EQ(IdentifyString(w, 10, 10).substr(0, 4), "SN42");
  EXPECT_EQ(w[47] & 0xFF, 8);
  EXPECT_EQ(w[49] & 0x0200, 0x0200);
  EXPECT_EQ(w[57] | uint32_t{w[58]} << 16, 4u * 16 * 63);
  EXPECT_EQ(w[60] | uint32_t{w[61]} << 16, 4000u);
}

TEST_F(DiskTest, SoftResetShowsBusyThenDiskSignature) {
  // A value the signature doesn't have, so the zero read back later must come from the reset.
  bus_->Write(sim::kRegCylinderLow, 0x12);
  // Bit 2 is SRST. Writing 0x08 below releases it, and the disk then stays busy a while longer
  // before it shows its signature.
  bus_->Control(0x0C);
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  bus_->Advance(sim::kMillisecond);
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);  // still in reset while SRST is held
  bus_->Control(0x08);
  EXPECT_EQ(bus_->AltStatus() & kBsy, kBsy);
  EXPECT_EQ(bus_->WaitNotBusy(), kStatusReady);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderLow), 0x00);
  EXPECT_EQ(bus_->Read(sim::kRegCylinderHigh), 0x00);
  EXPECT_EQ(bus_->Read(sim::kRegSectorCount), 0x01);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x01);  // diagnostic code, ERR clear
}

TEST_F(DiskTest, DeviceOneReadsAbsentAndTakesNoCommand) {
  // Bit 4 of this register selects device 1, and 0xA0 selects device 0 again. The register itself
  // still reads back while the status reads zero.
  bus_->Write(sim::kRegDeviceHead, 0xB0);
  EXPECT_EQ(bus_->AltStatus(), 0x00);
  EXPECT_EQ(bus_->Status(), 0x00);
  EXPECT_EQ(bus_->Read(sim::kRegDeviceHead), 0xB0);
  bus_->Command(0xEC);
  // Leaves ample time for a wrongly accepted command to finish and raise its interrupt.
  bus_->Advance(sim::kSecond);
  EXPECT_FALSE(bus_->Irq());
  bus_->Write(sim::kRegDeviceHead, 0xA0);
  EXPECT_EQ(bus_->Status(), kStatusReady);  // device 0 never saw the command
}

TEST_F(DiskTest, StatusReadAcknowledgesAlternateStatusDoesNotAndNienMasks) {
  bus_->Write(sim::kRegSectorCount, 2);
  // SET MULTIPLE MODE stands for any command that moves no data and ends with an interrupt.
  bus_->Command(0xC6);
  bus_->WaitNotBusy();
  EXPECT_TRUE(bus_->Irq());
  bus_->AltStatus();
  EXPECT_TRUE(bus_->Irq());
  bus_->Control(0x0A);  // nIEN
  // nIEN holds the line down without dropping the pending interrupt, which shows again once the
  // bit is cleared.
  EXPECT_FALSE(bus_->Irq());
  bus_->Control(0x08);
  EXPECT_TRUE(bus_->Irq());  // still pending
  bus_->Status();
  EXPECT_FALSE(bus_->Irq());
}

TEST_F(DiskTest, ReadSectorsInterruptsPerBlockAndEndsWithoutOne) {
  bus_->SetLba(10, 3);
  bus_->Command(0x20);
  int interrupts = 0;
  std::vector<uint16_t> data = bus_->ReadBlocks(256, 3, &interrupts);
  ASSERT_EQ(data.size(), 3u * 256);
  EXPECT_EQ(interrupts, 3);
  EXPECT_EQ(LbaOf({data.begin(), data.begin() + 2}), 10u);
  // Word 512 begins the third sector, 12. The three interrupts announce the three blocks, and the
  // end of the command adds none.
  EXPECT_EQ(LbaOf({data.begin() + 512, data.begin() + 514}), 12u);
  EXPECT_EQ(bus_->WaitNotBusy(), kStatusReady);
  EXPECT_FALSE(bus_->Irq());
}

struct MultipleCase {
  uint8_t Count;
  bool Accepted;
};

class SetMultipleTest : public DiskTest, public ::testing::WithParamInterface<MultipleCase> {};

TEST_P(SetMultipleTest, AcceptsPowersOfTwoUpToWord47) {
  bus_->Write(sim::kRegSectorCount, GetParam().Count);
  uint8_t status = NonData(0xC6);
  EXPECT_EQ((status & kErr) != 0, !GetParam().Accepted);
  if (!GetParam().Accepted) {
    // 0x04 is ABRT, command aborted.
    EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x04);
  }
}

// 3 and 6 lie below an accepted count, so they are refused for not being powers of two; 32 is a
// power of two and is refused for its size.
INSTANTIATE_TEST_SUITE_P(Counts, SetMultipleTest,
                         ::testing::Values(MultipleCase{0, true}, MultipleCase{2, true},
                                           MultipleCase{16, true}, MultipleCase{1, true},
                                           MultipleCase{3, false}, MultipleCase{6, false},
                                           MultipleCase{32, false}));

TEST_F(DiskTest, ReadMultipleMovesTheMultipleCountPerBlock) {
  bus_->SetLba(0, 10);
  EXPECT_EQ(NonData(0xC4) & kErr, kErr);  // multiple mode not set: aborted
  bus_->Write(sim::kRegSectorCount, 4);
  ASSERT_EQ(NonData(0xC6), kStatusReady);
  bus_->SetLba(100, 10);
  bus_->Command(0xC4);
  std::vector<uint16_t> sizes;
  std::vector<uint16_t> data;
  // Three blocks are expected. The spare rounds let a surplus block show up in sizes, while the
  // bound keeps a disk that goes on offering data from hanging the test.
  for (int b = 0; b < 5; ++b) {
    bus_->WaitNotBusy();
    if ((bus_->Status() & kDrq) == 0) break;
    size_t words = 0;
    // Measures the block by taking words until DRQ drops, instead of assuming its length.
    while ((bus_->AltStatus() & kDrq) != 0) {
      data.push_back(bus_->ReadWords(1)[0]);
      ++words;
    }
    sizes.push_back(static_cast<uint16_t>(words));
  }
  ASSERT_EQ(data.size(), 10u * 256);
  // The low word is enough to name the sector at these small addresses.
  for (uint32_t s = 0; s < 10; ++s) EXPECT_EQ(data[s * 256], 100 + s);
  EXPECT_EQ(sizes, (std::vector<uint16_t>{1024, 1024, 512}));  // 4 + 4 + the 2 left
}

TEST_F(DiskTest, WriteSectorsFirstBlockWithoutInterruptThenPerBlock) {
  bus_->SetLba(7, 2);
  bus_->Command(0x30);
  bus_->WaitNotBusy();
  // The host may send the first block as soon as DRQ is up. Interrupts come after a block has been
  // taken, so two blocks give two, the second one marking the end.
  EXPECT_FALSE(bus_->Irq());
  ASSERT_EQ(bus_->AltStatus() & kDrq, kDrq);
  bus_->WriteWords(std::vector<uint16_t>(256, 0xAAAA));
  bus_->WaitNotBusy();
  EXPECT_TRUE(bus_->Irq());
  ASSERT_EQ(bus_->Status() & kDrq, kDrq);
  bus_->WriteWords(std::vector<uint16_t>(256, 0x5555));
  bus_->WaitNotBusy();
  EXPECT_TRUE(bus_->Irq());
  EXPECT_EQ(bus_->Status(), kStatusReady);
  auto& bytes = static_cast<sim::MemoryStore&>(disk_->Store()).Bytes();
  EXPECT_EQ(bytes[7 * 512], 0xAA);
  EXPECT_EQ(bytes[8 * 512 + 511], 0x55);
  // Sector 9 still starts with its own number, so the write stopped after sectors 7 and 8.
  EXPECT_EQ(bytes[9 * 512], 9);  // untouched
}

struct ChsCase {
  const char* Name;
  uint8_t Heads;  // INITIALIZE DEVICE PARAMETERS (0: not issued)
  uint8_t Sectors;
  uint16_t Cylinder;
  uint8_t Head;
  uint8_t Sector;
  // (Cylinder * heads + Head) * sectors + Sector - 1, as sectors count from 1. For 8 heads and 32
  // sectors, cylinder 1, head 2, sector 5 is (8 + 2) * 32 + 4 = 324.
  int64_t Lba;  // -1: IDNF
};

class ChsTest : public DiskTest, public ::testing::WithParamInterface<ChsCase> {};

TEST_P(ChsTest, AddressesFollowTheCurrentTranslation) {
  const ChsCase& c = GetParam();
  if (c.Heads != 0) {
    // The command takes the highest head number, not the number of heads. It shares its registers
    // with the address, so SetChs has to come after it.
    bus_->Write(sim::kRegDeviceHead, uint8_t(c.Heads - 1));
    bus_->Write(sim::kRegSectorCount, c.Sectors);
    ASSERT_EQ(NonData(0x91), kStatusReady);
  }
  bus_->SetChs(c.Cylinder, c.Head, c.Sector, 1);
  bus_->Command(0x20);
  bus_->WaitNotBusy();
  uint8_t status = bus_->Status();
  if (c.Lba < 0) {
    EXPECT_EQ(status & kErr, kErr);
    // 0x10 is IDNF, address not found. No data block follows it, so the test ends here.
    EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x10);
    return;
  }
  ASSERT_EQ(status & kDrq, kDrq);
  EXPECT_EQ(LbaOf(bus_->ReadWords(256)), uint32_t(c.Lba));
}

// The last row lies beyond the translation but not beyond the store: 14 * 52 is 728 sectors a
// cylinder, and 4032 sectors hold 5 whole cylinders, 0 to 4. Cylinder 5 would start at 3640 and is
// still refused.
INSTANTIATE_TEST_SUITE_P(
    Translations, ChsTest,
    ::testing::Values(ChsCase{"Default_C1", 0, 0, 1, 0, 1, 1008},
                      ChsCase{"Default_S63", 0, 0, 0, 0, 63, 62},
                      ChsCase{"Default_Sector0", 0, 0, 0, 0, 0, -1},
                      ChsCase{"Idp8x32", 8, 32, 1, 2, 5, (1 * 8 + 2) * 32 + 4},
                      ChsCase{"Idp8x32_HeadOutside", 8, 32, 0, 8, 1, -1},
                      ChsCase{"Idp8x32_SectorOutside", 8, 32, 0, 0, 33, -1},
                      ChsCase{"Idp14x52", 14, 52, 2, 13, 52, (2 * 14 + 13) * 52 + 51},
                      ChsCase{"Idp14x52_CylinderOutside", 14, 52, 5, 0, 1, -1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DiskTest, InitializeDeviceParametersRefusesZeroSectors) {
  bus_->Write(sim::kRegDeviceHead, 0x07);
  bus_->Write(sim::kRegSectorCount, 0);
  EXPECT_EQ(NonData(0x91) & kErr, kErr);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x04);
  // The refused command asked for 8 heads, so 16 shows that no part of it was applied.
  EXPECT_EQ(disk_->CurrentHeads(), 16);
}

TEST_F(DiskTest, SectorCountZeroMeans256AndTheEndGivesIdnf) {
  uint32_t last = disk_->AddressableSectors();
  // 256 sectors from here end exactly on the last one. Starting one sector later runs one past the
  // end.
  bus_->SetLba(last - 256, 0);
  EXPECT_EQ(NonData(0x40), kStatusReady);
  bus_->SetLba(last - 255, 0);
  EXPECT_EQ(NonData(0x40) & kErr, kErr);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x10);
  // A read that runs off the end moves the sectors inside, then reports IDNF.
  bus_->SetLba(last - 1, 2);
  bus_->Command(0x20);
  EXPECT_EQ(bus_->ReadBlocks(256, 1).size(), 256u);
  bus_->WaitNotBusy();
  EXPECT_TRUE(bus_->Irq());
  // ERR without DRQ: the second sector is reported as missing and no data are offered for it.
  EXPECT_EQ(bus_->Status() & (kErr | kDrq), kErr);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x10);
}

TEST_F(DiskTest, OtherCommandsAbort) {
  // The media commands 0xDA and 0xED are among these because this disk wasn't set up as removable;
  // the tests below show them working on one that is.
  for (uint8_t opcode : {uint8_t(0xA0), uint8_t(0xA1), uint8_t(0x08), uint8_t(0xDA), uint8_t(0xED),
                         uint8_t(0x50), uint8_t(0xEF)}) {
    EXPECT_EQ(NonData(opcode), 0x51) << int(opcode);
    EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x04) << int(opcode);
  }
}

// Removable media.
struct MediaCase {
  const char* Name;
  // The four flags are, as the rows use them: medium present, medium changed, change requested,
  // write protected.
  sim::AtaMediumState State;
  uint8_t FirstError;   // GET MEDIA STATUS, first time
  uint8_t SecondError;  // and again
};

class MediaTest : public DiskTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediaTest, GetMediaStatusReportsTheMedium) {
  AtaDiskConfig c;
  c.Cylinders = 4;
  c.Removable = true;
  c.Medium = GetParam().State;
  Make(c);
  // Asking twice separates events, which are cleared once reported, from conditions such as a
  // missing medium, which last.
  for (uint8_t expected : {GetParam().FirstError, GetParam().SecondError}) {
    uint8_t status = NonData(0xDA);
    EXPECT_EQ(status & kErr, expected != 0 ? kErr : 0);
    EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, MediaTest,
    ::testing::Values(MediaCase{"Present", {true, false, false, false}, 0x00, 0x00},
                      MediaCase{"NoMedium", {false, false, false, false}, 0x02, 0x02},
                      MediaCase{"ChangedOnce", {true, true, false, false}, 0x20, 0x00},
                      MediaCase{"ChangeRequestOnce", {true, false, true, false}, 0x08, 0x00},
                      MediaCase{"WriteProtected", {true, false, false, true}, 0x40, 0x40}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DiskTest, RemovableLockEjectAndMediumChecks) {
  AtaDiskConfig c;
  c.Cylinders = 4;
  c.Removable = true;
  Make(c);
  // The steps build on each other: the lock blocks the eject, the eject leaves no medium, and
  // inserting one raises the change that a later status request reports and clears.
  EXPECT_EQ(NonData(0xDE), kStatusReady);  // DOOR LOCK
  EXPECT_EQ(NonData(0xED), 0x51);          // MEDIA EJECT refused while locked
  EXPECT_EQ(NonData(0xDF), kStatusReady);  // DOOR UNLOCK
  EXPECT_EQ(NonData(0xED), kStatusReady);  // ejected
  EXPECT_EQ(NonData(0xDA), 0x51);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x02);  // NM
  bus_->SetLba(0, 1);
  EXPECT_EQ(NonData(0x20), 0x51);  // no medium to read
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x02);
  disk_->InsertMedium();
  EXPECT_EQ(NonData(0xDA), 0x51);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x20);  // MC once
  EXPECT_EQ(NonData(0xC2), kStatusReady);               // format command of removable media
  disk_->SetWriteProtected(true);
  bus_->SetLba(0, 1);
  // Refused before the data phase: 0x51 has no DRQ, so the host has no block to send.
  EXPECT_EQ(NonData(0x30), 0x51);
  EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), 0x40);
}

// With media status notification on, READ, WRITE and VERIFY report what GET MEDIA STATUS would:
// a change (MC) and the eject button (MCR) once, a missing medium (NM) every time.
struct AccessCase {
  const char* Name;
  bool Notification;
  sim::AtaMediumState State;
  uint8_t First, Second;  // error register of the first and second access
};

class MediaAccessTest : public DiskTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(MediaAccessTest, ReadWriteAndVerifyReportTheMedium) {
  for (uint8_t opcode : {uint8_t(0x20), uint8_t(0x30), uint8_t(0x40)}) {
    SCOPED_TRACE(int(opcode));
    AtaDiskConfig c;
    c.Cylinders = 4;
    c.Removable = true;
    c.MediaStatusOnAccess = GetParam().Notification;
    c.Medium = GetParam().State;
    // A fresh disk for each opcode, because the first access uses up the change or request that
    // the next opcode must see again.
    Make(c);
    for (uint8_t expected : {GetParam().First, GetParam().Second}) {
      bus_->SetLba(3, 1);
      bus_->Command(opcode);
      bus_->WaitNotBusy();
      if (expected == 0) {
        EXPECT_EQ(bus_->Status() & kErr, 0);
        // An accepted READ or WRITE waits for its one block, which has to be moved before the next
        // command. VERIFY moves none.
        if (opcode == 0x20) bus_->ReadWords(256);
        if (opcode == 0x30) bus_->WriteWords(std::vector<uint16_t>(256, 0));
        bus_->WaitNotBusy();
        continue;
      }
      EXPECT_EQ(bus_->Status() & (kErr | kDrq), kErr);
      EXPECT_EQ(bus_->Read(sim::kRegErrorFeatures), expected);
    }
  }
}

// The first and last rows have the same medium and differ in the notification setting, so it alone
// accounts for the missing error.
INSTANTIATE_TEST_SUITE_P(
    States, MediaAccessTest,
    ::testing::Values(
        AccessCase{"Changed", true, {true, true, false, false}, 0x20, 0x00},
        AccessCase{"ChangeRequested", true, {true, false, true, false}, 0x08, 0x00},
        AccessCase{"NoMedium", true, {false, false, false, false}, 0x02, 0x02},
        AccessCase{"ChangedWithoutNotification", false, {true, true, false, false}, 0x00, 0x00}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A card set up for a BIOS translation: it reports 7 heads and 54 sectors, and addresses with 16
// and 63 until INITIALIZE DEVICE PARAMETERS says otherwise.
TEST_F(DiskTest, PowerOnTranslationDiffersFromTheReportedGeometry) {
  AtaDiskConfig c;
  c.Cylinders = 20;
  c.Heads = 7;
  c.SectorsPerTrack = 54;
  // Without LBA, the reads below depend on the translation in force.
  c.LbaSupported = false;
  c.TranslationHeads = 16;
  c.TranslationSectors = 63;
  Make(c, 20 * 7 * 54);
  bus_->Command(0xEC);
  std::vector<uint16_t> identify = bus_->ReadBlocks(256, 1);
  ASSERT_EQ(identify.size(), 256u);
  EXPECT_EQ(identify[1], 20);
  EXPECT_EQ(identify[3], 7);
  EXPECT_EQ(identify[6], 54);
  // The translation can reach whole cylinders only: 7560 sectors over 1008 is 7.5, which gives 7.
  EXPECT_EQ(identify[54], 20 * 7 * 54 / (16 * 63));
  EXPECT_EQ(identify[55], 16);
  EXPECT_EQ(identify[56], 63);
  // Head 15 and sector 63 exist under 16 and 63 but not under the reported 7 and 54. The expected
  // sector is (32 + 15) * 63 + 62 = 3023.
  bus_->SetChs(2, 15, 63, 1);
  bus_->Command(0x20);
  EXPECT_EQ(LbaOf(bus_->ReadBlocks(256, 1)), (2u * 16 + 15) * 63 + 62);
  // Head number 6 is the highest of 7 heads. With the card's own geometry set, cylinder 1 starts
  // at sector 378 instead of 1008.
  bus_->Write(sim::kRegDeviceHead, 6);
  bus_->Write(sim::kRegSectorCount, 54);
  ASSERT_EQ(NonData(0x91), kStatusReady);
  bus_->SetChs(1, 0, 1, 1);
  bus_->Command(0x20);
  EXPECT_EQ(LbaOf(bus_->ReadBlocks(256, 1)), 7u * 54);
}

// Powered up again (the card put back in its socket), the disk has forgotten its multiple
// count, the translation it was given and the door lock, and has dropped the command in flight.
TEST_F(DiskTest, PowerCycleForgetsTheSettingsAndTheCommandInFlight) {
  AtaDiskConfig c;
  c.Cylinders = 4;
  c.Removable = true;
  Make(c);
  bus_->Write(sim::kRegSectorCount, 4);
  ASSERT_EQ(NonData(0xC6), kStatusReady);
  bus_->Write(sim::kRegDeviceHead, 7);  // 8 heads
  bus_->Write(sim::kRegSectorCount, 32);
  ASSERT_EQ(NonData(0x91), kStatusReady);
  ASSERT_EQ(NonData(0xDE), kStatusReady);
  ASSERT_TRUE(disk_->DoorLocked());
  bus_->SetLba(0, 8);
  bus_->Command(0xC4);
  bus_->WaitNotBusy();
  // The read now waits with its first block ready, so power goes while data are still owed.
  ASSERT_EQ(bus_->AltStatus() & kDrq, kDrq);

  // Attaching the disk to its host again is what powers it up.
  disk_->Attach(&bus_->Host());

  // Read through the alternate status, because a normal status read would clear the interrupt that
  // the next line looks for.
  EXPECT_EQ(bus_->AltStatus(), kStatusReady);
  EXPECT_FALSE(bus_->Irq());
  EXPECT_EQ(disk_->MultipleCount(), 0);
  EXPECT_EQ(disk_->CurrentHeads(), 16);
  EXPECT_EQ(disk_->CurrentSectorsPerTrack(), 63);
  EXPECT_FALSE(disk_->DoorLocked());
  bus_->SetLba(0, 8);
  EXPECT_EQ(NonData(0xC4) & kErr, kErr);  // multiple mode is off again
}

// Blocks the host takes with block moves are read from the medium where it lies, and the record
// of them is a view of it: the record handed over keeps the bytes that were sent after the
// medium is written again, and stays right when a block is taken partly word by word.
TEST_F(DiskTest, ABlockReadsRecordSurvivesTheMediumBeingRewritten) {
  // READ SECTORS of LBA 10-12, each block taken half by a block move and the rest word by word
  // (Split) or whole by block moves.
  auto read = [this](bool Split) {
    bus_->SetLba(10, 3);
    bus_->Command(0x20);
    std::vector<uint8_t> got(3 * 512);
    for (size_t block = 0; block < 3; ++block) {
      bus_->WaitNotBusy();
      uint8_t* at = got.data() + block * 512;
      // The length is in words, so a split block takes 256 bytes here and the other 256 through
      // the data register below.
      disk_->ReadDataBlock(at, Split ? 128 : 256);
      if (Split) {
        const std::vector<uint8_t> rest = BusHarness::Bytes(bus_->ReadWords(128));
        std::copy(rest.begin(), rest.end(), at + 256);
      }
    }
    bus_->WaitNotBusy();
    return got;
  };
  std::vector<uint8_t> before;
  ASSERT_TRUE(disk_->ReadMedium(10 * 512, 3 * 512, before));
  EXPECT_EQ(read(false), before);
  EXPECT_EQ(disk_->Truth()->In, before);
  // The three sectors are recorded as one run: start 10, length 3.
  EXPECT_EQ(disk_->Truth()->Read, (std::vector<sim::SectorRun>{{10, 3}}));

  bus_->SetLba(10, 1);
  bus_->Command(0x30);
  bus_->WaitNotBusy();
  bus_->WriteWords(std::vector<uint16_t>(256, 0x1234));
  bus_->WaitNotBusy();
  std::vector<uint8_t> after;
  ASSERT_TRUE(disk_->ReadMedium(10 * 512, 3 * 512, after));
  // Makes sure the medium really changed; otherwise the old record would match whether or not it
  // had kept its own bytes.
  ASSERT_EQ(after[0], 0x34);
  ASSERT_FALSE(bus_->Host().Retired.empty());
  // The write command retired the read's record, which must still hold sector 10 as it was sent.
  EXPECT_EQ(bus_->Host().Retired.back().In, before);

  // The record has to join the block moves and the single words in the order they were taken.
  EXPECT_EQ(read(true), after);
  EXPECT_EQ(disk_->Truth()->In, after);
  EXPECT_TRUE(bus_->Host().Violations.empty());
}

// What the disk records of each command, and hands to its host when the next one comes.
TEST_F(DiskTest, EachCommandLeavesARecordOfWhatItMoved) {
  bus_->SetLba(10, 2);
  bus_->Command(0x20);
  const std::vector<uint16_t> read = bus_->ReadBlocks(256, 2);
  bus_->WaitNotBusy();
  bus_->ReadWords(1);  // one word too many
  // Good until the next command starts a new record, so later checks call Truth() again.
  const sim::CommandTruth& now = *disk_->Truth();
  EXPECT_EQ(now.Command, 0x20);
  EXPECT_TRUE(now.HostData);
  // The extra word is counted as a stray read and noted by the host as a violation, but isn't part
  // of the data.
  EXPECT_EQ(now.In, BusHarness::Bytes(read));
  EXPECT_EQ(now.Read, (std::vector<sim::SectorRun>{{10, 2}}));
  EXPECT_EQ(now.StrayReads, 1u);
  EXPECT_EQ(bus_->Host().Violations.size(), 1u);

  bus_->SetLba(20, 1);
  bus_->Command(0x30);
  bus_->WaitNotBusy();
  bus_->WriteWords(std::vector<uint16_t>(256, 0x1234));
  bus_->WaitNotBusy();
  // Handed over when the write came: the read's record (after the empty one of power-on).
  ASSERT_EQ(bus_->Host().Retired.size(), 2u);
  EXPECT_EQ(bus_->Host().Retired[1].Sequence + 1, disk_->Truth()->Sequence);
  EXPECT_EQ(bus_->Host().Retired[1].In.size(), 1024u);
  EXPECT_EQ(disk_->Truth()->Out.size(), 512u);
  EXPECT_EQ(disk_->Truth()->Out[0], 0x34);
  EXPECT_EQ(disk_->Truth()->Written, (std::vector<sim::SectorRun>{{20, 1}}));
  // Each command starts with an empty record, so nothing of the earlier read is left in this one.
  EXPECT_TRUE(disk_->Truth()->Read.empty());

  bus_->SetLba(30, 4);
  EXPECT_EQ(NonData(0x40), kStatusReady);
  EXPECT_EQ(disk_->Truth()->Verified, (std::vector<sim::SectorRun>{{30, 4}}));
  EXPECT_EQ(NonData(0xEC) & kDrq, kDrq);
  EXPECT_FALSE(disk_->Truth()->HostData);  // identify data are the driver's own
}

// WRITE SECTORS of Words at Lba, a sector per DRQ block; the status once the disk is done.
uint8_t WriteSectors(BusHarness& Bus, uint32_t Lba, const std::vector<uint16_t>& Words) {
  const size_t sectors = Words.size() / 256;
  Bus.SetLba(Lba, uint8_t(sectors));
  Bus.Command(0x30);
  for (size_t block = 0; block < sectors; ++block) {
    Bus.WaitNotBusy();
    Bus.Status();
    Bus.WriteWords({Words.begin() + block * 256, Words.begin() + (block + 1) * 256});
  }
  Bus.WaitNotBusy();
  return Bus.Status();
}

// A fresh image file for one test, removed at its end, and a one-cylinder disk of 64 sectors made
// on it.
struct TempImage {
  char path[21] = "/tmp/sim_disk_XXXXXX";
  TempImage() {
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
  }
  ~TempImage() { std::remove(path); }
  std::unique_ptr<AtaDisk> NewDisk() const {
    AtaDiskConfig c;
    c.Cylinders = 1;
    c.Heads = 1;
    c.SectorsPerTrack = 64;
    return std::make_unique<AtaDisk>(
        c, std::make_unique<sim::ImageFileStore>(sim::ImageFileStore::Create(path, 64 * 512)));
  }
};

// Two sectors of words that differ from one to the next: word i is i * Step + Start.
std::vector<uint16_t> TwoSectorsOfWords(uint16_t Step, uint16_t Start) {
  std::vector<uint16_t> words(512);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * Step + Start);
  return words;
}

TEST(DiskImageFile, WritesSurviveCloseAndReopen) {
  TempImage image;
  const std::vector<uint16_t> written = TwoSectorsOfWords(7919, 3);
  {
    std::unique_ptr<AtaDisk> disk = image.NewDisk();
    BusHarness bus(*disk);
    ASSERT_EQ(WriteSectors(bus, 5, written), kStatusReady);
  }
  sim::ImageFileStore reopened(image.path, sim::ImageFileStore::Mode::kReadOnly);
  std::vector<uint8_t> bytes(1024);
  reopened.Read(5 * 512, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, BusHarness::Bytes(written));
  EXPECT_EQ(reopened.Size(), 64u * 512);
}

// The medium a write's check reads is the file's: the run just written, any part of it, and what
// the store holds once it was changed behind the disk's back.
TEST(DiskImageFile, MediumAfterAWriteIsWhatTheFileHolds) {
  TempImage image;
  const std::vector<uint16_t> written = TwoSectorsOfWords(7919, 3);
  const std::vector<uint8_t> bytes = BusHarness::Bytes(written);
  std::unique_ptr<AtaDisk> made = image.NewDisk();
  AtaDisk& disk = *made;
  BusHarness bus(disk);
  ASSERT_EQ(WriteSectors(bus, 5, written), kStatusReady);
  std::vector<uint8_t> medium;
  ASSERT_TRUE(disk.ReadMedium(6 * 512, 512, medium));
  EXPECT_EQ(medium, std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
  ASSERT_TRUE(disk.ReadMedium(5 * 512, 1024, medium));
  EXPECT_EQ(medium, bytes);
  ASSERT_TRUE(disk.ReadMedium(5 * 512, 1024, medium));
  EXPECT_EQ(medium, bytes);
  const std::vector<uint8_t> other(512, 0xA5);
  disk.Store().Write(5 * 512, other.data(), other.size());
  ASSERT_TRUE(disk.ReadMedium(5 * 512, 512, medium));
  EXPECT_EQ(medium, other);
}

// A block of a file-backed disk's write lands where the command's run is held; a check that
// reads the medium while it arrives (a request given up in its data phase) writes out what is held
// and shows it, and the block still lands whole, whatever the check then does with its bytes.
TEST(DiskImageFile, ABlockArrivingWhileTheMediumIsReadLandsWhole) {
  TempImage image;
  const std::vector<uint16_t> words = TwoSectorsOfWords(40503, 17);
  const std::vector<uint8_t> bytes = BusHarness::Bytes(words);
  std::unique_ptr<AtaDisk> made = image.NewDisk();
  AtaDisk& disk = *made;
  BusHarness bus(disk);
  // WRITE SECTORS of LBA 7-8: the first block whole, the second half written when the check
  // reads the first sector back, into storage it then overwrites.
  bus.SetLba(7, 2);
  bus.Command(0x30);
  bus.WaitNotBusy();
  bus.WriteWords({words.begin(), words.begin() + 256});
  bus.WaitNotBusy();
  bus.Status();
  bus.WriteWords({words.begin() + 256, words.begin() + 384});
  std::vector<uint8_t> medium;
  ASSERT_TRUE(disk.ReadMedium(7 * 512, 512, medium));
  EXPECT_EQ(medium, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512));
  medium.assign(1024, 0xEE);
  bus.WriteWords({words.begin() + 384, words.end()});
  bus.WaitNotBusy();
  EXPECT_EQ(bus.Status(), kStatusReady);
  ASSERT_TRUE(disk.ReadMedium(7 * 512, 1024, medium));
  EXPECT_EQ(medium, bytes);
  std::vector<uint8_t> file(1024);
  sim::ImageFileStore(image.path, sim::ImageFileStore::Mode::kReadOnly)
      .Read(7 * 512, file.data(), 1024);
  EXPECT_EQ(file, bytes);
  EXPECT_TRUE(bus.Host().Violations.empty());
}

TEST(DiskImageFile, MissingFileIsAClearError) {
  try {
    sim::ImageFileStore store("/nonexistent/dir/disk.img");
    // Reached when the constructor doesn't throw.
    FAIL() << "opened a missing file";
  } catch (const std::runtime_error& e) {
    // The message must name the file and carry the system's reason, so a user can tell which path
    // was wrong and why.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/disk.img"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
}

}  // namespace
