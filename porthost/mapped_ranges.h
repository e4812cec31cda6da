// The ranges a miniport has mapped with ScsiPortGetDeviceBase, as a port driver keeps them to
// check each port access against them (the simulated port driver and the real-port host alike).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class MappedRanges {
 public:
  void Add(uint32_t Start, uint32_t Length, bool Io, void* Pointer) {
    ranges_.push_back({Start, Length, Io, Pointer});
  }
  // Drops the mapping whose address is Pointer; false when there is none.
  bool Remove(const void* Pointer) {
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
      if (it->Pointer != Pointer) continue;
      ranges_.erase(it);
      recent_ = {};
      return true;
    }
    return false;
  }
  // Whether Bytes bytes at Port fall inside one I/O mapping. Accesses come in runs at a range or
  // two (the task file and the control block, back and forth): the ranges the last ones fell in
  // are tried first.
  bool CoversIo(uintptr_t Port, size_t Bytes) {
    for (const Span& span : recent_) {
      if (Port >= span.Start && Port + Bytes <= span.End) return true;
    }
    for (const Range& range : ranges_) {
      if (!range.CoversIo(Port, Bytes)) continue;
      recent_[1] = recent_[0];
      recent_[0] = {range.Start, uint64_t(range.Start) + range.Length};
      return true;
    }
    return false;
  }

 private:
  struct Range {
    uint32_t Start, Length;
    bool Io;
    void* Pointer;
    bool CoversIo(uintptr_t Port, size_t Bytes) const {
      return Io && Port >= Start && Port + Bytes <= uint64_t(Start) + Length;
    }
  };
  // The I/O ranges the last accesses fell in (empty ones until then).
  struct Span {
    uint64_t Start = 0, End = 0;
  };
  std::vector<Range> ranges_;
  std::array<Span, 2> recent_{};
};

}  // namespace sim
