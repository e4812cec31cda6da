// The body of one build's BuildApi; included once by each build's translation unit after it has
// chosen BRIVANE_WIN2000, and with TOOL_BUILD_FUNCTION naming the accessor to define.
#pragma once

#include <cstring>

#include "driver/frame/adapter.h"
#include "driver/frame/frame.h"
#include "porthost/identify.h"
#include "tools/build_api.h"

namespace {

namespace drv = DRIVER_NAMESPACE;
namespace word = sim::identify;

// Length in 16-bit words of the identify copy this build keeps. AtaString stops at it, and Learn
// tests it at compile time to see whether the LBA words are there.
constexpr size_t kCopyWords = drv::IDENTIFY_COPY_BYTES / 2;

// An ATA string: two characters per word, the first in the high byte; trailing blanks dropped.
std::string AtaString(const USHORT* Words, size_t First, size_t Count) {
  std::string text;
  // A field that runs past the kept copy comes back shortened instead of reading beyond it.
  for (size_t i = First; i < First + Count && i < kCopyWords; ++i) {
    // High byte first: the word 0x4142 gives "AB".
    text.push_back(static_cast<char>(Words[i] >> 8));
    text.push_back(static_cast<char>(Words[i] & 0xFF));
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  // Runs after the trim, so trailing NULs are gone by now and only those inside the text turn into
  // dots.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  }
  return text;
}

// Copies slot 0 of the per-device arrays and the adapter-wide fields into a snapshot. The cast is
// unchecked: Extension must be the record of the same build, as the layouts differ.
tool::LearnedState Learn(const void* Extension) {
  tool::LearnedState s;
  // The default state has DevicePresent false, which Measure reports as "no device found".
  if (Extension == nullptr) return s;
  const auto& a = *static_cast<const drv::ADAPTER_EXTENSION*>(Extension);
  const USHORT* id = a.IdentifyCopy[0];
  s.DevicePresent = a.DevicePresent[0];
  s.IsPacketDevice = a.IsPacketDevice[0];
  s.IsTapeDevice = a.IsTapeDevice[0];
  s.DrqInterrupts = a.DrqInterrupts[0];
  s.IdentifyWord0 = id[word::kGeneralConfiguration];
  s.Serial = AtaString(id, word::kSerialNumber, 10);
  s.Firmware = AtaString(id, word::kFirmwareRevision, 4);
  s.Model = AtaString(id, word::kModelNumber, 20);
  s.Cylinders = id[word::kCylinders];
  s.Heads = id[word::kHeads];
  s.SectorsPerTrack = id[word::kSectorsPerTrack];
  s.MultipleWord47 = static_cast<uint8_t>(id[word::kMaxMultiple] & 0xFF);
  s.LbaSupported = (id[word::kCapabilities] & 0x0200) != 0;
  // Both words must lie inside the copy, otherwise LbaSectors stays empty. The low word comes
  // first: 0x0000 then 0x0001 gives 65536.
  if constexpr (kCopyWords > word::kLbaSectors + 1) {
    s.LbaSectors = uint32_t(id[word::kLbaSectors]) | (uint32_t(id[word::kLbaSectors + 1]) << 16);
  }
  s.BlockTransferCount = a.BlockTransferCount[0];
  s.MultipleLimit = a.MultipleLimit;
  s.MultipleDisabled = a.MultipleDisabled != 0;
  s.UjdQuirk = a.UjdQuirk[0];
  s.UjdTimeoutQuirk = a.UjdTimeoutQuirk[0];
  s.LongRecoveryPage = a.LongRecoveryPage[0];
  s.BlockLength = a.BlockLength[0];
  s.TransferMode = a.TransferMode;
  s.WindowReads = a.WindowReads;
  s.WindowWrites = a.WindowWrites;
  s.WindowBase = reinterpret_cast<uintptr_t>(a.WindowBase);
  s.PollingMode = a.PollingMode;
  s.PollDevice = a.PollDevice[0];
  s.CapacityClamp = a.CapacityClamp;
  s.AdapterStopped = a.AdapterStopped;
  s.SocketIndex = a.SocketIndex;
  // The length is the destination's six bytes, so the record's array must hold at least that many.
  std::memcpy(s.SavedTiming.data(), a.SavedTiming, s.SavedTiming.size());
  // Driver-wide, not part of this record: a call to SetLegacyBiosGeometry shows up here too.
  s.LegacyBiosGeometry = drv::LegacyBiosGeometry;
  s.ChannelBusy = a.ActiveRequest != nullptr;
  s.InterruptPending = a.InterruptPending;
  s.TaskFile = reinterpret_cast<uintptr_t>(a.TaskFile);
  s.IdentifyCopy.assign(id, id + kCopyWords);
  return s;
}

void SetLegacyBiosGeometry(bool Value) {
  drv::LegacyBiosGeometry = Value ? TRUE : FALSE;
}

// The initialisers are positional and must keep the order of BuildApi's fields. The unnamed
// namespace gives each build's translation unit its own table.
const tool::BuildApi kApi = {
    drv::kWin2000Build ? "win2000" : "win9x",
    drv::kWin2000Build ? "brivanew2" : "brivane",
    drv::kWin2000Build ? sim::HostFlavor::kWin2000 : sim::HostFlavor::kWin9x,
    drv::kWin2000Build,
    drv::MiniportEntry,
    drv::ParseOption,
    Learn,
    SetLegacyBiosGeometry,
    sizeof(drv::ADAPTER_EXTENSION),
};

}  // namespace

const tool::BuildApi& tool::TOOL_BUILD_FUNCTION() {
  return kApi;
}
