// Time as every port driver counts it: nanoseconds, of the virtual clock in the simulator and of
// the monotonic clock on real ports.
#pragma once

#include <cstdint>

namespace sim {

using Nanoseconds = uint64_t;

constexpr Nanoseconds kMicrosecond = 1000;
constexpr Nanoseconds kMillisecond = 1000 * kMicrosecond;
constexpr Nanoseconds kSecond = 1000 * kMillisecond;

}  // namespace sim
