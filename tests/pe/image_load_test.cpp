// Mapping the driver files: every file loads relocated, with each import bound to this host, its
// sections protected as they ask, and the registration record the size its host flavour reads.
// A file that a loader must refuse is refused with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "porthost/pe/pe_image.h"
#include "sim/host/rig.h"
#include "sim/pe/image_driver.h"
#include "tests/pe/files.h"

namespace {

using pe_test::DriverFile;
using pe_test::kDriverFiles;
using pe_test::PathOf;

// A file that can't be opened gives an empty vector, not an error, so the caller has to check for
// that before it indexes the bytes.
std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

class FileLoad : public ::testing::TestWithParam<DriverFile> {};

TEST_P(FileLoad, MapsRelocatedWithEveryImportBound) {
  sim::pe::ImageDriver driver(PathOf(GetParam().File), GetParam().Flavor);
  const sim::pe::PeImage& image = driver.Image();
  EXPECT_EQ(image.Subsystem(), 1) << "native";
  // Only a base other than the preferred one makes the loader apply relocations; at the preferred
  // base the remaining checks could pass without them.
  EXPECT_NE(image.Base(), image.PreferredBase());
  EXPECT_GT(image.Relocations(), 0u);
  // Stops the test here, because the loop below would pass without checking anything on an empty
  // list.
  ASSERT_FALSE(image.Imports().empty());
  for (const sim::pe::Import& import : image.Imports()) {
    EXPECT_EQ(import.Dll, "SCSIPORT.SYS");
    uint32_t slot;
    // The slot is the four-byte cell the driver's code calls through, so it must hold the
    // routine's address itself.
    std::memcpy(&slot, reinterpret_cast<const void*>(import.Slot), 4);
    EXPECT_EQ(slot, uint32_t(reinterpret_cast<uintptr_t>(import.Target))) << import.Routine;
  }
  // Stays false when no section contains the entry point, so that case fails too.
  bool entryInCode = false;
  for (const sim::pe::Section& s : image.Sections()) {
    EXPECT_FALSE(s.Writable && s.Executable) << s.Name;
    // One comparison covers both bounds as long as the subtraction is unsigned. For a section at
    // 0x1000 of size 0x200, entry 0x1010 gives 0x10 and is inside, while 0x0FF0 wraps to a huge
    // value and is outside.
    if (image.EntryPoint() - s.Address < s.Size) entryInCode = s.Executable;
  }
  EXPECT_TRUE(entryInCode);
}

// The Windows 9x build's byte-buffer routines bind to the port layer's own code, whose
// doubleword entries the driver runs; the Windows 2000 build's to the port driver's routines.
TEST_P(FileLoad, ByteBufferRoutinesBindToThePortLayersCode) {
  sim::pe::ImageDriver driver(PathOf(GetParam().File), GetParam().Flavor);
  const bool win9x = GetParam().Flavor == sim::HostFlavor::kWin9x;
  for (const sim::pe::Import& import : driver.Image().Imports()) {
    if (import.Routine == "ScsiPortReadRegisterBufferUchar") {
      // Comparing two truth values tests both directions: the Windows 9x file must bind to this
      // routine and the Windows 2000 file must not.
      EXPECT_EQ(import.Target == driver.PortCode().ReadRoutine(), win9x);
    }
    if (import.Routine == "ScsiPortWriteRegisterBufferUchar") {
      EXPECT_EQ(import.Target, driver.PortCode().WriteRoutine());
      EXPECT_TRUE(win9x) << "the Windows 2000 build has no use for it";
    }
  }
}

TEST_P(FileLoad, RegistersTheRecordItsHostReads) {
  EXPECT_EQ(sim::pe::ImageDriver::FlavorOf(PathOf(GetParam().File)), GetParam().Flavor);
  sim::pe::ImageDriver driver(PathOf(GetParam().File), GetParam().Flavor);
  sim::Rig rig(GetParam().Flavor);
  // The registration record checked next exists only once the driver's entry has run.
  rig.Load(driver.Entry());
  EXPECT_EQ(rig.Port().RawRegistration().HwInitializationDataSize, GetParam().RecordBytes);
  for (const std::string& problem : rig.AllProblems()) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Files, FileLoad, ::testing::ValuesIn(kDriverFiles),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Files a loader refuses -----------------------------------------------------------------

uint32_t U32(const std::vector<uint8_t>& F, size_t At) {
  // Copied bytewise because At need not be aligned. At + 4 must not pass the end of F.
  uint32_t v;
  std::memcpy(&v, &F[At], 4);
  return v;
}
// Offset 0x3C holds the position of the four-byte PE signature. Skipping it gives the COFF file
// header, where the machine is at 0, the optional header's size at 16 and the characteristics at
// 18.
size_t PeHeader(const std::vector<uint8_t>& F) {
  return U32(F, 0x3C) + 4;
}
// Replaces the first occurrence of Text.
void Rename(std::vector<uint8_t>& F, const std::string& Text, const std::string& With) {
  // The bytes are overwritten in place, so With must be as long as Text: a longer one would run
  // into the data behind it, a shorter one would leave a tail of the old name.
  auto at = std::search(F.begin(), F.end(), Text.begin(), Text.end());
  ASSERT_NE(at, F.end()) << Text;
  std::copy(With.begin(), With.end(), at);
}

struct Refusal {
  const char* Name;
  std::function<void(std::vector<uint8_t>&)> Change;
  const char* Reason;  // part of the loader's message
};

// Each row spoils one thing in an otherwise loadable file, so the reason can be tied to that
// change. Multi-byte fields are little-endian: 0x64, 0x86 reads as machine 0x8664.
const Refusal kRefusals[] = {
    {"NotAnExecutable", [](auto& F) { F[0] = 'X'; }, "not an MZ executable"},
    {"OtherMachine", [](auto& F) { F[PeHeader(F)] = 0x64, F[PeHeader(F) + 1] = 0x86; },
     "machine is not i386"},
    {"RelocationsStripped", [](auto& F) { F[PeHeader(F) + 18] |= 0x01; },
     "relocations are stripped"},
    {"CodeWritable",
     [](auto& F) {
       // The first section is the code; set its write bit.
       const size_t sections = PeHeader(F) + 20 + (F[PeHeader(F) + 16] | F[PeHeader(F) + 17] << 8);
       // Section headers follow the 20-byte file header and the optional header. Characteristics
       // fill bytes 36 to 39 of a section header, so 0x80 in byte 39 is flag 0x80000000.
       F[sections + 39] |= 0x80;
     },
     "both writable and executable"},
    {"UnknownRoutine",
     [](auto& F) { Rename(F, "ScsiPortStallExecution", "ScsiPortStallForever__"); },
     "no routine ScsiPortStallForever__ in SCSIPORT.SYS"},
    {"OtherDll", [](auto& F) { Rename(F, "SCSIPORT.SYS", "NTOSKRNL.EXE"); }, "in NTOSKRNL.EXE"},
};

class FileRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(FileRefused, WithTheReason) {
  std::vector<uint8_t> file = ReadFile(PathOf("brivanew2.sys"));
  // The changes index into the bytes without checking the size, so an empty file must stop here.
  ASSERT_FALSE(file.empty());
  GetParam().Change(file);
  std::string error;
  auto image = sim::pe::PeImage::Load(
      file,
      [](const std::string& Dll, const std::string& Routine) -> void* {
        // A null result means the import can't be bound. The renamed DLL ends here although its
        // routine names are unchanged.
        return Dll == "SCSIPORT.SYS" ? sim::pe::PortDriverRoutine(Routine) : nullptr;
      },
      &error);
  EXPECT_EQ(image, nullptr);
  EXPECT_NE(error.find(GetParam().Reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Changes, FileRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
