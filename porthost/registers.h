// The card's registers by name, as both port drivers' traces show them: the task file's eight
// (which differ between a read and a write) and the control block's two.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

std::string RegisterName(uint32_t Offset, bool ControlBlock, bool Write);

}  // namespace sim
