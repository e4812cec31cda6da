// The two driver builds as the command-line host sees them: each build's entry routine, its
// option parser, and a decoder that turns its adapter record into a build-neutral LearnedState.
// Each build has its own translation unit (build_win9x.cpp, build_win2000.cpp), because the
// adapter record's layout differs between the builds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/port.h"
#include "porthost/request.h"

namespace tool {

// What the driver learned at discovery, as its adapter record holds it.
struct LearnedState {
  bool DevicePresent = false;
  bool IsPacketDevice = false;
  bool IsTapeDevice = false;
  bool DrqInterrupts = false;
  uint16_t IdentifyWord0 = 0;
  std::string Model, Serial, Firmware;
  uint16_t Cylinders = 0, Heads = 0, SectorsPerTrack = 0;
  bool LbaSupported = false;           // identify word 49 bit 9
  std::optional<uint32_t> LbaSectors;  // words 60-61, kept by the Windows 2000 build only
  uint8_t MultipleWord47 = 0;          // low byte of identify word 47
  uint8_t BlockTransferCount = 0;
  uint32_t MultipleLimit = 0;
  bool MultipleDisabled = false;
  bool UjdQuirk = false, UjdTimeoutQuirk = false, LongRecoveryPage = false;
  uint32_t BlockLength = 0;
  uint32_t TransferMode = 0;
  bool WindowReads = false, WindowWrites = false;
  uintptr_t WindowBase = 0;
  bool PollingMode = false;
  bool PollDevice = false;
  bool CapacityClamp = false;
  bool AdapterStopped = false;
  uint8_t SocketIndex = 0xFF;
  std::array<uint8_t, 6> SavedTiming{};
  bool LegacyBiosGeometry = false;
  // The channel and the raw record, for tests that look at what the driver holds.
  bool ChannelBusy = false;  // a request is on the channel
  bool InterruptPending = false;
  uintptr_t TaskFile = 0;
  std::vector<uint16_t> IdentifyCopy;  // the kept identify words
};

struct BuildApi {
  const char* Name;     // "win9x" or "win2000"
  const char* Library;  // "brivane" or "brivanew2"
  sim::HostFlavor Flavor;
  bool Win2000;
  sim::EntryRoutine Entry;
  ULONG(*ParseOption)
  (PCHAR ArgumentString, const CHAR* Keyword, ULONG KeywordLength, BOOLEAN WantValue);
  LearnedState (*Learn)(const void* Extension);
  // The driver-wide flag FindAdapter sets from the firmware bytes; tests put it back.
  void (*SetLegacyBiosGeometry)(bool Value);
  size_t ExtensionSize;
};

const BuildApi& Win9xBuild();
const BuildApi& Win2000Build();

}  // namespace tool
