// The truth checks: a completed request's claim held against what the device did. First the
// checker alone on hand-made records, one row per rule; then the whole path through the port
// driver, a real disk model and a test miniport that gets one thing wrong per row.
#include "sim/host/truth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/ata_disk.h"
#include "sim/host/port_driver.h"
#include "tests/sim/fake_miniport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// i * 7 alone repeats every 256 bytes in a uint8_t; adding i >> 8 shifts each following 256-byte
// run by one. With seed 1, byte 0 is 1, byte 256 is 2 and byte 512 is 3, so neighbouring sectors
// differ and a misplaced one shows up.
Bytes Pattern(size_t Length, uint8_t Seed) {
  Bytes b(Length);
  for (size_t i = 0; i < Length; ++i) b[i] = uint8_t(Seed + i * 7 + (i >> 8));
  return b;
}

// LBA and block count are big-endian, as SCSI wants them: opcode 0x28, LBA 5 and one block give 28
// 00 00 00 00 05 00 00 01 00.
Bytes Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Blocks) {
  return {Opcode,       0, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
          uint8_t(Lba), 0, uint8_t(Blocks >> 8), uint8_t(Blocks),    0};
}

constexpr uint8_t kSuccess = 0x01, kError = 0x04, kOverrun = 0x12;

// ---- The checker on hand-made records ---------------------------------------------------------

// One request and its truth; each row of the table edits the clean disk read it starts from.
struct Story {
  // Held here and not in Claim, because Claim.Cdb is filled from it in Check, after the row's
  // edits.
  Bytes Cdb;  // the claim's CDB
  sim::RequestClaim Claim;
  sim::RequestTruth Truth;
  Bytes Buffer;
  // A disk image starting at LBA 0. Left empty by the constructor and filled by Write.
  Bytes Medium;

  // The clean starting point is a successful READ(10) of one sector at LBA 5, with claim, device
  // record and buffer in agreement. A row then disturbs one thing, so a reported problem can be
  // traced to it.
  Story() {
    Cdb = Cdb10(0x28, 5, 1);
    Claim.SrbStatus = kSuccess;
    Claim.Submitted = Claim.Completed = 512;
    Truth.Served = true;
    Truth.In = Pattern(512, 1);
    sim::AddSectors(Truth.Read, 5, 1);
    Buffer = Truth.In;
  }
  // A disk write of the same sector, medium and device in step with the buffer.
  void Write() {
    // A row must call this before its own edits, since it replaces the CDB, the medium and the
    // read record. The claimed length stays at the constructor's 512.
    Cdb = Cdb10(0x2A, 5, 1);
    Truth.Out = Buffer;
    Truth.In.clear();
    Truth.Read.clear();
    sim::AddSectors(Truth.Written, 5, 1);
    // Five zero sectors go in front, so the buffer lands at byte 2560, the start of LBA 5.
    Medium = Bytes(5 * 512, 0);
    Medium.insert(Medium.end(), Buffer.begin(), Buffer.end());
  }
  // A packet device answering Cdb with Reply, delivered to the buffer as it came.
  void Packet(Bytes PacketCdb, Bytes Reply, uint8_t Type = 5) {
    // Sets both claimed lengths from the reply, so a row that wants other lengths or another
    // buffer must change them afterwards.
    Cdb = std::move(PacketCdb);
    Truth.Class = sim::DeviceClass::kPacket;
    Truth.PeripheralType = Type;
    Truth.Read.clear();
    Truth.In = Reply;
    Buffer = Reply;
    Claim.Submitted = Claim.Completed = uint32_t(Reply.size());
  }
  // Binds the claim to the story's bytes only now, because edits may resize or replace Buffer and
  // a pointer taken earlier could dangle. An empty buffer is passed as null, which is how
  // NoBufferForTheData gets its case.
  std::vector<std::string> Check() {
    Claim.Cdb = Cdb;
    Claim.Buffer = Buffer.empty() ? nullptr : Buffer.data();
    // Reads past the end of the image give zeros and still succeed. The callback captures this, so
    // it may be used only while the Story is alive.
    Claim.Medium = [this](uint64_t Offset, size_t Length, Bytes& Out) {
      Out.assign(Length, 0);
      for (size_t i = 0; i < Length && Offset + i < Medium.size(); ++i) Out[i] = Medium[Offset + i];
      return true;
    };
    return sim::CheckClaim(Claim, Truth);
  }
};

