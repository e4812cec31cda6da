// A port driver's record of what happened: every driver call, register access, stall,
// notification, interrupt and device event, stamped with the time of its clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "porthost/time.h"

namespace sim {

enum class TraceKind : uint8_t {
  kCall,      // the port driver enters a driver routine (Name)
  kReturn,    // ... and it returns (Value = result)
  kPortRead,  // Name = register, Address = port, Value = value, Width = 8/16/32
  kPortWrite,
  kBufferRead,  // a buffer routine at the data port: Count units of Width bits
  kBufferWrite,
  kWindowRead,  // a memory-window copy: Count doublewords
  kWindowWrite,
  kStall,      // Value = microseconds
  kNotify,     // Name = notification
  kInterrupt,  // the card's interrupt line rose / was delivered / was dropped
  kTimer,
  kDevice,     // a note from the device model
  kHost,       // a host-service call (Windows 9x services, socket controller)
  kViolation,  // a check failed
};

struct TraceEvent {
  Nanoseconds Time = 0;
  TraceKind Kind = TraceKind::kDevice;
  std::string Name;
  uint32_t Address = 0;
  uint32_t Value = 0;
  uint32_t Width = 0;
  uint32_t Count = 0;
};

const char* TraceKindName(TraceKind Kind);
// A value as the trace's notes show it: "0x" and upper-case hex digits.
std::string HexText(uint64_t Value);

class Trace {
 public:
  void Add(TraceEvent Event) {
    if (enabled_) events_.push_back(std::move(Event));
  }
  const std::vector<TraceEvent>& Events() const { return events_; }
  void Clear() { events_.clear(); }
  void SetEnabled(bool Enabled) { enabled_ = Enabled; }
  // Callers that build an event only to add it may skip the work when it would be dropped.
  bool Enabled() const { return enabled_; }
  // The same as a flag to read, for a caller that asks too often for a call each time.
  const bool* EnabledFlag() const { return &enabled_; }
  size_t Mark() const { return events_.size(); }

  // One line per event: time in microseconds, kind, name, values.
  static std::string Format(const TraceEvent& Event);
  void Print(FILE* Out, size_t From = 0) const;

  // Values written to one register (by name) since Mark, in order.
  std::vector<uint32_t> WritesTo(const std::string& Register, size_t From = 0) const;
  // Total microseconds stalled since Mark.
  uint64_t StalledMicroseconds(size_t From = 0) const;
  size_t Count(TraceKind Kind, const std::string& Name = "", size_t From = 0) const;

 private:
  bool enabled_ = true;
  std::vector<TraceEvent> events_;
};

}  // namespace sim
