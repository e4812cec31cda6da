// The mode data conversions of the status phase, called as the interrupt engine calls them: the
// device's ten-byte mode data in ScratchBuffer, the host's buffer as the destination. What the
// host receives and the word count handed back are checked against the MODE SENSE formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/device/registers.h"
#include "driver/packet/packet.h"

namespace drv = DRIVER_NAMESPACE;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kMediumType = 0x70;
constexpr uint8_t kDeviceParameter = 0x80;
const Bytes kBlockLength2048 = {0x00, 0x00, 0x08, 0x00};

// Page 2Ah (capabilities), 22 bytes in all.
Bytes CapabilitiesPage() {
  Bytes page = {0x2A, 0x14};
  for (uint8_t i = 0; i < 0x14; ++i) page.push_back(static_cast<uint8_t>(0xC0 + i));
  return page;
}

// Page 01h in the 10-byte form some CD-ROM drives return.
Bytes LongRecoveryPage() {
  return {0x01, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
}

// Page 0Dh (CD-ROM parameters), 8 bytes in all.
Bytes CdParametersPage() {
  return {0x0D, 0x06, 0x00, 0x02, 0x00, 0x3C, 0x00, 0x4B};
}

Bytes ConcatBytes(std::initializer_list<Bytes> Parts) {
  Bytes all;
  for (const Bytes& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A device's MODE SENSE(10) reply: eight-byte header without block descriptor, then Pages.
Bytes TenByteReply(const Bytes& Pages) {
  size_t length = 6 + Pages.size();
  Bytes reply = {static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length),
                 kMediumType,
                 kDeviceParameter,
                 0,
                 0,
                 0,
                 0};
  return ConcatBytes({reply, Pages});
}

class ModeConvertTest : public ::testing::Test {
 protected:
  ModeConvertTest() {
    std::memset(&adapter_, 0, sizeof adapter_);
    SetDeviceType(drv::DEVICE_TYPE_CDROM);
    std::memcpy(adapter_.ReportedBlockLength[0], kBlockLength2048.data(), 4);
    srb_.TargetId = 0;
  }

  void SetDeviceType(uint8_t Type) {
    adapter_.IdentifyCopy[0][0] = static_cast<USHORT>(0x8000 | (Type << 8) | 0x80);
  }

  // The device's reply as received; returns the word count the routine handed back.
  LONG Convert(bool SixByte, const Bytes& Reply, ULONG TransferLength, UCHAR CdbLength = 10) {
    std::memset(drv::ScratchBuffer, 0, sizeof drv::ScratchBuffer);
    std::memcpy(drv::ScratchBuffer, Reply.data(), Reply.size());
    srb_.DataTransferLength = TransferLength;
    srb_.CdbLength = SixByte ? 6 : CdbLength;
    host_.assign(TransferLength + kGuard, kSentinel);
    srb_.DataBuffer = host_.data();
    adapter_.WordsRemaining = TransferLength / 2 - static_cast<ULONG>(Reply.size()) / 2;
    ULONG received = static_cast<ULONG>(Reply.size());
    return SixByte ? drv::ConvertModeSense6(&adapter_, &srb_, host_.data(), received)
                   : drv::AdjustModeSense10(&adapter_, &srb_, host_.data(), received);
  }

  // The bytes the host's buffer received: everything up to the last byte that changed.
  Bytes Delivered() const {
    size_t end = host_.size();
    while (end > 0 && host_[end - 1] == kSentinel) --end;
    return Bytes(host_.begin(), host_.begin() + end);
  }
  bool GuardIntact() const {
    for (size_t i = srb_.DataTransferLength; i < host_.size(); ++i) {
      if (host_[i] != kSentinel) return false;
    }
    return true;
  }

  static constexpr uint8_t kSentinel = 0xEE;
  static constexpr size_t kGuard = 64;
  drv::ADAPTER_EXTENSION adapter_;
  SCSI_REQUEST_BLOCK srb_{};
  Bytes host_;
};

TEST_F(ModeConvertTest, SixByteCapabilitiesPageGetsBlockDescriptor) {
  LONG words = Convert(true, TenByteReply(CapabilitiesPage()), 0xFF);
  Bytes expected = ConcatBytes({{0x21, kMediumType, kDeviceParameter, 0x08},
                                {0, 0, 0, 0},
                                kBlockLength2048,
                                CapabilitiesPage()});
  EXPECT_EQ(Delivered(), expected);
  EXPECT_EQ(words, -2);
}

TEST_F(ModeConvertTest, SixByteIntoShortBufferFillsItAndCountsComplete) {
  LONG words = Convert(true, TenByteReply(CapabilitiesPage()), 30);
  EXPECT_EQ(Delivered().size(), 30u);
  EXPECT_TRUE(GuardIntact());
  EXPECT_EQ(words, 0);
  EXPECT_EQ(adapter_.WordsRemaining, 0u);
}

// A buffer of 8 to 11 bytes gets the first bytes of the whole converted data: the header says a
// descriptor follows, and the descriptor's first bytes follow it.
TEST_F(ModeConvertTest, BufferBelowTwelveBytesGetsTheLeadingBytesOfTheWholeData) {
  Convert(true, TenByteReply(CapabilitiesPage()), 8);
  EXPECT_EQ(Delivered(), (Bytes{0x21, kMediumType, kDeviceParameter, 0x08, 0, 0, 0, 0}));
  EXPECT_EQ(adapter_.WordsRemaining, 0u);
  Convert(true, TenByteReply(CapabilitiesPage()), 11);
  EXPECT_EQ(Delivered(),
            (Bytes{0x21, kMediumType, kDeviceParameter, 0x08, 0, 0, 0, 0, 0x00, 0x00, 0x08}));
}

// A reply of the header alone still gets its descriptor: the six-byte header's length and
// descriptor length describe twelve bytes, and twelve are delivered.
TEST_F(ModeConvertTest, HeaderOnlyReplyGetsItsDescriptor) {
  LONG words = Convert(true, TenByteReply({}), 0xFF);
  EXPECT_EQ(Delivered(),
            (Bytes{0x0B, kMediumType, kDeviceParameter, 0x08, 0, 0, 0, 0, 0x00, 0x00, 0x08, 0x00}));
  EXPECT_EQ(words, -2);
}

// Of a ten-byte reply shorter than the six-byte header, only the header bytes whose source
// arrived are delivered: nothing of what an earlier command left in ScratchBuffer reaches the
// host. The byte count is told to the byte.
TEST_F(ModeConvertTest, SixByteHeaderBytesWhoseSourceNeverArrivedAreNotDelivered) {
  struct Row {
    ULONG Received;
    Bytes Expected;
  };
  const Row rows[] = {
      {0, {}},
      {1, {}},
      {2, {0x1C + 5}},
      {3, {0x1C + 5, kMediumType}},
  };
  const Bytes reply = TenByteReply(CapabilitiesPage());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Received);
    std::memset(drv::ScratchBuffer, 0x3F, sizeof drv::ScratchBuffer);  // an earlier command's
    std::memcpy(drv::ScratchBuffer, reply.data(), row.Received);
    srb_.DataTransferLength = 4;
    srb_.CdbLength = 6;
    host_.assign(4 + kGuard, kSentinel);
    srb_.DataBuffer = host_.data();
    ULONG delivered = 99;
    drv::ConvertModeSense6(&adapter_, &srb_, host_.data(), row.Received, &delivered);
    EXPECT_EQ(Delivered(), row.Expected);
    EXPECT_EQ(delivered, row.Expected.size());
  }
}

