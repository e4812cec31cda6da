#include "porthost/port_frame.h"

#include <cstring>

namespace sim {

ULONG RegistrationSize(HostFlavor Flavor) {
  return Flavor == HostFlavor::kWin9x ? HW_INITIALIZATION_DATA_SIZE_WIN9X
                                      : HW_INITIALIZATION_DATA_SIZE_WIN2000;
}

bool AcceptRegistration(HostFlavor Flavor, const HW_INITIALIZATION_DATA* Data,
                        HW_INITIALIZATION_DATA& Registration) {
  const ULONG expected = RegistrationSize(Flavor);
  if (Data == nullptr || Data->HwInitializationDataSize != expected) return false;
  // The Windows 9x port driver copies only the part of the record it knows.
  std::memset(&Registration, 0, sizeof Registration);
  std::memcpy(&Registration, Data, expected);
  return true;
}

InitializeCheck CheckInitialize(HostFlavor Flavor, bool OwnArguments, PVOID Context,
                                const HW_INITIALIZATION_DATA* Data, HW_INITIALIZATION_DATA& Raw,
                                HW_INITIALIZATION_DATA& Registration) {
  InitializeCheck check;
  if (!OwnArguments) {
    check.Problems.push_back(
        "ScsiPortInitialize called without the entry routine's own two arguments");
  }
  if (Context != nullptr) {
    check.Problems.push_back("ScsiPortInitialize with a HwContext other than NULL");
  }
  if (Data != nullptr) Raw = *Data;
  if (!AcceptRegistration(Flavor, Data, Registration)) {
    check.Refused = "ScsiPortInitialize: registration record of " +
                    std::to_string(Data ? Data->HwInitializationDataSize : 0) +
                    " bytes; this host expects " + std::to_string(RegistrationSize(Flavor));
  }
  return check;
}

std::string FindAdapterAgainProblem(ULONG Result, BOOLEAN Again) {
  if (Result != SP_RETURN_ERROR && Again != FALSE) {
    return "HwFindAdapter returned with *Again still TRUE";
  }
  return "";
}

void AdapterConfiguration::Build(HostFlavor HostKind, const HW_INITIALIZATION_DATA& Registration,
                                 uint32_t TaskFilePort, uint32_t ControlPort, ULONG InterruptLevel,
                                 ULONG SystemIoBusNumber) {
  Flavor = HostKind;
  std::memset(&Info, 0, sizeof Info);
  Info.Length = sizeof Info;
  Info.AdapterInterfaceType = Registration.AdapterInterfaceType;
  Info.BusInterruptLevel = InterruptLevel;
  Info.BusInterruptVector = InterruptLevel;
  Info.InterruptMode = LevelSensitive;
  Info.NumberOfAccessRanges = Registration.NumberOfAccessRanges;
  Info.SystemIoBusNumber = SystemIoBusNumber;
  const uint32_t starts[2] = {TaskFilePort, ControlPort};
  const uint32_t lengths[2] = {8, 2};
  const ULONG ranges =
      Registration.NumberOfAccessRanges < 2 ? 2 : Registration.NumberOfAccessRanges;
  if (Flavor == HostFlavor::kWin9x) {
    // Packed entries: 8-byte start, 4-byte length, 1-byte in-memory flag.
    Ranges.assign(ranges * ACCESS_RANGE_PACKED_SIZE, 0);
    for (int i = 0; i < 2; ++i) {
      uint64_t start = starts[i];
      std::memcpy(&Ranges[i * ACCESS_RANGE_PACKED_SIZE], &start, 8);
      std::memcpy(&Ranges[i * ACCESS_RANGE_PACKED_SIZE + 8], &lengths[i], 4);
    }
  } else {
    Ranges.assign(ranges * sizeof(ACCESS_RANGE), 0);
    auto* aligned = reinterpret_cast<ACCESS_RANGE*>(Ranges.data());
    for (int i = 0; i < 2; ++i) {
      aligned[i].RangeStart.QuadPart = starts[i];
      aligned[i].RangeLength = lengths[i];
    }
  }
  Info.AccessRanges = reinterpret_cast<ACCESS_RANGE(*)[]>(Ranges.data());
}

ACCESS_RANGE AdapterConfiguration::Range(ULONG Index) const {
  ACCESS_RANGE range{};
  if (Flavor == HostFlavor::kWin9x) {
    size_t at = Index * ACCESS_RANGE_PACKED_SIZE;
    if (at + ACCESS_RANGE_PACKED_SIZE > Ranges.size()) return range;
    std::memcpy(&range.RangeStart.QuadPart, &Ranges[at], 8);
    std::memcpy(&range.RangeLength, &Ranges[at + 8], 4);
    range.RangeInMemory = Ranges[at + 12];
  } else {
    if ((Index + 1) * sizeof(ACCESS_RANGE) > Ranges.size()) return range;
    range = reinterpret_cast<const ACCESS_RANGE*>(Ranges.data())[Index];
  }
  return range;
}

void GuardedExtension::Allocate(size_t Bytes) {
  bytes_ = Bytes;
  const size_t words = (Bytes + GuardedRequest::kGuardBytes + 7) / 8;
  storage_ = std::make_unique<uint64_t[]>(words);
  std::memset(storage_.get(), 0, words * 8);
  std::memset(reinterpret_cast<uint8_t*>(storage_.get()) + Bytes, GuardedRequest::kGuardFill,
              GuardedRequest::kGuardBytes);
}

bool GuardedExtension::Overrun() const {
  if (!storage_) return false;
  const uint8_t* guard = reinterpret_cast<const uint8_t*>(storage_.get()) + bytes_;
  for (size_t i = 0; i < GuardedRequest::kGuardBytes; ++i) {
    if (guard[i] != GuardedRequest::kGuardFill) return true;
  }
  return false;
}

namespace {

// Length bytes (at most 16) of a CDB: two copies of fixed size that overlap as the length needs,
// rather than a copy of any length.
void CopyCdb(UCHAR* To, const uint8_t* From, size_t Length) {
  if (Length >= 8) {
    std::memcpy(To, From, 8);
    std::memcpy(To + Length - 8, From + Length - 8, 8);
  } else if (Length >= 4) {
    std::memcpy(To, From, 4);
    std::memcpy(To + Length - 4, From + Length - 4, 4);
  } else {
    for (size_t i = 0; i < Length; ++i) To[i] = From[i];
  }
}

}  // namespace

void GuardedRequest::Fill(Request& R) {
  // Every field the miniport may read starts from zero, whatever the last request left.
  block_ = Block{};
  SCSI_REQUEST_BLOCK& srb = block_.Srb;
  srb.Length = sizeof(SCSI_REQUEST_BLOCK);
  srb.Function = R.Function;
  srb.PathId = R.PathId;
  srb.TargetId = R.TargetId;
  srb.Lun = R.Lun;
  srb.CdbLength = static_cast<UCHAR>(R.Cdb.size() > 16 ? 16 : R.Cdb.size());
  CopyCdb(srb.Cdb, R.Cdb.data(), srb.CdbLength);
  srb.SrbFlags = R.SrbFlags;
  srb.TimeOutValue = R.TimeOutValue;
  data_bytes_ = R.DataTransferLength.value_or(static_cast<ULONG>(R.Data.size()));
  srb.DataTransferLength = data_bytes_;
  // The miniport fills or drains the request's own buffer: DataTransferLength bytes (zeros past
  // those the host gave), a guard band on either side.
  R.Data.resize(data_bytes_);  // storage for the bands even with no bytes
  std::memset(R.Data.GuardBefore(), kGuardFill, kGuardBytes);
  std::memset(R.Data.GuardAfter(), kGuardFill, kGuardBytes);
  data_ = &R.Data;
  srb.DataBuffer = R.NullDataBuffer ? nullptr : R.Data.data();
  srb.SenseInfoBufferLength = R.NullSenseBuffer ? 0 : R.SenseInfoBufferLength;
  sense_bytes_ = srb.SenseInfoBufferLength;
  // Fills of fixed sizes, a few stores each: zeros in rows of 32 bytes over the sense bytes
  // (into the room past them), then the band after them.
  std::memset(sense_.data(), kGuardFill, kGuardBytes);
  for (size_t at = 0; at < sense_bytes_; at += kSenseRow) {
    std::memset(sense_.data() + kGuardBytes + at, 0, kSenseRow);
  }
  std::memset(sense_.data() + kGuardBytes + sense_bytes_, kGuardFill, kGuardBytes);
  if (!R.Sense.empty()) {
    std::memcpy(
        sense_.data() + kGuardBytes, R.Sense.data(),
        R.Sense.size() < srb.SenseInfoBufferLength ? R.Sense.size() : srb.SenseInfoBufferLength);
  }
  srb.SenseInfoBuffer = R.NullSenseBuffer ? nullptr : sense_.data() + kGuardBytes;
  // The port layer's packet is the host's own: the miniport reads and updates it in place.
  packet_ = R.HostPacket ? &*R.HostPacket : nullptr;
  block_.HostPacket = packet_;
}

void GuardedRequest::Clear() {
  block_ = Block{};
  packet_ = nullptr;
  data_ = nullptr;
  data_bytes_ = 0;
}

namespace {

// Whether the guard bands before and after a buffer still hold nothing but the fill: each band
// read sixteen bytes at a time, every difference from the fill gathered into one value.
[[gnu::always_inline]] inline bool BandsIntact(const uint8_t* Before, const uint8_t* After) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  static_assert(GuardedRequest::kGuardBytes == 4 * sizeof(Bytes16));
  static constexpr Bytes16 fill = Bytes16{} + GuardedRequest::kGuardFill;
  Bytes16 changed = {};
  auto gather = [&changed](const uint8_t* Band) {
    Bytes16 chunks[4];
    std::memcpy(chunks, Band, sizeof chunks);
    changed |= (chunks[0] ^ fill) | (chunks[1] ^ fill) | (chunks[2] ^ fill) | (chunks[3] ^ fill);
  };
  gather(Before);
  gather(After);
  uint64_t halves[2];
  std::memcpy(halves, &changed, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

}  // namespace

bool GuardedRequest::GuardsIntact() const {
  return (data_ == nullptr || BandsIntact(data_->GuardBefore(), data_->GuardAfter())) &&
         BandsIntact(sense_.data(), SenseGuardAfter());
}

std::vector<std::string> GuardedRequest::GuardProblems(const char* When) const {
  if (GuardsIntact()) return {};
  auto bad = [](const uint8_t* Before, const uint8_t* After) {
    return !BandsIntact(Before, After);
  };
  std::vector<std::string> problems;
  if (data_ != nullptr && bad(data_->GuardBefore(), data_->GuardAfter())) {
    problems.push_back(std::string("write outside the DataBuffer of a request (") + When + ")");
  }
  if (bad(sense_.data(), SenseGuardAfter())) {
    problems.push_back(std::string("write outside the SenseInfoBuffer of a request (") + When +
                       ")");
  }
  return problems;
}

void GuardedRequest::ReturnTo(Request& R) const {
  const SCSI_REQUEST_BLOCK& srb = block_.Srb;
  R.SrbStatus = srb.SrbStatus;
  R.ScsiStatus = srb.ScsiStatus;
  R.FinalTransferLength = srb.DataTransferLength;
  R.Sense.assign(sense_.data() + kGuardBytes, SenseGuardAfter());
}

}  // namespace sim
