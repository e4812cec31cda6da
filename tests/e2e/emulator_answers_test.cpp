// The answers of QEMU's IDE disk and ATAPI drive where they differ from the models' defaults
// (the device options that reproduce them), through the driver: a sector past the end reported
// with ABRT instead of IDNF, a packet device ready (50h) from power-on with DSC after every
// command, a drive without the CD device parameters page and without page 3Fh. Each way ends in
// the same outcome for the host: errors as errors, data equal to the medium.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/disk_fixture.h"
#include "tests/support/packet_fixture.h"

namespace {

using namespace test_data;

constexpr uint32_t kCylinders = 8, kHeads = 16, kSectors = 63;
constexpr uint32_t kGeometrySectors = kCylinders * kHeads * kSectors;

// ---- A sector past the end: IDNF or ABRT ------------------------------------------------------

struct PastEndRow {
  const char* Name;
  uint8_t Error;   // what the disk reports for the sector past the end
  UCHAR Status;    // the SRB status the host gets
  uint8_t Opcode;  // READ(10), WRITE(10) or VERIFY(10)
};

constexpr PastEndRow kPastEndRows[] = {
    {"ReadIdnf", sim::kErrorIdnf, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID, kRead10},
    {"ReadAbrt", sim::kErrorAbrt, SRB_STATUS_ABORTED, kRead10},
    // A write refused at its command never asks for its first block: the driver reports that.
    {"WriteIdnf", sim::kErrorIdnf, SRB_STATUS_TIMEOUT, kWrite10},
    {"WriteAbrt", sim::kErrorAbrt, SRB_STATUS_TIMEOUT, kWrite10},
    {"VerifyIdnf", sim::kErrorIdnf, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID, kVerify10},
    {"VerifyAbrt", sim::kErrorAbrt, SRB_STATUS_ABORTED, kVerify10},
};

class PastEndTest : public disk_test::DiskTest, public ::testing::WithParamInterface<PastEndRow> {};

TEST_P(PastEndTest, IsAnErrorAndMovesNothingAsSuccess) {
  const PastEndRow& row = GetParam();
  sim::AtaDiskConfig config;
  config.Cylinders = kCylinders;
  config.Heads = kHeads;
  config.SectorsPerTrack = kSectors;
  config.OutOfRangeError = row.Error;
  Start(config, "noint", kGeometrySectors + 64);
  const Bytes before(Store().Bytes().begin() + kGeometrySectors * 512,
                     Store().Bytes().begin() + (kGeometrySectors + 1) * 512);
  sim::Request r = sim::Request::Scsi(Cdb10(row.Opcode, kGeometrySectors, 1),
                                      row.Opcode == kRead10    ? SRB_FLAGS_DATA_IN
                                      : row.Opcode == kWrite10 ? SRB_FLAGS_DATA_OUT
                                                               : 0,
                                      row.Opcode == kVerify10 ? 0 : 512);
  if (row.Opcode == kWrite10) r.Data = Pattern(512, 9);
  const sim::RequestHandle done = Execute(std::move(r));
  EXPECT_EQ(done->Completions, 1);
  EXPECT_EQ(done->SrbStatus, row.Status);
  EXPECT_NE(done->SrbStatus & 0x3F, SRB_STATUS_SUCCESS);
  // The sector behind the addressable ones is untouched, and the next request is served.
  EXPECT_EQ(Bytes(Store().Bytes().begin() + kGeometrySectors * 512,
                  Store().Bytes().begin() + (kGeometrySectors + 1) * 512),
            before);
  const sim::RequestHandle last = Read(kGeometrySectors - 1, 1);
  EXPECT_EQ(last->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(last->Data, Bytes(Store().Bytes().begin() + (kGeometrySectors - 1) * 512,
                              Store().Bytes().begin() + kGeometrySectors * 512));
}

INSTANTIATE_TEST_SUITE_P(Rows, PastEndTest, ::testing::ValuesIn(kPastEndRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- A CD-ROM drive that answers as QEMU's ------------------------------------------------------

struct DriveRow {
  const char* Name;
  bool ReadyAtPowerOn;
  bool QemuPages;  // no page 0Dh, page 3Fh refused
};

constexpr DriveRow kDriveRows[] = {
    {"ModelDefaults", false, false},
    {"ReadyAtPowerOn", true, false},
    {"QemuPages", false, true},
    {"AsQemu", true, true},
};

// The drive, and the driver's data-phase mode.
class EmulatorDriveTest : public packet_test::PacketTest,
                          public ::testing::WithParamInterface<std::tuple<DriveRow, const char*>> {
 protected:
  const DriveRow& Drive() const { return std::get<0>(GetParam()); }
  sim::CdRom& StartDrive() {
    sim::CdRomConfig config;
    config.Atapi.ReadyAtPowerOn = Drive().ReadyAtPowerOn;
    if (Drive().QemuPages) {
      config.Atapi.RefusesAllPages = true;
      config.AbsentPages = {0x0D};
    }
    return StartCdRom(config, 64, std::get<1>(GetParam()));
  }
};

TEST_P(EmulatorDriveTest, ReadsAndConvertsModeData) {
  {
    StartDrive();
    // The status before the first command is what the drive shows from power-on.
    EXPECT_EQ(Learned().BlockLength, 2048u);
    const sim::RequestHandle read = Command(Read10(3, 4), 4 * 2048);
    EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read->Data,
              Bytes(Disc()->Bytes().begin() + 3 * 2048, Disc()->Bytes().begin() + 7 * 2048));
    // MODE SENSE(6) of the capabilities page goes out as MODE SENSE(10) and comes back in the
    // six-byte form: a one-byte mode data length, the 8-byte block descriptor, then the page.
    const sim::RequestHandle sense = Command(ModeSense6(0x2A, 255), 255);
    ASSERT_TRUE(sense->SrbStatus == SRB_STATUS_SUCCESS ||
                sense->SrbStatus == SRB_STATUS_DATA_OVERRUN);
    ASSERT_GE(sense->FinalTransferLength, 4u + 8u + 2u);
    EXPECT_EQ(sense->Data[0], sense->FinalTransferLength - 1);
    EXPECT_EQ(sense->Data[3], 8);
    EXPECT_EQ(sense->Data[12] & 0x3F, 0x2A);
    // The pages a drive does not have are refused as errors, not returned empty.
    for (uint8_t page : {uint8_t{0x0D}, uint8_t{0x3F}}) {
      const sim::RequestHandle other = Command(ModeSense6(page, 255), 255);
      if (Drive().QemuPages) {
        EXPECT_EQ(other->SrbStatus, SRB_STATUS_ERROR) << int(page);
        EXPECT_EQ(other->ScsiStatus, SCSISTAT_CHECK_CONDITION) << int(page);
      } else {
        EXPECT_NE(other->SrbStatus & 0x3F, SRB_STATUS_ERROR) << int(page);
      }
    }
    const sim::RequestHandle past = Command(Read10(64, 1), 2048);
    EXPECT_EQ(past->SrbStatus, SRB_STATUS_ERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EmulatorDriveTest,
                         ::testing::Combine(::testing::ValuesIn(kDriveRows),
                                            ::testing::Values("", "noint", "noint poll0")),
                         [](const auto& Info) {
                           std::string mode = std::get<1>(Info.param);
                           for (char& c : mode) {
                             if (c == ' ') c = '_';
                           }
                           return std::string(std::get<0>(Info.param).Name) +
                                  (mode.empty() ? "_interrupt" : "_" + mode);
                         });

}  // namespace
