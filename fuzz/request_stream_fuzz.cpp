// libFuzzer target: a host that sends any stream of request blocks, to a device model that
// follows the protocol. The input is a script:
//   header   byte 0: bit 0 the build (Windows 2000 when set); bits 3-1 the device behind the
//            card (a fixed disk, a removable disk, a CD-ROM drive, an optical drive, a tape drive)
//            byte 1: bits 1-0 the data-port mode (PIO32, PIO16, the window), bit 2 "noint", bit 3
//            "nomult", bit 4 "poll0", bit 5 no memory window on the card, bits 7-6 the packet
//            device's DRQ type
//   records  one per action until the input ends: a byte naming the action, its fields, and a
//            byte saying how long the host lets the adapter run before the next action
// An action (its byte modulo 8) is a SCSI request (0 to 4; bit 7: handed over at once), another
// function (5; at once, as the port driver hands over aborts and resets), a bus reset (6), or the
// adapter stopped and restarted, or its state saved and restored, when nothing is outstanding
// (7). A request's fields: the CDB length (0 to 16) and bytes (a first byte with bit 0 set picks
// a known operation code by the next), flags (bit 0 data-in, 1 data-out, 2 no autosense, 3 one
// byte more, 4 no data buffer, 5 no sense buffer, 6 a host packet, 7 data-out bytes from the
// input), the transfer length, data-out bytes, the sense length, target, LUN and path, the
// time-out, and the Windows 9x port layer's packet beside the request (its byte count and
// time-outs). Any check of the port driver, the card or the truth that fails, or a request not
// completed exactly once, aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/cdrom.h"
#include "sim/devices/optical.h"
#include "sim/devices/tape.h"
#include "sim/host/rig.h"
#include "tools/build_api.h"

