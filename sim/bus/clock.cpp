#include "sim/bus/clock.h"

#include <algorithm>

namespace sim {

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string_view Reason,
                               Continuation<void()>&& Action) {
  (void)Reason;
  return Insert(Event{now_ + Delay, next_id_++, std::move(Action)});
}

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string_view Reason, void (*Fire)(void*),
                               void* Context) {
  (void)Reason;
  return Insert(Event{now_ + Delay, next_id_++, nullptr, Fire, Context});
}

Clock::EventId Clock::Insert(Event&& Due) {
  // Latest first; among events at one time the one scheduled last comes first, so that they run
  // in the order they were scheduled.
  const Nanoseconds when = Due.When;
  auto at = std::find_if(events_.begin(), events_.end(),
                         [when](const Event& E) { return E.When <= when; });
  const EventId id = Due.Id;
  events_.insert(at, std::move(Due));
  return id;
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
    Event due = std::move(events_.back());
    events_.pop_back();
    if (due.When > now_) now_ = due.When;
    if (due.Fire != nullptr) {
      due.Fire(due.Context);
    } else {
      due.Action();
    }
  }
}

bool Clock::RunNextEvent(Nanoseconds Limit) {
  if (events_.empty() || events_.back().When > Limit) return false;
  RunDue(events_.back().When);
  return true;
}

}  // namespace sim
