#include "tools/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool {

namespace {

// The storage of the last request a command released, for the next request's data buffer and
// sense bytes: a transfer of a whole medium moves it from request to request instead of
// allocating each time.
sim::GuardedBuffer& SpareData() {
  static sim::GuardedBuffer spare;
  return spare;
}
Bytes& SpareSense() {
  static Bytes spare;
  return spare;
}

// A request of Cdb with no data yet, its sense storage the spare's (and empty: the driver is
// handed no sense bytes of a request before).
sim::Request NewRequest(const Bytes& Cdb) {
  sim::Request r;
  r.Cdb.assign(Cdb.begin(), Cdb.end());
  r.Sense.swap(SpareSense());
  r.Sense.clear();
  return r;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a name; "?" is left for
// values outside the enum.
const char* DeviceKindName(DeviceKind Kind) {
  switch (Kind) {
    case DeviceKind::kDefault:
      return "embedded disk";
    case DeviceKind::kDisk:
      return "disk";
    case DeviceKind::kCdrom:
      return "cdrom";
    case DeviceKind::kOptical:
      return "optical";
    case DeviceKind::kTape:
      return "tape";
  }
  return "?";
}

// Takes ownership of the host and attaches nothing; Load finds out what kind of device is there.
Session::Session(const BuildApi& Build, std::unique_ptr<tool::Host> On,
                 const std::string& Arguments)
    : build_(Build), arguments_(Arguments), host_(std::move(On)) {}

Session::~Session() = default;

// The one check for commands that need the simulation; on another host it throws instead of
// handing out a null reference.
sim::Rig& Session::Rig() {
  if (rig_ == nullptr) throw UsageError("this command runs on the simulated host only");
  return *rig_;
}

// The status is kept as well as returned. On a host without a rig the device kind is worked out
// after the entry routine has run, since it comes from what the driver learned; with no device
// present the kind stays as it was.
ULONG Session::Load() {
  entry_status_ = host_->Load(build_.Entry, arguments_);
  if (rig_ == nullptr) {
    // On real ports the device is whatever answered discovery: its kind decides which commands
    // apply, and its size comes from READ CAPACITY (MediumBlocks stays 0).
    const LearnedState l = Learned();
    if (l.DevicePresent && !l.IsPacketDevice) {
      devices_.Kind = DeviceKind::kDisk;
    } else if (l.DevicePresent) {
      // Bits 12-8 of identify word 0 hold the packet device's type. 8580h gives 85h & 1Fh = 5 and
      // so a CD-ROM, which is also the choice for types not listed; 8180h would give 1, a tape.
      switch ((l.IdentifyWord0 >> 8) & 0x1F) {
        case 0x01:
          devices_.Kind = DeviceKind::kTape;
          break;
        case 0x07:
          devices_.Kind = DeviceKind::kOptical;
          break;
        default:
          devices_.Kind = DeviceKind::kCdrom;
          break;
      }
    }
  }
  return entry_status_;
}

std::optional<std::array<uint8_t, 6>> Session::TimingNow() {
  if (devices_.Socket < 0) return std::nullopt;
  return host_->SocketTiming(devices_.Socket);
}

void Session::SyncImage() {
  if (devices_.Path.empty()) return;
  // fsync flushes the file's data whichever descriptor asks; the store keeps its own. The lock's
  // serves where there is one: a record lock would end with the close of another descriptor.
  const int fd = image_.Fd() >= 0 ? image_.Fd() : ::open(devices_.Path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0 && fd != image_.Fd()) ::close(fd);
    throw std::runtime_error("image " + devices_.Path + ": cannot flush: " + why);
  }
  if (fd != image_.Fd()) ::close(fd);
}

// A configured maximum of 0 is read as no limit given, and 64 KiB is used, so callers can divide a
// transfer by the result.
uint32_t Session::MaxTransfer() const {
  const uint32_t max = host_->Configuration().MaximumTransferLength;
  return max == 0 ? 0x10000 : max;
}

void Session::LockImage() {
  if (devices_.Path.empty()) return;
  FileLock::Request how;
  const bool writes = !devices_.ReadOnly || devices_.Create;
  how.Kind = writes ? LockKind::kExclusive : LockKind::kShared;
  how.Noun = devices_.Kind == DeviceKind::kCdrom  ? "ISO"
             : devices_.Kind == DeviceKind::kTape ? "tape"
                                                  : "image";
  how.Hint = writes ? "" : "; --force-share reads it without the lock";
  // Created here, so that the file the run makes is locked before it is sized.
  how.Create = devices_.Create;
  how.Lock = writes || !devices_.ForceShare;
  image_ = FileLock::Take(devices_.Path, how);
}

sim::RequestHandle Session::Scsi(const Bytes& Cdb, size_t InBytes, const Bytes* Out,
                                 ULONG TimeoutSeconds) {
  sim::Request r = NewRequest(Cdb);
  if (Out != nullptr) {
    r.SrbFlags = SRB_FLAGS_DATA_OUT;
    r.Data.swap(SpareData());
    r.Data.assign(Out->begin(), Out->end());
  } else if (InBytes != 0) {
    r.SrbFlags = SRB_FLAGS_DATA_IN;
    r.Data.swap(SpareData());
    r.Data.assign(InBytes, 0);
  }
  return Submit(std::move(r), TimeoutSeconds);
}

sim::RequestHandle Session::Scsi(const Bytes& Cdb, sim::GuardedBuffer&& Data,
                                 ULONG TimeoutSeconds) {
  sim::Request r = NewRequest(Cdb);
  r.SrbFlags = SRB_FLAGS_DATA_OUT;
  r.Data = std::move(Data);
  return Submit(std::move(r), TimeoutSeconds);
}

sim::RequestHandle Session::Submit(sim::Request&& R, ULONG TimeoutSeconds) {
  R.TimeOutValue = TimeoutSeconds;
  if (build_.Flavor == sim::HostFlavor::kWin9x && host_packet_.Present) {
    // The Windows 9x port layer keeps its own packet beside every request, with the byte count
    // and the time-outs it gave the request.
    HOST_IO_PACKET packet{};
    packet.TransferCount = host_packet_.TransferCount.value_or(static_cast<ULONG>(R.Data.size()));
    packet.FirstTimeout = static_cast<USHORT>(TimeoutSeconds);
    packet.SecondTimeout = static_cast<USHORT>(TimeoutSeconds);
    R.HostPacket = packet;
  }
  sim::RequestHandle done = host_->Execute(std::move(R));
  ++request_count_;
  if (keep_requests_) requests_.push_back(done);
  return done;
}

void Session::Release(sim::Request& R) {
  sim::GuardedBuffer& spare = SpareData();
  if (R.Data.capacity() >= spare.capacity()) spare.swap(R.Data);
  sim::GuardedBuffer().swap(R.Data);
  SpareSense().swap(R.Sense);
  R.Sense.clear();
}

}  // namespace tool
