// The Windows 9x port layer's byte-buffer routines as this host places them where a driver
// file's imports point: the read routine's doubleword entry starts with the six bytes the driver
// compares, and both entries, and both routines from their start, are working copies that take
// three stdcall arguments and remove them.
#include "porthost/pe/port_layer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "sim/host/port_driver.h"
#include "sim/host/win9x_host.h"

namespace {

using sim::pe::PortLayerCode;

// Calls Routine(Args[0], Args[1], Args[2]) as the driver does and notes the stack pointer before
// the arguments were pushed and after the call returned.
struct StackCall {
  const void* Routine;
  uint32_t Args[3];
  uint32_t Before;
  uint32_t After;
};
static_assert(offsetof(StackCall, Before) == 16 && offsetof(StackCall, After) == 20);

void CallMeasured(StackCall* Call) {
  asm volatile(
      "movl %%esp, 16(%0)\n\t"
      "pushl 12(%0)\n\t"
      "pushl 8(%0)\n\t"
      "pushl 4(%0)\n\t"
      "call *(%0)\n\t"
      "movl %%esp, 20(%0)\n\t"
      "movl 16(%0), %%esp"
      :
      : "D"(Call)
      : "eax", "ecx", "edx", "esi", "memory", "cc");
}

uint32_t Address(const void* P) {
  return uint32_t(reinterpret_cast<uintptr_t>(P));
}

TEST(PortLayerCode, ReadEntryStartsWithTheSignatureAndLoadsItsCopy) {
  PortLayerCode code;
  const auto* read = static_cast<const uint8_t*>(code.ReadRoutine());
  const uint8_t* entry = read + PortLayerCode::kReadCopyEntry;
  EXPECT_EQ(std::memcmp(entry, sim::kPortCopySignature.data(), 6), 0);
  // C1 /4 ib with ModRM 64, SIB 24, disp8 0C: shl dword [esp+0Ch], 2 (the count, third argument,
  // becomes bytes); B8 id: mov eax, imm32 with the next four bytes; then FF E0: jmp eax.
  EXPECT_EQ((entry[1] >> 3) & 7, 4) << "the shift is SHL";
  uint32_t target;
  std::memcpy(&target, entry + 6, 4);
  EXPECT_NE(target, 0u);
  EXPECT_EQ(entry[10], 0xFF);
  EXPECT_EQ(entry[11], 0xE0);
  const auto* write = static_cast<const uint8_t*>(code.WriteRoutine());
  EXPECT_EQ(std::memcmp(write + PortLayerCode::kWriteCopyEntry, sim::kPortCopySignature.data(), 6),
            0);
}

struct CopyRow {
  const char* Name;
  bool Write;       // the write routine: from the buffer to the register
  uint32_t Offset;  // where it is entered
  uint32_t Count;   // third argument
  uint32_t Bytes;   // bytes it moves
};

const CopyRow kCopies[] = {
    {"ReadBytes", false, 0, 7, 7},
    {"ReadDoublewords", false, PortLayerCode::kReadCopyEntry, 16, 64},
    {"WriteBytes", true, 0, 5, 5},
    {"WriteDoublewords", true, PortLayerCode::kWriteCopyEntry, 32, 128},
};

class PortLayerCopy : public ::testing::TestWithParam<CopyRow> {};

TEST_P(PortLayerCopy, MovesTheDataAndRemovesItsArguments) {
  sim::PortDriver port(sim::HostFlavor::kWin9x);  // the copies go through the port driver
  PortLayerCode code;
  std::vector<uint8_t> from(256), to(256, 0);
  for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 7 + 3);
  const CopyRow& row = GetParam();
  const auto* routine =
      static_cast<const uint8_t*>(row.Write ? code.WriteRoutine() : code.ReadRoutine());
  // The register is the first argument, the buffer the second, whatever the direction.
  StackCall call{routine + row.Offset,
                 {Address(row.Write ? to.data() : from.data()),
                  Address(row.Write ? from.data() : to.data()), row.Count},
                 0,
                 0};
  CallMeasured(&call);
  EXPECT_EQ(call.After, call.Before) << "the routine removes its three arguments";
  EXPECT_EQ(std::memcmp(to.data(), from.data(), row.Bytes), 0);
  EXPECT_EQ(to[row.Bytes], 0) << "and moves no more";
  EXPECT_TRUE(port.AllProblems().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, PortLayerCopy, ::testing::ValuesIn(kCopies),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
