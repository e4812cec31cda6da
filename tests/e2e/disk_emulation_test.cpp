// The SCSI replies an ATA disk gets from the driver itself: INQUIRY, MODE SENSE(6) and READ
// CAPACITY, per build, and what happens when the host's buffer is shorter than a reply.
#include <string>
#include <vector>

#include "tests/support/disk_fixture.h"

namespace {

using disk_test::Bytes;
using disk_test::Cdb6;
using disk_test::kInquiry;
using disk_test::kModeSense6;
using disk_test::kReadCapacity;

// Does no bounds check: From + Count must not exceed Data.size(), or the iterators run past the
// end. The tests therefore assert success before slicing a reply.
Bytes Slice(const Bytes& Data, size_t From, size_t Count) {
  return Bytes(Data.begin() + From, Data.begin() + From + Count);
}

// Copies the characters without a terminating zero, so the result compares equal to a slice of
// exactly that many bytes.
Bytes Ascii(const std::string& Text) {
  return Bytes(Text.begin(), Text.end());
}

// Adds nothing to DiskTest except a suite name of its own and a common base for the parameterised
// fixtures below.
class EmulationTest : public disk_test::DiskTest {};

// ---- INQUIRY -----------------------------------------------------------------------------------

struct InquiryCase {
  const char* Name;
  bool Removable;
  // Byte 0 is expected per build, while Byte1 holds for both.
  uint8_t Byte0Win9x, Byte0Win2000, Byte1;
};

const InquiryCase kInquiryCases[] = {
    {"FixedDisk", false, 0x00, 0x00, 0x00},
    // The Windows 2000 build presents a removable ATA device as optical memory.
    {"RemovableDisk", true, 0x00, 0x07, 0x80},
};

// DiskTest already brings the test base class, so only the parameter interface is mixed in here to
// provide GetParam().
class InquiryTest : public EmulationTest, public ::testing::WithParamInterface<InquiryCase> {};

TEST_P(InquiryTest, ReplyCarriesTypeModelAndFirmware) {
  sim::AtaDiskConfig config;
  config.Removable = GetParam().Removable;
  // 26 letters, longer than the 20 the reply carries, so the cut shows: bytes 8-27 end at 'T' and
  // U to Z are dropped. The firmware string is cut the same way, from seven characters to four.
  config.Model = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  config.Firmware = "FW12XYZ";
  Start(config, "", 4096);

  sim::RequestHandle r = Command(Cdb6(kInquiry, 96), 96);

  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  const Bytes& d = r->Data;
  EXPECT_EQ(d[0], Win2000() ? GetParam().Byte0Win2000 : GetParam().Byte0Win9x);
  EXPECT_EQ(d[1], GetParam().Byte1);
  EXPECT_EQ(Slice(d, 2, 6), Bytes(6, 0));
  EXPECT_EQ(Slice(d, 8, 20), Ascii("ABCDEFGHIJKLMNOPQRST"));  // word 27: 'A' high, 'B' low
  // These four bytes are blanks although the model still has letters left; the model does not run
  // on into them.
  EXPECT_EQ(Slice(d, 28, 4), Ascii("    "));
  EXPECT_EQ(Slice(d, 32, 4), Ascii("FW12"));
  // 36 + 60 = 96, so with the checks above every byte of the buffer is accounted for.
  EXPECT_EQ(Slice(d, 36, 60), Bytes(60, 0));
}

// The row's Name becomes the test's suffix, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Disk, InquiryTest, ::testing::ValuesIn(kInquiryCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(EmulationTest, InquiryToAnotherLunIsNotSelected) {
  Start(sim::AtaDiskConfig{}, "", 4096);
  sim::Request req = sim::Request::Scsi(Cdb6(kInquiry, 36), SRB_FLAGS_DATA_IN, 36);
  req.Lun = 3;
  EXPECT_EQ(Execute(std::move(req))->SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
}

// ---- MODE SENSE(6) -----------------------------------------------------------------------------

// The whole 64-byte reply for C/H/S 1024/16/63 asked with allocation length 0xFF.
const Bytes kModeSense1024x16x63 = {
    0xFF, 0x00, 0x00, 0x08, 0x00, 0x0F, 0xBF, 0xFF, 0x00, 0x00, 0x02, 0x00,  // header, descriptor
    0x81, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF,                          // page 01h
    0x83, 0x16, 0x00, 16,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 63,    // page 03h
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x04, 0x12, 0x00, 0x04, 0x00, 16,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // page 04h
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(EmulationTest, ModeSenseReplyForAClassicGeometry) {
  sim::AtaDiskConfig config;
  // Heads and sectors keep the config's defaults, which the expected reply needs to be 16 and 63:
  // 1024 x 16 x 63 - 1 = 1032191 = 0x0FBFFF, the descriptor's bytes 5-7.
  config.Cylinders = 1024;
  config.LbaSupported = false;
  Start(config, "", 0);

  sim::RequestHandle r = Command(Cdb6(kModeSense6, 0xFF), 0xFF);

  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(Slice(r->Data, 0, 64), kModeSense1024x16x63);
  // The reply ends at byte 64; the other 191 bytes of the buffer must stay zero.
  EXPECT_EQ(Slice(r->Data, 64, 0xFF - 64), Bytes(0xFF - 64, 0));
}

struct BlockCountCase {
  const char* Name;
  uint16_t Cylinders;
  uint8_t Heads, Sectors;
  Bytes Win9x, Win2000;  // mode block descriptor bytes 5-7
};

// N = C x H x S - 1. The Windows 9x build keeps its low 24 bits; the Windows 2000 build saturates.
const BlockCountCase kBlockCounts[] = {
    {"Classic", 1024, 16, 63, {0x0F, 0xBF, 0xFF}, {0x0F, 0xBF, 0xFF}},
    {"Exactly24Bits", 16384, 16, 64, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
    {"Beyond24Bits", 16645, 16, 63, {0x00, 0x03, 0xAF}, {0xFF, 0xFF, 0xFF}},
};

class ModeSenseBlockCountTest : public EmulationTest,
                                public ::testing::WithParamInterface<BlockCountCase> {};

TEST_P(ModeSenseBlockCountTest, DescriptorBlockCountPerBuild) {
  const BlockCountCase& c = GetParam();
  sim::AtaDiskConfig config;
  config.Cylinders = c.Cylinders;
  config.Heads = c.Heads;
  config.SectorsPerTrack = c.Sectors;
  Start(config, "", 0);

  sim::RequestHandle r = Command(Cdb6(kModeSense6, 64), 64);

  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  // For 16645 x 16 x 63 the last block is 16778159 = 0x010003AF. Its low 24 bits give 00 03 AF on
  // Windows 9x, while Windows 2000 reports FF FF FF.
  EXPECT_EQ(Slice(r->Data, 5, 3), Win2000() ? c.Win2000 : c.Win9x);
  // Page 04h starts at byte 44, after 12 bytes of header and descriptor, 8 of page 01h and 24 of
  // page 03h. Its cylinder count has its low 16 bits at bytes 47-48, e.g. 16645 = 0x4105 gives 41
  // 05. Neither build alters it when the block count overflows.
  EXPECT_EQ(Slice(r->Data, 47, 2), (Bytes{uint8_t(c.Cylinders >> 8), uint8_t(c.Cylinders)}));
}

INSTANTIATE_TEST_SUITE_P(Disk, ModeSenseBlockCountTest, ::testing::ValuesIn(kBlockCounts),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- READ CAPACITY -----------------------------------------------------------------------------

struct CapacityCase {
  const char* Name;
  uint16_t Cylinders;
  bool Lba;
  uint32_t LbaSectors;
  const char* Arguments;
  // The columns part where the LBA size exceeds the C/H/S product: Windows 9x reports the product,
  // Windows 2000 the LBA sectors.
  Bytes Win9x, Win2000;  // bytes 0-3: the last block address
};

const CapacityCase kCapacities[] = {
    {"ChsDisk", 1024, false, 0, "", {0x00, 0x0F, 0xBF, 0xFF}, {0x00, 0x0F, 0xBF, 0xFF}},
    // 31457280 sectors (15 GiB) behind a 16383 x 16 x 63 translation.
    {"LbaDisk", 16383, true, 31457280, "", {0x00, 0xFB, 0xFC, 0x0F}, {0x01, 0xDF, 0xFF, 0xFF}},
    {"LbaDiskWith95fdisk",
     16383,
     true,
     31457280,
     "95fdisk",
     {0x00, 0xFB, 0xFC, 0x0F},
     {0x00, 0xFF, 0xFF, 0xFF}},
    {"SmallLbaDiskWith95fdisk",
     1024,
     true,
     1024 * 16 * 63,
     "95fdisk",
     {0x00, 0x0F, 0xBF, 0xFF},
     {0x00, 0x0F, 0xBF, 0xFF}},
};

class ReadCapacityTest : public EmulationTest,
                         public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(ReadCapacityTest, LastBlockPerBuildAnd512ByteBlocks) {
  const CapacityCase& c = GetParam();
  sim::AtaDiskConfig config;
  config.Cylinders = c.Cylinders;
  config.LbaSupported = c.Lba;
  config.LbaSectors = c.LbaSectors;
  Start(config, c.Arguments, 0);

  sim::RequestHandle r = Command({kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);

  ASSERT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  // With 31457280 LBA sectors, Windows 2000 answers 31457279 = 0x01DFFFFF, or 0x00FFFFFF under
  // "95fdisk". That argument is a ceiling, not a fixed value: the 1032192-sector disk still
  // answers 0x000FBFFF. Windows 9x answers 16383 x 16 x 63 - 1 = 0x00FBFC0F with or without it.
  EXPECT_EQ(Slice(r->Data, 0, 4), Win2000() ? c.Win2000 : c.Win9x);
  // The block length, high byte first: 0x00000200 = 512.
  EXPECT_EQ(Slice(r->Data, 4, 4), (Bytes{0x00, 0x00, 0x02, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Disk, ReadCapacityTest, ::testing::ValuesIn(kCapacities),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Short buffers -----------------------------------------------------------------------------

// A reply longer than the host's buffer fills what fits and nothing beyond it (the port driver
// guards the bytes after each buffer).
struct ShortBufferCase {
  const char* Name;
  Bytes Cdb;
  size_t Buffer;
  // Must equal Buffer, as it does in each row, because the final comparison also compares sizes.
  // It may not exceed 64, the size of the reference buffer.
  size_t Leading;  // bytes compared with the reply to a full-sized buffer
};

// The 6-byte CDBs ask for just as many bytes as the buffer holds. READ CAPACITY(10) has no
// allocation length, so there only the buffer's size can cut the 8-byte reply to 4.
const ShortBufferCase kShortBuffers[] = {
    {"Inquiry20", Cdb6(kInquiry, 20), 20, 20},
    {"Inquiry5", Cdb6(kInquiry, 5), 5, 5},
    {"ModeSense24", Cdb6(kModeSense6, 24), 24, 24},
    {"ModeSense4", Cdb6(kModeSense6, 4), 4, 4},
    {"ReadCapacity4", {kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 4},
};

class ShortBufferTest : public EmulationTest,
                        public ::testing::WithParamInterface<ShortBufferCase> {};

TEST_P(ShortBufferTest, ReplyFillsOnlyWhatFits) {
  const ShortBufferCase& c = GetParam();
  sim::AtaDiskConfig config;
  config.Cylinders = 1024;
  Start(config, "", 0);
  Bytes fullCdb = c.Cdb;
  if (fullCdb.size() == 6) fullCdb[4] = c.Cdb[4];
  // The reference reply comes from the same disk and the same CDB and differs only in its 64-byte
  // buffer, so a mismatch below can come only from the shorter buffer.
  sim::RequestHandle full = Command(fullCdb, 64);
  ASSERT_EQ(full->SrbStatus, SRB_STATUS_SUCCESS);

  sim::RequestHandle r = Command(c.Cdb, c.Buffer);

  // A cut reply still counts as success, not as an overrun or an error.
  EXPECT_EQ(r->SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r->Data.size(), c.Buffer);
  EXPECT_EQ(r->Data, Slice(full->Data, 0, c.Leading));
}

INSTANTIATE_TEST_SUITE_P(Disk, ShortBufferTest, ::testing::ValuesIn(kShortBuffers),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
