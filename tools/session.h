// One run of the command-line host: the host it runs on (the simulated one of the chosen build's
// flavour with the device the command line describes, or real ports), the loaded driver, and the
// SCSI requests the command runs on it. The simulated host is made in tools/simulated_host.cpp,
// which only brivane-sim links.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "porthost/trace.h"
#include "sim/devices/atapi.h"  // the packet models' options: names, no code
#include "tools/build_api.h"
#include "tools/file_lock.h"
#include "tools/scsi.h"

namespace sim {
class BlockStore;
class Rig;
}  // namespace sim

namespace tool {

// Bad usage or input: exit status 2, one line on stderr.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DeviceKind : uint8_t { kDefault, kDisk, kCdrom, kOptical, kTape };

struct Geometry {
  uint32_t Cylinders = 0, Heads = 0, SectorsPerTrack = 0;
  uint64_t Sectors() const { return uint64_t(Cylinders) * Heads * SectorsPerTrack; }
};

struct DeviceOptions {
  DeviceKind Kind = DeviceKind::kDefault;
  std::string Path;
  std::optional<Geometry> Chs;
  std::optional<bool> Lba;
  bool Removable = false;
  std::optional<std::string> Model;
  bool NoCard = false;
  bool Create = false;
  bool ReadOnly = false;    // the image is opened read-only; the device reports it write-protected
  bool ForceShare = false;  // an image only read is opened without its shared lock
  bool Overlay = false;     // the image is opened read-only, its writes kept in memory over it
  bool Window = false;
  int Socket = -1;
  // Packet devices: how the device asks for the packet (empty: the model's own), and drives that
  // answer mode commands differently.
  std::optional<sim::PacketDrqType> Drq;
  bool NoAllPages = false;         // MODE SENSE of page 3Fh refused with ILLEGAL REQUEST 24/00
  bool ShortRecoveryPage = false;  // CD-ROM: page 01h in its 6-byte form
  bool VendorPage = false;         // CD-ROM: a vendor page 20h of 13 bytes
  uint32_t BusyAfterStatusMs = 0;  // alternate status BSY this long after the status is read
  // Disks: media status reported by reads, writes and verifies too (removable), and a
  // power-on translation other than the reported geometry (heads, sectors; 0: none).
  bool MediaEvents = false;
  std::vector<uint32_t> PowerOnTranslation;
  // The device answers as QEMU's IDE devices do where they differ from the models' defaults: a
  // disk reports ABRT for a sector past the end; a packet device shows 50h from power-on, DSC
  // after every command, and has neither page 0Dh nor page 3Fh.
  bool QemuAnswers = false;
};

// The embedded default: an in-memory ATA disk of 65 x 16 x 63 sectors (about 32 MiB).
constexpr Geometry kDefaultGeometry = {65, 16, 63};
constexpr uint32_t kDiskSectorBytes = 512;
// The tape's fixed block length (READ(6) and WRITE(6) with FIXED set).
constexpr uint32_t kTapeBlockBytes = 512;

const char* DeviceKindName(DeviceKind Kind);

// What a session runs the driver on: the simulated port driver with its card and device model, or
// a port driver of real I/O ports (brivane-port). Both answer the same questions about the
// adapter and run one request at a time to its end.
class Host {
 public:
  virtual ~Host() = default;
  // Runs the driver's entry routine; registration, HwFindAdapter (given the argument string) and
  // HwInitialize follow.
  virtual ULONG Load(sim::EntryRoutine Entry, const std::string& Arguments) = 0;
  virtual ULONG FindAdapterResult() const = 0;
  // The whole registration record as the driver filled it.
  virtual const HW_INITIALIZATION_DATA& RawRegistration() const = 0;
  virtual const PORT_CONFIGURATION_INFORMATION& Configuration() const = 0;
  virtual ACCESS_RANGE AccessRange(ULONG Index) const = 0;
  virtual bool InterruptConnected() const = 0;
  virtual PVOID Extension() const = 0;
  // Hands the request to the driver when it has asked for the next one, and runs until it
  // completes or its time-out has ended it. The caller owns the result.
  virtual sim::RequestHandle Execute(sim::Request R) = 0;
  // Lets time pass with the adapter's timer running (a host asking a busy device again later).
  virtual void Wait(sim::Nanoseconds Duration) = 0;
  // Every violation of the host's checks, and requests the driver still holds.
  virtual std::vector<std::string> Problems() const = 0;
  virtual sim::Trace& EventTrace() = 0;
  virtual uint64_t InterruptsDelivered() const = 0;
  virtual uint64_t PortAccesses() const = 0;
  virtual uint64_t Nanoseconds() = 0;  // the host's clock
  // The six timing registers of a socket of the host's socket controller; none on real ports.
  virtual std::optional<std::array<uint8_t, 6>> SocketTiming(int /*Socket*/) {
    return std::nullopt;
  }
  // The speed code the driver last gave the memory window (Windows 9x SetWindow), where the host
  // sees the call; none on real ports.
  virtual std::optional<uint8_t> WindowSpeed() const { return std::nullopt; }
  // The simulated host behind the session, or nullptr on real ports.
  virtual sim::Rig* Simulated() { return nullptr; }
};

class Session {
 public:
  // On the simulated host, with the device the options describe.
  Session(const BuildApi& Build, const DeviceOptions& Devices, const std::string& Arguments);
  // On another host, with whatever device answers there: its kind is known after Load.
  Session(const BuildApi& Build, std::unique_ptr<tool::Host> On, const std::string& Arguments);
  ~Session();

