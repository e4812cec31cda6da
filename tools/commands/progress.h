// A line on stderr redrawn as a whole-medium transfer goes, for dump, restore and verify.
#pragma once

#include <cstdint>

namespace tool {

// A line on stderr redrawn as a whole-medium transfer goes: blocks, bytes, rate and the time
// left (wall clock), at most a few times a second.
class Progress {
 public:
  Progress(bool Enabled, const char* Label, uint64_t Total, uint32_t BlockBytes = 512);
  ~Progress();
  void Update(uint64_t Done);

 private:
  void Draw(uint64_t Done, double Seconds);
  bool enabled_;
  const char* label_;
  uint64_t total_;
  uint32_t block_bytes_;
  double start_ = 0, last_draw_ = -1;
  bool shown_ = false;
};

}  // namespace tool
