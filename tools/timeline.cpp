/*
 * Turns a recorded trace and a list of finished requests into one JSON object that a trace viewer
 * can load. The trace is walked once in its stored order, and each event's kind picks its track
 * and its shape: nested begin/end pairs for driver routines, spans for stalls, instants for the
 * rest. A nesting count and the latest time carry over from event to event, so that routines still
 * open at the end can be closed. Request spans come from the request list, not the trace, so an
 * empty list leaves that track with just its name.
 */
#include "tools/timeline.h"

#include "tools/scsi.h"

namespace tool {

namespace {

// One process, a thread per kind of activity, so Perfetto shows them as parallel tracks.
enum Track : int { kDriver = 1, kRequests = 2, kStalls = 3, kBus = 4, kEvents = 5 };

// The format counts in microseconds. Dividing as a double keeps the fraction: 1500 ns becomes 1.5,
// so events less than a microsecond apart stay distinct.
double Us(sim::Nanoseconds T) {
  return static_cast<double>(T) / 1000.0;
}

// A metadata record ties a label to a track number, so Tid must be the number the events
// themselves carry.
nlohmann::json Meta(int Tid, const char* Name) {
  return {
      {"ph", "M"}, {"pid", 1}, {"tid", Tid}, {"name", "thread_name"}, {"args", {{"name", Name}}}};
}

// Scope "t" confines the mark to its own track. Callers add args, and replace the name where the
// event's own is not enough.
nlohmann::json Instant(const sim::TraceEvent& E, int Tid, const std::string& Category) {
  return {{"ph", "i"},        {"s", "t"},       {"pid", 1},       {"tid", Tid},
          {"ts", Us(E.Time)}, {"name", E.Name}, {"cat", Category}};
}

}  // namespace

nlohmann::json Timeline(const sim::Trace& Trace, const std::vector<sim::RequestHandle>& Requests) {
  nlohmann::json events = nlohmann::json::array();
  events.push_back({{"ph", "M"},
                    {"pid", 1},
                    {"name", "process_name"},
                    {"args", {{"name", "brivane-sim (virtual time)"}}}});
  events.push_back(Meta(kDriver, "driver routines"));
  events.push_back(Meta(kRequests, "requests"));
  events.push_back(Meta(kStalls, "stalls"));
  events.push_back(Meta(kBus, "bus"));
  events.push_back(Meta(kEvents, "interrupts and events"));

  // Counts begin records not yet ended. A trace of return, call, return skips the first return and
  // yields one matched pair.
  int depth = 0;
  sim::Nanoseconds last = 0;
  for (const sim::TraceEvent& e : Trace.Events()) {
    last = e.Time;
    switch (e.Kind) {
      case sim::TraceKind::kCall:
        ++depth;
        events.push_back({{"ph", "B"},
                          {"pid", 1},
                          {"tid", kDriver},
                          {"ts", Us(e.Time)},
                          {"name", e.Name},
                          {"cat", "driver"}});
        break;
      case sim::TraceKind::kReturn:
        if (depth == 0) break;  // a return without its call (tracing started late)
        --depth;
        // An end record needs no name: the viewer pairs it with the innermost open begin on the
        // same track.
        events.push_back({{"ph", "E"},
                          {"pid", 1},
                          {"tid", kDriver},
                          {"ts", Us(e.Time)},
                          {"args", {{"result", e.Value}}}});
        break;
      case sim::TraceKind::kStall:
        // Value is already in microseconds, so it bypasses Us: a stall of 50 gets a dur of 50.
        events.push_back({{"ph", "X"},
                          {"pid", 1},
                          {"tid", kStalls},
                          {"ts", Us(e.Time)},
                          {"dur", static_cast<double>(e.Value)},
                          {"name", "stall"},
                          {"cat", "stall"},
                          {"args", {{"us", e.Value}}}});
        break;
      case sim::TraceKind::kPortRead:
      case sim::TraceKind::kPortWrite: {
        nlohmann::json j = Instant(e, kBus, e.Kind == sim::TraceKind::kPortRead ? "in" : "out");
        j["args"] = {{"port", e.Address}, {"value", e.Value}, {"width", e.Width}};
        events.push_back(std::move(j));
        break;
      }
      case sim::TraceKind::kBufferRead:
      case sim::TraceKind::kBufferWrite:
      case sim::TraceKind::kWindowRead:
      case sim::TraceKind::kWindowWrite: {
        nlohmann::json j = Instant(e, kBus, sim::TraceKindName(e.Kind));
        // An event without a name of its own would show as a blank mark, so its kind stands in.
        if (j["name"].get<std::string>().empty()) j["name"] = sim::TraceKindName(e.Kind);
        j["args"] = {{"port", e.Address}, {"count", e.Count}, {"width", e.Width}};
        events.push_back(std::move(j));
        break;
      }
      case sim::TraceKind::kInterrupt:
      case sim::TraceKind::kTimer:
      case sim::TraceKind::kNotify:
      case sim::TraceKind::kDevice:
      case sim::TraceKind::kHost:
      case sim::TraceKind::kViolation: {
        nlohmann::json j = Instant(e, kEvents, sim::TraceKindName(e.Kind));
        j["name"] = std::string(sim::TraceKindName(e.Kind)) + ": " + e.Name;
        events.push_back(std::move(j));
        break;
      }
    }
  }
  // Close routines still open when the trace ends (so every B has its E).
  for (; depth > 0; --depth) {
    // With two routines open, two end records are written, both at the time of the last event.
    events.push_back({{"ph", "E"}, {"pid", 1}, {"tid", kDriver}, {"ts", Us(last)}});
  }

  // Each request from its start on the channel to its completion.
  for (const sim::RequestHandle& r : Requests) {
    // An empty command block has no first byte to read, so it is labelled as opcode 0.
    const uint8_t opcode = r->Cdb.empty() ? 0 : r->Cdb[0];
    // A finish time before the start gives a zero-length span instead of a negative or wrapped
    // one: started 5000, finished 0 gives dur 0, while finished 12000 gives 7.
    const sim::Nanoseconds end = r->Finished > r->Started ? r->Finished : r->Started;
    events.push_back({{"ph", "X"},
                      {"pid", 1},
                      {"tid", kRequests},
                      {"ts", Us(r->Started)},
                      {"dur", Us(end - r->Started)},
                      {"name", OpcodeName(opcode)},
                      {"cat", "request"},
                      {"args",
                       {{"cdb", Hex(r->Cdb)},
                        {"srb_status", sim::SrbStatusName(r->SrbStatus)},
                        {"scsi_status", r->ScsiStatus},
                        {"bytes", r->FinalTransferLength},
                        {"interrupts", r->Interrupts}}}});
  }
  // The display unit affects only how the viewer shows times; ts and dur remain in microseconds.
  return {{"traceEvents", std::move(events)},
          {"displayTimeUnit", "ns"},
          {"otherData", {{"clock", "virtual"}}}};
}

}  // namespace tool
