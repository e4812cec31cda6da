// What every port driver that hosts the miniport does the same way, whether its ports are
// simulated or real: it reads the registration record as its flavour knows it, builds the
// adapter's configuration with the access ranges in its flavour's layout, allocates the device
// extension, and hands each request over as a request block whose buffers are fenced with guard
// bytes, so that a write past a buffer is seen when the request completes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/host/port.h"
#include "driver/host/win9x.h"
#include "porthost/request.h"

namespace sim {

// The size of registration record the flavour's port driver reads.
ULONG RegistrationSize(HostFlavor Flavor);

// Copies the part of the record that the flavour reads into Registration; false (and nothing
// copied) when the record is missing or its size is not the one the flavour expects.
bool AcceptRegistration(HostFlavor Flavor, const HW_INITIALIZATION_DATA* Data,
                        HW_INITIALIZATION_DATA& Registration);

// What either port driver makes of a ScsiPortInitialize call before it allocates anything: the
// call's own rules (the entry routine's two arguments, no HwContext) and the registration record
// as the flavour reads it. Each broken rule is one problem; Refused says why the record is not
// taken (empty when it is). Raw gets the record as the driver filled it.
struct InitializeCheck {
  std::vector<std::string> Problems;
  std::string Refused;
};
InitializeCheck CheckInitialize(HostFlavor Flavor, bool OwnArguments, PVOID Context,
                                const HW_INITIALIZATION_DATA* Data, HW_INITIALIZATION_DATA& Raw,
                                HW_INITIALIZATION_DATA& Registration);

// HwFindAdapter's answer about further adapters: one adapter per card, so *Again stays TRUE only
// with SP_RETURN_ERROR; "" when the answer keeps to that, else the problem.
std::string FindAdapterAgainProblem(ULONG Result, BOOLEAN Again);

// The configuration the port driver hands HwFindAdapter, and the access-range array behind it.
struct AdapterConfiguration {
  HostFlavor Flavor = HostFlavor::kWin9x;
  PORT_CONFIGURATION_INFORMATION Info{};
  std::vector<uint8_t> Ranges;  // in the flavour's layout: packed 13-byte or aligned entries

  // Ranges 0 and 1 start at the two ports (0: none offered), of 8 and 2 bytes.
  void Build(HostFlavor HostKind, const HW_INITIALIZATION_DATA& Registration, uint32_t TaskFilePort,
             uint32_t ControlPort, ULONG InterruptLevel, ULONG SystemIoBusNumber);
  // Range Index as the miniport left it, decoded from the flavour's layout.
  ACCESS_RANGE Range(ULONG Index) const;
};

// The device extension, zero-filled, with guard bytes after it.
class GuardedExtension {
 public:
  void Allocate(size_t Bytes);
  PVOID Get() const { return storage_ ? storage_.get() : nullptr; }
  bool Overrun() const;  // a byte past the extension was written

 private:
  std::unique_ptr<uint64_t[]> storage_;
  size_t bytes_ = 0;
};

// One request as the miniport sees it: the request block (with the Windows 9x port layer's
// packet pointer in the slot after it) and the data and sense buffers between guard bytes. One
// record serves request after request; its buffers keep their storage.
class GuardedRequest {
 public:
  GuardedRequest() = default;
  GuardedRequest(const GuardedRequest&) = delete;
  GuardedRequest& operator=(const GuardedRequest&) = delete;

  // Lays out the block for R, from zero. The miniport works on R's own data buffer, sized to the
  // transfer (zeros past the bytes R gave) with its guard bands filled, and on R's own host
  // packet; the sense buffer is a guarded copy. R must outlive the block's use.
  void Fill(Request& R);
  // The block and packet back to zero, ready for the next Fill.
  void Clear();

  SCSI_REQUEST_BLOCK& Srb() { return block_.Srb; }
  const SCSI_REQUEST_BLOCK& Srb() const { return block_.Srb; }
  bool HasHostPacket() const { return block_.HostPacket != nullptr && packet_ != nullptr; }
  // The host packet as handed over (valid while HasHostPacket).
  const HOST_IO_PACKET& HostPacket() const { return *packet_; }
  ULONG DataBytes() const { return data_bytes_; }
  // The data buffer as handed over (whether or not the request block points at it).
  uint8_t* Data() { return data_ != nullptr ? data_->data() : nullptr; }

  // Whether every guard band still holds its fill: no byte written outside the buffers.
  bool GuardsIntact() const;
  // The guard violations, each naming When ("RequestComplete", ...).
  std::vector<std::string> GuardProblems(const char* When) const;
  // Copies what the miniport left in the block and the sense buffer into R's results (the data
  // and the host packet are in R's own storage already).
  void ReturnTo(Request& R) const;

  static constexpr size_t kGuardBytes = GuardedBuffer::kGuardBytes;
  static constexpr uint8_t kGuardFill = 0xA5;

 private:
  struct Block {
    SCSI_REQUEST_BLOCK Srb;
    PHOST_IO_PACKET HostPacket;
  };
  // Room for the largest sense buffer the request block can name, in whole rows.
  static constexpr size_t kSenseRow = 32;
  static constexpr size_t kSenseRoom = 256;

  const uint8_t* SenseGuardAfter() const { return sense_.data() + kGuardBytes + sense_bytes_; }

  Block block_{};
  HOST_IO_PACKET* packet_ = nullptr;  // the request's own packet, or none
  GuardedBuffer* data_ = nullptr;     // the request's own buffer, its bands around its bytes
  // Guard, SenseInfoBufferLength bytes, guard (the rest of the room unused).
  std::array<uint8_t, kGuardBytes * 2 + kSenseRoom> sense_{};
  UCHAR sense_bytes_ = 0;
  ULONG data_bytes_ = 0;
};

// What is wrong with a RequestComplete notification, or nullptr: a request the miniport does not
// hold (Completed: one it completed a short while ago), a completion still showing
// SRB_STATUS_PENDING.
inline const char* CompletionProblem(bool Held, bool Completed, UCHAR SrbStatus) {
  if (!Held) {
    return Completed ? "request completed twice"
                     : "RequestComplete for a request the miniport does not hold";
  }
  if (SrbStatus == SRB_STATUS_PENDING) return "RequestComplete with SRB_STATUS_PENDING";
  return nullptr;
}

}  // namespace sim
