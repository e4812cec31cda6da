// libFuzzer target: a device that answers the driver with whatever the input says. The input is
// a header and two parts: the header byte picks the build and the device kind, the next two bytes
// the length of the scenario part, which decodes into the scenario (options and data-port mode,
// hostility, injected faults, card pulls, the requests); the rest gives the device's every
// adversarial status, interrupt reason, byte count, error, identify and mode data value, and
// interrupt times. Once it runs out the device turns benign. Any write outside a request's
// buffers, any check of the port driver or the card, any request not completed exactly once, a
// driver routine that does not return: the target aborts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "tests/driver/hostile_device.h"

namespace {
// A scenario of a fuzz input may hold more requests than a seeded one.
constexpr uint32_t kMostRequests = 32;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::Input in(Data, Size);
  const uint8_t header = in.Byte();
  const tool::BuildApi& build = (header & 1) ? tool::Win2000Build() : tool::Win9xBuild();
  const hostile::Kind which = (header & 2) ? hostile::Kind::kPacket : hostile::Kind::kDisk;
  fuzz::Input script = in.Take(in.Word());
  hostile::BytesSource setup_bytes(script.Rest(), script.Left());
  const hostile::Setup setup = hostile::RandomSetup(setup_bytes, which, kMostRequests);
  hostile::BytesSource device_bytes(in.Rest(), in.Left());
  const hostile::Outcome out =
      hostile::Run(build, setup, device_bytes, std::chrono::milliseconds(20000), [] {
        std::fprintf(stderr, "livelock: a driver routine does not return\n");
        std::abort();
      });
  if (!out.Problems.empty()) {
    for (const std::string& problem : out.Problems) {
      std::fprintf(stderr, "%s: %s\n", build.Name, problem.c_str());
    }
    std::abort();
  }
  return 0;
}
