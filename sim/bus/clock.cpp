#include "sim/bus/clock.h"

#include <algorithm>

namespace sim {

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string_view Reason,
                               Continuation<void()>&& Action) {
  (void)Reason;
  Event& due = Insert(now_ + Delay);
  due.Action = std::move(Action);
  return due.Id;
}

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string_view Reason, void (*Fire)(void*),
                               void* Context) {
  (void)Reason;
  Event& due = Insert(now_ + Delay);
  due.Fire = Fire;
  due.Context = Context;
  return due.Id;
}

Clock::Event& Clock::Insert(Nanoseconds When) {
  // Latest first; among events at one time the one scheduled last comes first, so that they run
  // in the order they were scheduled. A device's next step is most often due before everything
  // else pending (a time-out, a timer) and goes to the back without anything moving.
  Event& due =
      events_.empty() || events_.back().When > When
          ? events_.emplace_back()
          : *events_.emplace(std::find_if(events_.begin(), events_.end(),
                                          [When](const Event& E) { return E.When <= When; }));
  due.When = When;
  due.Id = next_id_++;
  return due;
}

void Clock::Cancel(EventId Id) {
  auto it =
      std::find_if(events_.begin(), events_.end(), [Id](const Event& E) { return E.Id == Id; });
  if (it != events_.end()) events_.erase(it);
}

bool Clock::Pending(EventId Id) const {
  return std::any_of(events_.begin(), events_.end(), [Id](const Event& E) { return E.Id == Id; });
}

void Clock::RunDue(Nanoseconds Until) {
  while (!events_.empty() && events_.back().When <= Until) {
    // The event leaves the queue before it runs, as its action may schedule others.
    Event& due = events_.back();
    if (due.When > now_) now_ = due.When;
    if (due.Fire != nullptr) {
      void (*fire)(void*) = due.Fire;
      void* context = due.Context;
      events_.pop_back();
      fire(context);
    } else {
      Continuation<void()> action = std::move(due.Action);
      events_.pop_back();
      action();
    }
  }
}

}  // namespace sim
