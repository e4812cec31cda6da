// One request as a host builds it and gets it back, whichever port driver runs it (the simulated
// one or the real-port host), and the host flavour whose layouts that port driver uses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "driver/host/port.h"
#include "driver/host/win9x.h"
#include "porthost/guarded_buffer.h"
#include "porthost/time.h"

namespace sim {

enum class HostFlavor : uint8_t { kWin9x, kWin2000 };

// The miniport's entry routine, which a port driver loads it through.
using EntryRoutine = ULONG (*)(PVOID Argument1, PVOID Argument2);

// One request as a host builds it, and what came back.
struct Request {
  UCHAR Function = SRB_FUNCTION_EXECUTE_SCSI;
  UCHAR PathId = 0;
  UCHAR TargetId = 0;
  UCHAR Lun = 0;
  std::vector<uint8_t> Cdb;
  ULONG SrbFlags = 0;
  // Data-out: the bytes to send. Data-in: filled on return. Resized to DataTransferLength when
  // submitted; the miniport works on this buffer itself, between its guard bands.
  GuardedBuffer Data;
  std::optional<ULONG> DataTransferLength;  // default: Data.size()
  bool NullDataBuffer = false;
  UCHAR SenseInfoBufferLength = 18;
  bool NullSenseBuffer = false;
  ULONG TimeOutValue = 10;  // seconds
  // Windows 9x: the port layer's I/O packet placed after the request block (NULL when absent).
  std::optional<HOST_IO_PACKET> HostPacket;

  // Results.
  int Completions = 0;
  bool TimedOut = false;  // the port driver's time-out fired for it
  UCHAR SrbStatus = 0;
  UCHAR ScsiStatus = 0;
  ULONG FinalTransferLength = 0;
  std::vector<uint8_t> Sense;  // SenseInfoBufferLength bytes as the driver left them
  uint64_t Interrupts = 0;     // interrupts delivered while it was outstanding
  Nanoseconds Started = 0, Finished = 0;

  static Request Scsi(std::vector<uint8_t> Cdb, ULONG Flags = 0, size_t DataBytes = 0);
};

// A submitted request and its results, owned by whoever submitted it: the port driver holds a
// reference only until the request completes, and forgets it then.
using RequestHandle = std::shared_ptr<Request>;

}  // namespace sim
