// What really happened on the bus and on the medium, as the protocol-following device models
// record it, and the checks that hold a completed request's claim (SRB status, transfer length,
// data) against it.
//
// A device keeps the record of its current command only: the data it offered that the host read,
// the data it took, the sectors it read, wrote or verified. When it accepts the next command it
// hands the finished record to its host, which folds the records of every command issued during
// a request into one RequestTruth and drops it when the request completes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

enum class DeviceClass : uint8_t { kDisk, kPacket };

// Consecutive sectors, as absolute LBAs after the device's own address translation.
struct SectorRun {
  uint32_t Lba = 0;
  uint32_t Count = 0;
  bool operator==(const SectorRun&) const = default;
};

// Appends Count sectors as a run of their own.
void AddRun(std::vector<SectorRun>& Runs, uint32_t Lba, uint32_t Count);
// Appends Count sectors from Lba, joining a run that ends right there (as each block of a
// multi-block transfer does).
inline void AddSectors(std::vector<SectorRun>& Runs, uint32_t Lba, uint32_t Count) {
  if (Count == 0) return;
  if (!Runs.empty() && uint64_t{Runs.back().Lba} + Runs.back().Count == Lba) {
    Runs.back().Count += Count;
    return;
  }
  AddRun(Runs, Lba, Count);
}
std::string DescribeRuns(const std::vector<SectorRun>& Runs);

// Bytes that crossed the bus, in order: a copy of them, or, while they are one run of storage the
// device serves its blocks from in place (a disk's medium, a packet device's reply), a view of
// that run, so that a read's data is not copied a second time for the record. The storage must
// stay as it is while the view is held: a device that writes its medium or replaces its reply
// does so in a new command, when the record starts again, or calls Keep first. A copy of a trail
// always holds its own bytes.
class ByteTrail {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const uint8_t*;

  ByteTrail() = default;
  ByteTrail(const std::vector<uint8_t>& Bytes) : own_(Bytes) {}
  ByteTrail(const ByteTrail& Other) : own_(Other.begin(), Other.end()) {}
  ByteTrail& operator=(const ByteTrail& Other);
  ByteTrail& operator=(const std::vector<uint8_t>& Bytes);

  size_t size() const { return view_ != nullptr ? view_size_ : own_.size(); }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return view_ != nullptr ? view_ : own_.data(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t At) const { return data()[At]; }
  operator std::span<const uint8_t>() const { return {data(), size()}; }
  bool Borrowed() const { return view_ != nullptr; }
  // Copies a view's bytes into the trail's own storage.
  void Keep() { Own(); }

  void clear();
  void push_back(uint8_t Byte);
  // Copies Length bytes onto the end.
  void Append(const uint8_t* Bytes, size_t Length);
  // Length bytes of a medium that stays as it is while this trail is read: kept as a view when
  // the trail is empty or is a view that ends where they begin, copied otherwise.
  void AppendInPlace(const uint8_t* Bytes, size_t Length) {
    if (Length == 0) return;
    if (view_ == nullptr && own_.empty()) {
      view_ = Bytes;
      view_size_ = Length;
    } else if (view_ != nullptr && view_ + view_size_ == Bytes) {
      view_size_ += Length;
    } else {
      Append(Bytes, Length);
    }
  }

  friend bool operator==(const ByteTrail& A, const ByteTrail& B) { return A.Equals(B); }
  friend bool operator==(const ByteTrail& A, const std::vector<uint8_t>& B) { return A.Equals(B); }

 private:
  bool Equals(std::span<const uint8_t> Other) const;
  // Turns a view into a copy before bytes are added that do not continue it.
  void Own();

  std::vector<uint8_t> own_;  // its storage is kept across clear()
  const uint8_t* view_ = nullptr;
  size_t view_size_ = 0;
};

// One command, as the device ran it.
struct CommandTruth {
  uint64_t Sequence = 0;  // commands accepted since the device was built; 0: none yet
  uint8_t Command = 0;    // ATA operation code
  int Packet = -1;        // PACKET: the packet's operation code once it arrived
  DeviceClass Class = DeviceClass::kDisk;
  uint8_t PeripheralType = 0;  // a packet device's type (word 0 bits 12-8 of its identify data)
  // The command moves the host's own data (a medium access or a packet command), not data the
  // driver keeps for itself (identify data).
  bool HostData = false;
  ByteTrail In;                // data-in bytes the host read; the pad byte of an odd count is not
  std::vector<size_t> InPads;  // positions in In behind which a pad byte crossed the bus
  std::vector<uint8_t> Out;    // data-out bytes the device took, pad excluded
  std::vector<size_t> OutPads;
  uint32_t PacketBytes = 0;  // bytes of the command packet the host wrote
  uint64_t StrayReads = 0;   // data-port words read with no data-in window open
  uint64_t StrayWrites = 0;  // data-port words written with no data-out window open
  std::vector<SectorRun> Read, Written, Verified;
};