struct ClaimCase {
  const char* Name;
  std::function<void(Story&)> Edit;
  const char* Expected;  // a part of the one problem expected; nullptr: none
};

// Bytes 2 and 3, here 0x00 and 0x21, are the ones the rewriting rows below change.
const Bytes kInquiry = {0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00};
// Last LBA 0 and a block length of 0x930, 2352 bytes. The Windows 2000 row expects the fixed
// answer 0x7FFFFFFF and 2048 in its place.
const Bytes kCapacity = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x30};

const ClaimCase kClaimCases[] = {
    {"TruthfulRead", [](Story&) {}, nullptr},
    {"OtherSectors",
     [](Story& s) {
       // Data and buffer still match; the sector range alone gives the slip away.
       s.Truth.Read = {{6, 1}};
     },
     "the disk read sectors 1 from LBA 6, the request asks for 1 from LBA 5"},
    {"ByteDiffers", [](Story& s) { s.Buffer[100] ^= 0xFF; }, "byte 100 differs"},
    {"SuccessBeyondTheData",
     [](Story& s) {
       // CDB, buffer and sector record are all raised to two blocks, while Truth.In stays at 512
       // bytes, so the missing data is the one thing left to report.
       s.Cdb = Cdb10(0x28, 5, 2);
       s.Claim.Submitted = s.Claim.Completed = 1024;
       s.Buffer.resize(1024);
       s.Truth.Read = {{5, 2}};
     },
     "the device sent only 512 bytes"},
    {"OverrunBeyondTheData",
     [](Story& s) {
       s.Claim.SrbStatus = kOverrun;
       s.Claim.Submitted = s.Claim.Completed = 1024;
       s.Buffer.resize(1024);
     },
     "DATA_OVERRUN and DataTransferLength 1024: the device sent only 512 bytes"},
    {"ReadThatWrote",
     [](Story& s) {
       // A failed read is checked too: an error status does not excuse a write to the disk.
       s.Claim.SrbStatus = kError, s.Truth.Written = {{5, 1}};
     },
     "READ(10) (0x28) completed with SRB_STATUS_ERROR and DataTransferLength 512: the disk wrote"},
    {"WriteThatRead",
     [](Story& s) {
       s.Write();
       s.Truth.Read = {{5, 1}};
     },
     "the disk read sectors 1 from LBA 5"},
    {"TruthfulWrite", [](Story& s) { s.Write(); }, nullptr},
    {"WriteMissedTheMedium",
     [](Story& s) {
       s.Write();
       // Byte 2569 of the image is byte 9 of LBA 5, and the message names it that way. Truth.Out
       // still equals the buffer, so the fault shows only on the medium.
       s.Medium[5 * 512 + 9] ^= 1;
     },
     "the medium at LBA 5 differs from the buffer at byte 9"},
    {"VerifyOfOtherBlocks",
     [](Story& s) {
       s.Cdb = Cdb10(0x2F, 5, 1);
       s.Claim.Submitted = s.Claim.Completed = 0;
       s.Truth.In.clear();
       s.Truth.Read.clear();
       // 256 is what an ATA sector count of 0 means; the miniport's kVerify256 slip produces the
       // same record through a real command.
       s.Truth.Verified = {{5, 256}};
     },
     "the disk verified sectors 256 from LBA 5, the CDB asks for 1 from LBA 5"},
    {"VerifyOfNoBlocks",
     [](Story& s) {
       s.Cdb = Cdb10(0x2F, 5, 0);
       s.Claim.Submitted = s.Claim.Completed = 0;
       // A VERIFY of zero blocks asks for nothing, so a default record with no verified sectors is
       // truthful.
       s.Truth = sim::RequestTruth{};
     },
     nullptr},
    {"EmulatedReply",
     [](Story& s) {
       s.Cdb = {0x12, 0, 0, 0, 36, 0};
       s.Claim.Submitted = s.Claim.Completed = 36;
       // With the default record there is no device reply to compare with, so an INQUIRY answered
       // by the driver itself may hold other bytes.
       s.Truth = sim::RequestTruth{};
       s.Buffer.assign(36, 0x41);
     },
     nullptr},
    {"NoBufferForTheData", [](Story& s) { s.Buffer.clear(); }, "the request has no data buffer"},
    {"SuccessThatDroppedTheData",
     [](Story& s) {
       s.Packet({0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0x10, 0, 0}, Pattern(4096, 3));
       // Submitted stays 4096 while Completed drops to 0: a success must not hide data the device
       // sent.
       s.Claim.Completed = 0;
     },
     "the device sent 4096 bytes, which a success with this length leaves undelivered"},
    {"DiskReadWithItsBufferFullAndMoreSent",
     [](Story& s) {
       // The Windows 9x packet asked for two sectors, the SRB holds one, the disk sent two.
       s.Claim.Requested = 1024;
       // The first 512 bytes of this pattern equal the buffer, so the surplus sector is the only
       // difference.
       s.Truth.In = Pattern(1024, 1);
     },
     "the device sent 1024 bytes, which a success with this length leaves undelivered"},
    {"DataInCommandTookData",
     [](Story& s) {
       s.Packet(Cdb10(0x28, 0, 1), Pattern(2048, 4));
       s.Truth.Out = {1, 2, 3, 4};
     },
     "the device took 4 bytes from the host for a command that returns data"},
    {"CdInquiryRewrittenForWin9x",
     [](Story& s) {
       s.Packet({0x12, 0, 0, 0, 8, 0}, kInquiry);
       // For Windows 9x byte 3 becomes 0x02 as a whole; the Windows 2000 row expects 0x22, where
       // the upper half of the device's 0x21 survives.
       s.Buffer[2] = 0x02, s.Buffer[3] = 0x02;
     },
     nullptr},
    {"CdInquiryRewrittenForWin2000",
     [](Story& s) {
       s.Packet({0x12, 0, 0, 0, 8, 0}, kInquiry);
       s.Claim.Win2000 = true;
       s.Buffer[2] = 0x02, s.Buffer[3] = 0x22;
     },
     nullptr},
    {"CdInquiryLeftAsItCame",
     [](Story& s) {
       // The comparison is made with the rewritten reply, so an untouched buffer is what fails.
       // Byte 3 would differ as well, yet a single problem is expected, naming the first
       // difference.
       s.Packet({0x12, 0, 0, 0, 8, 0}, kInquiry);
     },
     "byte 2 differs: buffer 0x00, device sent 0x02"},
    {"OpticalInquiryIsNotRewritten",
     [](Story& s) {
       // Peripheral type 7 in place of Packet's default 5: the same reply must now reach the
       // buffer unchanged.
       s.Packet({0x12, 0, 0, 0, 8, 0}, kInquiry, 7);
     },
     nullptr},
    {"CdCapacityRewrittenForWin2000",
     [](Story& s) {
       s.Packet(Cdb10(0x25, 0, 0), kCapacity);
       s.Claim.Win2000 = true;
       s.Buffer = {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00};
     },
     nullptr},
    {"ModeSenseThroughTheDataPort",
     [](Story& s) {
       s.Packet({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 5, 0}, {1, 2, 3, 4, 5});
       // Five bytes cross a 16-bit port as three words, so the port record has a sixth byte. The
       // pad entry 5 marks its position, and 0xEE is left out of the comparison.
       s.Truth.InPads = {5};
       s.Truth.PortIn = {1, 2, 3, 4, 5, 0xEE};
       s.Buffer.assign(13, 0);  // converted: compared with the port, not with the buffer
       s.Claim.Submitted = s.Claim.Completed = 13;
     },
     nullptr},
    {"ModeSenseOtherThanTheDeviceSent",
     [](Story& s) {
       s.Packet({0x1A, 0, 0x3F, 0, 4, 0}, {1, 2, 3, 4});
       // The buffer still equals the device's reply; only the port record differs, at byte 2.
       s.Truth.PortIn = {1, 2, 9, 4};
     },
     "the data port carried 0x09 where the device sent 0x03 at byte 2"},
    {"ModeSelectListAfterThePacket",
     [](Story& s) {
       s.Packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, 4, 0}, {});
       s.Truth.Out = {7, 8, 9, 10};
       s.Truth.PacketBytes = 12;
       // The port record starts with the 12 packet bytes, which must be skipped before the list is
       // compared. After them come three of the four list bytes.
       s.Truth.PortOut = Bytes(12, 0x55);
       s.Truth.PortOut.insert(s.Truth.PortOut.end(), {7, 8, 9});
       s.Buffer = {7, 8, 9, 10};
       s.Claim.Submitted = s.Claim.Completed = 4;
     },
     "the device took 4 bytes, only 3 of them crossed the data port"},
};

