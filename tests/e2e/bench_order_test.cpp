// The data-port modes in the order their bus time must keep: the window beats PIO32, multiple
// mode beats single sectors, the interrupt beats "noint", and PIO32 beats PIO16. The cost model
// (socket timing, window speed) decides the figures; this only watches their order, on the
// benchmark's own cases, so a change that makes a mode lose what it is for fails here.
#include <gtest/gtest.h>

#include <cctype>

#include "tools/bench_modes.h"

const tool::BuildApi& TestedBuild();

namespace {

struct Order {
  const char* Faster;
  const char* Slower;
};

class BenchOrder : public ::testing::TestWithParam<const char*> {
 protected:
  double BusTime(const char* ModeName) {
    const tool::bench::Mode* mode = tool::bench::FindMode(ModeName);
    const tool::bench::Transfer* transfer = tool::bench::FindTransfer(GetParam());
    const tool::bench::Figures f = tool::bench::Measure(TestedBuild(), *mode, *transfer, 1);
    EXPECT_TRUE(f.Ok) << ModeName << ": " << f.Problem;
    return f.BusMicroseconds;
  }
};

TEST_P(BenchOrder, FasterModesStayFaster) {
  const bool win9x = TestedBuild().Flavor == sim::HostFlavor::kWin9x;
  std::vector<Order> orders = {{"pio32", "pio32 mult0"}, {"pio32", "pio32 noint"}};
  if (win9x) {
    // Only the Windows 9x build finds the memory window (and keeps "pio" with it).
    orders.insert(orders.end(), {{"window", "pio32"},
                                 {"window", "window mult0"},
                                 {"window", "window noint"},
                                 {"pio16", "pio16 mult0"},
                                 {"pio32", "pio16"},
                                 {"socket pio32 fast", "socket pio32"}});
  }
  for (const Order& o : orders) {
    const double faster = BusTime(o.Faster), slower = BusTime(o.Slower);
    EXPECT_LT(faster, slower) << GetParam() << ": " << o.Faster << " " << faster << " us, "
                              << o.Slower << " " << slower << " us";
  }
}

INSTANTIATE_TEST_SUITE_P(Transfers, BenchOrder,
                         ::testing::Values("disk read 64K", "disk write 64K", "disk read 4K"),
                         [](const auto& Info) {
                           std::string name = Info.param;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
