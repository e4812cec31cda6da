/*
 * Turns a register offset and access direction into trace text, with separate name tables because
 * some offsets mean different registers on reads and writes.
 */
#include "porthost/registers.h"

namespace sim {

namespace {

const char* const kTaskReadNames[8] = {"data",          "error",        "sector count",
                                       "sector number", "cylinder low", "cylinder high",
                                       "device/head",   "status"};
const char* const kTaskWriteNames[8] = {"data",          "features",     "sector count",
                                        "sector number", "cylinder low", "cylinder high",
                                        "device/head",   "command"};

}  // namespace

std::string RegisterName(uint32_t Offset, bool ControlBlock, bool Write) {
  if (ControlBlock) {
    if (Offset == 0) return Write ? "device control" : "alternate status";
    return "transfer-control";
  }
  // The mask keeps the index inside the tables: offset 9 becomes 1, "error" or "features".
  return (Write ? kTaskWriteNames : kTaskReadNames)[Offset & 7];
}

}  // namespace sim
