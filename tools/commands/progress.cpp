/*
 * Turns a count of finished blocks into a status line on stderr, overwritten in place by a
 * carriage return. The constructor takes the start time, Update decides whether a redraw is due,
 * and Draw works out the figures. Rate and time left are averages since construction, so the
 * object belongs right before the transfer it measures. The destructor ends the line if one was
 * drawn.
 */
#include "tools/commands/progress.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace tool {

namespace {

// The monotonic clock does not jump when the system time is set; only differences between two
// readings have a meaning.
double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 75.4 -> "01:15", minutes past an hour counted on ("75:00").
std::string Clock(double Seconds) {
  // Rounds to the nearest second before splitting, so 59.6 gives "01:00" and not "00:60".
  const auto whole = static_cast<long long>(Seconds + 0.5);
  char text[32];
  snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
  return text;
}

// 1536 -> "1.5 KiB"
std::string Size(double Bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (Bytes >= 1024 && u < 4) {
    Bytes /= 1024;
    ++u;
  }
  char text[32];
  snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", Bytes, units[u]);
  return text;
}

}  // namespace

// A total of zero turns the display off, which also keeps Draw from dividing by zero.
Progress::Progress(bool Enabled, const char* Label, uint64_t Total, uint32_t BlockBytes)
    : enabled_(Enabled && Total != 0), label_(Label), total_(Total), block_bytes_(BlockBytes) {
  if (enabled_) start_ = WallSeconds();
}

Progress::~Progress() {
  if (enabled_ && shown_) fputc('\n', stderr);
}

void Progress::Update(uint64_t Done) {
  if (!enabled_) return;
  const double now = WallSeconds() - start_;
  // A negative last_draw_ means nothing has been drawn, so the first call draws at once. The final
  // count skips the 0.2 second limit, so the line ends at 100%.
  if (Done < total_ && last_draw_ >= 0 && now - last_draw_ < 0.2) return;
  last_draw_ = now;
  Draw(Done, now);
}

void Progress::Draw(uint64_t Done, double Seconds) {
  shown_ = true;
  const int percent = static_cast<int>(Done * 100 / total_);
  const double bytes = double(Done) * block_bytes_;
  const double rate = Seconds > 0 ? bytes / Seconds : 0;
  // Done must not exceed total_, as the difference is unsigned. Until a rate is known the time
  // left shows as dashes.
  const std::string eta =
      rate > 0 ? Clock((double(total_ - Done) * block_bytes_) / rate) : std::string("--:--");
  // As pv shows it: elapsed time beside the rate and the time left.
  fprintf(stderr, "\r%s %3d%% %llu/%llu blocks, %s, %s elapsed, %s/s, %s left  ", label_, percent,
          static_cast<unsigned long long>(Done), static_cast<unsigned long long>(total_),
          Size(bytes).c_str(), Clock(Seconds).c_str(), Size(rate).c_str(), eta.c_str());
  fflush(stderr);
}

}  // namespace tool