namespace {

constexpr size_t kMostActions = 48;
constexpr sim::Nanoseconds kRunLimit = 600 * sim::kSecond;

// Operation codes the hosts send, so that a byte reaches a command the devices know; any other
// byte goes out as it is.
constexpr uint8_t kOpcodes[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x08, 0x0A, 0x0B, 0x10,
                                0x11, 0x12, 0x15, 0x19, 0x1A, 0x1B, 0x1E, 0x23, 0x25,
                                0x28, 0x2A, 0x2B, 0x2E, 0x2F, 0x34, 0x42, 0x43, 0x55,
                                0x5A, 0xA8, 0xB9, 0xBA, 0xBE, 0xD4, 0xD8, 0xD9, 0xCD};

constexpr UCHAR kFunctions[] = {
    SRB_FUNCTION_ABORT_COMMAND, SRB_FUNCTION_RESET_BUS,     SRB_FUNCTION_RESET_DEVICE,
    SRB_FUNCTION_FLUSH,         SRB_FUNCTION_SHUTDOWN,      SRB_FUNCTION_IO_CONTROL,
    SRB_FUNCTION_CLAIM_DEVICE,  SRB_FUNCTION_RELEASE_QUEUE, SRB_FUNCTION_TERMINATE_IO,
    SRB_FUNCTION_FLUSH_QUEUE,   SRB_FUNCTION_RECEIVE_EVENT, SRB_FUNCTION_REMOVE_DEVICE};

constexpr ULONG kTimeOuts[] = {1, 2, 5, 10, 30, 60};

// Filler bytes of the harness, outside the coverage the fuzzer steers by (not inlined, where it
// would be instrumented after all): a loop over up to 64 KB
// that differs only in its count would add nothing but comparison callbacks and hit counts.
__attribute__((noinline, no_sanitize("coverage"))) void FillPattern(uint8_t* Bytes, size_t Length,
                                                                    uint32_t Seed) {
  uint32_t x = Seed * 2654435761u + 7;
  for (size_t i = 0; i < Length; ++i) {
    x = x * 1103515245u + 12345u;
    Bytes[i] = uint8_t(x >> 16);
  }
}

std::vector<uint8_t> Pattern(size_t Length, uint32_t Seed) {
  std::vector<uint8_t> bytes(Length);
  FillPattern(bytes.data(), Length, Seed);
  return bytes;
}

// A tape of records of 512 bytes, in the tape model's medium format.
std::vector<uint8_t> TapeImage() {
  std::vector<uint8_t> image;
  for (uint32_t i = 0; i < 16; ++i) {
    const std::vector<uint8_t> record = Pattern(512, 40 + i);
    image.insert(image.end(), {0x00, 0x02, 0x00, 0x00});
    image.insert(image.end(), record.begin(), record.end());
  }
  return image;
}

// The media, made once and copied for each input.
const std::vector<uint8_t>& Medium(uint32_t Kind) {
  static const std::vector<uint8_t> kDisk = Pattern(640 * 512, 1);
  static const std::vector<uint8_t> kDisc = Pattern(32 * 2048, 2);
  static const std::vector<uint8_t> kOptical = Pattern(64 * 512, 3);
  static const std::vector<uint8_t> kTape = TapeImage();
  switch (Kind) {
    case 0:
    case 1:
      return kDisk;
    case 2:
      return kDisc;
    case 3:
      return kOptical;
    default:
      return kTape;
  }
}

// Storage for each input's copy of its medium, kept from the input before: under
// AddressSanitizer a fresh allocation of a whole disk is mapped, faulted in and unmapped each time.
std::vector<uint8_t>& SpareMedium() {
  static std::vector<uint8_t> spare;
  return spare;
}

// The medium of an input: the one of its kind, in the spare storage.
std::unique_ptr<sim::MemoryStore> CopyMedium(uint32_t Kind) {
  std::vector<uint8_t> bytes = std::move(SpareMedium());
  bytes.assign(Medium(Kind).begin(), Medium(Kind).end());
  return std::make_unique<sim::MemoryStore>(std::move(bytes));
}

// Takes the storage back when the input is done.
void KeepStorage(sim::MemoryStore& Store) {
  SpareMedium() = std::move(Store.Bytes());
}

// The device of Kind with its medium; the medium's store when it is a copy in the spare storage.
sim::MemoryStore* InsertDevice(sim::Rig& Rig, uint32_t Kind, sim::PacketDrqType Drq) {
  if (Kind == 4) {
    // A tape in pages: runs of millions of filemarks between records are zeros it does not keep.
    sim::TapeConfig config;
    config.Atapi.Drq = Drq;
    Rig.Insert(
        std::make_unique<sim::TapeDrive>(config, std::make_unique<sim::SparseStore>(Medium(Kind))));
    return nullptr;
  }
  auto medium = CopyMedium(Kind);
  sim::MemoryStore* store = medium.get();
  switch (Kind) {
    case 0:
    case 1: {
      sim::AtaDiskConfig config;
      config.Removable = Kind == 1;
      Rig.Insert(std::make_unique<sim::AtaDisk>(config, std::move(medium)));
      return store;
    }
    case 2: {
      sim::CdRomConfig config;
      config.Atapi.Drq = Drq;
      Rig.Insert(std::make_unique<sim::CdRom>(config, std::move(medium)));
      return store;
    }
    default: {
      sim::OpticalConfig config;
      config.Atapi.Drq = Drq;
      config.FormatBusy = sim::kMillisecond;
      Rig.Insert(std::make_unique<sim::OpticalDrive>(config, std::move(medium)));
      return store;
    }
  }
}

sim::Request DecodeRequest(fuzz::Input& In, UCHAR Function) {
  sim::Request r;
  r.Function = Function;
  const size_t cdbLength = In.Below(17);
  if (cdbLength != 0) {
    const uint8_t first = In.Byte();
    r.Cdb.push_back((first & 1) ? In.Pick(kOpcodes) : In.Byte());
    for (size_t i = 1; i < cdbLength; ++i) r.Cdb.push_back(In.Byte());
  }
  const uint8_t flags = In.Byte();
  r.SrbFlags = ((flags & 1) ? SRB_FLAGS_DATA_IN : 0) | ((flags & 2) ? SRB_FLAGS_DATA_OUT : 0) |
               ((flags & 4) ? SRB_FLAGS_DISABLE_AUTOSENSE : 0);
  // Up to the adapter's largest transfer, 64 KB.
  const ULONG length = In.Word() + ((flags & 8) ? 1u : 0u);
  r.DataTransferLength = length;
  if (r.SrbFlags & SRB_FLAGS_DATA_OUT) {
    // Data-out: the first bytes from the input (a parameter list), the rest a pattern.
    const size_t given = (flags & 0x80) ? In.Below(256) : 0;
    r.Data = In.Bytes(given < length ? given : length);
    const std::vector<uint8_t> rest = Pattern(length - r.Data.size(), In.Byte());
    r.Data.insert(r.Data.end(), rest.begin(), rest.end());
  } else {
    r.Data.assign(length, 0);
  }
  r.SenseInfoBufferLength = In.Byte();
  r.NullDataBuffer = (flags & 0x10) != 0;
  r.NullSenseBuffer = (flags & 0x20) != 0;
  const uint8_t address = In.Byte();
  r.TargetId = (address & 0x03) == 0x03 ? 1 : 0;
  r.Lun = (address & 0x0C) == 0x0C ? 1 : 0;
  r.PathId = (address & 0x30) == 0x30 ? 1 : 0;
  r.TimeOutValue = In.Pick(kTimeOuts);
  if (flags & 0x40) {
    HOST_IO_PACKET packet{};
    packet.TransferCount = (address & 0x40) ? In.Long() : In.Word();
    packet.FirstTimeout = In.Byte();
    packet.SecondTimeout = In.Byte();
    r.HostPacket = packet;
  }
  return r;
}

[[noreturn]] void Fail(const tool::BuildApi& Build, const std::string& Problem) {
  std::fprintf(stderr, "%s: %s\n", Build.Name, Problem.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::Input in(Data, Size);
  const uint8_t header = in.Byte();
  const tool::BuildApi& build = (header & 1) ? tool::Win2000Build() : tool::Win9xBuild();
  const uint32_t kind = (header >> 1) % 5;
  const uint8_t options = in.Byte();
  static const char* const kModes[] = {"", "pio", "mmio", ""};
  std::string arguments = kModes[options & 3];
  auto add = [&arguments](const char* Option) {
    arguments += arguments.empty() ? Option : std::string(" ") + Option;
  };
  if (options & 0x04) add("noint");
  if (options & 0x08) add("nomult");
  if (options & 0x10) add("poll0");
  static const sim::PacketDrqType kDrq[] = {sim::PacketDrqType::kFast, sim::PacketDrqType::kSlow,
                                            sim::PacketDrqType::kInterrupt,
                                            sim::PacketDrqType::kFast};

  sim::RigOptions rigOptions;
  rigOptions.Flavor = build.Flavor;
  rigOptions.Window = (options & 0x20) == 0;
  sim::Rig rig(rigOptions);
  rig.EventTrace().SetEnabled(false);
  sim::MemoryStore* medium = InsertDevice(rig, kind, kDrq[options >> 6]);
  sim::PortDriver& port = rig.Port();
  port.Scenario().Arguments = arguments;
  rig.Load(build.Entry);

  std::vector<sim::RequestHandle> requests;
  if (port.FindAdapterResult() == SP_RETURN_FOUND) {
    for (size_t action = 0; action < kMostActions && !in.Done(); ++action) {
      const uint8_t what = in.Byte();
      switch (what % 8) {
        case 5:
          // Aborts and resets reach the driver at once, as the port driver hands them over.
          requests.push_back(port.Submit(DecodeRequest(in, in.Pick(kFunctions)), true));
          break;
        case 6:
          port.ResetBus(0);
          break;
        case 7:
          if (!port.Idle()) break;  // the host stops an adapter with nothing outstanding
          if (build.Win2000) {
            port.AdapterControl(ScsiStopAdapter, nullptr);
            port.AdapterControl(ScsiRestartAdapter, nullptr);
          } else {
            port.AdapterState(TRUE);
            port.AdapterState(FALSE);
          }
          break;
        default:
          requests.push_back(
              port.Submit(DecodeRequest(in, SRB_FUNCTION_EXECUTE_SCSI), (what & 0x80) != 0));
          break;
      }
      switch (in.Below(4)) {
        case 0:
          break;
        case 1:
          port.RunFor(100 * sim::kMicrosecond);
          break;
        case 2:
          port.RunFor(10 * sim::kMillisecond);
          break;
        default:
          port.RunUntilIdle(kRunLimit);
          break;
      }
    }
    port.RunUntilIdle(kRunLimit);
    // Late completions and stray interrupts show after the last request.
    port.RunFor(sim::kSecond);
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i]->Completions != 1) {
      Fail(build, "request " + std::to_string(i) + " completed " +
                      std::to_string(requests[i]->Completions) + " times");
    }
  }
  for (const std::string& problem : rig.AllProblems()) Fail(build, problem);
  if (medium != nullptr) KeepStorage(*medium);
  return 0;
}