// Every command issued during one request, and the data-port traffic the host saw meanwhile.
struct RequestTruth {
  uint64_t StartSequence = 0;  // the device's command number when the request started
  bool Served = false;  // a command issued during the request moved (or verified) the host's data
  DeviceClass Class = DeviceClass::kDisk;
  uint8_t PeripheralType = 0;
  std::vector<uint8_t> In, Out;
  std::vector<size_t> InPads, OutPads;
  uint32_t PacketBytes = 0;
  uint64_t StrayReads = 0, StrayWrites = 0;
  std::vector<SectorRun> Read, Written, Verified;
  // The data port as the host's side of the card saw it: the words the driver's routines read
  // and wrote, two bytes each, while a command of this request ran; the running command's words
  // wait in RunningPortIn and RunningPortOut until Add takes that command in.
  std::vector<uint8_t> PortIn, PortOut;
  std::vector<uint8_t> RunningPortIn, RunningPortOut;

  // Takes in one finished (or, at completion, the running) command of the request. A packet
  // device's request is its last packet command: one before it (the driver's own block-length
  // query) moved data the driver kept for itself. InPlace: the command's record stays as it is
  // until the check has run and Clear has been called (the running command at completion, the
  // device standing still meanwhile); when the request holds no device data of its own yet, its
  // bytes are then read from that record where they lie instead of being copied.
  void Add(const CommandTruth& Command, bool InPlace = false);
  // Back to an empty record for the next request; the buffers keep their storage.
  void Clear();
  // Whether nothing is recorded but what the request's start set (StartSequence, Class,
  // PeripheralType): no command taken in by Add since the last Clear, no data-port words waiting.
  bool Fresh() const { return !taken_ && RunningPortIn.empty() && RunningPortOut.empty(); }

  // The device's bytes and pad positions of the request: In, Out, InPads and OutPads, or the
  // record an in-place Add left them in.
  std::span<const uint8_t> InBytes() const {
    return in_ != nullptr ? std::span<const uint8_t>(*in_) : std::span<const uint8_t>(In);
  }
  const std::vector<uint8_t>& OutBytes() const { return out_ != nullptr ? *out_ : Out; }
  const std::vector<size_t>& InPadsAt() const { return in_pads_ != nullptr ? *in_pads_ : InPads; }
  const std::vector<size_t>& OutPadsAt() const {
    return out_pads_ != nullptr ? *out_pads_ : OutPads;
  }

 private:
  bool taken_ = false;  // Add has run since the last Clear
  const ByteTrail* in_ = nullptr;
  const std::vector<uint8_t>* out_ = nullptr;
  const std::vector<size_t>* in_pads_ = nullptr;
  const std::vector<size_t>* out_pads_ = nullptr;
};

// What a completed request claims.
struct RequestClaim {
  bool Win2000 = false;          // the host flavour (the driver's data fix-ups differ)
  std::span<const uint8_t> Cdb;  // the CDB as the host built it (its storage outlives the check)
  uint8_t SrbStatus = 0;
  uint32_t Submitted = 0;  // DataTransferLength as the host handed the request over
  // What the host asked to move: Submitted, or less when the Windows 9x port layer's own packet
  // beside the request gives a smaller byte count.
  std::optional<uint32_t> Requested;
  uint32_t Completed = 0;           // DataTransferLength at completion
  const uint8_t* Buffer = nullptr;  // the request's data buffer now (Submitted bytes)
  // Reads the device's medium now (byte offset, length); false when it keeps none to show.
  std::function<bool(uint64_t, size_t, std::vector<uint8_t>&)> Medium;
};

// Whether the check of a request with this operation code on this kind of device holds the
// device's bytes against the data-port streams (PortIn, PortOut) rather than against the host's
// buffer: only data that pass through the driver's scratch buffer. A host need not record the
// streams for any other request.
// (MODE SENSE and MODE SELECT, of six and of ten bytes.)
inline bool ChecksPortStreams(DeviceClass Class, uint8_t Opcode) {
  return Class == DeviceClass::kPacket &&
         (Opcode == 0x1A || Opcode == 0x5A || Opcode == 0x15 || Opcode == 0x55);
}

// Whether CheckClaim would find nothing wrong with a disk read whose request holds no record but
// Command's (nothing added yet): proven on that record where it lies, without taking it in. False
// says nothing; the request then goes through Add and CheckClaim.
bool CleanDiskRead(const RequestClaim& Claim, const CommandTruth& Command);

// Every way the claim disagrees with the truth, as self-explanatory text.
std::vector<std::string> CheckClaim(const RequestClaim& Claim, const RequestTruth& Truth);
// The same, appended to Problems: a host that checks request after request keeps one list.
void CheckClaim(const RequestClaim& Claim, const RequestTruth& Truth,
                std::vector<std::string>& Problems);

}  // namespace sim
