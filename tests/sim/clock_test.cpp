// The virtual clock runs every event once, by time, events at one time in the order they were
// scheduled, whichever form their action takes (a continuation, or a function of a context) and
// whether they were scheduled before the clock moved or by another event on the way.
#include "sim/bus/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sim::Clock;
using sim::Nanoseconds;

struct Log {
  explicit Log(Clock* Of) : Owner(Of) {}
  Clock* Owner;
  std::string Order;
  std::vector<Nanoseconds> Times;
  void Add(char Name) {
    Order += Name;
    Times.push_back(Owner->Now());
  }
};

struct Named {
  Log* Into;
  char Name;
};

void FireNamed(void* Context) {
  auto* named = static_cast<Named*>(Context);
  named->Into->Add(named->Name);
}

TEST(Clock, RunsEventsByTimeAndAtOneTimeInTheOrderScheduled) {
  struct Case {
    const char* Label;
    std::vector<Nanoseconds> Delays;  // event 'a', 'b', ... in this order
    std::vector<bool> AsFunction;     // its action a function of a context, else a continuation
    const char* Order;
  };
  const Case cases[] = {
      {"latest first", {30, 20, 10}, {true, false, true}, "cba"},
      {"earliest first", {10, 20, 30}, {false, true, false}, "abc"},
      {"one time", {5, 5, 5, 5}, {true, false, false, true}, "abcd"},
      {"ties between", {20, 10, 20, 10, 30}, {true, true, false, false, true}, "bdace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Clock clock;
    Log log(&clock);
    std::vector<Named> named(c.Delays.size());
    for (size_t i = 0; i < c.Delays.size(); ++i) {
      const char name = static_cast<char>('a' + i);
      named[i] = {&log, name};
      if (c.AsFunction[i]) {
        clock.Schedule(c.Delays[i], "event", &FireNamed, &named[i]);
      } else {
        clock.Schedule(c.Delays[i], "event", [&log, name] { log.Add(name); });
      }
    }
    clock.Advance(100);
    EXPECT_EQ(log.Order, c.Order);
    for (size_t i = 0; i < log.Order.size(); ++i) {
      EXPECT_EQ(log.Times[i], c.Delays[size_t(log.Order[i] - 'a')]);
    }
    EXPECT_EQ(clock.Now(), 100u);
    EXPECT_FALSE(clock.RunNextEvent());
  }
}

TEST(Clock, AnEventScheduledByAnotherRunsInItsPlace) {
  Clock clock;
  Log log(&clock);
  Named later{&log, 'z'};
  // 'a' at 10 schedules 'b' at once and 'c' 5 later; 'd' was already due at 12.
  clock.Schedule(10, "a", [&] {
    log.Add('a');
    clock.Schedule(0, "b", [&] { log.Add('b'); });
    clock.Schedule(5, "c", [&] {
      log.Add('c');
      clock.Schedule(100, "z", &FireNamed, &later);
    });
  });
  clock.Schedule(12, "d", [&] { log.Add('d'); });
  EXPECT_TRUE(clock.RunNextEvent());  // 'a' and 'b', both at 10
  EXPECT_EQ(log.Order, "ab");
  EXPECT_EQ(clock.Now(), 10u);
  EXPECT_FALSE(clock.RunNextEvent(11));
  clock.Advance(10);
  EXPECT_EQ(log.Order, "abdc");
  EXPECT_EQ(clock.NextEventTime(), 115u);
  EXPECT_TRUE(clock.RunNextEvent());
  EXPECT_EQ(log.Order, "abdcz");
  EXPECT_EQ(log.Times, (std::vector<Nanoseconds>{10, 10, 12, 15, 115}));
}

TEST(Clock, ACancelledEventNeverRunsAndLetsGoOfItsAction) {
  Clock clock;
  Log log(&clock);
  Named function{&log, 'f'};
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  const Clock::EventId held = clock.Schedule(10, "held", [&log, captured] { log.Add('h'); });
  captured.reset();
  const Clock::EventId plain = clock.Schedule(10, "plain", &FireNamed, &function);
  clock.Schedule(10, "kept", [&] { log.Add('k'); });
  EXPECT_TRUE(clock.Pending(held));
  clock.Cancel(held);
  EXPECT_TRUE(watch.expired());
  clock.Cancel(plain);
  EXPECT_FALSE(clock.Pending(held));
  EXPECT_FALSE(clock.Pending(plain));
  // What the cancelled event held is free for the next: it runs once, as scheduled.
  clock.Schedule(20, "again", [&] { log.Add('a'); });
  clock.Advance(30);
  EXPECT_EQ(log.Order, "ka");
  clock.Cancel(held);  // long gone: nothing happens
  EXPECT_FALSE(clock.RunNextEvent());
}

// The one event pending, of either kind, cancelled: nothing is left to run or to wait for.
TEST(Clock, CancellingTheOnlyPendingEventLeavesNothingPending) {
  Clock clock;
  Log log(&clock);
  Named function{&log, 'f'};
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  const Clock::EventId plain = clock.Schedule(10, "plain", &FireNamed, &function);
  clock.Cancel(plain);
  EXPECT_EQ(clock.NextEventTime(), UINT64_MAX);
  const Clock::EventId held = clock.Schedule(10, "held", [&log, captured] { log.Add('h'); });
  captured.reset();
  clock.Cancel(held);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(clock.NextEventTime(), UINT64_MAX);
  EXPECT_FALSE(clock.RunNextEvent());
  clock.Advance(30);
  EXPECT_EQ(log.Order, "");
}

}  // namespace
