#include "sim/bus/clock.h"

#include <algorithm>

namespace sim {

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string_view Reason,
                               std::function<void()>&& Action) {
  EventId id = next_id_++;
  Nanoseconds when = now_ + Delay;
  // Latest first; among events at one time the one scheduled last comes first, so that they run
  // in the order they were scheduled.
  auto at = std::find_if(events_.begin(), events_.end(),
                         [when](const Event& E) { return E.When <= when; });
  (void)Reason;
  events_.insert(at, Event{when, id, std::move(Action)});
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
    due.Action();
  }
}

bool Clock::RunNextEvent(Nanoseconds Limit) {
  if (events_.empty() || events_.back().When > Limit) return false;
  RunDue(events_.back().When);
  return true;
}

}  // namespace sim
