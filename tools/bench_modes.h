// The benchmark's cases and what one case measures: a build, a data-port mode as the options
// (and the card and socket controller) select it, and a transfer, run through the whole stack
// on a fresh simulated host. Bus figures come from the virtual clock and the card's counters and
// are deterministic; host figures are wall-clock time of this process, beside memcpy of the
// same bytes measured in the same run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/build_api.h"

namespace tool::bench {

struct Mode {
  const char* Name;
  const char* Arguments;   // the adapter's argument string
  bool Window = false;     // the card has a memory window the host maps
  bool Socket = false;     // a socket controller holds the card (its timing decides I/O cycles)
  bool Win9xOnly = false;  // an option only the Windows 9x build knows
  bool DiskOnly = false;   // multiple mode: disks only
  uint32_t Expected = 0;   // the transfer mode the driver must have chosen (TRANSFER_*)
  bool Polling = false;    // ... and whether it runs without the interrupt
  bool Multiple = true;    // ... and whether a disk is in multiple mode
};

enum class Device : uint8_t { kDisk, kCdrom };

struct Transfer {
  const char* Name;  // "disk read 64K", ...
  Device On;
  bool Write;
  uint32_t Bytes;
};

const std::vector<Mode>& Modes();
const std::vector<Transfer>& Transfers();
// The mode by name, or nullptr.
const Mode* FindMode(const std::string& Name);
const Transfer* FindTransfer(const std::string& Name);

struct Figures {
  std::string Build, Mode, Transfer;
  std::string TransferMode;  // what the driver chose, as info names it
  bool Polling = false;
  uint32_t BlockTransferCount = 0;  // sectors per DRQ block on a disk
  uint32_t Bytes = 0;               // per request
  uint32_t Requests = 0;
  // Per request, in virtual time.
  double BusMicroseconds = 0;      // from start to completion
  double DataMicroseconds = 0;     // of which data cycles at the data port or window
  double RoutineMicroseconds = 0;  // inside driver routines (the processor held)
  double Interrupts = 0, StatusReads = 0, FramingWrites = 0;
  // Host time.
  // Host time per request, and of a memcpy of the same bytes in the same run: each the median
  // of twenty parts of its run.
  double HostNanoseconds = 0;
  double MemcpyNanoseconds = 0;
  bool Ok = true;  // every request succeeded and no check complained
  std::string Problem;

  double BusMBps() const { return Bytes / BusMicroseconds; }  // bytes per us = MB/s
  double DataRatio() const { return DataMicroseconds / BusMicroseconds; }
  double HostMBps() const { return Bytes / (HostNanoseconds / 1000.0); }
  double MemcpyMBps() const { return Bytes / (MemcpyNanoseconds / 1000.0); }
  double PerMB(double PerRequest) const { return PerRequest * 1e6 / Bytes; }
};

// Whether the mode applies to the build and the transfer's device.
bool Applies(const tool::BuildApi& Build, const Mode& M, const Transfer& T);
// Runs Requests requests of the transfer (after a few that warm the host up) on a fresh host.
Figures Measure(const tool::BuildApi& Build, const Mode& M, const Transfer& T, uint32_t Requests);

// Runs 4 KB disk reads for Milliseconds of host time, to bring the processor up to speed.
void WarmUp(const tool::BuildApi& Build, double Milliseconds);

// Host time per request over a long run of 4 KB PIO32 disk reads, over the first Window requests
// and over the last Window requests of Requests: each window is timed in ten slices, and its
// figure is the median slice's mean, so that the processor being taken away from the run for a
// moment (another process, the hypervisor) does not pass for a cost that grows with the run.
struct Scaling {
  uint32_t Requests = 0, Window = 0;
  double FirstNanoseconds = 0, LastNanoseconds = 0;
  double RequestsPerSecond = 0;  // over the whole run
};
Scaling MeasureScaling(const tool::BuildApi& Build, uint32_t Requests, uint32_t Window);

}  // namespace tool::bench
