/*
 * Keeps simulated time and runs scheduled actions by due time, then by id, so events for the same
 * instant run in the order they were scheduled. A second map from id to time lets Cancel rebuild
 * the ordered map's key. Running an event moves the time up to it.
 */
#include "sim/clock.h"

namespace sim {

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string Reason,
                               std::function<void()> Action) {
  EventId id = next_id_++;
  Nanoseconds when = now_ + Delay;
  events_.emplace(std::make_pair(when, id), Event{std::move(Reason), std::move(Action)});
  times_[id] = when;
  return id;
}

void Clock::Cancel(EventId Id) {
  auto it = times_.find(Id);
  if (it == times_.end()) return;
  events_.erase(std::make_pair(it->second, Id));
  times_.erase(it);
}

bool Clock::Pending(EventId Id) const {
  return times_.count(Id) != 0;
}

Nanoseconds Clock::NextEventTime() const {
  return events_.empty() ? UINT64_MAX : events_.begin()->first.first;
}

void Clock::RunDue(Nanoseconds Until) {
  while (!events_.empty() && events_.begin()->first.first <= Until) {
    auto node = events_.extract(events_.begin());
    // Both entries go before the action runs, so it can schedule or cancel events itself.
    times_.erase(node.key().second);
    if (node.key().first > now_) now_ = node.key().first;
    node.mapped().Action();
  }
}

void Clock::Advance(Nanoseconds Delta) {
  Nanoseconds until = now_ + Delta;
  RunDue(until);
  now_ = until;
}

bool Clock::RunNextEvent(Nanoseconds Limit) {
  if (events_.empty() || events_.begin()->first.first > Limit) return false;
  // Runs the whole instant: other events due at that same time go too.
  RunDue(events_.begin()->first.first);
  return true;
}

}  // namespace sim