class ClaimCheck : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimCheck, FindsWhatDiffers) {
  Story story;
  GetParam().Edit(story);
  const std::vector<std::string> problems = story.Check();
  if (GetParam().Expected == nullptr) {
    // GoogleTest evaluates the streamed message only on failure, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    return;
  }
  // Exactly one problem is required, so a row that breaks two rules at once fails even if the
  // expected text is among them.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(GetParam().Expected), std::string::npos) << problems[0];
}

INSTANTIATE_TEST_SUITE_P(Rules, ClaimCheck, ::testing::ValuesIn(kClaimCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Through the port driver, with a disk model -----------------------------------------------

// One thing the test miniport gets wrong.
enum class Slip {
  kNone,
  kSectorPerCommand,  // every sector with a command of its own: still truthful
  kOtherSector,       // reads from the next LBA
  kFlippedByte,       // changes a byte after reading
  kWriteForRead,      // serves a READ(10) by writing the buffer
  kVerify256,         // verifies with a sector count of 0
  kWrongByteWritten,  // writes a buffer with one byte changed
  kExtraRead,         // reads the data port once more after the data phase
  kFramingLeftOpen,   // returns with the transfer-control framing opened
  kHalfRead,          // reads one sector of two and reports success
};

// HwStartIo is a plain function with no room for a test argument, so the slip reaches it through
// this global. It must be set before the request is executed.
Slip g_slip = Slip::kNone;

void Out8(PUCHAR Port, UCHAR Value) {
  ScsiPortWritePortUchar(Port, Value);
}

// Polls up to 100000 times with 10 microsecond stalls, about one second of the port driver's
// virtual time. It returns nothing on timeout, so the caller carries on and a stuck disk shows up
// as later problems.
void WaitFor(fake::Extension* M, UCHAR Mask, UCHAR Value) {
  for (int i = 0; i < 100000 && (ScsiPortReadPortUchar(M->Control) & Mask) != Value; ++i) {
    ScsiPortStallExecution(10);
  }
}

// The command register is written last, because that write starts the command with whatever the
// other registers hold. For LBA 5 and two sectors they are 2, 5, 0, 0 and 0xE0, the last selecting
// LBA mode with LBA bits 24 to 27 in its low half. A count of 0 means 256 sectors.
void Issue(fake::Extension* M, UCHAR Command, ULONG Lba, UCHAR Count) {
  WaitFor(M, 0x80, 0x00);
  Out8(M->TaskFile + 2, Count);
  Out8(M->TaskFile + 3, UCHAR(Lba));
  Out8(M->TaskFile + 4, UCHAR(Lba >> 8));
  Out8(M->TaskFile + 5, UCHAR(Lba >> 16));
  Out8(M->TaskFile + 6, UCHAR(0xE0 | ((Lba >> 24) & 0x0F)));
  Out8(M->TaskFile + 7, Command);
}

// One sector through the 16-bit framing, once the disk asks for it.
void MoveSector(fake::Extension* M, PUCHAR Data, bool Read) {
  // Waits for busy clear and data request set together; a transfer before that would find no data
  // phase.
  WaitFor(M, 0x88, 0x08);
  // 0x51 then 0x58 opens the 16-bit framing and 0x50 below closes it. The card checks this order
  // and that the framing is closed when the routine returns.
  Out8(M->Control + 1, 0x51);
  Out8(M->Control + 1, 0x58);
  if (Read) {
    ScsiPortReadPortBufferUshort(reinterpret_cast<PUSHORT>(M->TaskFile),
                                 reinterpret_cast<PUSHORT>(Data), 256);
  } else {
    ScsiPortWritePortBufferUshort(reinterpret_cast<PUSHORT>(M->TaskFile),
                                  reinterpret_cast<PUSHORT>(Data), 256);
  }
  Out8(M->Control + 1, 0x50);
}

// Runs the request to its end by polling and completes it before returning, so no interrupt
// routine takes part. It reports success whatever the slip was; finding the lie is left to the
// checker.
BOOLEAN SlipStartIo(PVOID Ext, PSCSI_REQUEST_BLOCK Srb) {
  auto* m = static_cast<fake::Extension*>(Ext);
  const ULONG lba =
      ULONG(Srb->Cdb[2]) << 24 | ULONG(Srb->Cdb[3]) << 16 | ULONG(Srb->Cdb[4]) << 8 | Srb->Cdb[5];
  // Takes only the low byte of the block count, enough for the one or two blocks the test asks
  // for.
  const UCHAR blocks = Srb->Cdb[8];
  auto* data = static_cast<PUCHAR>(Srb->DataBuffer);
  // Room for two sectors, so kWrongByteWritten must not be given a longer request.
  UCHAR copy[2 * 512];
  switch (g_slip) {
    case Slip::kSectorPerCommand:
      for (UCHAR b = 0; b < blocks; ++b) {
        Issue(m, 0x20, lba + b, 1);
        MoveSector(m, data + 512 * b, true);
      }
      break;
    case Slip::kWriteForRead:
      Issue(m, 0x30, lba, blocks);
      for (UCHAR b = 0; b < blocks; ++b) MoveSector(m, data + 512 * b, false);
      // The last sector has been handed over but the disk may still be busy with it; waiting lets
      // the write finish before the request is completed.
      WaitFor(m, 0x80, 0x00);
      break;
    case Slip::kVerify256:
      Issue(m, 0x40, lba, 0);
      WaitFor(m, 0x80, 0x00);
      break;
    case Slip::kWrongByteWritten:
      // The changed byte goes into a copy, so the request's own buffer stays right and the disk
      // receives something else.
      std::memcpy(copy, data, 512 * blocks);
      copy[7] ^= 0xFF;
      Issue(m, 0x30, lba, blocks);
      for (UCHAR b = 0; b < blocks; ++b) MoveSector(m, copy + 512 * b, false);
      WaitFor(m, 0x80, 0x00);
      break;
    case Slip::kHalfRead:
      // The second half of the buffer is never filled, although the request completes with its
      // full length.
      Issue(m, 0x20, lba, 1);
      MoveSector(m, data, true);
      break;
    default:
      // Also serves the slips that act after the transfer. kOtherSector reads LBA 6 and 7 for a
      // request of 5 and 6; its buffer matches what the disk sent, so the sector range must reveal
      // it.
      Issue(m, 0x20, g_slip == Slip::kOtherSector ? lba + 1 : lba, blocks);
      for (UCHAR b = 0; b < blocks; ++b) MoveSector(m, data + 512 * b, true);
      break;
  }
  if (g_slip == Slip::kFlippedByte) data[3] ^= 0xFF;
  // The sectors asked for have been moved by now, so the disk no longer requests data and the card
  // reports this read.
  if (g_slip == Slip::kExtraRead) ScsiPortReadPortUshort(reinterpret_cast<PUSHORT>(m->TaskFile));
  // Has to come after MoveSector, whose closing 0x50 would otherwise end this framing.
  if (g_slip == Slip::kFramingLeftOpen) Out8(m->Control + 1, 0x51);
  // Reading the ATA status register acknowledges the disk's interrupt. WaitFor polls through
  // Control instead, so this read is still needed before completion.
  ScsiPortReadPortUchar(m->TaskFile + 7);
  Srb->SrbStatus = SRB_STATUS_SUCCESS;
  ScsiPortNotification(RequestComplete, Ext, Srb);
  ScsiPortNotification(NextRequest, Ext);
  return TRUE;
}

struct SlipCase {
  const char* Name;
  Slip S;
  uint8_t Opcode;
  const char* Expected;  // a part of the first problem; nullptr: none
};

class ThroughThePortDriver : public ::testing::TestWithParam<SlipCase> {};

// Needs the slip, the miniport settings and the inserted disk in place before Load, then runs one
// request and examines what the port driver collected.
TEST_P(ThroughThePortDriver, TheClaimIsHeldAgainstTheDisk) {
  const SlipCase& c = GetParam();
  g_slip = c.S;
  fake::g_settings = {.StartIo = SlipStartIo, .CloseFramingAtFind = true};
  sim::PortDriver port(sim::HostFlavor::kWin2000);
  sim::AtaDiskConfig config;
  // 64 patterned sectors whose contents differ from one to the next: LBA 5 starts with byte 19,
  // LBA 6 with 21.
  auto store = std::make_unique<sim::MemoryStore>(Pattern(64 * 512, 9));
  sim::AtaDisk disk(config, std::move(store));
  port.AdapterCard().Insert(&disk);
  ASSERT_EQ(port.Load(fake::Entry), 0u);

  // VERIFY asks for one block and carries no data, hence the transfer length of 0 below; the reads
  // and writes use two blocks, 1024 bytes.
  const uint16_t blocks = c.Opcode == 0x2F ? 1 : 2;
  sim::Request r = sim::Request::Scsi(Cdb10(c.Opcode, 5, blocks),
                                      c.Opcode == 0x28 ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT,
                                      c.Opcode == 0x2F ? 0 : 1024);
  // A seed other than the store's 9, so the written sectors differ from what the disk held before.
  if (c.Opcode == 0x2A) r.Data = Pattern(1024, 77);
  // Success is expected even in the faulty rows: the status is the miniport's claim, and the
  // evidence against it is in AllProblems.
  EXPECT_EQ(port.Execute(std::move(r))->SrbStatus, SRB_STATUS_SUCCESS);
  const std::vector<std::string> problems = port.AllProblems();
  if (c.Expected == nullptr) {
    EXPECT_TRUE(problems.empty()) << problems.front();
    return;
  }
  ASSERT_FALSE(problems.empty());
  // Only the first problem is compared, since one slip may break more than one rule on the whole
  // path.
  EXPECT_NE(problems[0].find(c.Expected), std::string::npos) << problems[0];
}

INSTANTIATE_TEST_SUITE_P(
    Slips, ThroughThePortDriver,
    ::testing::Values(
        SlipCase{"Truthful", Slip::kNone, 0x28, nullptr},
        SlipCase{"SectorPerCommand", Slip::kSectorPerCommand, 0x28, nullptr},
        SlipCase{"OtherSector", Slip::kOtherSector, 0x28,
                 "the disk read sectors 2 from LBA 6, the request asks for 2 from LBA 5"},
        SlipCase{"FlippedByte", Slip::kFlippedByte, 0x28, "byte 3 differs"},
        SlipCase{"WriteForRead", Slip::kWriteForRead, 0x28, "the disk wrote sectors 2 from LBA 5"},
        SlipCase{"Verify256", Slip::kVerify256, 0x2F,
                 "the disk verified sectors 256 from LBA 5, the CDB asks for 1 from LBA 5"},
        SlipCase{"WrongByteWritten", Slip::kWrongByteWritten, 0x2A, "byte 7 differs"},
        SlipCase{"ExtraRead", Slip::kExtraRead, 0x28,
                 "card: data port read without DRQ (command 0x20, status 0x50)"},
        SlipCase{"FramingLeftOpen", Slip::kFramingLeftOpen, 0x28,
                 "card: transfer-control framing left open (after 0x51) when HwStartIo returned"},
        SlipCase{"HalfRead", Slip::kHalfRead, 0x28,
                 "the disk read sectors 1 from LBA 5, the request asks for 2 from LBA 5"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
