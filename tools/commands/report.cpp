// Commands that report: what the driver registered and parsed (registration), what discovery
// learned (info), and what the device says of itself (inquiry, capacity, mode-sense).
#include <algorithm>
#include <cstring>

#include "tools/commands/capacity.h"
#include "tools/commands/learned_names.h"
#include "tools/commands/option_keywords.h"
#include "tools/commands/rows.h"
#include "tools/mode_pages.h"

namespace tool {

namespace {

// ---- Names -------------------------------------------------------------------------------------

struct InterfaceRow {
  INTERFACE_TYPE Type;
  const char* Name;
};

// Read in both directions: InterfaceName puts the name into the JSON record, and InterfaceNumber
// gets the number back from that name for the text output.
constexpr InterfaceRow kInterfaces[] = {
    {Internal, "Internal"},
    {Isa, "Isa"},
    {Eisa, "Eisa"},
    {MicroChannel, "MicroChannel"},
    {TurboChannel, "TurboChannel"},
    {PCIBus, "PCIBus"},
    {VMEBus, "VMEBus"},
    {NuBus, "NuBus"},
    {PCMCIABus, "PCMCIABus"},
};

const char* InterfaceName(INTERFACE_TYPE Type) {
  for (const InterfaceRow& r : kInterfaces) {
    if (r.Type == Type) return r.Name;
  }
  return "unknown";
}

// Needed because ShowRegistration sees the JSON record and not the driver's structure. A name
// outside the table, such as the "unknown" of InterfaceName, gives -1.
int InterfaceNumber(const std::string& Name) {
  for (const InterfaceRow& r : kInterfaces) {
    if (Name == r.Name) return static_cast<int>(r.Type);
  }
  return -1;
}

const char* FindResultName(ULONG Result) {
  switch (Result) {
    case SP_RETURN_NOT_FOUND:
      return "SP_RETURN_NOT_FOUND";
    case SP_RETURN_FOUND:
      return "SP_RETURN_FOUND";
    case SP_RETURN_ERROR:
      return "SP_RETURN_ERROR";
    case SP_RETURN_BAD_CONFIG:
      return "SP_RETURN_BAD_CONFIG";
  }
  return "unknown";
}

// How a packet device says it asks for the packet: identify word 0 bits 6-5.
struct DrqRow {
  // The short word goes into the JSON record as drq_type; Text is the explanation that ShowInfo
  // looks up from it.
  const char* Name;
  const char* Text;
};

// Indexed by the two-bit field, so the order is fixed and all four values need an entry.
constexpr DrqRow kDrqTypes[] = {{"slow", "DRQ within 3 ms"},
                                {"interrupt", "DRQ with an interrupt within 10 ms"},
                                {"fast", "DRQ within 50 us"},
                                {"reserved", "reserved DRQ type"}};

const DrqRow& DrqType(uint16_t Word0) {
  // The mask keeps the index within the four entries. Word 0x85C0 has bit 6 set and bit 5 clear,
  // which gives 2, "fast"; 0x8580 gives 0, "slow".
  return kDrqTypes[(Word0 >> 5) & 0x03];
}

// Goes from the JSON word back to its explanation, and to an empty string for a word that is not
// in the table.
const char* DrqText(const std::string& Name) {
  for (const DrqRow& r : kDrqTypes) {
    if (Name == r.Name) return r.Text;
  }
  return "";
}

const char* YesNo(bool Value) {
  return Value ? "yes" : "no";
}

const char* TrueFalse(bool Value) {
  return Value ? "TRUE" : "FALSE";
}

std::string TimingHex(const json& Timing) {
  return Hex(Timing.get<Bytes>());
}

// ---- registration ------------------------------------------------------------------------------

// The routines of the registration record, in its order.
constexpr const char* kRoutines[] = {"HwInitialize",   "HwStartIo",       "HwInterrupt",
                                     "HwFindAdapter",  "HwResetBus",      "HwDmaStarted",
                                     "HwAdapterState", "HwAdapterControl"};

// Puts one question to the driver's own option parser, so the report shows what the driver makes
// of the string. With Value set, Registration takes the answer as the option's number; without it,
// as present or absent.
ULONG Ask(const BuildApi& B, const std::string& Arguments, const char* Keyword, bool Value) {
  // Each question on a fresh copy: the driver lower-cases the string in place.
  std::vector<char> copy(Arguments.begin(), Arguments.end());
  // The range copy leaves out the string's terminator, which the parser needs to find the end.
  copy.push_back('\0');
  return B.ParseOption(copy.data(), Keyword, static_cast<ULONG>(std::strlen(Keyword)),
                       Value ? TRUE : FALSE);
}

// Asks nothing of the device and does not call Ready, so the record can be shown even where no
// adapter was found. It returns success whatever HwFindAdapter answered; that answer is part of
// the report.
int Registration(Context& C) {
  const BuildApi& b = C.S.Build();
  const Host& port = C.S.Host();
  // The whole record as the driver filled it; the Windows 9x host reads the part before
  // HwAdapterControl.
  const HW_INITIALIZATION_DATA& reg = port.RawRegistration();
  // The entries must stand in the order of kRoutines, since the loop below pairs them by index.
  // The static_assert compares the counts alone and would not notice two entries swapped.
  const bool set[] = {reg.HwInitialize != nullptr,   reg.HwStartIo != nullptr,
                      reg.HwInterrupt != nullptr,    reg.HwFindAdapter != nullptr,
                      reg.HwResetBus != nullptr,     reg.HwDmaStarted != nullptr,
                      reg.HwAdapterState != nullptr, reg.HwAdapterControl != nullptr};
  static_assert(std::size(set) == std::size(kRoutines));
  json r;
  r["HwInitializationDataSize"] = reg.HwInitializationDataSize;
  r["AdapterInterfaceType"] = InterfaceName(reg.AdapterInterfaceType);
  json registered = json::array();
  for (size_t i = 0; i < std::size(kRoutines); ++i) {
    if (set[i]) registered.push_back(kRoutines[i]);
  }
  r["routines"] = registered;
  r["DeviceExtensionSize"] = reg.DeviceExtensionSize;
  r["SpecificLuExtensionSize"] = reg.SpecificLuExtensionSize;
  r["SrbExtensionSize"] = reg.SrbExtensionSize;
  r["NumberOfAccessRanges"] = reg.NumberOfAccessRanges;
  r["MapBuffers"] = reg.MapBuffers != 0;
  r["NeedPhysicalAddresses"] = reg.NeedPhysicalAddresses != 0;
  r["TaggedQueuing"] = reg.TaggedQueuing != 0;
  r["AutoRequestSense"] = reg.AutoRequestSense != 0;
  r["MultipleRequestPerLu"] = reg.MultipleRequestPerLu != 0;

  json options = json::object();
  for (const OptionKeyword& k : kOptionKeywords) {
    // A keyword of the Windows 2000 build gets no entry on another build, and ShowRegistration
    // skips keywords without an entry.
    if (k.Win2000Only && !b.Win2000) continue;
    const ULONG v = Ask(b, C.S.Arguments(), k.Text, k.Value);
    // A keyword with a value is stored as a number, another as a boolean. ShowRegistration chooses
    // its get<> by the same k.Value, so the two must stay in step.
    options[k.Text] = k.Value ? json(v) : json(v != 0);
  }
  // Asked twice, for presence and then for the value, so that an mmspd given as 0 can be told from
  // none at all. An absent one is recorded with the value 0.
  const ULONG mmspd = Ask(b, C.S.Arguments(), "mmspd", false);
  options["mmspd"] = {{"present", mmspd != 0},
                      {"value", mmspd ? Ask(b, C.S.Arguments(), "mmspd", true) : 0}};

  C.Out["entry_status"] = C.S.EntryStatus();
  C.Out["registration"] = r;
  C.Out["arguments"] = C.S.Arguments();
  C.Out["options"] = options;
  C.Out["find_adapter"] = FindResultName(port.FindAdapterResult());
  return kExitOk;
}

// Works from the JSON record alone. It also reads build and library, which Registration does not
// set and which must be there before this runs.
void ShowRegistration(const json& Out) {
  const json& reg = Out["registration"];
  printf("%s build (%s)\n", Str(Out["build"]), Str(Out["library"]));
  printf("registration record:\n");
  const unsigned size = reg["HwInitializationDataSize"];
  // The two known sizes are those of this host's structure layout, where pointers may be wider
  // than on the driver's own platform. That is why the line printed below names the pointer width.
  const char* size_note = size == HW_INITIALIZATION_DATA_SIZE_WIN2000 ? "the full record"
                          : size == HW_INITIALIZATION_DATA_SIZE_WIN9X
                              ? "the record up to HwAdapterControl"
                              : "unexpected";
  printf("  %-26s %u bytes (%s, as this %zu-bit host lays it out)\n", "HwInitializationDataSize",
         size, size_note, sizeof(void*) * 8);
  // Kept as a string of its own because both the name and the number found from it are printed.
  const std::string interface = reg["AdapterInterfaceType"];
  printf("  %-26s %s (%d)\n", "AdapterInterfaceType", interface.c_str(),
         InterfaceNumber(interface));
  const json& registered = reg["routines"];
  for (const char* name : kRoutines) {
    // The record lists just the routines that are set, so a name missing from it is printed as a
    // dash.
    const bool set = std::find(registered.begin(), registered.end(), name) != registered.end();
    printf("  %-26s %s\n", name, set ? "registered" : "-");
  }
  for (const char* name : {"DeviceExtensionSize", "SpecificLuExtensionSize", "SrbExtensionSize",
                           "NumberOfAccessRanges"}) {
    printf("  %-26s %u\n", name, reg[name].get<unsigned>());
  }
  // NeedPhysicalAddresses and TaggedQueuing are recorded as well but appear in the JSON output
  // alone.
  for (const char* name : {"MapBuffers", "AutoRequestSense", "MultipleRequestPerLu"}) {
    printf("  %-26s %s\n", name, TrueFalse(reg[name]));
  }
  const json& options = Out["options"];
  printf("argument string \"%s\":\n", Str(Out["arguments"]));
  for (const OptionKeyword& k : kOptionKeywords) {
    if (!options.contains(k.Text)) continue;
    const json& v = options[k.Text];
    if (k.Value) {
      printf("  %-8s %u\n", k.Text, v.get<unsigned>());
    } else {
      printf("  %-8s %s\n", k.Text, v.get<bool>() ? "present" : "absent");
    }
  }
  // mmspd is an object with two members, unlike the options in the loop above, so it is printed
  // apart.
  const json& mmspd = options["mmspd"];
  if (mmspd["present"].get<bool>()) {
    printf("  %-8s present, value %u\n", "mmspd", mmspd["value"].get<unsigned>());
  } else {
    printf("  %-8s absent\n", "mmspd");
  }
  printf("HwFindAdapter returned %s; MiniportEntry returned 0x%08X\n", Str(Out["find_adapter"]),
         Out["entry_status"].get<unsigned>());
}

// ---- info --------------------------------------------------------------------------------------

int Info(Context& C) {
  // Info skips Ready, so it can also describe an adapter that was not found or a socket without a
  // usable device. The learned state is fetched once, and the members below are filled from that
  // one result.
  const LearnedState l = C.S.Learned();
  const Host& port = C.S.Host();
  const PORT_CONFIGURATION_INFORMATION& config = port.Configuration();
  // Access range 3 is the memory window. A length of zero means the driver located none, and
  // ShowInfo tests for that.
  const ACCESS_RANGE window = port.AccessRange(3);
  const std::optional<uint8_t> speed = port.WindowSpeed();

  json j;
  j["adapter"] = {{"find_adapter", FindResultName(port.FindAdapterResult())},
                  {"found", C.S.AdapterFound()},
                  {"interrupt_connected", port.InterruptConnected()},
                  {"interrupt_level", config.BusInterruptLevel},
                  {"maximum_transfer_length", config.MaximumTransferLength}};
  j["device"] = {{"class", DeviceClass(l)},
                 {"present", l.DevicePresent},
                 {"packet", l.IsPacketDevice},
                 {"tape", l.IsTapeDevice},
                 {"drq_interrupts", l.DrqInterrupts},
                 {"identify_word0", l.IdentifyWord0},
                 {"model", l.Model},
                 {"serial", l.Serial},
                 {"firmware", l.Firmware}};
  // Cylinders, heads and sectors are reported for devices that do not take packets. ShowInfo goes
  // by the presence of the geometry member and does not repeat this condition.
  if (l.DevicePresent && !l.IsPacketDevice) {
    // The first factor is widened to 64 bits so that the product cannot wrap at 32. For example,
    // 16383 cylinders, 16 heads and 63 sectors per track make 16514064 sectors.
    j["geometry"] = {{"cylinders", l.Cylinders},
                     {"heads", l.Heads},
                     {"sectors_per_track", l.SectorsPerTrack},
                     {"sectors", uint64_t(l.Cylinders) * l.Heads * l.SectorsPerTrack},
                     {"lba_supported", l.LbaSupported}};
    // Left out when the device gave no such count, so that it is not mistaken for a count of zero.
    if (l.LbaSectors) j["geometry"]["lba_sectors"] = *l.LbaSectors;
  }
  if (l.IsPacketDevice) {
    j["device"]["block_length"] = l.BlockLength;
    // Decoded from identify word 0, apart from drq_interrupts, which is what the driver itself
    // learned. ShowInfo prints the two side by side.
    j["device"]["drq_type"] = DrqType(l.IdentifyWord0).Name;
  }
  j["BlockTransferCount"] = l.BlockTransferCount;
  j["multiple"] = {{"limit", l.MultipleLimit}, {"disabled", l.MultipleDisabled}};
  j["quirks"] = {{"UjdQuirk", l.UjdQuirk},
                 {"UjdTimeoutQuirk", l.UjdTimeoutQuirk},
                 {"LongRecoveryPage", l.LongRecoveryPage},
                 {"LegacyBiosGeometry", l.LegacyBiosGeometry}};
  // The other build gets no CapacityClamp member at all, so its report does not suggest that the
  // quirk was looked for and not found.
  if (C.S.Build().Win2000) j["quirks"]["CapacityClamp"] = l.CapacityClamp;
  j["TransferMode"] = TransferModeName(l.TransferMode);
  j["data_phases"] = l.PollingMode ? "polling" : "interrupt";
  j["PollDevice"] = l.PollDevice;
  j["window"] = {{"card_has_window", C.S.Devices().Window},
                 {"range_start", window.RangeStart.u.LowPart},
                 {"range_length", window.RangeLength},
                 {"mapped", l.WindowBase != 0},
                 {"reads", l.WindowReads},
                 {"writes", l.WindowWrites}};
  // Null stands for a speed that was not set, which keeps it apart from a speed code of 0.
  j["window"]["speed_code_set"] = speed ? json(*speed) : json(nullptr);
  j["socket"] = {{"SocketIndex", l.SocketIndex}};
  // A negative number means no socket; ShowInfo then finds no socket member and prints the
  // SocketIndex alone.
  if (C.S.Devices().Socket >= 0) j["socket"]["socket"] = C.S.Devices().Socket;
  if (C.S.TimingBefore()) {
    j["socket"]["timing_before"] = *C.S.TimingBefore();
    j["socket"]["timing_after"] = *C.S.TimingNow();
  }
  // An index of 0xFF stands for no socket, so there is no saved timing to report.
  if (l.SocketIndex != 0xFF) j["socket"]["SavedTiming"] = l.SavedTiming;
  // On a disk image, what the build's capacity rule leaves out of the image: a dump or restore
  // through this build would miss those blocks.
  WarnOfPartialBlock(C);
  // ReadCapacity needs a device that can answer, so the adapter must have been found and the disk
  // be present. Packet devices are left out.
  if (C.S.Devices().Kind == DeviceKind::kDisk && C.S.AdapterFound() && l.DevicePresent &&
      !l.IsPacketDevice) {
    Runner r(C);
    std::optional<Capacity> cap = ReadCapacity(r, false);
    // A capacity that could not be read counts as nothing left out, and the member is then missing
    // rather than zero. A failure here does not change the exit code of info.
    if (const uint64_t left = cap ? WarnOfBlocksLeftOut(C, *cap, "out of its reach") : 0;
        left != 0) {
      j["left_out_blocks"] = left;
    }
  }
  C.Out["info"] = j;
  return kExitOk;
}

// Optional parts are recognised by their members in the record, so a condition in Info that adds
// or drops a member also changes what is printed here.
void ShowInfo(const json& Out) {
  const json& j = Out["info"];
  const json& adapter = j["adapter"];
  const json& device = j["device"];
  printf("build          %s (%s)\n", Str(Out["build"]), Str(Out["library"]));
  printf("adapter        %s", Str(adapter["find_adapter"]));
  // Without an adapter the line ends after the result name, as its interrupt level and transfer
  // limit would describe nothing.
  if (adapter["found"].get<bool>()) {
    if (adapter["interrupt_connected"].get<bool>()) {
      printf(", interrupt level %u", adapter["interrupt_level"].get<unsigned>());
    } else {
      printf(", no interrupt");
    }
    printf(", maximum transfer %u bytes", adapter["maximum_transfer_length"].get<unsigned>());
  }
  printf("\n");
  printf("device         %s\n", Str(device["class"]));
  if (device["present"].get<bool>()) {
    printf("model          \"%s\"  firmware \"%s\"  serial \"%s\"\n", Str(device["model"]),
           Str(device["firmware"]), Str(device["serial"]));
  }
  if (j.contains("geometry")) {
    const json& g = j["geometry"];
    printf("geometry       %u cylinders, %u heads, %u sectors per track (%llu sectors)\n",
           g["cylinders"].get<unsigned>(), g["heads"].get<unsigned>(),
           g["sectors_per_track"].get<unsigned>(), g["sectors"].get<unsigned long long>());
    printf("LBA            %s", g["lba_supported"].get<bool>() ? "supported" : "not supported");
    if (g.contains("lba_sectors")) {
      printf(", %u sectors (words 60-61)", g["lba_sectors"].get<unsigned>());
    }
    printf("\n");
    // Printed inside the geometry part, so packet devices show no block transfer count in the text
    // although the JSON record has it.
    printf("BlockTransferCount %u (multiple limit %u%s)\n", j["BlockTransferCount"].get<unsigned>(),
           j["multiple"]["limit"].get<unsigned>(),
           j["multiple"]["disabled"].get<bool>() ? ", nomult" : "");
  }
  if (device["packet"].get<bool>()) {
    // A copy of its own, because it is printed as it stands and also looked up in kDrqTypes.
    const std::string drq = device["drq_type"];
    printf("packet         %s (%s), %s, block length %u\n", drq.c_str(), DrqText(drq),
           device["drq_interrupts"].get<bool>() ? "interrupts for the packet"
                                                : "driver polls DRQ for the packet",
           device["block_length"].get<unsigned>());
  }
  const json& quirks = j["quirks"];
  printf(
      "quirks         UjdQuirk %s, UjdTimeoutQuirk %s, LongRecoveryPage %s, "
      "LegacyBiosGeometry %s",
      YesNo(quirks["UjdQuirk"]), YesNo(quirks["UjdTimeoutQuirk"]),
      YesNo(quirks["LongRecoveryPage"]), YesNo(quirks["LegacyBiosGeometry"]));
  if (quirks.contains("CapacityClamp"))
    printf(", CapacityClamp %s", YesNo(quirks["CapacityClamp"]));
  printf("\n");
  printf("TransferMode   %s\n", Str(j["TransferMode"]));
  printf("data phases    %s%s\n",
         j["data_phases"] == "polling" ? "polling timer (1 ms)" : "interrupt",
         j["PollDevice"].get<bool>() ? ", poll0: remaining blocks in one go" : "");
  const json& window = j["window"];
  // Three cases are kept apart: a card without a window, a card whose window the driver did not
  // locate, and a located range, which may still be unmapped.
  if (!window["card_has_window"].get<bool>()) {
    printf("window         none\n");
  } else if (window["range_length"] == 0) {
    printf("window         the card has one; the driver located none (access range 3 unused)\n");
  } else {
    const json& speed = window["speed_code_set"];
    // The string built for the speed code is a temporary that lives until printf returns, so its
    // c_str() stays valid for the call.
    printf(
        "window         range 3 at 0x%X, %u bytes, %s; reads %s, writes %s; speed code %s\n",
        window["range_start"].get<unsigned>(), window["range_length"].get<unsigned>(),
        window["mapped"].get<bool>() ? "mapped" : "not used", YesNo(window["reads"]),
        YesNo(window["writes"]),
        speed.is_null() ? "unchanged" : ("0x" + Hex(Bytes{speed.get<uint8_t>()}) + " set").c_str());
  }
  const json& socket = j["socket"];
  // The timings are printed in the other branch alone, where the card sits in a numbered socket.
  if (!socket.contains("socket")) {
    printf("socket         no controller (SocketIndex 0x%02X)\n",
           socket["SocketIndex"].get<unsigned>());
  } else {
    printf("socket         card in socket %d, SocketIndex 0x%02X; timing before %s, after %s\n",
           socket["socket"].get<int>(), socket["SocketIndex"].get<unsigned>(),
           TimingHex(socket["timing_before"]).c_str(), TimingHex(socket["timing_after"]).c_str());
  }
}

// ---- inquiry and capacity ----------------------------------------------------------------------

const char* DeviceTypeName(uint8_t Type);
const char* VersionName(uint8_t Version);

// Asks for the 36-byte standard INQUIRY data and decodes as much as arrived. Every field is tested
// against the count transferred, so a short reply gives zeros, empty strings or missing members
// rather than stale bytes.
int Inquiry(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  // The allocation length in the CDB and the size of the data buffer must be the same number, here
  // 36.
  Outcome o = r.Run(Cdb6(op::kInquiry, 0, 0, 0, 36), 36, nullptr, true);
  if (!o.Ok) return kExitFailed;
  const Bytes& d = o.R->Data;
  // The count the completed request reports, not the size of the buffer; bytes past it did not
  // come from the device.
  const size_t n = o.R->FinalTransferLength;
  // Cuts a text field out of the reply, stopping at n. Bytes outside printable ASCII become dots,
  // so control characters cannot reach the terminal, and the trailing spaces that pad the field
  // are dropped: "DISK    " gives "DISK".
  auto text = [&](size_t From, size_t Length) {
    std::string s;
    for (size_t i = From; i < From + Length && i < n; ++i) {
      s.push_back(d[i] >= 0x20 && d[i] < 0x7F ? static_cast<char>(d[i]) : '.');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // Byte 0 is split in two: the low five bits are the device type, and the top three are the
  // qualifier added below. The value 0x05 gives type 5, "cd/dvd", and qualifier 0.
  C.Out["inquiry"] = {{"peripheral_type", n > 0 ? d[0] & 0x1F : 0},
                      {"removable", n > 1 && (d[1] & 0x80) != 0},
                      {"version", n > 2 ? d[2] : 0},
                      {"response_format", n > 3 ? d[3] & 0x0F : 0},
                      {"vendor", text(8, 8)},
                      {"product", text(16, 16)},
                      {"revision", text(32, 4)},
                      {"bytes", Hex(Bytes(d.begin(), d.begin() + n))}};
  json& j = C.Out["inquiry"];
  // ShowInquiry takes device_type_name as the sign that the qualifier is there too, so the two
  // have to be set together.
  if (n > 0) {
    j["peripheral_qualifier"] = d[0] >> 5;
    j["device_type_name"] = DeviceTypeName(d[0] & 0x1F);
  }
  if (n > 2) j["version_name"] = VersionName(d[2]);
  if (n > 4) {
    j["additional_length"] = d[4];
    // The device says how much it has; a shorter allocation or a short transfer shows less.
    if (size_t(d[4]) + 5 != n) {
      // The length in byte 4 counts the bytes after itself, so the whole reply is that number plus
      // 5. A value of 31 means 36 and brings no note; 91 means 96, and with 36 bytes returned the
      // note is added.
      j["length_note"] = "additional length " + std::to_string(d[4]) + " means " +
                         std::to_string(d[4] + 5) + " bytes; " + std::to_string(n) +
                         " were returned";
    }
  }
  json flags = json::array();
  // Byte offset, mask and name of each flag. The names are listed in this order in the record and
  // in the text.
  const std::pair<size_t, std::pair<uint8_t, const char*>> bits[] = {
      {1, {0x80, "RMB"}},    {3, {0x20, "NormACA"}}, {3, {0x10, "HiSup"}},   {5, {0x80, "SCCS"}},
      {5, {0x40, "ACC"}},    {5, {0x08, "3PC"}},     {5, {0x01, "Protect"}}, {6, {0x40, "EncServ"}},
      {6, {0x10, "MultiP"}}, {7, {0x80, "RelAdr"}},  {7, {0x20, "WBus16"}},  {7, {0x10, "Sync"}},
      {7, {0x08, "Linked"}}, {7, {0x02, "CmdQue"}}};
  for (const auto& [at, bit] : bits) {
    // The offset is tested first, so a flag in a byte that did not arrive is neither read nor
    // reported as set.
    if (at < n && (d[at] & bit.first) != 0) flags.push_back(bit.second);
  }
  j["flags"] = flags;
  return kExitOk;
}

const char* DeviceTypeName(uint8_t Type) {
  // Indexed by the type code, so the order is fixed and both graphics entries are needed: codes
  // 0x0A and 0x0B share that name.
  static const char* const kNames[] = {"disk",
                                       "tape",
                                       "printer",
                                       "processor",
                                       "write once optical",
                                       "cd/dvd",
                                       "scanner",
                                       "optical memory",
                                       "medium changer",
                                       "communications",
                                       "graphics",
                                       "graphics",
                                       "storage array controller",
                                       "enclosure services",
                                       "simplified direct access",
                                       "optical card reader/writer",
                                       "bridge controller",
                                       "object based storage",
                                       "automation/drive interface"};
  // The table ends at 0x12. Codes from there up to 0x1E are "reserved", while 0x1F has a meaning
  // of its own.
  if (Type < sizeof kNames / sizeof kNames[0]) return kNames[Type];
  return Type == 0x1F ? "unknown or no device type" : "reserved";
}

const char* VersionName(uint8_t Version) {
  // Compares the whole version byte, so a value above 7 comes out as "reserved".
  switch (Version) {
    case 0:
      return "no conformance claimed";
    case 1:
      return "SCSI-1";
    case 2:
      return "SCSI-2";
    case 3:
      return "SPC";
    case 4:
      return "SPC-2";
    case 5:
      return "SPC-3";
    case 6:
      return "SPC-4";
    case 7:
      return "SPC-5";
  }
  return "reserved";
}

void ShowInquiry(const json& Out) {
  // The record is missing when the device was not ready or the INQUIRY failed; the lines for the
  // requests have then told why.
  if (!Out.contains("inquiry")) return;
  const json& j = Out["inquiry"];
  printf("peripheral type 0x%02X, %s, version %u, response format %u\n",
         j["peripheral_type"].get<unsigned>(),
         j["removable"].get<bool>() ? "removable" : "not removable", j["version"].get<unsigned>(),
         j["response_format"].get<unsigned>());
  printf("vendor \"%s\"  product \"%s\"  revision \"%s\"\n", Str(j["vendor"]), Str(j["product"]),
         Str(j["revision"]));
  // Missing when the reply held no bytes at all. A reply of one or two bytes has a type but no
  // version name, which prints as a question mark.
  if (j.contains("device_type_name")) {
    std::string flags;
    for (const json& f : j["flags"]) flags += " " + f.get<std::string>();
    printf("device type: %s, qualifier %u; version: %s; flags:%s\n", Str(j["device_type_name"]),
           j["peripheral_qualifier"].get<unsigned>(),
           j.contains("version_name") ? Str(j["version_name"]) : "?",
           flags.empty() ? " none" : flags.c_str());
  }
  if (j.contains("length_note")) printf("note: %s\n", Str(j["length_note"]));
  const Bytes data = BytesOf(j["bytes"]);
  HexDump(stdout, data.data(), data.size());
}

// Records the capacity once ReadCapacity has decoded it. On failure no capacity member is written,
// which is how ShowCapacity knows to print nothing.
int CapacityCommand(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  std::optional<Capacity> cap = ReadCapacity(r, true);
  if (!cap) return kExitFailed;
  C.Out["capacity"] = {{"last_lba", cap->LastLba},
                       {"blocks", cap->Blocks()},
                       {"block_length", cap->BlockLength},
                       {"bytes", cap->Blocks() * cap->BlockLength}};
  return kExitOk;
}

void ShowCapacity(const json& Out) {
  if (!Out.contains("capacity")) return;
  const json& j = Out["capacity"];
  // The last LBA and the block length in hex too, as sg_readcap gives them.
  const unsigned last = j["last_lba"].get<unsigned>(), length = j["block_length"].get<unsigned>();
  printf("last LBA %u (0x%x), %llu blocks of %u (0x%x) bytes, %llu bytes\n", last, last,
         j["blocks"].get<unsigned long long>(), length, length,
         j["bytes"].get<unsigned long long>());
}

// ---- mode-sense --------------------------------------------------------------------------------

// Which command set's pages the device's mode data hold.
PageFamily FamilyOf(const LearnedState& L) {
  // A device that takes no packets is treated as a disk, and so is a packet device of a type not
  // listed below, so DecodeModePage always gets a family.
  if (!L.IsPacketDevice) return PageFamily::kDisk;
  switch (PacketDeviceType(L)) {
    case kPacketTape:
      return PageFamily::kTape;
    case kPacketCdrom:
      return PageFamily::kCdrom;
    case kPacketOptical:
      return PageFamily::kOptical;
  }
  return PageFamily::kDisk;
}

// Adds the decoded fields to a page's record. Page must point at the page's two header bytes, and
// Length counts them too. A page unknown to the family leaves Into unchanged, and ShowModeData
// then prints its bytes in hex.
void PageFields(PageFamily Family, const uint8_t* Page, size_t Length, json& Into) {
  const DecodedPage d = DecodeModePage(Family, Page, Length);
  if (d.Name.empty()) return;
  Into["name"] = d.Name;
  Into["acronym"] = d.Acronym;
  json fields = json::array();
  for (const PageFieldValue& f : d.Fields) {
    fields.push_back({{"acronym", f.Acronym},
                      {"description", f.Description},
                      {"byte", f.Byte},
                      {"bit", f.Bit},
                      {"bits", f.Bits},
                      {"value", f.Value}});
  }
  Into["fields"] = fields;
  // Set only when true: ShowModeData tests whether the member is there, not its value.
  if (d.Truncated) Into["truncated"] = true;
}

// Decodes a MODE SENSE reply in three steps: the header, the block descriptors, then the pages. N
// is the number of bytes that arrived, and D must hold at least that many. Lengths given by the
// device are never followed past N.
json ModeData(const Bytes& D, size_t N, bool Six, PageFamily Family) {
  const size_t header = Six ? 4 : 8;
  json j;
  j["bytes"] = Hex(Bytes(D.begin(), D.begin() + N));
  // Returns before the header is read. The record then holds just the bytes and the error, and
  // ShowModeData stops at the error member.
  if (N < header) {
    j["error"] = "shorter than the mode parameter header";
    return j;
  }
  const uint32_t length = Six ? D[0] : Be16(D.data());
  const uint32_t bd_length = Six ? D[3] : Be16(D.data() + 6);
  j["mode_data_length"] = length;
  // The length counts the bytes after its own field; a reply that holds another number of bytes
  // is decoded as far as both go (sdparm refuses it whole).
  const size_t counted = (Six ? 1 : 2) + size_t(length);
  // In the six-byte form a length of 27 means 28 bytes in all, since the length field itself takes
  // one; in the ten-byte form the field takes two, so 26 means 28.
  if (counted != N) {
    j["length_note"] = "mode data length " + std::to_string(length) + " means " +
                       std::to_string(counted) + " bytes, the reply holds " + std::to_string(N);
  }
  // The long header's length field is one byte wider, which moves the medium type and the
  // device-specific byte up by one.
  j["medium_type"] = Six ? D[1] : D[2];
  j["device_specific"] = Six ? D[2] : D[3];
  j["block_descriptor_length"] = bd_length;
  size_t at = header;
  json descriptors = json::array();
  // A descriptor has to fit both in the announced length and in the reply. With a four-byte header
  // and a length of 8, one is read at 4 and the loop stops at 12; a remainder shorter than 8 bytes
  // is skipped.
  for (; at + 8 <= header + bd_length && at + 8 <= N; at += 8) {
    descriptors.push_back({{"density", D[at]},
                           {"blocks", Be24(D.data() + at + 1)},
                           {"block_length", Be24(D.data() + at + 5)}});
  }
  j["block_descriptors"] = descriptors;
  // The pages start where the header says, even if the loop above stopped early. If that lies past
  // the reply, no page is read.
  at = header + bd_length;
  // Takes the smaller of the bytes received and the bytes the device claims, so neither an
  // overlong claim nor fill behind the data is read as pages.
  const size_t end = std::min<size_t>(N, (Six ? 1 : 2) + length);
  json pages = json::array();
  // A page needs its code and length bytes to be present before either is read.
  while (at + 2 <= end) {
    // The low six bits are the page code; the top bit is the PS flag, recorded separately. A first
    // byte of 0x8A is page 0x0A with PS set.
    const uint8_t code = D[at] & 0x3F;
    const size_t plen = D[at + 1];
    if (code == 0 && plen == 0) break;  // the zero fill after the last page
    // Bytes of the page that really arrived. The subtraction cannot wrap, because the loop
    // condition guarantees two bytes before end. A page that claims 18 bytes with 10 left after
    // its header is cut to 10.
    const size_t have = std::min(plen, end - at - 2);
    Bytes body(D.begin() + at + 2, D.begin() + at + 2 + have);
    json page = {
        {"code", code}, {"ps", (D[at] & 0x80) != 0}, {"length", plen}, {"bytes", Hex(body)}};
    // The two header bytes are counted in, as the decoder is handed the page from its first byte.
    PageFields(Family, D.data() + at, have + 2, page);
    pages.push_back(page);
    // Steps by the claimed length, not by what was present, so a page cut short also ends the
    // loop. The step is at least 2, so the loop always moves on.
    at += 2 + plen;
  }
  j["pages"] = pages;
  return j;
}

int ModeSense(Context& C) {
  if (!Ready(C)) return kExitFailed;
  // Without a PAGE argument all pages are asked for. A device that is not ready has already been
  // turned away, since UseSix depends on what it is.
  return SenseModePage(C, C.A.Page.value_or(0x3F), UseSix(C));
}

}  // namespace

// The disk emulation answers only MODE SENSE(6); packet devices take the ten-byte forms.
bool UseSix(Context& C) {
  // A form the user asked for comes before the one that suits the device. mode-select uses this
  // too, so its list is read and sent in the form it is later sensed in.
  if (C.A.Six) return true;
  if (C.A.Ten) return false;
  return !IsPacket(C);
}

// Sends one MODE SENSE and leaves the decoded reply in mode_data. It serves mode-sense and the
// --read-back of mode-select. Six has to match the reply's header layout, so the same flag goes
// into the CDB and into ModeData.
int SenseModePage(Context& C, uint8_t Page, bool Six) {
  Runner r(C);
  // ModeSelect passes the first byte of a page as it stands in the list, so its PS bit is removed
  // here: 0x8A becomes 0x0A. Clearing the two top bits also asks for the current values.
  const uint8_t page = Page & 0x3F;
  // The largest length one byte can hold, so it fits the six-byte form and leaves the high length
  // byte of the ten-byte form at zero. A longer reply is cut at 255 bytes, and ModeData then notes
  // the difference.
  constexpr uint16_t kAllocation = 0xFF;
  Bytes cdb = Six ? Cdb6(op::kModeSense6, 0, page, 0, kAllocation)
                  : Bytes{op::kModeSense10, 0, page, 0, 0, 0, 0, 0, kAllocation, 0};
  Outcome o = r.Run(cdb, kAllocation, nullptr, true);
  if (!o.Ok) return kExitFailed;
  // The family comes from the learned device type because the same page code can mean different
  // fields on a disk, a tape or a CD-ROM.
  C.Out["mode_data"] = ModeData(o.R->Data, o.R->FinalTransferLength, Six, FamilyOf(C.S.Learned()));
  return kExitOk;
}

void ShowModeData(const json& Out) {
  // Also reached after a mode-select without --read-back, which leaves no mode_data behind.
  if (!Out.contains("mode_data")) return;
  const json& j = Out["mode_data"];
  // A record with an error has none of the header members read below, so this has to come first.
  if (j.contains("error")) {
    printf("mode data of %zu bytes: shorter than its header\n", BytesOf(j["bytes"]).size());
    return;
  }
  printf(
      "mode data length %u, medium type 0x%02X, device-specific 0x%02X, block descriptors %u "
      "bytes\n",
      j["mode_data_length"].get<unsigned>(), j["medium_type"].get<unsigned>(),
      j["device_specific"].get<unsigned>(), j["block_descriptor_length"].get<unsigned>());
  if (j.contains("length_note")) printf("note: %s\n", Str(j["length_note"]));
  for (const json& d : j["block_descriptors"]) {
    printf("  block descriptor: density 0x%02X, %u blocks, block length %u\n",
           d["density"].get<unsigned>(), d["blocks"].get<unsigned>(),
           d["block_length"].get<unsigned>());
  }
  for (const json& p : j["pages"]) {
    // Without a name the page was not decoded and has no fields member, so the raw bytes are shown
    // instead.
    if (!p.contains("name")) {
      printf("  page 0x%02X, %u bytes: %s\n", p["code"].get<unsigned>(),
             p["length"].get<unsigned>(), Str(p["bytes"]));
      continue;
    }
    // As sdparm lists a page: its name, then a field a line, with the field's place in the page
    // as [byte:bit:width].
    printf("  page 0x%02X %s [%s]%s, %u bytes%s\n", p["code"].get<unsigned>(), Str(p["name"]),
           Str(p["acronym"]), p["ps"].get<bool>() ? " (PS: savable)" : "",
           p["length"].get<unsigned>(),
           p.contains("truncated") ? " (a short form: fields past its length left out)" : "");
    for (const json& f : p["fields"]) {
      // The place is put together first so that it can be padded as one column; 24 bytes leave
      // room for a place such as [0x02:7:16].
      char place[24];
      std::snprintf(place, sizeof place, "[0x%02X:%u:%u]", f["byte"].get<unsigned>(),
                    f["bit"].get<unsigned>(), f["bits"].get<unsigned>());
      printf("    %-10s %10llu  %-12s %s\n", Str(f["acronym"]),
             f["value"].get<unsigned long long>(), place, Str(f["description"]));
    }
  }
}

// ---- The rows ----------------------------------------------------------------------------------

const Command kRegistrationCommand = {
    .Name = "registration",
    .Help = "run the entry routine; print the registration and the parsed options",
    .Devices = kAnyDevice,
    .Run = Registration,
    .Text = ShowRegistration,
};

// Takes no arguments and has no Check; what info shows depends on the session alone.
const Command kInfoCommand = {
    .Name = "info",
    .Help = "print what discovery learned about the device",
    .Devices = kAnyDevice,
    .Run = Info,
    .Text = ShowInfo,
};

const Command kInquiryCommand = {
    .Name = "inquiry",
    .Help = "INQUIRY",
    .Devices = kAnyDevice,
    .Run = Inquiry,
    .Text = ShowInquiry,
};

const Command kCapacityCommand = {
    .Name = "capacity",
    .Help = "READ CAPACITY",
    .Devices = kAnyDevice,
    .Run = CapacityCommand,
    .Text = ShowCapacity,
};

// With --six and --ten both absent, UseSix picks the form by the device. ShowModeData is shared
// with mode-select, so a change to its layout shows in both commands.
const Command kModeSenseCommand = {
    .Name = "mode-sense",
    .Help = "MODE SENSE (the ten-byte form for packet devices)",
    .Devices = kAnyDevice,
    .Arguments = {{"PAGE", &CommandArgs::Page, "page code (default 0x3F: all pages)"},
                  {"--six", &CommandArgs::Six, "MODE SENSE(6)"},
                  {"--ten", &CommandArgs::Ten, "MODE SENSE(10)", kOptional, "--six"}},
    .Run = ModeSense,
    .Text = ShowModeData,
};

}  // namespace tool