  // Runs the driver's entry routine (registration, discovery). Returns its status.
  ULONG Load();
  ULONG EntryStatus() const { return entry_status_; }
  bool AdapterFound() const { return host_->FindAdapterResult() == SP_RETURN_FOUND; }

  const BuildApi& Build() const { return build_; }
  const DeviceOptions& Devices() const { return devices_; }
  const std::string& Arguments() const { return arguments_; }
  tool::Host& Host() { return *host_; }
  const tool::Host& Host() const { return *host_; }
  // The simulated host; nullptr on real ports.
  sim::Rig* Simulated() { return host_->Simulated(); }
  sim::Rig& Rig();
  LearnedState Learned() const { return build_.Learn(host_->Extension()); }
  // What the image or medium holds, in bytes, as the device model sees it.
  uint64_t MediumBytes() const { return medium_bytes_; }
  // The blocks the device reports and their length, for checking the addresses a command block
  // names (0 blocks: a tape, which has no addresses).
  uint64_t MediumBlocks() const { return medium_blocks_; }
  uint32_t MediumBlockBytes() const { return medium_block_bytes_; }
  // The socket's six timing registers before the driver was loaded (empty without --socket).
  const std::optional<std::array<uint8_t, 6>>& TimingBefore() const { return timing_before_; }
  std::optional<std::array<uint8_t, 6>> TimingNow();

  // Flushes the image file to its disk (fsync); a usage error names the reason it could not.
  // Nothing to do for the embedded disk.
  void SyncImage();

  // The largest data transfer of one request: what the driver told the port driver.
  uint32_t MaxTransfer() const;

  // One SCSI request. Data-in: InBytes of buffer; data-out: Out. The requests are counted; they
  // are kept for the timeline only when KeepRequests asks for it, so that a long run holds no
  // more than the request at hand.
  sim::RequestHandle Scsi(const Bytes& Cdb, size_t InBytes = 0, const Bytes* Out = nullptr,
                          ULONG TimeoutSeconds = 10);
  // A data-out request whose bytes are in Data already: its storage becomes the request's buffer
  // (nothing is copied), and stays with the request returned.
  sim::RequestHandle Scsi(const Bytes& Cdb, sim::GuardedBuffer&& Data, ULONG TimeoutSeconds = 10);
  void KeepRequests(bool Keep) { keep_requests_ = Keep; }
  const std::vector<sim::RequestHandle>& Requests() const { return requests_; }
  uint64_t RequestCount() const { return request_count_; }

  // The Windows 9x port layer's packet beside each request: by default its byte count is the
  // buffer's length; a test of the driver may give another count, or no packet at all.
  struct HostPacketChoice {
    bool Present = true;
    std::optional<ULONG> TransferCount;
  };
  void SetHostPacket(const HostPacketChoice& Choice) { host_packet_ = Choice; }
  // Drops a request's data and sense bytes once the caller has used them (large dumps); their
  // storage serves the next request.
  static void Release(sim::Request& R);

  uint64_t InterruptsDelivered() const { return host_->InterruptsDelivered(); }
  uint64_t PortAccesses() const { return host_->PortAccesses(); }
  uint64_t VirtualNanoseconds() { return host_->Nanoseconds(); }

 private:
  // Hands R to the host with the time-out and the port layer's packet; counts (and keeps) it.
  sim::RequestHandle Submit(sim::Request&& R, ULONG TimeoutSeconds);
  // Opens the image first, before anything reads or sizes it, and locks it: exclusive when the run
  // may write it, shared when it only reads it.
  void LockImage();
  void AttachDevice();
  void AttachDisk();
  void AttachPacket();
  void ApplyPacketOptions(sim::AtapiConfig& Config) const;
  std::unique_ptr<sim::BlockStore> OpenStore(bool ReadOnly, uint64_t NeedBytes);

  const BuildApi& build_;
  DeviceOptions devices_;
  std::string arguments_;
  FileLock image_;  // the image's descriptor and its lock, released after the device's store
  std::unique_ptr<tool::Host> host_;
  sim::Rig* rig_ = nullptr;  // the simulated host's, when it is one
  uint64_t medium_bytes_ = 0;
  uint64_t medium_blocks_ = 0;
  uint32_t medium_block_bytes_ = 0;
  ULONG entry_status_ = 0;
  std::optional<std::array<uint8_t, 6>> timing_before_;
  std::vector<sim::RequestHandle> requests_;
  bool keep_requests_ = false;
  uint64_t request_count_ = 0;
  HostPacketChoice host_packet_;
};

}  // namespace tool
