#include "sim/host/truth.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "porthost/bytes.h"

namespace sim {

namespace {

constexpr uint8_t kSrbSuccess = 0x01;
constexpr uint8_t kSrbDataOverrun = 0x12;
constexpr uint8_t kSrbStatusMask = 0x3F;  // without the autosense and queue-frozen flags

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kWriteVerify10 = 0x2E;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;

constexpr uint8_t kCdRomType = 5;
constexpr uint32_t kSectorBytes = 512;

struct OpcodeRow {
  uint8_t Opcode;
  const char* Name;
  char Direction;  // 'i' data to the host, 'o' data to the device, '-' none or either
};

constexpr OpcodeRow kOpcodes[] = {
    {0x00, "TEST UNIT READY", '-'},
    {0x01, "REWIND", '-'},
    {0x03, "REQUEST SENSE", 'i'},
    {0x04, "FORMAT UNIT", 'o'},
    {0x05, "READ BLOCK LIMITS", 'i'},
    {0x08, "READ(6)", 'i'},
    {0x0A, "WRITE(6)", 'o'},
    {0x10, "WRITE FILEMARKS", '-'},
    {0x11, "SPACE", '-'},
    {0x12, "INQUIRY", 'i'},
    {0x15, "MODE SELECT(6)", 'o'},
    {0x19, "ERASE", '-'},
    {0x1A, "MODE SENSE(6)", 'i'},
    {0x1B, "START STOP UNIT", '-'},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL", '-'},
    {0x23, "READ FORMAT CAPACITIES", 'i'},
    {0x25, "READ CAPACITY", 'i'},
    {0x28, "READ(10)", 'i'},
    {0x2A, "WRITE(10)", 'o'},
    {0x2B, "SEEK(10)", '-'},
    {0x2E, "WRITE AND VERIFY(10)", 'o'},
    {0x2F, "VERIFY(10)", '-'},
    {0x34, "READ POSITION", 'i'},
    {0x42, "READ SUB-CHANNEL", 'i'},
    {0x43, "READ TOC", 'i'},
    {0x55, "MODE SELECT(10)", 'o'},
    {0x5A, "MODE SENSE(10)", 'i'},
    {0xA8, "READ(12)", 'i'},
    {0xAA, "WRITE(12)", 'o'},
    {0xB9, "READ CD MSF", 'i'},
    {0xBA, "SCAN", '-'},
    {0xBE, "READ CD", 'i'},
    {0xD4, "vendor READ CD-DA", 'i'},
    {0xD8, "vendor READ CD-DA", 'i'},
    {0xD9, "vendor READ CD-DA MSF", 'i'},
};

const OpcodeRow* FindOpcode(uint8_t Opcode) {
  for (const OpcodeRow& row : kOpcodes) {
    if (row.Opcode == Opcode) return &row;
  }
  return nullptr;
}

// The direction of every operation code, looked up once per completed request.
constexpr std::array<char, 256> kDirections = [] {
  std::array<char, 256> directions{};
  directions.fill('-');
  for (const OpcodeRow& row : kOpcodes) directions[row.Opcode] = row.Direction;
  return directions;
}();

char DirectionOf(uint8_t Opcode) {
  return kDirections[Opcode];
}

std::string Hex(uint32_t Value, int Digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", Digits, Value);
  return text;
}

std::string StatusName(uint8_t SrbStatus) {
  switch (SrbStatus & kSrbStatusMask) {
    case 0x00:
      return "SRB_STATUS_PENDING";
    case 0x01:
      return "SRB_STATUS_SUCCESS";
    case 0x02:
      return "SRB_STATUS_ABORTED";
    case 0x04:
      return (SrbStatus & 0x80) != 0 ? "SRB_STATUS_ERROR with autosense" : "SRB_STATUS_ERROR";
    case 0x05:
      return "SRB_STATUS_BUSY";
    case 0x06:
      return "SRB_STATUS_INVALID_REQUEST";
    case 0x08:
      return "SRB_STATUS_NO_DEVICE";
    case 0x09:
      return "SRB_STATUS_TIMEOUT";
    case 0x0A:
      return "SRB_STATUS_SELECTION_TIMEOUT";
    case 0x0E:
      return "SRB_STATUS_BUS_RESET";
    case 0x12:
      return "SRB_STATUS_DATA_OVERRUN";
    default:
      return "SRB status " + Hex(SrbStatus);
  }
}

// A big-endian field of Bytes bytes at At of a CDB too short to hold it: the missing bytes read as
// zero.
uint32_t BigEndianPastEnd(std::span<const uint8_t> Cdb, size_t At, size_t Bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < Bytes; ++i) value = value << 8 | (At + i < Cdb.size() ? Cdb[At + i] : 0);
  return value;
}

uint32_t Be32(std::span<const uint8_t> Cdb, size_t At) {
  if (At + 4 > Cdb.size()) return BigEndianPastEnd(Cdb, At, 4);
  return uint32_t{Cdb[At]} << 24 | uint32_t{Cdb[At + 1]} << 16 | uint32_t{Cdb[At + 2]} << 8 |
         Cdb[At + 3];
}

uint32_t Be16(std::span<const uint8_t> Cdb, size_t At) {
  if (At + 2 > Cdb.size()) return BigEndianPastEnd(Cdb, At, 2);
  return uint32_t{Cdb[At]} << 8 | Cdb[At + 1];
}

// The request as one line: operation code, status and length.
std::string Describe(const RequestClaim& Claim, const RequestTruth& Truth) {
  const uint8_t opcode = Claim.Cdb.empty() ? 0 : Claim.Cdb[0];
  const OpcodeRow* row = FindOpcode(opcode);
  std::string text = (Truth.Class == DeviceClass::kDisk ? "disk " : "packet device ");
  text +=
      row != nullptr ? std::string(row->Name) + " (" + Hex(opcode) + ")" : "opcode " + Hex(opcode);
  text += " completed with " + StatusName(Claim.SrbStatus) + " and DataTransferLength " +
          std::to_string(Claim.Completed);
  if (Claim.Completed != Claim.Submitted) text += " of " + std::to_string(Claim.Submitted);
  return text + ": ";
}

bool IsDiskBlockCommand(uint8_t Opcode) {
  return Opcode == kRead10 || Opcode == kWrite10 || Opcode == kWriteVerify10;
}

// The device's bytes as the host should see them: Truth.In itself, or (where the driver rewrites
// bytes by design after they arrive) Adjusted, rewritten the same way.
std::span<const uint8_t> AsDelivered(const RequestClaim& Claim, const RequestTruth& Truth,
                                     std::vector<uint8_t>& Adjusted) {
  const uint8_t opcode = Claim.Cdb.empty() ? 0 : Claim.Cdb[0];
  if (Truth.Class != DeviceClass::kPacket || Truth.PeripheralType != kCdRomType ||
      (opcode != kInquiry && opcode != kReadCapacity)) {
    return Truth.InBytes();
  }
  std::vector<uint8_t>& bytes = Adjusted;
  bytes.assign(Truth.InBytes().begin(), Truth.InBytes().end());
  if (opcode == kInquiry && Claim.Submitted >= 4) {
    // The host is shown an ANSI version 2 device with response data format 2.
    if (bytes.size() > 2) bytes[2] = 0x02;
    if (bytes.size() > 3) {
      bytes[3] = Claim.Win2000 ? static_cast<uint8_t>((bytes[3] & 0xF2) | 0x02) : 0x02;
    }
  }
  if (opcode == kReadCapacity && Claim.Win2000 && Claim.Submitted >= 8 && bytes.size() >= 2) {
    // An unknown capacity becomes the largest positive address; the block length is 2048.
    static constexpr uint8_t kLastBlock[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    static constexpr uint8_t kBlockLength[4] = {0x00, 0x00, 0x08, 0x00};
    const bool unknown = bytes[0] == 0 && bytes[1] == 0;
    for (size_t i = 0; i < 4; ++i) {
      if (unknown && i < bytes.size()) bytes[i] = kLastBlock[i];
      if (4 + i < bytes.size()) bytes[4 + i] = kBlockLength[i];
    }
  }
  return bytes;
}

// The first offset at which two byte ranges of Length differ, or Length.
size_t FirstDifference(const uint8_t* A, const uint8_t* B, size_t Length) {
  if (SameBytes(A, B, Length)) return Length;
  for (size_t i = 0; i < Length; ++i) {
    if (A[i] != B[i]) return i;
  }
  return Length;
}

std::string ByteAt(const char* Whose, const uint8_t* Bytes, size_t At) {
  return std::string(Whose) + " " + Hex(Bytes[At]);
}

// The bytes that crossed the data port against the device's own, skipping the first Skip bytes
// of the port stream (the command packet) and one stream byte at each pad position.
// Whether Runs is Count sectors from Lba and nothing else (no run at all for none).
bool IsRun(const std::vector<SectorRun>& Runs, uint32_t Lba, uint32_t Count) {
  if (Count == 0) return Runs.empty();
  return Runs.size() == 1 && Runs.front() == SectorRun{Lba, Count};
}

std::string DescribeRun(uint32_t Lba, uint32_t Count) {
  std::vector<SectorRun> runs;
  AddSectors(runs, Lba, Count);
  return DescribeRuns(runs);
}

void CompareStream(const std::string& Head, const char* What, const std::vector<uint8_t>& Port,
                   size_t Skip, std::span<const uint8_t> Device, const std::vector<size_t>& Pads,
                   std::vector<std::string>& Problems) {
  size_t s = Skip, pad = 0;
  for (size_t d = 0; d <= Device.size(); ++d) {
    while (pad < Pads.size() && Pads[pad] == d) {
      ++s;
      ++pad;
    }
    if (d == Device.size()) break;
    if (s >= Port.size()) {
      Problems.push_back(Head + "the device " + What + " " + std::to_string(Device.size()) +
                         " bytes, only " + std::to_string(d) + " of them crossed the data port");
      return;
    }
    if (Port[s] != Device[d]) {
      Problems.push_back(Head + "the data port carried " + Hex(Port[s]) + " where the device " +
                         What + " " + Hex(Device[d]) + " at byte " + std::to_string(d));
      return;
    }
    ++s;
  }
}

}  // namespace

ByteTrail& ByteTrail::operator=(const ByteTrail& Other) {
  if (this != &Other) {
    view_ = nullptr;
    own_.assign(Other.begin(), Other.end());
  }
  return *this;
}

ByteTrail& ByteTrail::operator=(const std::vector<uint8_t>& Bytes) {
  view_ = nullptr;
  own_ = Bytes;
  return *this;
}

void ByteTrail::clear() {
  view_ = nullptr;
  view_size_ = 0;
  own_.clear();
}

void ByteTrail::Own() {
  if (view_ == nullptr) return;
  own_.assign(view_, view_ + view_size_);
  view_ = nullptr;
  view_size_ = 0;
}

void ByteTrail::push_back(uint8_t Byte) {
  Own();
  own_.push_back(Byte);
}

void ByteTrail::Append(const uint8_t* Bytes, size_t Length) {
  Own();
  own_.insert(own_.end(), Bytes, Bytes + Length);
}

bool ByteTrail::Equals(std::span<const uint8_t> Other) const {
  return size() == Other.size() && SameBytes(data(), Other.data(), size());
}

void AddRun(std::vector<SectorRun>& Runs, uint32_t Lba, uint32_t Count) {
  Runs.push_back({Lba, Count});
}

std::string DescribeRuns(const std::vector<SectorRun>& Runs) {
  if (Runs.empty()) return "none";
  std::string text;
  for (const SectorRun& run : Runs) {
    if (!text.empty()) text += ", ";
    text += std::to_string(run.Count) + " from LBA " + std::to_string(run.Lba);
  }
  return text;
}

namespace {

// The running command's data-port words join the request's; the first command's become the
// request's without a copy.
void TakeRunningWords(std::vector<uint8_t>& Running, std::vector<uint8_t>& Kept) {
  if (Kept.empty()) {
    Kept.swap(Running);
  } else {
    Kept.insert(Kept.end(), Running.begin(), Running.end());
  }
  Running.clear();
}

}  // namespace

void RequestTruth::Add(const CommandTruth& Command, bool InPlace) {
  taken_ = true;
  Class = Command.Class;
  PeripheralType = Command.PeripheralType;
  StrayReads += Command.StrayReads;
  StrayWrites += Command.StrayWrites;
  if (!Command.HostData) {
    RunningPortIn.clear();
    RunningPortOut.clear();
    return;
  }
  // A record taken in place is the request's last: nothing is added after it.
  if (Class == DeviceClass::kPacket && Served) {
    In.clear();
    Out.clear();
    InPads.clear();
    OutPads.clear();
    in_ = nullptr;
    out_ = nullptr;
    in_pads_ = out_pads_ = nullptr;
    PacketBytes = 0;
    PortIn.clear();
    PortOut.clear();
  }
  Served = true;
  // Only the requests whose check reads the data-port streams record them.
  if (!RunningPortIn.empty()) TakeRunningWords(RunningPortIn, PortIn);
  if (!RunningPortOut.empty()) TakeRunningWords(RunningPortOut, PortOut);
  if (InPlace && in_ == nullptr && In.empty() && Out.empty() && InPads.empty() && OutPads.empty()) {
    in_ = &Command.In;
    out_ = &Command.Out;
    in_pads_ = &Command.InPads;
    out_pads_ = &Command.OutPads;
  } else {
    if (in_ != nullptr) {
      // Not expected (the record taken in place is the last), but never lose its bytes.
      In.assign(in_->begin(), in_->end());
      Out = *out_;
      InPads = *in_pads_;
      OutPads = *out_pads_;
      in_ = nullptr;
      out_ = nullptr;
      in_pads_ = out_pads_ = nullptr;
    }
    for (size_t pad : Command.InPads) InPads.push_back(In.size() + pad);
    In.insert(In.end(), Command.In.begin(), Command.In.end());  // copies a view's bytes
    for (size_t pad : Command.OutPads) OutPads.push_back(Out.size() + pad);
    Out.insert(Out.end(), Command.Out.begin(), Command.Out.end());
  }
  PacketBytes += Command.PacketBytes;
  for (const SectorRun& run : Command.Read) AddSectors(Read, run.Lba, run.Count);
  for (const SectorRun& run : Command.Written) AddSectors(Written, run.Lba, run.Count);
  for (const SectorRun& run : Command.Verified) AddSectors(Verified, run.Lba, run.Count);
}

void RequestTruth::Clear() {
  StartSequence = 0;
  Class = DeviceClass::kDisk;
  PeripheralType = 0;
  // The rest is filled only by Add and by the data-port words.
  if (Fresh()) return;
  taken_ = false;
  Served = false;
  PacketBytes = 0;
  StrayReads = StrayWrites = 0;
  In.clear();
  Out.clear();
  PortIn.clear();
  PortOut.clear();
  RunningPortIn.clear();
  RunningPortOut.clear();
  InPads.clear();
  OutPads.clear();
  in_ = nullptr;
  out_ = nullptr;
  in_pads_ = out_pads_ = nullptr;
  Read.clear();
  Written.clear();
  Verified.clear();
}

namespace {

// The problems of CheckClaim, each still without the line that names the request (built only
// for a request that has a problem).
void FindProblems(const RequestClaim& Claim, const RequestTruth& Truth,
                  std::vector<std::string>& problems) {
  const uint8_t opcode = Claim.Cdb[0];
  const uint8_t status = Claim.SrbStatus & kSrbStatusMask;
  const std::string head;
  const bool disk = Truth.Class == DeviceClass::kDisk;
  const char direction = DirectionOf(opcode);

  // Direction: whatever the status, data never moves against the operation code.
  if (disk && opcode == kRead10 && !Truth.Written.empty()) {
    problems.push_back(head + "the disk wrote sectors " + DescribeRuns(Truth.Written));
  }
  if (disk && (opcode == kWrite10 || opcode == kWriteVerify10) && !Truth.Read.empty()) {
    problems.push_back(head + "the disk read sectors " + DescribeRuns(Truth.Read));
  }
  if (direction == 'i' && !Truth.OutBytes().empty()) {
    problems.push_back(head + "the device took " + std::to_string(Truth.OutBytes().size()) +
                       " bytes from the host for a command that returns data");
  }
  if (direction == 'o' && !Truth.InBytes().empty()) {
    problems.push_back(head + "the device sent " + std::to_string(Truth.InBytes().size()) +
                       " bytes to the host for a command that takes data");
  }

  if (status != kSrbSuccess && status != kSrbDataOverrun) return;

  // A success that reports fewer bytes than the host's buffer holds must not have dropped what
  // the device sent, and none may report more than the buffer holds.
  if (status == kSrbSuccess && Claim.Completed > Claim.Submitted) {
    problems.push_back(head + "the length is more than the buffer holds");
  } else if (status == kSrbSuccess && Claim.Completed < Claim.Requested.value_or(Claim.Submitted) &&
             Truth.InBytes().size() > Claim.Completed) {
    problems.push_back(head + "the device sent " + std::to_string(Truth.InBytes().size()) +
                       " bytes, which a success with this length leaves undelivered");
  }

  // Blocks served = blocks asked.
  if (disk && status == kSrbSuccess && IsDiskBlockCommand(opcode)) {
    const uint32_t lba = Be32(Claim.Cdb, 2), count = Claim.Completed / kSectorBytes;
    const std::vector<SectorRun>& done = opcode == kRead10 ? Truth.Read : Truth.Written;
    if (!IsRun(done, lba, count)) {
      problems.push_back(head + "the disk " + (opcode == kRead10 ? "read" : "wrote") + " sectors " +
                         DescribeRuns(done) + ", the request asks for " + DescribeRun(lba, count));
    }
  }
  if (disk && status == kSrbSuccess && opcode == kVerify10) {
    const uint32_t lba = Be32(Claim.Cdb, 2), count = Be16(Claim.Cdb, 7);
    if (!IsRun(Truth.Verified, lba, count)) {
      problems.push_back(head + "the disk verified sectors " + DescribeRuns(Truth.Verified) +
                         ", the CDB asks for " + DescribeRun(lba, count));
    }
  }

  if (Claim.Buffer == nullptr && Claim.Completed != 0) {
    problems.push_back(head + "the request has no data buffer to hold those bytes");
    return;
  }

  // Replies the driver builds itself have no device data to compare with.
  if (!Truth.Served) return;

  // Data that pass through the driver's scratch buffer (mode data converted, mode parameter
  // lists rebuilt) differ from the host's buffer by design: the device's bytes are held against
  // what crossed the data port instead.
  // (ChecksPortStreams says which requests these are.)
  if (!disk && (opcode == kModeSense6 || opcode == kModeSense10)) {
    CompareStream(head, "sent", Truth.PortIn, 0, Truth.InBytes(), Truth.InPadsAt(), problems);
    return;
  }
  if (!disk && (opcode == kModeSelect6 || opcode == kModeSelect10)) {
    CompareStream(head, "took", Truth.PortOut, Truth.PacketBytes, Truth.OutBytes(),
                  Truth.OutPadsAt(), problems);
    return;
  }

  const bool out = direction == 'o' ||
                   (direction == '-' && Truth.InBytes().empty() && !Truth.OutBytes().empty());
  std::vector<uint8_t> adjusted;
  const std::span<const uint8_t> device =
      out ? std::span<const uint8_t>(Truth.OutBytes()) : AsDelivered(Claim, Truth, adjusted);
  const size_t length = Claim.Completed;
  const char* moved = out ? "took" : "sent";
  if (length > device.size()) {
    const uint64_t stray = out ? Truth.StrayWrites : Truth.StrayReads;
    problems.push_back(head + "the device " + moved + " only " + std::to_string(device.size()) +
                       " bytes" +
                       (stray != 0 ? " (and " + std::to_string(stray) +
                                         " words crossed the data port outside a data phase)"
                                   : ""));
    return;
  }
  if (length != 0 && Claim.Buffer != nullptr) {
    const size_t at = FirstDifference(Claim.Buffer, device.data(), length);
    if (at != length) {
      problems.push_back(head + "byte " + std::to_string(at) +
                         " differs: " + ByteAt("buffer", Claim.Buffer, at) + ", " +
                         ByteAt(out ? "device took" : "device sent", device.data(), at));
    }
  }
  if (out && status == kSrbSuccess && device.size() > length) {
    problems.push_back(head + "the device took " + std::to_string(device.size()) +
                       " bytes, more than the request's data");
  }

  // A disk write is a claim about the medium.
  if (disk && status == kSrbSuccess && (opcode == kWrite10 || opcode == kWriteVerify10) &&
      Claim.Medium && Claim.Buffer != nullptr && length != 0) {
    // The medium's bytes land in storage kept from one check to the next, left at its size: the
    // medium sets the length and every byte, and a vector of the right length is not zeroed
    // again (nor is the disk's write storage it may be traded with).
    static thread_local std::vector<uint8_t> medium;
    const uint64_t offset = uint64_t{Be32(Claim.Cdb, 2)} * kSectorBytes;
    if (Claim.Medium(offset, length, medium) && medium.size() == length) {
      const size_t at = FirstDifference(Claim.Buffer, medium.data(), length);
      if (at != length) {
        problems.push_back(head + "the medium at LBA " + std::to_string(Be32(Claim.Cdb, 2)) +
                           " differs from the buffer at byte " + std::to_string(at) + ": " +
                           ByteAt("buffer", Claim.Buffer, at) + ", " +
                           ByteAt("medium", medium.data(), at));
      }
    }
  }
}

// Whether the claim is a disk READ(10) that succeeded with its whole buffer, read the sectors
// its CDB asks for and nothing else, and delivered the bytes the disk sent: a few compares prove
// there what every rule of FindProblems would find, so that the most frequent request of all
// skips them. Anything else (false) goes through them. Wrote: the record holds written sectors
// or data-out bytes.
[[gnu::always_inline]] inline bool ProvesCleanDiskRead(const RequestClaim& Claim, DeviceClass Class,
                                                       bool Served,
                                                       const std::vector<SectorRun>& Read,
                                                       bool Wrote, std::span<const uint8_t> Sent) {
  if (Class != DeviceClass::kDisk || Claim.Cdb.empty() || Claim.Cdb[0] != kRead10 ||
      (Claim.SrbStatus & kSrbStatusMask) != kSrbSuccess) {
    return false;
  }
  const uint32_t length = Claim.Completed;
  if (length != Claim.Submitted || Claim.Buffer == nullptr || !Served || Wrote ||
      !IsRun(Read, Be32(Claim.Cdb, 2), length / kSectorBytes)) {
    return false;
  }
  // Exactly the buffer's bytes: any more would be a question for the length rules.
  return Sent.size() == length && FirstDifference(Claim.Buffer, Sent.data(), length) == length;
}

bool CleanDiskRead(const RequestClaim& Claim, const RequestTruth& Truth) {
  return ProvesCleanDiskRead(Claim, Truth.Class, Truth.Served, Truth.Read,
                             !Truth.Written.empty() || !Truth.OutBytes().empty(), Truth.InBytes());
}

}  // namespace

void CheckClaim(const RequestClaim& Claim, const RequestTruth& Truth,
                std::vector<std::string>& Problems) {
  if (Claim.Cdb.empty() || CleanDiskRead(Claim, Truth)) return;
  const size_t first = Problems.size();
  FindProblems(Claim, Truth, Problems);
  if (Problems.size() == first) return;
  const std::string head = Describe(Claim, Truth);
  for (size_t i = first; i < Problems.size(); ++i) Problems[i].insert(0, head);
}

bool CleanDiskRead(const RequestClaim& Claim, const CommandTruth& Command) {
  // Taken in alone, the record's sectors and bytes would be the request's as they are (a run of
  // no sectors aside, which would be dropped: such a record goes the whole way).
  return ProvesCleanDiskRead(Claim, Command.Class, Command.HostData, Command.Read,
                             !Command.Written.empty() || !Command.Out.empty(), Command.In);
}

std::vector<std::string> CheckClaim(const RequestClaim& Claim, const RequestTruth& Truth) {
  std::vector<std::string> problems;
  CheckClaim(Claim, Truth, problems);
  return problems;
}

}  // namespace sim
