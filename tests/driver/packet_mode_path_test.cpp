// Mode data through the whole packet path, against the device models: the block-length query
// that StartIo runs before every MODE SENSE, the conversion of what comes back from drives that
// answer differently, MODE SELECT(6) rebuilt for the device, parameter lists of odd length, and
// the conversion flag never outliving its own request.
#include <string>
#include <utility>

#include "tests/support/packet_fixture.h"

namespace {

using packet_test::Bytes;
using packet_test::Concat;
using packet_test::kModeSelect6;
using packet_test::ModeSense10;
using packet_test::ModeSense6;

constexpr uint8_t kDataDisc = 0x01;  // the CD-ROM model's medium type with a data disc

// The CD-ROM model's pages as it keeps them.
const Bytes kCapabilitiesPage = {0x2A, 0x14, 0x00, 0x00, 0x71, 0x00, 0x29, 0x03, 0x10, 0x80, 0x01,
                                 0x00, 0x00, 0x80, 0x10, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kCdromRecoveryPage = {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00};

Bytes Descriptor(uint32_t BlockLength) {
  return {
      0, 0, 0, 0, 0, uint8_t(BlockLength >> 16), uint8_t(BlockLength >> 8), uint8_t(BlockLength)};
}

// A MODE SELECT(6) parameter list: header, a block descriptor of BlockLength (0: none), pages.
Bytes SelectSixList(uint32_t BlockLength, const Bytes& Pages = {}) {
  Bytes list = {0, 0, 0, uint8_t(BlockLength != 0 ? 8 : 0)};
  if (BlockLength != 0) list = Concat({list, Descriptor(BlockLength)});
  return Concat({list, Pages});
}

// Page 2Ah as the host gets it from a MODE SENSE(10): the block descriptor inserted.
Bytes TenByteCapabilities() {
  return Concat({{0x00, 0x24, kDataDisc, 0, 0, 0, 0, 0x08}, Descriptor(2048), kCapabilitiesPage});
}

// Mode data requests use an even buffer: with an odd DataTransferLength the word arithmetic of
// the status phase reports one byte more than a short reply delivered.
constexpr size_t kModeBuffer = 0x100;

class ModeDataPathTest : public packet_test::PacketTest {
 protected:
  sim::RequestHandle SelectSix(const Bytes& List) {
    return CommandOut({kModeSelect6, 0x10, 0, 0, uint8_t(List.size()), 0}, List);
  }
  Bytes First(const sim::RequestHandle& R, size_t Count) {
    return Bytes(R->Data.begin(), R->Data.begin() + Count);
  }
};

// ---- The block-length query before MODE SENSE ---------------------------------------------------

enum class Kind { kCdRom, kOpticalEmpty, kOptical512, kOptical2048, kTape };

struct QueryRow {
  const char* Name;
  Kind Device;
  bool Six;             // MODE SENSE(6), else MODE SENSE(10)
  uint32_t HostLength;  // BlockLength the host chose (0: the default)
  uint32_t Reported;    // block length in the block descriptor
};

const QueryRow kQueryRows[] = {
    // The CD's 2048 is reported as the host's choice.
    {"CdRomReports2048HostChose512", Kind::kCdRom, false, 512, 512},
    {"CdRomReports2048HostChose2352", Kind::kCdRom, true, 2352, 2352},
    {"CdRomDefault", Kind::kCdRom, true, 0, 2048},
    // No medium: 512 first, then the host's choice in place of it.
    {"OpticalNoMedium", Kind::kOpticalEmpty, true, 0, 2048},
    {"OpticalNoMediumHostChose4096", Kind::kOpticalEmpty, true, 4096, 4096},
    {"Optical512MediumHostChose4096", Kind::kOptical512, false, 4096, 4096},
    // Only the 512 pattern is replaced for an optical device.
    {"Optical2048MediumHostChose4096", Kind::kOptical2048, true, 4096, 2048},
    // A tape answers no READ CAPACITY and keeps the 512 default whatever the host chose.
    {"TapeQueryFails", Kind::kTape, true, 0, 512},
    {"TapeQueryFailsHostChose4096", Kind::kTape, false, 4096, 512},
};

class QueryTest : public ModeDataPathTest, public ::testing::WithParamInterface<QueryRow> {};

TEST_P(QueryTest, BlockDescriptorCarriesTheLearntLength) {
  const QueryRow& row = GetParam();
  uint8_t page = 0x01;
  switch (row.Device) {
    case Kind::kCdRom:
      StartCdRom();
      page = 0x2A;
      break;
    case Kind::kOpticalEmpty:
    case Kind::kOptical512:
    case Kind::kOptical2048: {
      sim::OpticalConfig config;
      config.BlockBytes = row.Device == Kind::kOptical2048 ? 2048 : 512;
      std::unique_ptr<sim::MemoryStore> disc;
      if (row.Device != Kind::kOpticalEmpty) {
        disc = std::make_unique<sim::MemoryStore>(size_t{64} * config.BlockBytes);
      }
      Start(std::make_unique<sim::OpticalDrive>(config, std::move(disc)));
      break;
    }
    case Kind::kTape:
      Start(std::make_unique<sim::TapeDrive>(sim::TapeConfig{},
                                             std::make_unique<sim::MemoryStore>()));
      page = 0x10;
      break;
  }
  if (row.HostLength == 512) {
    // MODE SELECT takes no block length below 2048; the host's record is set directly.
    Adapter()->BlockLength[0] = 512;
  } else if (row.HostLength != 0) {
    ASSERT_EQ(SelectSix(SelectSixList(row.HostLength))->SrbStatus, SRB_STATUS_SUCCESS);
  }

  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = row.Six ? Command(ModeSense6(page, 0xFF), kModeBuffer)
                                 : Command(ModeSense10(page, 0xFF), kModeBuffer);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  const size_t header = row.Six ? 4 : 8;
  EXPECT_EQ(r->Data[header - 1], 8) << "block descriptor length";
  EXPECT_EQ(Bytes(r->Data.begin() + header, r->Data.begin() + header + 8),
            Descriptor(row.Reported));

  // READ CAPACITY went out first, then the MODE SENSE as MODE SENSE(10).
  const std::vector<Bytes> packets = PacketsSince(mark);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], (Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(packets[1][0], packet_test::kModeSense10);
}

INSTANTIATE_TEST_SUITE_P(Rows, QueryTest, ::testing::ValuesIn(kQueryRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// No other command is preceded by the query.
TEST_F(ModeDataPathTest, OtherCommandsGoStraightToTheDevice) {
  StartCdRom();
  const size_t mark = EventTrace().Mark();
  ASSERT_EQ(Command({packet_test::kInquiry, 0, 0, 0, 36, 0}, 36)->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0][0], packet_test::kInquiry);
}

// A disc changed: the driver's own READ CAPACITY before the MODE SENSE is the command that meets
// the unit attention. The host's MODE SENSE ends with the CHECK CONDITION the device would have
// given it, and the device's sense is still there for the host's REQUEST SENSE.
TEST_F(ModeDataPathTest, MediaChangeMetByTheQueryReachesTheHost) {
  sim::CdRom& cdrom = StartCdRom();
  cdrom.LoadMedium(std::make_unique<sim::MemoryStore>(packet_test::Pattern(64 * 2048, 5)));
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle sense = Command(ModeSense6(0x2A, 0xFF), kModeBuffer);
  EXPECT_EQ(sense->SrbStatus, SRB_STATUS_ERROR);
  EXPECT_EQ(sense->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  // Only the query reached the device.
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0][0], test_data::kReadCapacity);

  sim::RequestHandle request = Command({0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_EQ(request->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(request->Data[2] & 0x0F, 0x06);
  EXPECT_EQ(request->Data[12], 0x28);

  EXPECT_EQ(Command(ModeSense6(0x2A, 0xFF), kModeBuffer)->SrbStatus, SRB_STATUS_DATA_OVERRUN);
}

// The version the recovery-page rule reads is INQUIRY byte 3 as the drive sent it: a reply cut
// short before byte 3 leaves the one learnt before, whatever the host's buffer held there.
TEST_F(ModeDataPathTest, InquiryVersionIsKeptOnlyFromAByte3ThatArrived) {
  StartCdRom();
  ASSERT_EQ(Command({packet_test::kInquiry, 0, 0, 0, 36, 0}, 36)->SrbStatus, SRB_STATUS_SUCCESS);
  const UCHAR learnt = Adapter()->InquiryVersion[0];
  EXPECT_EQ(learnt, Win2000() ? 0x01 : 0x21);

  sim::RequestHandle r = CommandInto({packet_test::kInquiry, 0, 0, 0, 3, 0}, 36, 0x32);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  EXPECT_EQ(r->FinalTransferLength, 3u);
  EXPECT_EQ(Adapter()->InquiryVersion[0], learnt);
  // Not rewritten: the Windows 9x build reads the odd count as whole words (the drive's pad
  // byte lands there), the Windows 2000 build leaves the byte as the buffer held it.
  EXPECT_EQ(r->Data[3], Win2000() ? 0x32 : 0x00);

  // A buffer too short for byte 3 gets the drive's bytes as they came.
  sim::RequestHandle three = CommandInto({packet_test::kInquiry, 0, 0, 0, 3, 0}, 3, 0x32);
  EXPECT_EQ(three->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(three->Data[2], 0x00);
  EXPECT_EQ(Adapter()->InquiryVersion[0], learnt);
}

// ---- Mode data conversion -----------------------------------------------------------------------

TEST_F(ModeDataPathTest, SixByteCapabilitiesPageGetsHeaderAndBlockDescriptor) {
  StartCdRom();
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = Command(ModeSense6(0x2A, 0xFF), kModeBuffer);
  // MODE SENSE(10) with the allocation length carried over.
  EXPECT_EQ(PacketsSince(mark).back(), (Bytes{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0}));
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(r->FinalTransferLength, 34u);
  EXPECT_EQ(First(r, 34),
            Concat({{0x21, kDataDisc, 0x00, 0x08}, Descriptor(2048), kCapabilitiesPage}));
}

// Allocation length 0xFF into a 30-byte buffer: the device sends what fits, the converted data
// are cut to the buffer, and the full buffer is success.
TEST_F(ModeDataPathTest, SixByteIntoShortBufferFillsIt) {
  StartCdRom();
  sim::RequestHandle r = Command(ModeSense6(0x2A, 0xFF), 30);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->FinalTransferLength, 30u);
  EXPECT_EQ(r->Data, First(Command(ModeSense6(0x2A, 0xFF), kModeBuffer), 30));
}

TEST_F(ModeDataPathTest, TenByteCdbGetsDescriptorTwelveByteCdbIsDeliveredUnchanged) {
  StartCdRom();
  sim::RequestHandle ten = Command(ModeSense10(0x2A, 0xFF), kModeBuffer);
  ASSERT_EQ(ten->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(ten->FinalTransferLength, 38u);
  EXPECT_EQ(First(ten, 38), TenByteCapabilities());

  Bytes twelve = ModeSense10(0x2A, 0xFF);
  twelve.resize(12, 0);
  sim::RequestHandle r = Command(twelve, kModeBuffer);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(r->FinalTransferLength, 30u);
  EXPECT_EQ(First(r, 30), Concat({{0x00, 0x1C, kDataDisc, 0, 0, 0, 0, 0}, kCapabilitiesPage}));
}

// A drive still busy on the alternate status after its status (longer than the completion's
// settle wait) has the request completed by a later timer call: the mode data are converted
// once, by that call, exactly as from a drive that settles at once.
TEST_F(ModeDataPathTest, DriveBusyAfterItsStatusGetsItsModeDataConvertedOnce) {
  sim::CdRomConfig config;
  config.Atapi.BusyAfterStatus = 700 * sim::kMillisecond;
  StartCdRom(config, 64, "noint");
  sim::RequestHandle ten = Command(ModeSense10(0x2A, 0xFF), kModeBuffer);
  ASSERT_EQ(ten->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(ten->FinalTransferLength, 38u);
  EXPECT_EQ(First(ten, 38), TenByteCapabilities());
  EXPECT_GT(ten->Finished - ten->Started, 700 * sim::kMillisecond);

  sim::RequestHandle six = Command(ModeSense6(0x2A, 0xFF), kModeBuffer);
  ASSERT_EQ(six->SrbStatus, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(six->FinalTransferLength, 34u);
  EXPECT_EQ(First(six, 34),
            Concat({{0x21, kDataDisc, 0x00, 0x08}, Descriptor(2048), kCapabilitiesPage}));
}

// Page 01h comes back from the drive in its 10-byte form: the host gets the 6-byte page, and the
// drive is learnt as one that wants the long page back, unless its INQUIRY byte 3 says ATAPI
// version 3 in the high four bits. The Windows 2000 build keeps only the low four bits of that
// byte, so the exception never holds there. What was learnt shows at the next MODE SELECT(6).
// A drive that keeps the 6-byte page itself is shown it as it is and gets it back as it is.
struct RecoveryRow {
  const char* Name;
  uint8_t InquiryByte3;
  bool Win9xLearns, Win2000Learns;
  bool ShortPageDrive;
};

const RecoveryRow kRecoveryRows[] = {
    {"Atapi21", 0x21, true, true, false},
    {"Atapi32", 0x32, false, true, false},
    {"Atapi00", 0x00, true, true, false},
    {"ShortPageDrive", 0x21, false, false, true},
};

class RecoveryPageTest : public ModeDataPathTest,
                         public ::testing::WithParamInterface<RecoveryRow> {};

TEST_P(RecoveryPageTest, ShortenedAndLearnt) {
  const RecoveryRow& row = GetParam();
  const bool learns = drv::kWin2000Build ? row.Win2000Learns : row.Win9xLearns;
  sim::CdRomConfig config;
  config.Atapi.InquiryByte3 = row.InquiryByte3;
  config.ShortRecoveryPage = row.ShortPageDrive;
  sim::CdRom& cdrom = StartCdRom(config);
  ASSERT_EQ(Command({packet_test::kInquiry, 0, 0, 0, 36, 0}, 36)->SrbStatus, SRB_STATUS_SUCCESS);

  sim::RequestHandle six = Command(ModeSense6(0x01, 0xFF), kModeBuffer);
  ASSERT_EQ(six->FinalTransferLength, 20u);
  EXPECT_EQ(First(six, 20),
            Concat({{0x13, kDataDisc, 0x00, 0x08}, Descriptor(2048), kCdromRecoveryPage}));
  sim::RequestHandle ten = Command(ModeSense10(0x01, 0xFF), kModeBuffer);
  ASSERT_EQ(ten->FinalTransferLength, 24u);
  EXPECT_EQ(
      First(ten, 24),
      Concat({{0x00, 0x16, kDataDisc, 0, 0, 0, 0, 0x08}, Descriptor(2048), kCdromRecoveryPage}));
  EXPECT_EQ(bool(Adapter()->LongRecoveryPage[0]), learns);

  // The host sets the read retry count in the 6-byte page it was shown.
  Bytes page = kCdromRecoveryPage;
  page[3] = 0x09;
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle select = SelectSix(SelectSixList(2048, page));
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  const uint8_t listLength = learns ? 0x14 : 0x10;
  EXPECT_EQ(PacketsSince(mark)[0], (Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, listLength, 0}));
  if (learns) {
    // The widened page is what this drive takes.
    EXPECT_EQ(select->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(cdrom.Pages()[0].Current,
              (Bytes{0x01, 0x0A, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}));
  } else if (row.ShortPageDrive) {
    // The short page as the host sent it is what this drive takes.
    EXPECT_EQ(select->SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(cdrom.Pages()[0].Current, page);
  } else {
    // The short page is refused by a drive that keeps the long one.
    EXPECT_EQ(select->SrbStatus & 0x3F, SRB_STATUS_ERROR);
    EXPECT_EQ(select->ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(cdrom.KeptSense().Asc, 0x26);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecoveryPageTest, ::testing::ValuesIn(kRecoveryRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// What the host sees of MODE SENSE from drives that answer differently: a request for every
// page (page 3Fh) gets each page converted, the long page 01h cut to its short form with the
// pages behind it moved down; a drive that answers one page at a time refuses page 3Fh, and the
// host sees the CHECK CONDITION, then the drive's own sense at REQUEST SENSE; a vendor page of
// odd length gives mode data of odd length, converted like any other.
enum class Drive { kStandard, kNoAllPages, kVendorPage };

const Bytes kParametersPage = {0x0D, 0x06, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x4B};
const Bytes kAudioPage = {0x0E, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0xFF, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x00};
const Bytes kVendorPage = {0x20, 0x0B, 0x11, 0x22, 0x33, 0x44, 0x55,
                           0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};

Bytes SixHeader(uint8_t Length) {
  return {Length, kDataDisc, 0x00, 0x08};
}
Bytes TenHeader(uint8_t Length) {
  return {0x00, Length, kDataDisc, 0, 0, 0, 0, 0x08};
}

struct VariantRow {
  const char* Name;
  Drive Variant;
  bool Six;
  uint8_t Page;
  Bytes Host;  // the converted data; empty: the drive refuses (ILLEGAL REQUEST 24/00)
};

// clang-format off
const VariantRow kVariantRows[] = {
    {"AllPagesSix", Drive::kStandard, true, 0x3F,
     Concat({SixHeader(65), Descriptor(2048), kCdromRecoveryPage, kParametersPage, kAudioPage,
             kCapabilitiesPage})},
    {"AllPagesTen", Drive::kStandard, false, 0x3F,
     Concat({TenHeader(68), Descriptor(2048), kCdromRecoveryPage, kParametersPage, kAudioPage,
             kCapabilitiesPage})},
    {"AllPagesRefusedSix", Drive::kNoAllPages, true, 0x3F, {}},
    {"AllPagesRefusedTen", Drive::kNoAllPages, false, 0x3F, {}},
    {"OnePageFromRefusingDrive", Drive::kNoAllPages, true, 0x2A,
     Concat({SixHeader(33), Descriptor(2048), kCapabilitiesPage})},
    {"OddVendorPageSix", Drive::kVendorPage, true, 0x20,
     Concat({SixHeader(24), Descriptor(2048), kVendorPage})},
    {"OddVendorPageTen", Drive::kVendorPage, false, 0x20,
     Concat({TenHeader(27), Descriptor(2048), kVendorPage})},
};
// clang-format on

class VariantTest : public ModeDataPathTest, public ::testing::WithParamInterface<VariantRow> {};

TEST_P(VariantTest, ConvertedOrRefused) {
  const VariantRow& row = GetParam();
  constexpr uint8_t kFill = 0xEE;
  sim::CdRomConfig config;
  config.Atapi.RefusesAllPages = row.Variant == Drive::kNoAllPages;
  config.VendorPage = row.Variant == Drive::kVendorPage;
  StartCdRom(config);
  sim::RequestHandle r = CommandInto(
      row.Six ? ModeSense6(row.Page, 0xFF) : ModeSense10(row.Page, 0xFF), kModeBuffer, kFill);
  EXPECT_EQ(r->Completions, 1);
  if (!row.Host.empty()) {
    EXPECT_EQ(r->SrbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(r->ScsiStatus, SCSISTAT_GOOD);
    ASSERT_EQ(r->FinalTransferLength, row.Host.size());
    EXPECT_EQ(First(r, row.Host.size()), row.Host);
    EXPECT_EQ(r->Data[row.Host.size()], kFill) << "written past the converted data";
    return;
  }
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(r->Data, Bytes(kModeBuffer, kFill));
  sim::RequestHandle sense = Command({packet_test::kRequestSense, 0, 0, 0, 18, 0}, 18);
  ASSERT_EQ(sense->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(sense->Data[0] & 0x7F, 0x70);
  EXPECT_EQ(sense->Data[2] & 0x0F, sim::scsi::kIllegalRequest);
  EXPECT_EQ(sense->Data[12], 0x24);
  EXPECT_EQ(sense->Data[13], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Rows, VariantTest, ::testing::ValuesIn(kVariantRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- MODE SELECT(6) -----------------------------------------------------------------------------

// A header and block descriptor only: the block length is taken and nothing reaches the device;
// READ(10) then becomes READ CD returning whole raw sectors.
TEST_F(ModeDataPathTest, SelectSixRawBlockLengthThenReadCd) {
  StartCdRom();
  size_t mark = EventTrace().Mark();
  sim::RequestHandle select = SelectSix(SelectSixList(2352));
  EXPECT_EQ(select->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(select->ScsiStatus, SCSISTAT_GOOD);
  EXPECT_TRUE(PacketsSince(mark).empty());

  mark = EventTrace().Mark();
  sim::RequestHandle r = Command(packet_test::Read10(0x10, 2), 2 * 2352);
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0], (Bytes{0xBE, 0, 0, 0, 0, 0x10, 0, 0, 2, 0xF8}));
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r->FinalTransferLength, 2u * 2352);
  for (uint32_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const uint8_t* sector = r->Data.data() + n * 2352;
    const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(Bytes(sector, sector + 12), sync);
    EXPECT_EQ(sector[15], 0x01);  // mode 1
    const uint8_t* user = Disc()->Bytes().data() + (0x10 + n) * 2048;
    EXPECT_TRUE(Bytes(sector + 16, sector + 16 + 2048) == Bytes(user, user + 2048));
  }
  // A length that is not whole raw sectors is refused before the device sees it.
  mark = EventTrace().Mark();
  sim::RequestHandle partial = Command(packet_test::Read10(0x10, 2), 2 * 2048);
  EXPECT_EQ(partial->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(partial->Sense[2] & 0x0F, 0x03);
  EXPECT_EQ(partial->Sense[12], 0x30);
  EXPECT_EQ(partial->Sense[13], 0x02);
  EXPECT_TRUE(PacketsSince(mark).empty());
}

// The block length of a MODE SELECT holds only once the drive has taken the list: a refused
// list leaves 2048-byte reads as they were; the same descriptor with a page the drive takes
// changes the length.
TEST_F(ModeDataPathTest, SelectSixRefusedByTheDriveKeepsTheBlockLength) {
  sim::CdRomConfig config;
  config.ShortRecoveryPage = true;  // takes page 01h in the hosts' 6-byte form
  StartCdRom(config);
  const Bytes unknownPage = {0x30, 0x02, 0x00, 0x00};
  sim::RequestHandle refused = SelectSix(SelectSixList(2352, unknownPage));
  EXPECT_EQ(refused->SrbStatus, SRB_STATUS_ERROR);
  EXPECT_EQ(refused->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(Adapter()->BlockLength[0], 2048u);
  sim::RequestHandle read = Command(packet_test::Read10(0x10, 1), 2048);
  EXPECT_EQ(read->SrbStatus, SRB_STATUS_SUCCESS);

  ASSERT_EQ(SelectSix(SelectSixList(2352, kCdromRecoveryPage))->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->BlockLength[0], 2352u);
}

// On a CD-ROM XA disc (mode 2 form 1), a host block of sub-header and user data (2056 bytes):
// the Windows 2000 build asks READ CD for those fields and the host gets them block by block;
// the Windows 9x build asks for the raw sector, whose first 2056 bytes the host gets.
TEST_F(ModeDataPathTest, XaSubHeaderAndUserDataBlocks) {
  sim::CdRomConfig config;
  config.Sectors = sim::CdRomConfig::SectorMode::kMode2Form1;
  StartCdRom(config);
  ASSERT_EQ(SelectSix(SelectSixList(2056))->SrbStatus, SRB_STATUS_SUCCESS);
  sim::RequestHandle r = Command(packet_test::Read10(0x10, 2), 2 * 2056);
  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r->FinalTransferLength, 2u * 2056);
  for (uint32_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const uint8_t* block = r->Data.data() + n * 2056;
    const uint8_t* user = Disc()->Bytes().data() + (0x10 + n) * 2048;
    if (Win2000()) {
      EXPECT_EQ(Bytes(block, block + 8), (Bytes{0, 0, 0x08, 0, 0, 0, 0x08, 0}));  // sub-header
      EXPECT_TRUE(Bytes(block + 8, block + 2056) == Bytes(user, user + 2048));
    } else if (n == 0) {
      // The device's stream of raw sectors, cut to the host's buffer.
      EXPECT_EQ(block[15], 0x02);  // the raw sector's header: mode 2
      EXPECT_TRUE(Bytes(block + 24, block + 2056) == Bytes(user, user + 2032));
    }
  }
}

// A drive known by its model name to keep the long page 01h gets it widened at once.
TEST_F(ModeDataPathTest, SelectSixRecoveryPageWidenedForLongPageModel) {
  sim::CdRomConfig config;
  config.Atapi.Model = "LF-D311";
  sim::CdRom& cdrom = StartCdRom(config);
  ASSERT_TRUE(Adapter()->LongRecoveryPage[0]);
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = SelectSix(SelectSixList(2048, kCdromRecoveryPage));
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0], (Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x14, 0}));
  EXPECT_EQ(cdrom.Pages()[0].Current[8], 0xFF);
}

TEST_F(ModeDataPathTest, SelectSixBlockLength512IsRefused) {
  StartCdRom();
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = SelectSix(SelectSixList(512, kCdromRecoveryPage));
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(r->Sense[0], 0x70);
  EXPECT_EQ(r->Sense[2], 0x05);
  EXPECT_EQ(r->Sense[7], 0x0A);
  EXPECT_EQ(r->Sense[12], 0x26);
  EXPECT_EQ(r->Sense[13], 0x00);
  EXPECT_TRUE(PacketsSince(mark).empty());
  // The block length is unchanged: READ(10) still goes out as it is.
  ASSERT_EQ(Command(packet_test::Read10(0, 1), 2048)->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(PacketsSince(mark).back()[0], packet_test::kRead10);
}

// ---- MODE SELECT of odd length -------------------------------------------------------------

// The vendor page makes a parameter list of odd length: every form the host may send reaches the
// drive as the 21-byte MODE SELECT(10) list (header and page, no block descriptor), which the
// drive takes whole; its page holds the new values, and MODE SENSE shows them to the host.
struct OddSelectRow {
  const char* Name;
  bool Six;
  bool Descriptor;
};

const OddSelectRow kOddSelectRows[] = {
    {"Ten21", false, false},
    {"TenWithDescriptor29", false, true},
    {"Six17", true, false},
    {"SixWithDescriptor25", true, true},
};

using OddSelectTest = packet_test::DrqTableTest<OddSelectRow, ModeDataPathTest>;

TEST_P(OddSelectTest, DriveTakesTheWholeList) {
  const OddSelectRow& row = Row();
  sim::CdRomConfig config;
  config.VendorPage = true;
  sim::CdRom& cdrom = StartCdRom(config);
  Bytes page = kVendorPage;
  page[2] = 0xA1;  // bytes 2 to 5 may change
  page[5] = 0xA4;
  const Bytes descriptor = row.Descriptor ? Descriptor(2048) : Bytes{};
  const uint8_t descriptorLength = uint8_t(descriptor.size());
  const Bytes list = row.Six ? Concat({{0, 0, 0, descriptorLength}, descriptor, page})
                             : Concat({{0, 0, 0, 0, 0, 0, 0, descriptorLength}, descriptor, page});
  const Bytes cdb =
      row.Six ? Bytes{kModeSelect6, 0x10, 0, 0, uint8_t(list.size()), 0}
              : Bytes{packet_test::kModeSelect10, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0};
  const size_t mark = EventTrace().Mark();
  sim::RequestHandle r = CommandOut(cdb, list);
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->ScsiStatus, SCSISTAT_GOOD);
  EXPECT_FALSE(r->TimedOut);
  ASSERT_EQ(PacketsSince(mark).size(), 1u);
  EXPECT_EQ(PacketsSince(mark)[0], (Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, 21, 0}));
  EXPECT_EQ(cdrom.Pages().back().Current, page);

  sim::RequestHandle sense = Command(ModeSense10(0x20, 0xFF), kModeBuffer);
  ASSERT_EQ(sense->FinalTransferLength, 29u);
  EXPECT_EQ(First(sense, 29), Concat({TenHeader(27), Descriptor(2048), page}));
}

INSTANTIATE_TEST_SUITE_P(Rows, OddSelectTest, packet_test::OverDrq(kOddSelectRows),
                         packet_test::DrqName());

// ---- The conversion flag ends with its request --------------------------------------------------

// A MODE SENSE(6) sent as MODE SENSE(10) that ends without its data converted: the next request,
// a MODE SENSE(10) of the host's own, must come back as it would have without it.
struct UnconvertedRow {
  const char* Name;
  bool Refused;  // the device never asks for the packet (else: it answers CHECK CONDITION)
};

class UnconvertedTest : public ModeDataPathTest,
                        public ::testing::WithParamInterface<UnconvertedRow> {};

TEST_P(UnconvertedTest, NextModeSenseTenIsNotConverted) {
  sim::CdRom& cdrom = StartCdRom();
  sim::RequestHandle before = Command(ModeSense10(0x2A, 0xFF), kModeBuffer);
  ASSERT_EQ(before->SrbStatus, SRB_STATUS_DATA_OVERRUN);

  sim::RequestHandle six = nullptr;
  if (GetParam().Refused) {
    // The first PACKET is the block-length query; the second, the MODE SENSE, gets no DRQ.
    sim::Fault noDrq;
    noDrq.Kind = sim::FaultKind::kNoDrq;
    noDrq.When.Command = packet_test::kPacketCommand;
    noDrq.When.Ordinal = 2;
    cdrom.InjectFault(noDrq);
    six = Command(ModeSense6(0x2A, 0xFF), kModeBuffer);
    EXPECT_EQ(six->SrbStatus, SRB_STATUS_ERROR);
  } else {
    six = Command(ModeSense6(0x05, 0xFF), kModeBuffer);  // a page the drive does not have
    EXPECT_EQ(six->ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(cdrom.KeptSense().Key, sim::scsi::kIllegalRequest);
  }
  EXPECT_EQ(six->Completions, 1);

  sim::RequestHandle after = Command(ModeSense10(0x2A, 0xFF), kModeBuffer);
  EXPECT_EQ(after->SrbStatus, before->SrbStatus);
  EXPECT_EQ(after->FinalTransferLength, before->FinalTransferLength);
  EXPECT_EQ(after->Data, before->Data);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnconvertedTest,
                         ::testing::Values(UnconvertedRow{"DeviceError", false},
                                           UnconvertedRow{"RefusedAfterTranslation", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
