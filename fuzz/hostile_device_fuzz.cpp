// libFuzzer target: a device that answers the driver with whatever the input says. The first
// byte picks the device kind; the rest drives the scenario (options, hostility, the requests)
// and then every adversarial status, interrupt reason, byte count, error and data value. Once
// the input runs out the device turns benign. Any write outside a request's buffers, any request
// not completed exactly once, a driver routine that does not return: the target aborts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/driver/hostile_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const hostile::Kind which = (Data[0] & 1) ? hostile::Kind::kPacket : hostile::Kind::kDisk;
  hostile::BytesSource source(Data + 1, Size - 1);
  const hostile::Outcome out =
      hostile::RunScenario(source, which, std::chrono::milliseconds(20000), [] {
        std::fprintf(stderr, "livelock: a driver routine does not return\n");
        std::abort();
      });
  if (!out.Problems.empty()) {
    for (const std::string& problem : out.Problems) std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
