#include "tools/commands/capacity.h"

#include <algorithm>
#include <cstdio>

#include "tools/commands/learned_names.h"
#include "tools/program.h"

namespace tool {

std::optional<Capacity> ReadCapacity(Runner& R, bool Report) {
  Outcome o = R.Run(Cdb10(op::kReadCapacity, 0, 0), 8, nullptr, false, Report);
  if (!o.Ok || o.R->FinalTransferLength < 8) {
    if (!Report) R.Record(o);
    return std::nullopt;
  }
  Capacity cap{Be32(o.R->Data.data()), Be32(o.R->Data.data() + 4)};
  if (cap.BlockLength == 0) {
    Message("READ CAPACITY reported a block length of 0");
    return std::nullopt;
  }
  return cap;
}

// The Windows 2000 build reports a CD-ROM's READ CAPACITY as the largest address when the device
// gives a small one, as the file systems there expect, so a whole-disc dump asks the table of
// contents for the lead-out. Falls back to READ CAPACITY.
std::optional<Capacity> MediumCapacity(Context& C, Runner& R) {
  const LearnedState l = C.S.Learned();
  if (l.IsPacketDevice && PacketDeviceType(l) == kPacketCdrom) {
    constexpr uint16_t kAllocation = 804;  // header and 100 descriptors
    Outcome o = R.Run(Cdb10(0x43, 0, kAllocation), kAllocation, nullptr, true, false);
    const size_t n = o.Ok ? std::min<size_t>(o.R->FinalTransferLength, o.R->Data.size()) : 0;
    for (size_t at = 4; at + 8 <= n; at += 8) {
      if (o.R->Data[at + 2] == 0xAA) {
        const uint32_t leadout = Be32(o.R->Data.data() + at + 4);
        if (leadout != 0) return Capacity{leadout - 1, 2048};
      }
    }
  }
  return ReadCapacity(R, false);
}

uint64_t WarnOfBlocksLeftOut(Context& C, const Capacity& Cap, const char* Consequence) {
  if (C.S.MediumBlocks() <= Cap.Blocks()) return 0;
  const uint64_t left = C.S.MediumBlocks() - Cap.Blocks();
  Warn(C, "the driver reports " + std::to_string(Cap.Blocks()) + " blocks, the image holds " +
              std::to_string(C.S.MediumBlocks()) + ": the last " + std::to_string(left) + " block" +
              Plural(left) + " (LBA " + std::to_string(Cap.Blocks()) + " and up) are " +
              Consequence);
  return left;
}

}  // namespace tool