// A MODE SENSE(10) reply of the header alone gets the descriptor too: the mode data length is
// the same whatever allocation length the host chose.
TEST_F(ModeConvertTest, TenByteHeaderOnlyReplyGetsItsDescriptor) {
  const Bytes reply = TenByteReply(CapabilitiesPage());
  Convert(false, Bytes(reply.begin(), reply.begin() + 8), 8);
  EXPECT_EQ(Delivered(), (Bytes{0x00, 0x24, kMediumType, kDeviceParameter, 0, 0, 0, 0x08}));
  LONG words = Convert(false, Bytes(reply.begin(), reply.begin() + 8), 0xFF);
  EXPECT_EQ(Delivered(), ConcatBytes({{0x00, 0x24, kMediumType, kDeviceParameter, 0, 0, 0, 0x08},
                                      {0, 0, 0, 0},
                                      kBlockLength2048}));
  EXPECT_EQ(words, 4);
}

// Page 01h shortening: the host gets the 6-byte page, and the drive is learnt as one that wants
// the 10-byte page back, unless its INQUIRY byte 3 has 3 in the high four bits.
TEST_F(ModeConvertTest, SixByteRecoveryPageIsShortened) {
  struct Row {
    UCHAR InquiryVersion;  // as the status phase of INQUIRY saved it in this build
    BOOLEAN Learnt;
  };
  // The Windows 2000 build keeps only the low four bits of INQUIRY byte 3, so the exception
  // cannot apply there.
  const Row rows[] = {
      {0x00, TRUE},
      {0x21, TRUE},
      {drv::kWin2000Build ? UCHAR(0x02) : UCHAR(0x32), drv::kWin2000Build ? TRUE : FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.InquiryVersion));
    adapter_.LongRecoveryPage[0] = FALSE;
    adapter_.InquiryVersion[0] = row.InquiryVersion;
    LONG words = Convert(true, TenByteReply(LongRecoveryPage()), 0xFF);
    Bytes expected = ConcatBytes({{0x13, kMediumType, kDeviceParameter, 0x08},
                                  {0, 0, 0, 0},
                                  kBlockLength2048,
                                  {0x01, 0x06, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}});
    EXPECT_EQ(Delivered(), expected);
    EXPECT_EQ(words, 0);
    EXPECT_EQ(adapter_.LongRecoveryPage[0], row.Learnt);
  }
}

