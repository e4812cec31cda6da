// The simulated host under a session: the port driver, its card and the device model the command
// line describes, each image opened, checked and locked before a model reads it. Linked into
// brivane-sim only; brivane-port runs its sessions on real ports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "sim/host/rig.h"
#include "tools/overlay_store.h"
#include "tools/session.h"

namespace tool {

namespace {

// Geometry derived from an image's size.
constexpr uint32_t kImageHeads = 16;
constexpr uint32_t kImageSectorsPerTrack = 63;
constexpr uint32_t kMaxCylinders = 65535;  // identify word 1 is 16 bits

std::optional<uint64_t> FileSize(const std::string& Path, std::string* Why,
                                 bool* Missing = nullptr) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) {
    *Why = std::strerror(errno);
    if (Missing != nullptr) *Missing = errno == ENOENT;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *Why = "not a regular file";
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

// Why a tape file is not one the drive wrote (empty: it is one). The format is the drive's own:
// entries from offset 0, each a 4-byte little-endian header, 0 for a filemark, or N from 1 to
// 0x00FFFFFF for a record of the N bytes that follow. The drive reads anything past an entry it
// cannot parse as the end of data and truncates there on its first write, so a file of another
// kind (a tar file) would be lost; it is refused instead.
std::string NotATape(int Fd, uint64_t Size) {
  std::string why;
  uint64_t at = 0;
  while (at < Size) {
    uint8_t h[4];
    if (Size - at < 4 || ::pread(Fd, h, 4, static_cast<off_t>(at)) != 4) {
      why = "a partial entry header at byte " + std::to_string(at);
      break;
    }
    const uint32_t n =
        uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
    if (n > 0x00FFFFFF) {
      char text[16];
      snprintf(text, sizeof text, "%08X", n);
      why = std::string("entry header ") + text + "h at byte " + std::to_string(at) +
            " is neither a filemark (0) nor a record length (1 to 00FFFFFFh)";
      break;
    }
    if (Size - at - 4 < n) {
      why = "the record of " + std::to_string(n) + " bytes at byte " + std::to_string(at) +
            " runs past the end of the file";
      break;
    }
    at += 4 + uint64_t(n);
  }
  return why;
}

// A new image that cannot be made where it is named (no such directory, no permission) is bad
// input, as an image that cannot be opened is.
void CreateImage(const std::string& Path, uint64_t Size) {
  try {
    sim::ImageFileStore::Create(Path, Size);
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
}

// The simulated port driver, its card and the device model attached to it.
class SimulatedHost : public Host {
 public:
  explicit SimulatedHost(const sim::RigOptions& Options) : rig_(Options) {}
  ULONG Load(sim::EntryRoutine Entry, const std::string& Arguments) override {
    rig_.Port().Scenario().Arguments = Arguments;
    return rig_.Load(Entry);
  }
  ULONG FindAdapterResult() const override { return Port().FindAdapterResult(); }
  const HW_INITIALIZATION_DATA& RawRegistration() const override {
    return Port().RawRegistration();
  }
  const PORT_CONFIGURATION_INFORMATION& Configuration() const override {
    return Port().Configuration();
  }
  ACCESS_RANGE AccessRange(ULONG Index) const override { return Port().AccessRange(Index); }
  bool InterruptConnected() const override { return Port().InterruptConnected(); }
  PVOID Extension() const override { return Port().Extension(); }
  sim::RequestHandle Execute(sim::Request R) override { return rig_.Port().Execute(std::move(R)); }
  void Wait(sim::Nanoseconds Duration) override { rig_.Port().RunFor(Duration); }
  std::vector<std::string> Problems() const override { return rig_.AllProblems(); }
  sim::Trace& EventTrace() override { return rig_.EventTrace(); }
  uint64_t InterruptsDelivered() const override { return Port().InterruptsDelivered(); }
  uint64_t PortAccesses() const override { return Port().PortAccesses(); }
  uint64_t Nanoseconds() override { return rig_.VirtualClock().Now(); }
  std::optional<std::array<uint8_t, 6>> SocketTiming(int Socket) override {
    return rig_.Sockets().Timing(Socket);
  }
  std::optional<uint8_t> WindowSpeed() const override {
    std::optional<uint8_t> speed;
    for (const sim::Win9xCall& call : const_cast<sim::Rig&>(rig_).Win9x().Calls()) {
      if (call.Service == "SetWindow") speed = call.Speed();
    }
    return speed;
  }
  sim::Rig* Simulated() override { return &rig_; }

 private:
  const sim::PortDriver& Port() const { return const_cast<sim::Rig&>(rig_).Port(); }
  sim::Rig rig_;
};

}  // namespace

Session::Session(const BuildApi& Build, const DeviceOptions& Devices, const std::string& Arguments)
    : build_(Build), devices_(Devices), arguments_(Arguments) {
  sim::RigOptions options;
  options.Flavor = build_.Flavor;
  options.Window = devices_.Window;
  options.Socket = devices_.Socket;
  host_ = std::make_unique<SimulatedHost>(options);
  rig_ = host_->Simulated();
  rig_->Port().Scenario().Arguments = arguments_;
  rig_->Port().Scenario().WindowPresent = devices_.Window;
  AttachDevice();
  if (devices_.NoCard) rig_->AdapterCard().Pull();
  if (devices_.Socket >= 0) timing_before_ = rig_->Sockets().Timing(devices_.Socket);
}

std::unique_ptr<sim::BlockStore> Session::OpenStore(bool ReadOnly, uint64_t NeedBytes) {
  const std::string& path = devices_.Path;
  std::string why;
  bool missing = false;
  std::optional<uint64_t> size = FileSize(path, &why, &missing);
  if (!size && !(devices_.Create && missing)) {
    throw UsageError("image " + path + ": " + why);
  }
  if (NeedBytes != 0 && size.value_or(0) < NeedBytes) {
    if (!devices_.Create) {
      throw UsageError("image " + path + " holds " + std::to_string(size.value_or(0)) +
                       " bytes, smaller than the " + std::to_string(NeedBytes) +
                       " bytes its geometry needs (--create makes it that size)");
    }
    // Sparse: the file grows without writing its blocks; existing data stays.
    if (!size) {
      CreateImage(path, NeedBytes);
    } else if (::truncate(path.c_str(), static_cast<off_t>(NeedBytes)) != 0) {
      throw UsageError("image " + path + ": cannot size: " + std::strerror(errno));
    }
  }
  try {
    auto store = std::make_unique<sim::ImageFileStore>(
        path,
        ReadOnly ? sim::ImageFileStore::Mode::kReadOnly : sim::ImageFileStore::Mode::kReadWrite);
    medium_bytes_ = store->Size();
    return store;
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
}

void Session::AttachDevice() {
  LockImage();
  if (devices_.Kind == DeviceKind::kDefault || devices_.Kind == DeviceKind::kDisk) {
    AttachDisk();
  } else {
    AttachPacket();
  }
}

void Session::AttachDisk() {
  sim::AtaDiskConfig config;
  Geometry g = devices_.Chs.value_or(kDefaultGeometry);
  std::unique_ptr<sim::BlockStore> store;
  if (devices_.Kind == DeviceKind::kDefault) {
    // Empty memory that grows as blocks are written: the disk's size comes from its geometry,
    // and what was never written reads as zeros, so a run need not clear 32 MiB first.
    medium_bytes_ = g.Sectors() * kDiskSectorBytes;
    store = std::make_unique<sim::MemoryStore>();
  } else if (devices_.Chs) {
    store = OpenStore(devices_.ReadOnly || devices_.Overlay, g.Sectors() * kDiskSectorBytes);
  } else {
    std::string why;
    std::optional<uint64_t> size = FileSize(devices_.Path, &why);
    const uint64_t cylinder = uint64_t(kImageHeads) * kImageSectorsPerTrack * kDiskSectorBytes;
    if (!size && !devices_.Create) throw UsageError("image " + devices_.Path + ": " + why);
    if (size && *size >= cylinder) {
      g = {static_cast<uint32_t>(std::min<uint64_t>(*size / cylinder, kMaxCylinders)), kImageHeads,
           kImageSectorsPerTrack};
    } else if (size && !devices_.Create) {
      throw UsageError("image " + devices_.Path + " holds " + std::to_string(*size) +
                       " bytes, less than one cylinder of 16 heads x 63 sectors (" +
                       std::to_string(cylinder) + " bytes)");
    }  // else: --create with the default geometry
    store = OpenStore(devices_.ReadOnly || devices_.Overlay, g.Sectors() * kDiskSectorBytes);
  }
  if (devices_.Overlay && devices_.Kind == DeviceKind::kDisk) {
    store = std::make_unique<OverlayStore>(std::move(store));
  }
  config.Cylinders = static_cast<uint16_t>(g.Cylinders);
  config.Heads = static_cast<uint16_t>(g.Heads);
  config.SectorsPerTrack = static_cast<uint16_t>(g.SectorsPerTrack);
  // An image without --geometry is addressed whole by LBA (identify words 60-61), whatever part
  // of it the derived cylinders cover; the CHS words cover what fits.
  uint64_t lba_sectors = g.Sectors();
  if (devices_.Kind == DeviceKind::kDisk && !devices_.Chs) {
    lba_sectors = std::max<uint64_t>(lba_sectors, medium_bytes_ / kDiskSectorBytes);
  }
  config.LbaSectors = static_cast<uint32_t>(std::min<uint64_t>(lba_sectors, 0x0FFFFFFF));
  config.LbaSupported = devices_.Lba.value_or(true);
  medium_blocks_ = config.LbaSectors;
  medium_block_bytes_ = kDiskSectorBytes;
  config.Removable = devices_.Removable;
  config.MediaStatusOnAccess = devices_.MediaEvents;
  if (devices_.PowerOnTranslation.size() == 2) {
    config.TranslationHeads = static_cast<uint16_t>(devices_.PowerOnTranslation[0]);
    config.TranslationSectors = static_cast<uint16_t>(devices_.PowerOnTranslation[1]);
  }
  if (devices_.Model) config.Model = *devices_.Model;
  if (devices_.Kind == DeviceKind::kDefault && !devices_.Model) config.Model = "BRIVANE SIM DISK";
  if (devices_.QemuAnswers) config.OutOfRangeError = sim::kErrorAbrt;
  rig_->Insert(std::make_unique<sim::AtaDisk>(config, std::move(store)));
}

void Session::ApplyPacketOptions(sim::AtapiConfig& Config) const {
  if (devices_.Model) Config.Model = *devices_.Model;
  if (devices_.Drq) Config.Drq = *devices_.Drq;
  Config.RefusesAllPages = devices_.NoAllPages || devices_.QemuAnswers;
  Config.ReadyAtPowerOn = devices_.QemuAnswers;
  Config.BusyAfterStatus = sim::Nanoseconds(devices_.BusyAfterStatusMs) * sim::kMillisecond;
}

void Session::AttachPacket() {
  const std::string& path = devices_.Path;
  std::string why;
  bool missing = false;
  std::optional<uint64_t> size = FileSize(path, &why, &missing);
  switch (devices_.Kind) {
    case DeviceKind::kCdrom: {
      if (!size) throw UsageError("ISO " + path + ": " + why);
      if (*size == 0 || *size % sim::CdRom::kBlockBytes != 0) {
        throw UsageError("ISO " + path + " holds " + std::to_string(*size) +
                         " bytes, not a whole number of 2048-byte sectors");
      }
      sim::CdRomConfig config;
      ApplyPacketOptions(config.Atapi);
      config.ShortRecoveryPage = devices_.ShortRecoveryPage;
      config.VendorPage = devices_.VendorPage;
      if (devices_.QemuAnswers) config.AbsentPages = {0x0D};
      rig_->Insert(std::make_unique<sim::CdRom>(config, OpenStore(true, 0)));
      medium_block_bytes_ = sim::CdRom::kBlockBytes;
      medium_blocks_ = medium_bytes_ / medium_block_bytes_;
      break;
    }
    case DeviceKind::kOptical: {
      sim::OpticalConfig config;
      ApplyPacketOptions(config.Atapi);
      if (!size && !(missing && devices_.Create)) throw UsageError("image " + path + ": " + why);
      if (size && *size % config.BlockBytes != 0) {
        throw UsageError("image " + path + " holds " + std::to_string(*size) +
                         " bytes, not a whole number of 512-byte blocks");
      }
      // --create on a missing or empty image: a disc of the default disk's size.
      const uint64_t need =
          size.value_or(0) == 0 ? kDefaultGeometry.Sectors() * kDiskSectorBytes : 0;
      if (need != 0 && !devices_.Create) {
        throw UsageError("image " + path + " is empty (--create makes a blank disc)");
      }
      rig_->Insert(std::make_unique<sim::OpticalDrive>(config, OpenStore(devices_.ReadOnly, need)));
      medium_block_bytes_ = config.BlockBytes;
      medium_blocks_ = medium_bytes_ / medium_block_bytes_;
      break;
    }
    case DeviceKind::kTape: {
      sim::TapeConfig config;
      ApplyPacketOptions(config.Atapi);
      if (!size && !(missing && devices_.Create)) throw UsageError("tape " + path + ": " + why);
      if (!size) CreateImage(path, 0);  // a blank cartridge
      if (size && *size != 0) {
        // Read through the lock's descriptor where there is one (see SyncImage).
        const int own = image_.Fd() < 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const int fd = own >= 0 ? own : image_.Fd();
        const std::string why = fd < 0 ? std::strerror(errno) : NotATape(fd, *size);
        if (own >= 0) ::close(own);
        if (!why.empty()) {
          throw UsageError("tape " + path + " is not a tape file (" + why +
                           "); an empty file is a blank tape");
        }
      }
      rig_->Insert(std::make_unique<sim::TapeDrive>(config, OpenStore(devices_.ReadOnly, 0)));
      break;
    }
    default:
      break;
  }
}

}  // namespace tool
