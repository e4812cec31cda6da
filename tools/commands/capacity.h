// The medium's geometry as READ CAPACITY (or a CD's table of contents) gives it.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/commands/requests.h"

namespace tool {

struct Capacity {
  uint32_t LastLba = 0;
  uint32_t BlockLength = 0;
  uint64_t Blocks() const { return uint64_t(LastLba) + 1; }
};

std::optional<Capacity> ReadCapacity(Runner& R, bool Report);
// The whole medium as a dump reads it (a CD's size from its table of contents).
std::optional<Capacity> MediumCapacity(Context& C, Runner& R);

// The blocks of the image past those the driver reports (the build's capacity rule, its
// geometry, covers less), said in a warning that ends with what that means for the command
// ("not in the dump"); 0 when the driver reaches the whole image.
uint64_t WarnOfBlocksLeftOut(Context& C, const Capacity& Cap, const char* Consequence);

}  // namespace tool
