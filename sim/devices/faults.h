// Faults a test or the host injects into a device model. Each fault waits for its trigger (a
// command, chosen by ATA opcode and/or packet operation code and by ordinal, at or after a virtual
// time), fires once (or on every later match), and changes how the device runs that command.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bus/clock.h"

namespace sim {

enum class FaultKind : uint8_t {
  kBusyStuck,          // BSY never clears after the command is written
  kBusyFor,            // BSY lasts Duration after the command instead of the device's own time
  kNoDrq,              // the next DRQ of the command (packet or data) never comes; BSY clears,
                       // no interrupt, the device sits idle until a new command or a reset.
                       // Count above 1: the command's Count-th data block instead
  kExtraWords,         // at completion DRQ stays set with Count extra words of 0x0000 to read
  kErrorAtCommand,     // the command ends at once with ERR and ErrorValue
  kErrorMidTransfer,   // data block number Count (0 = the first) is replaced by ERR + ErrorValue
  kErrorAtStatus,      // the data moves, then the command ends with ERR and ErrorValue
  kOddByteCount,       // packet device: the reply loses its last Count bytes (1: an even reply
                       // becomes odd)
  kOversizeByteCount,  // packet device: the reply grows by Count zero bytes and goes out in one
                       // chunk, ignoring the host's byte-count limit and allocation length
  kLostInterrupt,      // the command's next Count interrupts are never raised
  kSpuriousInterrupt,  // INTRQ rises with nothing to report: while the command is still BSY, or,
                       // with no opcode in the trigger, by itself at the trigger's After time
  kResetStuck,         // the next SRST or DEVICE RESET leaves BSY set for good
};

constexpr int kAnyOpcode = -1;
// Trigger command that matches whichever ATA command is written next; unlike kAnyOpcode it names
// a command, so a spurious interrupt with it rises at that command, not at a time by itself.
constexpr int kAnyCommand = -3;
// Trigger packet code that matches whichever packet arrives: the fault waits for the packet, as
// one naming an operation code does, so it hits the command's packet phase, not its PACKET.
constexpr int kAnyPacket = -2;
// Trigger opcode that names the soft reset (SRST) for kResetStuck.
constexpr int kSoftResetOpcode = 0x100;

struct FaultTrigger {
  int Command = kAnyOpcode;  // ATA opcode written to the command register
  int Packet = kAnyOpcode;   // packet operation code (CDB byte 0) or kAnyPacket; matched when the
                             // packet arrives
  uint32_t Ordinal = 1;      // fires on the Ordinal-th matching command counted from injection
  bool Every = false;        // keeps firing on every match from the Ordinal-th on
  Nanoseconds After = 0;     // only commands accepted at or after this virtual time match
};

struct Fault {
  FaultKind Kind = FaultKind::kBusyStuck;
  FaultTrigger When;
  uint8_t ErrorValue = 0x04;  // error register for the kError* kinds (ABRT by default)
  uint32_t Count = 1;         // words, block index, bytes or interrupts, as the kind says
  Nanoseconds Duration = 0;   // kBusyFor
};

const char* FaultKindName(FaultKind Kind);

// The armed faults of one device and their match counters.
class FaultSet {
 public:
  using Id = uint32_t;

  Id Add(const Fault& F);
  void Remove(Id FaultId);
  void Clear() { entries_.clear(); }
  // No fault injected: nothing can fire, as for nearly every command.
  bool Empty() const { return entries_.empty(); }
  // Times the fault has fired so far (0 for an unknown id).
  uint32_t Fired(Id FaultId) const;

  // The faults that fire for a command accepted now. Packet is kAnyOpcode at the ATA command
  // (faults waiting for a packet opcode are left for the packet), or the packet's operation code
  // when the packet arrives (only faults that name a packet opcode are matched then).
  std::vector<Fault> MatchCommand(int Command, int Packet, Nanoseconds Now);
  // The stuck-reset faults that fire for a reset (kSoftResetOpcode or DEVICE RESET).
  bool MatchReset(int Opcode, Nanoseconds Now);
  // A timed fault (spurious interrupt) falls due: false when it was removed or has fired.
  bool FireTimed(Id FaultId);

 private:
  struct Entry {
    Id FaultId;
    Fault F;
    uint32_t Matches = 0;
    uint32_t Fired = 0;
    bool Spent = false;
  };
  bool Fire(Entry& E);

  std::vector<Entry> entries_;
  Id next_id_ = 1;
};

}  // namespace sim
