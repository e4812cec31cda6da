#include "sim/bus/clock.h"

#include <algorithm>

namespace sim {

Clock::EventId Clock::Schedule(Nanoseconds Delay, std::string_view Reason,
                               Continuation<void()>&& Action) {
  (void)Reason;
  if (free_holders_.empty()) {
    holders_.push_back(std::make_unique<Holder>(Holder{this, nullptr}));
    free_holders_.push_back(holders_.back().get());
  }
  Holder* holder = free_holders_.back();
  free_holders_.pop_back();
  holder->Action = std::move(Action);
  return Insert(now_ + Delay, &Clock::RunHeld, holder);
}

void Clock::RunHeld(void* Held) {
  auto* holder = static_cast<Holder*>(Held);
  Continuation<void()> action = std::move(holder->Action);
  holder->Owner->free_holders_.push_back(holder);
  action();
}

void Clock::InsertAmong(const Event& Due) {
  const Nanoseconds when = Due.When;
  events_.insert(std::find_if(events_.begin(), events_.end(),
                              [when](const Event& E) { return E.When <= when; }),
                 Due);
  FindNextDue();
}

void Clock::CancelAmong(EventId Id) {
  auto it =
      std::find_if(events_.begin(), events_.end(), [Id](const Event& E) { return E.Id == Id; });
  if (it == events_.end()) return;
  if (it->Fire == &Clock::RunHeld) {
    auto* holder = static_cast<Holder*>(it->Context);
    holder->Action = nullptr;
    free_holders_.push_back(holder);
  }
  events_.erase(it);
  FindNextDue();
}

bool Clock::Pending(EventId Id) const {
  return std::any_of(events_.begin(), events_.end(), [Id](const Event& E) { return E.Id == Id; });
}

void Clock::RunDue(Nanoseconds Until) {
  // Called with an event due: the loop asks again only after it has run.
  do {
    // The event leaves the queue before it runs, as its action may schedule others. Its fields
    // are read one by one, as they were stored (see Insert).
    const Event& back = events_.back();
    const Nanoseconds when = back.When;
    void (*const fire)(void*) = back.Fire;
    void* const context = back.Context;
    events_.pop_back();
    FindNextDue();
    if (when > now_) now_ = when;
    fire(context);
  } while (next_due_ <= Until && !events_.empty());
}

}  // namespace sim
