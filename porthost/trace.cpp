/*
 * Renders recorded events as text and answers queries over them. Print passes each stored event
 * through Format, which picks a layout by kind and takes the label from TraceKindName or writes it
 * directly. The queries scan the same event list from a starting index, usually one taken earlier
 * with Mark. Clear empties the list, so marks taken before it no longer point at the same events.
 */
#include "porthost/trace.h"

#include <cinttypes>

namespace sim {

std::string HexText(uint64_t Value) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes.
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(Value));
  return text;
}

const char* TraceKindName(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::kCall:
      return "call";
    case TraceKind::kReturn:
      return "return";
    case TraceKind::kPortRead:
      return "in";
    case TraceKind::kPortWrite:
      return "out";
    case TraceKind::kBufferRead:
      return "ins";
    case TraceKind::kBufferWrite:
      return "outs";
    case TraceKind::kWindowRead:
      return "window-read";
    case TraceKind::kWindowWrite:
      return "window-write";
    case TraceKind::kStall:
      return "stall";
    case TraceKind::kNotify:
      return "notify";
    case TraceKind::kInterrupt:
      return "interrupt";
    case TraceKind::kTimer:
      return "timer";
    case TraceKind::kDevice:
      return "device";
    case TraceKind::kHost:
      return "host";
    case TraceKind::kViolation:
      return "VIOLATION";
  }
  return "?";
}

std::string Trace::Format(const TraceEvent& e) {
  // snprintf cuts longer text to 511 characters, so a very long name shortens the line but cannot
  // overrun it.
  char line[512];
  // Time is in nanoseconds: 1500 prints as 1.500 us.
  const double us = static_cast<double>(e.Time) / 1000.0;
  switch (e.Kind) {
    case TraceKind::kPortRead:
    case TraceKind::kPortWrite:
      // Width / 4 is the number of hex digits, so an 8-bit value gets two and a 16-bit value four,
      // zero-padded.
      snprintf(line, sizeof line, "%14.3f us  %-6s %-18s [0x%03X] = 0x%0*X", us,
               TraceKindName(e.Kind), e.Name.c_str(), e.Address, int(e.Width / 4), e.Value);
      break;
    case TraceKind::kBufferRead:
    case TraceKind::kBufferWrite:
      snprintf(line, sizeof line, "%14.3f us  %-6s %-18s [0x%03X] %u x %u-bit", us,
               TraceKindName(e.Kind), e.Name.c_str(), e.Address, e.Count, e.Width);
      break;
    case TraceKind::kWindowRead:
    case TraceKind::kWindowWrite:
      snprintf(line, sizeof line, "%14.3f us  %-12s %u doublewords", us, TraceKindName(e.Kind),
               e.Count);
      break;
    case TraceKind::kStall:
      snprintf(line, sizeof line, "%14.3f us  stall  %u us", us, e.Value);
      break;
    case TraceKind::kReturn:
      snprintf(line, sizeof line, "%14.3f us  return %s = 0x%X", us, e.Name.c_str(), e.Value);
      break;
    default:
      snprintf(line, sizeof line, "%14.3f us  %-6s %s", us, TraceKindName(e.Kind), e.Name.c_str());
      break;
  }
  return line;
}

void Trace::Print(FILE* Out, size_t From) const {
  // A From at or past the end prints nothing.
  for (size_t i = From; i < events_.size(); ++i) {
    fprintf(Out, "%s\n", Format(events_[i]).c_str());
  }
}

std::vector<uint32_t> Trace::WritesTo(const std::string& Register, size_t From) const {
  std::vector<uint32_t> values;
  for (size_t i = From; i < events_.size(); ++i) {
    // Only single port writes match; buffer writes are a separate kind and carry no value.
    if (events_[i].Kind == TraceKind::kPortWrite && events_[i].Name == Register) {
      values.push_back(events_[i].Value);
    }
  }
  return values;
}

uint64_t Trace::StalledMicroseconds(size_t From) const {
  uint64_t total = 0;
  for (size_t i = From; i < events_.size(); ++i) {
    if (events_[i].Kind == TraceKind::kStall) total += events_[i].Value;
  }
  return total;
}

size_t Trace::Count(TraceKind Kind, const std::string& Name, size_t From) const {
  size_t n = 0;
  for (size_t i = From; i < events_.size(); ++i) {
    // An empty Name matches every event of the kind.
    if (events_[i].Kind == Kind && (Name.empty() || events_[i].Name == Name)) ++n;
  }
  return n;
}

}  // namespace sim
