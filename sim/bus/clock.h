// Virtual time. Nothing in the simulator sleeps: a stall or a port access advances the clock, and
// every device delay is a named event that fires when the clock passes its time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "porthost/time.h"
#include "sim/bus/continuation.h"

namespace sim {

class Clock {
 public:
  using EventId = uint64_t;

  Clock() = default;
  // Its holders know the clock they belong to.
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  Nanoseconds Now() const { return now_; }

  // Runs Action when the clock reaches Now() + Delay. Events at the same time run in the order
  // they were scheduled. Reason names the event for the reader of the call; the clock keeps no
  // copy of it, as nothing asks a pending event its name.
  EventId Schedule(Nanoseconds Delay, std::string_view Reason, Continuation<void()>&& Action);
  // The same for an action that is a plain function of Context (a device's busy period, once a
  // data block): no callable object is built, moved and destroyed for the event.
  EventId Schedule(Nanoseconds Delay, std::string_view Reason, void (*Fire)(void*), void* Context) {
    (void)Reason;
    return Insert(now_ + Delay, Fire, Context);
  }
  void Cancel(EventId Id) {
    // Most often a request's time-out that nothing else is pending beside.
    if (events_.size() == 1 && events_.back().Id == Id && events_.back().Fire != &Clock::RunHeld) {
      events_.pop_back();
      next_due_ = UINT64_MAX;
      return;
    }
    CancelAmong(Id);
  }
  bool Pending(EventId Id) const;

  // Moves time forward by Delta, running every event that falls due on the way.
  void Advance(Nanoseconds Delta) {
    const Nanoseconds until = now_ + Delta;
    // Most steps (an I/O cycle, a stall) pass no event at all.
    if (next_due_ <= until && !events_.empty()) RunDue(until);
    now_ = until;
  }
  // The same when the caller has seen that no event falls due by then (NextEventTime()).
  void AdvanceQuietly(Nanoseconds Delta) { now_ += Delta; }
  // Moves time to the next pending event (if any, and not past Limit) and runs it. False when
  // there is none before Limit.
  bool RunNextEvent(Nanoseconds Limit = UINT64_MAX) {
    if (events_.empty() || next_due_ > Limit) return false;
    RunDue(next_due_);
    return true;
  }
  // Time of the earliest pending event, or UINT64_MAX.
  Nanoseconds NextEventTime() const { return next_due_; }

 private:
  // A pending event is a plain function of Context. An action scheduled as a continuation waits
  // in a holder, and its event runs the holder; holders are kept for the next such actions.
  struct Event {
    Event(Nanoseconds At, EventId Number, void (*Action)(void*), void* On)
        : When(At), Id(Number), Fire(Action), Context(On) {}
    Nanoseconds When;
    EventId Id;
    void (*Fire)(void*);
    void* Context;
  };
  struct Holder {
    Clock* Owner;
    Continuation<void()> Action;
  };
  static void RunHeld(void* Held);
  // Puts a new event in its place by time: latest first, and among events at one time the one
  // scheduled last comes first, so that they run in the order they were scheduled. A device's
  // next step is most often due before everything else pending (a time-out, a timer) and goes to
  // the back without anything moving, into storage the queue already has.
  // The event is built where it goes: one assembled on the stack and copied there would be read
  // back in wider loads than its fields were stored with, which stalls the processor.
  EventId Insert(Nanoseconds When, void (*Fire)(void*), void* Context) {
    const EventId id = next_id_++;
    if (next_due_ > When && events_.size() != events_.capacity()) {
      events_.emplace_back(When, id, Fire, Context);
      next_due_ = When;
    } else {
      InsertAmong(Event{When, id, Fire, Context});
    }
    return id;
  }
  // Any other place, or a queue that must grow first: out of the way of the usual one.
  void InsertAmong(const Event& Due);
  // Any other event to cancel.
  void CancelAmong(EventId Id);
  // Runs the events due by Until, the first of them at the back (the queue is not empty).
  void RunDue(Nanoseconds Until);
  void FindNextDue() { next_due_ = events_.empty() ? UINT64_MAX : events_.back().When; }

  Nanoseconds now_ = 0;
  EventId next_id_ = 1;
  // The pending events, latest first: the next to run is at the back. Only a few are ever
  // pending at once (a device delay, a time-out, a timer), so a sorted vector whose storage is
  // kept serves them without an allocation per event.
  std::vector<Event> events_;
  // The back's time, or UINT64_MAX: what every register access asks, in one load.
  Nanoseconds next_due_ = UINT64_MAX;
  std::vector<std::unique_ptr<Holder>> holders_;  // every holder made
  std::vector<Holder*> free_holders_;
};

}  // namespace sim
