/*
 * Keeps a device's armed faults and decides which of them fire. Commands and resets go through
 * separate matchers, which filter the entries and leave the ordinal counting to Fire; a timed
 * spurious interrupt goes through FireTimed and skips that counting. Spent entries stay in the
 * list, so Fired still answers for them until they are removed or cleared.
 */
#include "sim/devices/faults.h"

namespace sim {

const char* FaultKindName(FaultKind Kind) {
  switch (Kind) {
    case FaultKind::kBusyStuck:
      return "BSY stuck";
    case FaultKind::kBusyFor:
      return "BSY for a set time";
    case FaultKind::kNoDrq:
      return "DRQ never comes";
    case FaultKind::kExtraWords:
      return "extra words after the data";
    case FaultKind::kErrorAtCommand:
      return "error at command";
    case FaultKind::kErrorMidTransfer:
      return "error mid-transfer";
    case FaultKind::kErrorAtStatus:
      return "error at status";
    case FaultKind::kOddByteCount:
      return "odd byte count";
    case FaultKind::kOversizeByteCount:
      return "oversize byte count";
    case FaultKind::kLostInterrupt:
      return "lost interrupt";
    case FaultKind::kSpuriousInterrupt:
      return "spurious interrupt";
    case FaultKind::kResetStuck:
      return "reset never completes";
  }
  return "fault";
}

FaultSet::Id FaultSet::Add(const Fault& F) {
  entries_.push_back(Entry{next_id_, F});
  return next_id_++;
}

void FaultSet::Remove(Id FaultId) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->FaultId == FaultId) {
      entries_.erase(it);
      return;
    }
  }
}

uint32_t FaultSet::Fired(Id FaultId) const {
  for (const Entry& e : entries_) {
    if (e.FaultId == FaultId) return e.Fired;
  }
  return 0;
}

// Ordinal, After and Every are not consulted: the caller decides when the fault is due, and a
// second call for the same id returns false.
bool FaultSet::FireTimed(Id FaultId) {
  for (Entry& e : entries_) {
    if (e.FaultId != FaultId || e.Spent) continue;
    e.Spent = true;
    ++e.Fired;
    return true;
  }
  return false;
}

bool FaultSet::Fire(Entry& E) {
  ++E.Matches;
  // With Ordinal 3 the first two matches only count and the third fires. Without Every the entry
  // is then spent; with it the fourth and later matches fire too.
  if (E.Matches < E.F.When.Ordinal) return false;
  if (!E.F.When.Every) E.Spent = true;
  ++E.Fired;
  return true;
}

std::vector<Fault> FaultSet::MatchCommand(int Command, int Packet, Nanoseconds Now) {
  std::vector<Fault> fired;
  for (Entry& e : entries_) {
    const FaultTrigger& t = e.F.When;
    if (e.Spent || e.F.Kind == FaultKind::kResetStuck || Now < t.After) continue;
    // A spurious interrupt without any opcode is a timed event, not a command fault.
    if (e.F.Kind == FaultKind::kSpuriousInterrupt && t.Command == kAnyOpcode &&
        t.Packet == kAnyOpcode) {
      continue;
    }
    if (t.Command != kAnyOpcode && t.Command != kAnyCommand && t.Command != Command) continue;
    if (Packet == kAnyOpcode) {
      // Not counted here, or one packet command would advance Ordinal twice.
      if (t.Packet != kAnyOpcode) continue;  // waits for the packet
    } else if (t.Packet == kAnyOpcode || (t.Packet != kAnyPacket && t.Packet != Packet)) {
      continue;
    }
    if (Fire(e)) fired.push_back(e.F);
  }
  return fired;
}

bool FaultSet::MatchReset(int Opcode, Nanoseconds Now) {
  bool stuck = false;
  for (Entry& e : entries_) {
    if (e.Spent || e.F.Kind != FaultKind::kResetStuck || Now < e.F.When.After) continue;
    if (e.F.When.Command != kAnyOpcode && e.F.When.Command != Opcode) continue;
    // No early exit: other matching faults must count this reset too.
    if (Fire(e)) stuck = true;
  }
  return stuck;
}

}  // namespace sim
