// bench: every data-port mode the options select, in both builds, on a disk and a CD-ROM, each
// case on a fresh simulated host. Per case: simulated throughput in bus time, the share of it
// that is data cycles (1.0 is the card's data-port limit), interrupts, status polls and
// framing writes per MB, virtual time inside driver routines per request, and host throughput
// beside memcpy of the same bytes in the same run; then a long run of 4 KB reads for the host
// time per request at its start and at its end. Text, JSON, and an SVG bar chart.
#include <cstdio>

#include "tools/bench_modes.h"
#include "tools/commands/files.h"
#include "tools/commands/rows.h"

namespace tool {

namespace {

// Turns bad options away before a case is measured. Bench filters by comparing names, so a
// misspelt --mode or --transfer would match nothing and leave an empty result; here it ends in a
// usage error that lists the valid names.
void CheckBench(const CommandArgs& A) {
  if (A.Iterations == 0) throw UsageError("bench: --iterations must be at least 1");
  // The chart is written after the last case, so the path is tried now rather than after the whole
  // run. "-" passes and sends the SVG to standard output.
  if (!A.Plot.empty()) CheckWritable(A.Plot);
  if (!A.Mode.empty() && bench::FindMode(A.Mode) == nullptr) {
    std::string names;
    // The separator is empty while names is, so two modes a and b come out as "a, b".
    for (const bench::Mode& m : bench::Modes())
      names += std::string(names.empty() ? "" : ", ") + m.Name;
    throw UsageError("bench: no mode \"" + A.Mode + "\" (the modes: " + names + ")");
  }
  if (!A.Transfer.empty() && bench::FindTransfer(A.Transfer) == nullptr) {
    std::string names;
    for (const bench::Transfer& t : bench::Transfers()) {
      names += std::string(names.empty() ? "" : ", ") + t.Name;
    }
    throw UsageError("bench: no transfer \"" + A.Transfer + "\" (the transfers: " + names + ")");
  }
}

json FiguresJson(const bench::Figures& F) {
  // Svg and ShowBench look these values up by key, so a key renamed here must be renamed there
  // too. The last one is a fraction: 0.25 means a quarter of memcpy's speed, which ShowBench
  // prints as 25.0%.
  return {{"build", F.Build},
          {"mode", F.Mode},
          {"transfer", F.Transfer},
          {"transfer_mode", F.TransferMode},
          {"polling", F.Polling},
          {"block_transfer_count", F.BlockTransferCount},
          {"bytes", F.Bytes},
          {"requests", F.Requests},
          {"ok", F.Ok},
          {"problem", F.Problem},
          {"bus_us_per_request", F.BusMicroseconds},
          {"bus_mb_per_s", F.BusMBps()},
          {"data_cycle_ratio", F.DataRatio()},
          {"interrupts_per_mb", F.PerMB(F.Interrupts)},
          {"status_polls_per_mb", F.PerMB(F.StatusReads)},
          {"framing_writes_per_mb", F.PerMB(F.FramingWrites)},
          {"routine_us_per_request", F.RoutineMicroseconds},
          {"host_ns_per_request", F.HostNanoseconds},
          {"host_mb_per_s", F.HostMBps()},
          {"memcpy_mb_per_s", F.MemcpyMBps()},
          {"host_to_memcpy", F.HostMBps() / F.MemcpyMBps()}};
}

// Horizontal bars, one per case, grouped by transfer: simulated MB/s of bus time.
std::string Svg(const json& Cases) {
  // Pixels: labels end at kLabel, where the bars start, a full bar is kBars long, and kRight
  // leaves room for the figures after it, 760 across in total.
  constexpr int kRow = 16, kLabel = 250, kBars = 420, kRight = 90, kHead = 28, kGap = 14;
  double top = 0;
  // The fastest case sets the scale, so its bar fills kBars and the others are drawn relative to
  // it.
  for (const json& c : Cases) top = std::max(top, c["bus_mb_per_s"].get<double>());
  std::vector<std::pair<std::string, std::vector<const json*>>> groups;
  // Only the last group is compared, so the cases of one transfer must stand next to each other,
  // as Bench's outer loop leaves them; otherwise a transfer would get two headings. The groups
  // hold pointers into Cases, which must not change while they are in use.
  for (const json& c : Cases) {
    const std::string t = c["transfer"];
    if (groups.empty() || groups.back().first != t) groups.push_back({t, {}});
    groups.back().second.push_back(&c);
  }
  // Must add up the same steps that y takes below, or the last rows fall outside the picture. One
  // transfer with 8 cases gives 40 + 28 + 8 * 16 + 14 = 210.
  int height = 40;
  for (const auto& g : groups) height += kHead + kRow * int(g.second.size()) + kGap;
  std::string out;
  // Each piece is formatted here and then appended. snprintf cuts off what does not fit, which
  // would leave broken SVG, so a longer row template needs a larger buffer.
  char line[512];
  snprintf(line, sizeof line,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
           "font-family=\"sans-serif\" font-size=\"11\">\n",
           kLabel + kBars + kRight, height);
  out += line;
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out +=
      "<text x=\"8\" y=\"20\" font-size=\"14\" font-weight=\"bold\">brivane-sim bench: simulated "
      "MB/s of bus time per mode (win9x blue, win2000 orange)</text>\n";
  int y = 40;
  for (const auto& [transfer, cases] : groups) {
    snprintf(line, sizeof line,
             "<text x=\"8\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", y + 18,
             transfer.c_str());
    out += line;
    y += kHead;
    for (const json* c : cases) {
      const double mbps = (*c)["bus_mb_per_s"].get<double>();
      const bool win9x = (*c)["build"] == "win9x";
      // Rounded to the nearest pixel: with a top of 8 MB/s, a case of 6 MB/s gets 6 / 8 * 420 =
      // 315. When no case moved data top is 0, and the test avoids dividing by it.
      const int width = top > 0 ? int(mbps / top * kBars + 0.5) : 0;
      const std::string label =
          (*c)["build"].get<std::string>() + "  " + (*c)["mode"].get<std::string>();
      // The label is anchored at its end, 6 pixels left of the bar, so labels of different lengths
      // line up. The bar is 4 pixels lower than its row, which leaves a gap between neighbours,
      // and the figures follow wherever the bar ends.
      snprintf(line, sizeof line,
               "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n"
               "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n"
               "<text x=\"%d\" y=\"%d\">%.2f MB/s, %.2f</text>\n",
               kLabel - 6, y + 11, label.c_str(), kLabel, y + 2, width, kRow - 4,
               win9x ? "#4878b0" : "#e08a3c", kLabel + width + 4, y + 11, mbps,
               (*c)["data_cycle_ratio"].get<double>());
      out += line;
      y += kRow;
    }
    y += kGap;
  }
  out += "</svg>\n";
  return out;
}

// Measures the selected cases with the transfer outermost, then the build, then the mode. The
// table and the chart both rely on that order for their grouping. A failed case does not stop the
// run: it stays in the result with its problem and makes the exit status a failure.
int Bench(Context& C) {
  const tool::BuildApi* builds[] = {&Win9xBuild(), &Win2000Build()};
  json cases = json::array();
  bool ok = true;
  // A processor just woken runs slower for a while: the first case would pay for it.
  bench::WarmUp(Win9xBuild(), 100);
  for (const bench::Transfer& t : bench::Transfers()) {
    if (!C.A.Transfer.empty() && C.A.Transfer != t.Name) continue;
    for (const tool::BuildApi* build : builds) {
      for (const bench::Mode& m : bench::Modes()) {
        if (!C.A.Mode.empty() && C.A.Mode != m.Name) continue;
        // Not every mode suits each build and transfer; a combination that does not apply leaves
        // no row at all, unlike one that ran and failed.
        if (!bench::Applies(*build, m, t)) continue;
        const bench::Figures f = bench::Measure(*build, m, t, C.A.Iterations);
        ok = ok && f.Ok;
        cases.push_back(FiguresJson(f));
      }
    }
  }
  C.Out["cases"] = cases;
  // The transfer, mode and build below are fixed text, not values MeasureScaling returns, so they
  // must be changed along with what it runs. last_to_first shows whether requests slow down as the
  // run goes on: 1000 ns at first and 1200 ns at the end give 1.2.
  if (C.A.LongRun != 0) {
    const bench::Scaling s = bench::MeasureScaling(Win9xBuild(), C.A.LongRun, 1000);
    C.Out["long_run"] = {{"transfer", "disk read 4K"},
                         {"mode", "pio32"},
                         {"build", "win9x"},
                         {"requests", s.Requests},
                         {"window", s.Window},
                         {"first_ns_per_request", s.FirstNanoseconds},
                         {"last_ns_per_request", s.LastNanoseconds},
                         {"last_to_first", s.LastNanoseconds / s.FirstNanoseconds},
                         {"requests_per_s", s.RequestsPerSecond}};
  }
  if (!C.A.Plot.empty()) {
    // Throws when the file cannot be written, so "plot" enters the result only after the chart is
    // out.
    WriteOutputText("plot", C.A.Plot, Svg(cases));
    C.Out["plot"] = C.A.Plot;
  }
  return ok ? kExitOk : kExitFailed;
}

// Builds the table from the JSON result alone, so a figure has to be in FiguresJson before it can
// be shown here.
void ShowBench(const json& Out) {
  std::string transfer;
  for (const json& c : Out["cases"]) {
    // The name starts empty, so the first case prints a heading too. The request count in the
    // heading is taken from the first case of its group.
    if (c["transfer"] != transfer) {
      transfer = c["transfer"];
      printf("\n%s (%u requests a case)\n", transfer.c_str(), c["requests"].get<unsigned>());
      printf("%-8s %-22s %-7s %9s %9s %6s %8s %9s %9s %8s %9s %9s %6s\n", "build", "mode", "chose",
             "us/req", "bus MB/s", "data", "int/MB", "polls/MB", "frame/MB", "drv us", "host MB/s",
             "memcpy", "host%");
    }
    // A failed case shows its problem in place of figures, and the table goes on with the next
    // one.
    if (!c["ok"].get<bool>()) {
      printf("%-8s %-22s FAILED: %s\n", Str(c["build"]), Str(c["mode"]), Str(c["problem"]));
      continue;
    }
    // The suffixes add up: a driver that polls with 16 blocks per interrupt shows both, as "/p/m",
    // while a block count of 1 adds no "/m".
    const std::string chose = c["transfer_mode"].get<std::string>() +
                              (c["polling"].get<bool>() ? "/p" : "") +
                              (c["block_transfer_count"].get<unsigned>() > 1 ? "/m" : "");
    printf("%-8s %-22s %-7s %9.1f %9.2f %6.3f %8.1f %9.1f %9.1f %8.1f %9.1f %9.0f %5.1f%%\n",
           Str(c["build"]), Str(c["mode"]), chose.c_str(), c["bus_us_per_request"].get<double>(),
           c["bus_mb_per_s"].get<double>(), c["data_cycle_ratio"].get<double>(),
           c["interrupts_per_mb"].get<double>(), c["status_polls_per_mb"].get<double>(),
           c["framing_writes_per_mb"].get<double>(), c["routine_us_per_request"].get<double>(),
           c["host_mb_per_s"].get<double>(), c["memcpy_mb_per_s"].get<double>(),
           100.0 * c["host_to_memcpy"].get<double>());
  }
  printf(
      "\nchose: the transfer mode the driver chose (/p polling, /m multiple mode); data: data "
      "cycles / bus time (1.0: the data-port limit); drv us: virtual time inside driver "
      "routines per request; host%%: host MB/s as a share of memcpy's\n");
  // Present only when the long run was not switched off with --long-run 0.
  if (Out.contains("long_run")) {
    const json& l = Out["long_run"];
    printf(
        "long run, %s %s %s: %llu requests, %.0f requests/s; host time per request %.0f ns over "
        "the first %u, %.0f ns over the last %u (x%.2f; each the median of ten slices)\n",
        Str(l["build"]), Str(l["mode"]), Str(l["transfer"]),
        l["requests"].get<unsigned long long>(), l["requests_per_s"].get<double>(),
        l["first_ns_per_request"].get<double>(), l["window"].get<unsigned>(),
        l["last_ns_per_request"].get<double>(), l["window"].get<unsigned>(),
        l["last_to_first"].get<double>());
  }
  if (Out.contains("plot")) printf("plot written to %s\n", Str(Out["plot"]));
}

}  // namespace

// Check runs on the arguments, Run fills the result, and Text prints that result for a reader. The
// defaults named in the help are plain text, so a changed default has to be changed here as well.
const Command kBenchCommand = {
    .Name = "bench",
    .Help =
        "every data-port mode of both builds on a disk and a CD-ROM, each on a fresh simulated "
        "host: bus time, data-port share, interrupts, polls and framing writes per MB, time in "
        "driver routines, host throughput beside memcpy",
    .Devices = kDisks,
    .Arguments = {{"--iterations", &CommandArgs::Iterations,
                   "requests per case (default 1000; decimal, or hex with 0x)"},
                  {"--long-run", &CommandArgs::LongRun,
                   "requests of the long run of 4 KB reads that compares the host time of its "
                   "first and last 1000 (default 100000, 0: none)"},
                  {"--plot", &CommandArgs::Plot,
                   "write an SVG bar chart of the simulated throughput per mode to FILE"},
                  {"--mode", &CommandArgs::Mode, "only the cases of this mode (\"pio32\", ...)"},
                  {"--transfer", &CommandArgs::Transfer,
                   "only the cases of this transfer (\"disk read 64K\", ...)"}},
    .Check = CheckBench,
    .Run = Bench,
    .Text = ShowBench,
};

}  // namespace tool