TEST_F(ModeConvertTest, TenByteRecoveryPageIsShortenedAndGetsDescriptor) {
  LONG words = Convert(false, TenByteReply(LongRecoveryPage()), 0xFF);
  Bytes expected = ConcatBytes({{0x00, 0x16, kMediumType, kDeviceParameter, 0, 0, 0, 0x08},
                                {0, 0, 0, 0},
                                kBlockLength2048,
                                {0x01, 0x06, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}});
  EXPECT_EQ(Delivered(), expected);
  EXPECT_EQ(words, 2);
  EXPECT_TRUE(adapter_.LongRecoveryPage[0]);
}

TEST_F(ModeConvertTest, TenByteCapabilitiesPageGetsDescriptor) {
  LONG words = Convert(false, TenByteReply(CapabilitiesPage()), 0xFF);
  Bytes expected = ConcatBytes({{0x00, 0x24, kMediumType, kDeviceParameter, 0, 0, 0, 0x08},
                                {0, 0, 0, 0},
                                kBlockLength2048,
                                CapabilitiesPage()});
  EXPECT_EQ(Delivered(), expected);
  EXPECT_EQ(words, 4);
}

TEST_F(ModeConvertTest, TwelveByteModeSenseTenIsDeliveredUnchanged) {
  Bytes reply = TenByteReply(CapabilitiesPage());
  LONG words = Convert(false, reply, 0xFF, 12);
  EXPECT_EQ(Delivered(), reply);
  EXPECT_EQ(words, 0);
}

TEST_F(ModeConvertTest, TwelveByteModeSenseTenRecoveryPageIsShortenedOnly) {
  LONG words = Convert(false, TenByteReply(LongRecoveryPage()), 0xFF, 12);
  Bytes expected = {
      0x00, 0x0E, kMediumType, kDeviceParameter, 0, 0, 0, 0, 0x01, 0x06, 0x11, 0x12, 0x13,
      0x14, 0x15, 0x16};
  EXPECT_EQ(Delivered(), expected);
  EXPECT_EQ(words, -2);
}

TEST_F(ModeConvertTest, OpticalDeviceKeepsItsRecoveryPage) {
  SetDeviceType(drv::DEVICE_TYPE_OPTICAL);
  LONG words = Convert(true, TenByteReply(LongRecoveryPage()), 0xFF);
  EXPECT_EQ(Delivered().size(), 8u + 12u + 4u);
  EXPECT_EQ(Delivered()[13], 0x0A);
  EXPECT_EQ(words, -2);
  EXPECT_FALSE(adapter_.LongRecoveryPage[0]);
}

// A reply for all pages: the pages behind page 01h must survive its shortening whole.
TEST_F(ModeConvertTest, PagesBehindRecoveryPageStayIntact) {
  Bytes pages = ConcatBytes({LongRecoveryPage(), CdParametersPage(), CapabilitiesPage()});
  Bytes shortPage = {0x01, 0x06, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  Bytes rest = ConcatBytes({CdParametersPage(), CapabilitiesPage()});

  LONG six = Convert(true, TenByteReply(pages), 0xFF);
  Bytes delivered6 = Delivered();
  ASSERT_EQ(delivered6.size(), 12u + shortPage.size() + rest.size());
  EXPECT_EQ(delivered6[0], delivered6.size() - 1);
  EXPECT_EQ(Bytes(delivered6.begin() + 12, delivered6.begin() + 20), shortPage);
  EXPECT_EQ(Bytes(delivered6.begin() + 20, delivered6.end()), rest);
  EXPECT_EQ(six, 0);

  LONG ten = Convert(false, TenByteReply(pages), 0xFF);
  Bytes delivered10 = Delivered();
  ASSERT_EQ(delivered10.size(), 16u + shortPage.size() + rest.size());
  EXPECT_EQ((delivered10[0] << 8) | delivered10[1], int(delivered10.size()) - 2);
  EXPECT_EQ(Bytes(delivered10.begin() + 24, delivered10.end()), rest);
  EXPECT_EQ(ten, 2);
}

// A device that fills ScratchBuffer to its end: the inserted descriptor may not push data past it.
TEST_F(ModeConvertTest, FullScratchBufferIsNotOverrun) {
  Bytes pages(drv::SCRATCH_BUFFER_BYTES - 8, 0x5A);
  pages[0] = 0x2A;  // not page 01h
  for (bool six : {true, false}) {
    SCOPED_TRACE(six ? "MODE SENSE(6)" : "MODE SENSE(10)");
    LONG words = Convert(six, TenByteReply(pages), 1024);
    EXPECT_EQ(Delivered().size(), drv::SCRATCH_BUFFER_BYTES);
    EXPECT_EQ(words, 0);
  }
}

}  // namespace
