// Running a request as a host does (a busy device asked again, the sense data fetched when the
// device kept it) and recording what it saw in the result.
#pragma once

#include <cstdint>

#include "tools/commands.h"
#include "tools/commands/result.h"

namespace tool {

struct Sense {
  bool Valid = false;
  bool FromRequestSense = false;
  uint8_t Key = 0, Asc = 0, Ascq = 0;
  Bytes Raw;
};

// What a host sees of one request: the SRB status, the SCSI status and, on CHECK CONDITION, the
// sense data (from the request, or a REQUEST SENSE when the device kept its own).
struct Outcome {
  sim::RequestHandle R;
  Sense S;
  bool Ok = false;
};

class Runner {
 public:
  explicit Runner(Context& C) : c_(C) {}
  static constexpr int kRetries = 100;
  static constexpr sim::Nanoseconds kRetryDelay = 50 * sim::kMillisecond;

  // Report: the request goes into the result whatever its outcome. Requests that are one step of
  // a longer transfer are recorded only when they fail.
  Outcome Run(const Bytes& Cdb, size_t InBytes = 0, const Bytes* Out = nullptr,
              bool ShortOk = false, bool Report = true, ULONG Timeout = 10);
  // A data-out request whose bytes are in Data already (Session::Scsi takes its storage, and the
  // outcome's request keeps it); a busy device is asked again with them, taken back from the
  // request it refused.
  Outcome RunWith(const Bytes& Cdb, sim::GuardedBuffer&& Data, bool Report = true,
                  ULONG Timeout = 10);
  // Adds the request to the result's "requests".
  void Record(const Outcome& O);

 private:
  // The outcome of the request R: its status, and the sense data, asked for when the device
  // kept them.
  Outcome Conclude(sim::RequestHandle R, bool ShortOk);
  static bool DeviceBusy(const Outcome& O);

  Context& c_;
};

// The peripheral device type the device reports (0 for an ATA disk), which names some opcodes.
int PeripheralType(const LearnedState& L);
// A warning: the line on standard error, and the same words in the result's "warnings".
void Warn(Context& C, const std::string& Text);
// On a disk image whose size is not whole blocks, the warning that names the bytes left out.
void WarnOfPartialBlock(Context& C);

// Refuses a command on an adapter without a device: the driver would only say so per request.
bool Ready(Context& C);
bool IsPacket(Context& C);
bool IsTape(Context& C);
// A command that is one request, whose line is the whole result; the exit status is its success.
int RunOne(Context& C, const Bytes& Cdb, ULONG Timeout = 10);

}  // namespace tool
