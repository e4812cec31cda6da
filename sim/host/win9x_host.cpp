/*
 * Answers the driver's Windows 9x service calls from tables of device nodes, socket adapters and
 * physical mappings set up beforehand. Each service takes a record from Log, stores its arguments,
 * looks up the answer and writes the outcome back into the record. Card Services hands out the
 * Socket Services entry value, and SocketServices accepts calls at that value alone before passing
 * them to SocketFunction. PortRoutineCode gives out addresses inside two byte arrays;
 * CallCodeEntry recognises those addresses and runs the window copy callback in place of the code.
 * Broken calling rules are collected as violations.
 */
#include "sim/host/win9x_host.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Bit 7 of the code is ignored. For 0x4A, bits 2-0 are 2 (100 ns) and bits 6-3 are 9 (40 tenths),
// so the result is 100 * 40 / 10 = 400 ns.
Nanoseconds DeviceSpeedNanoseconds(uint8_t Code) {
  // Mantissa in tenths, indexed by bits 6-3.
  static constexpr uint32_t kMantissaTenths[16] = {10, 10, 12, 13, 15, 20, 25, 30,
                                                   35, 40, 45, 50, 55, 60, 70, 80};
  static constexpr uint32_t kUnitNanoseconds[8] = {1, 10, 100, 1000, 10000, 100000, 100000, 100000};
  return Nanoseconds(kUnitNanoseconds[Code & 7]) * kMantissaTenths[(Code >> 3) & 0x0F] / 10;
}

namespace {

// Shared by the whole process and not owned; Scope sets and restores it.
Win9xHost* g_current = nullptr;

// ReturnSSEntry's argument packet: one 16-bit word, 3.
constexpr uint16_t kSsEntryRequest = 3;
constexpr uint16_t kSsEntryPacketBytes = 2;
constexpr uint16_t kAdapterInfoMinimum = 2;

constexpr uint8_t kWindowEnabled = 0x02;    // GetWindow: DH
constexpr uint8_t kWindowBaseInEdi = 0x10;  // GetWindow: BL
constexpr uint32_t kWindowPage = 4096;

// (216 - 2) / 4 rounds down to 53 bases, which end at byte 214; the record's last two bytes stay
// zero.
constexpr uint32_t kMaxMemoryBases = (kAllocConfBytes - 2) / 4;

}  // namespace

Win9xHost::Win9xHost(Trace* Trace, const Clock* Clock) : trace_(Trace), clock_(Clock) {
  // The byte-buffer routines as this port layer was built: a byte loop with the doubleword copy
  // behind it. Only the read routine's bytes at 0x24 are ever looked at.
  read_code_.fill(0x90);
  write_code_.fill(0x90);
  const uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x56, 0x57};
  std::memcpy(read_code_.data(), prologue, sizeof prologue);
  std::memcpy(write_code_.data(), prologue, sizeof prologue);
  std::memcpy(&read_code_[kReadCopyEntry], kPortCopySignature.data(), kPortCopySignature.size());
  // The same six bytes as the read routine's signature, but placed at 0x29 where the read routine
  // has them at 0x24.
  const uint8_t writeCopy[] = {0xC1, 0x64, 0x24, 0x0C, 0x02, 0xB8};
  std::memcpy(&write_code_[kWriteCopyEntry], writeCopy, sizeof writeCopy);
}

Win9xHost::~Win9xHost() {
  // Keeps Current() from returning a destroyed host.
  if (g_current == this) g_current = nullptr;
}

// Scopes nest: each one remembers the host it displaced, so they must end in reverse order, and
// the displaced host must still exist when the inner scope ends.
Win9xHost::Scope::Scope(Win9xHost& Host) : previous_(g_current) {
  g_current = &Host;
}
Win9xHost::Scope::~Scope() {
  g_current = previous_;
}
Win9xHost* Win9xHost::Current() {
  return g_current;
}

// The returned reference stays valid while further nodes are added, because a deque's push_back
// does not move its elements.
DevNodeEntry& Win9xHost::AddDevNode(std::string DeviceId, std::vector<uint32_t> MemoryBases) {
  DevNodeEntry node;
  node.DeviceId = std::move(DeviceId);
  // Handles are 0x40 apart by position: the third node gets 0x00C10080. They stay unique as long
  // as nodes are only appended.
  node.Handle = 0x00C10000u + static_cast<uint32_t>(devnodes_.size()) * 0x40;
  node.MemoryBases = std::move(MemoryBases);
  devnodes_.push_back(std::move(node));
  return devnodes_.back();
}

// An adapter's position in the deque is the number the driver passes in AL, so the order of adding
// matters.
SocketAdapterEntry& Win9xHost::AddSocketAdapter(std::vector<SocketWindowEntry> Windows) {
  SocketAdapterEntry adapter;
  adapter.Windows = std::move(Windows);
  adapters_.push_back(std::move(adapter));
  return adapters_.back();
}

// The memory at Linear is not owned and must outlive its use through the mapping. Where ranges
// overlap, the one added first wins.
void Win9xHost::MapPhysical(uint32_t Physical, void* Linear, uint32_t Length) {
  mappings_.push_back({Physical, static_cast<uint8_t*>(Linear), Length});
}

// Bytes other than kPortCopySignature also make CallCodeEntry refuse the read copy, since it
// compares them again on entry.
void Win9xHost::SetReadRoutineSignature(const std::array<uint8_t, 6>& Bytes) {
  std::memcpy(&read_code_[kReadCopyEntry], Bytes.data(), Bytes.size());
}

std::vector<std::string> Win9xHost::ServiceNames() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.Service);
  return names;
}

size_t Win9xHost::CountCalls(const std::string& Service) const {
  size_t n = 0;
  for (const auto& call : calls_) n += call.Service == Service;
  for (const auto& [service, count] : counted_) n += service == Service ? count : 0;
  return n;
}

// The reference is good only until the next Log: a push may move the vector's elements, and the
// scratch record is reused.
Win9xCall& Win9xHost::Log(const char* Service) {
  if (calls_.size() < kCallsKept) {
    calls_.push_back({});
    calls_.back().Service = Service;
    return calls_.back();
  }
  auto counted = std::find_if(counted_.begin(), counted_.end(),
                              [Service](const auto& Entry) { return Entry.first == Service; });
  if (counted == counted_.end()) {
    counted_.emplace_back(Service, 0);
    counted = counted_.end() - 1;
  }
  ++counted->second;
  // The scratch record's storage is used again: no allocation for a counted call.
  scratch_.Service = Service;
  scratch_.Args.clear();
  scratch_.Text.clear();
  // The scratch record still holds the previous call's registers and result, which must not show
  // through in this one.
  scratch_.In = scratch_.Out = VXD_REGISTERS{};
  scratch_.Result = 0;
  scratch_.Failed = false;
  return scratch_;
}

void Win9xHost::Violation(const std::string& What) {
  violations_.push_back(What);
  if (trace_ == nullptr) return;
  TraceEvent e;
  // Without a clock, events are stamped 0.
  e.Time = clock_ != nullptr ? clock_->Now() : 0;
  e.Kind = TraceKind::kViolation;
  e.Name = What;
  trace_->Add(std::move(e));
}

void Win9xHost::Note(const std::string& Name, uint32_t Address, uint32_t Value, uint32_t Count) {
  if (trace_ == nullptr) return;
  TraceEvent e;
  e.Time = clock_ != nullptr ? clock_->Now() : 0;
  e.Kind = TraceKind::kHost;
  e.Name = Name;
  e.Address = Address;
  e.Value = Value;
  e.Count = Count;
  trace_->Add(std::move(e));
}

// Flags are recorded but do not affect the result. The request must lie wholly inside one mapping;
// one that spans two adjoining mappings fails.
uintptr_t Win9xHost::MapPhysToLinear(uint32_t Physical, uint32_t Length, uint32_t Flags) {
  Win9xCall& call = Log("_MapPhysToLinear");
  call.Args = {Physical, Length, Flags};
  uintptr_t result = kMapFailed;
  if (map_override_) {
    result = map_result_;
  } else {
    for (const auto& m : mappings_) {
      // The sums are 64-bit so that a range reaching the 4 GB limit does not wrap. With 0x1000
      // bytes mapped at 0xD0000, a request for 0x10 bytes at 0xD0010 yields Linear + 0x10.
      if (Physical >= m.Physical &&
          uint64_t(Physical) + Length <= uint64_t(m.Physical) + m.Length) {
        result = reinterpret_cast<uintptr_t>(m.Linear + (Physical - m.Physical));
        break;
      }
    }
  }
  call.Result = result;
  // Zero counts as a failure too; SetMapResult can produce it.
  call.Failed = result == kMapFailed || result == 0;
  Note("_MapPhysToLinear", Physical, static_cast<uint32_t>(result), Length);
  return result;
}

// The identifier must match exactly, including case. On failure *DevNode is left as it was.
uint32_t Win9xHost::LocateDevNode(uint32_t* DevNode, const char* DeviceId, uint32_t Flags) {
  Win9xCall& call = Log("_CONFIGMG_Locate_DevNode");
  call.Text = DeviceId != nullptr ? DeviceId : "";
  call.Args = {Flags};
  uint32_t result = kCrNoSuchDevNode;
  if (DevNode != nullptr && DeviceId != nullptr) {
    for (const auto& node : devnodes_) {
      if (node.DeviceId == DeviceId) {
        *DevNode = node.Handle;
        result = kCrSuccess;
        break;
      }
    }
  }
  call.Result = result;
  call.Failed = result != kCrSuccess;
  Note("_CONFIGMG_Locate_DevNode " + call.Text, 0, result);
  return result;
}

uint32_t Win9xHost::GetAllocLogConf(void* AllocConf, uint32_t DevNode, uint32_t Flags) {
  Win9xCall& call = Log("_CONFIGMG_Get_Alloc_Log_Conf");
  call.Args = {DevNode, Flags};
  uint32_t result = kCrNoSuchDevNode;
  // The forced failure comes before the lookup, so it applies even to an unknown handle.
  if (cm_fails_) {
    result = kCrFailure;
  } else {
    for (const auto& node : devnodes_) {
      if (node.Handle != DevNode) continue;
      if (!node.HasAllocConf) {
        result = kCrNoMoreLogConf;
        break;
      }
      // The record: a 16-bit count of memory windows, then their bases.
      uint8_t record[kAllocConfBytes] = {};
      // Extra bases are dropped and the count is capped with them, so the stored count matches the
      // bases that follow.
      const uint32_t count =
          std::min<uint32_t>(static_cast<uint32_t>(node.MemoryBases.size()), kMaxMemoryBases);
      record[0] = static_cast<uint8_t>(count);
      record[1] = static_cast<uint8_t>(count >> 8);
      for (uint32_t i = 0; i < count; ++i) std::memcpy(&record[2 + 4 * i], &node.MemoryBases[i], 4);
      // The whole 216-byte record is copied, however few windows it has, so AllocConf must have
      // room for it. Nothing is written on failure.
      std::memcpy(AllocConf, record, sizeof record);
      result = kCrSuccess;
      break;
    }
  }
  call.Result = result;
  call.Failed = result != kCrSuccess;
  Note("_CONFIGMG_Get_Alloc_Log_Conf", DevNode, result);
  return result;
}

void Win9xHost::CardServices(VXD_REGISTERS* R) {
  Win9xCall& call = Log(VxdAl(*R) == CS_RETURN_SS_ENTRY ? "ReturnSSEntry" : "CardServices");
  call.In = *R;
  // Carry means failure. It is set first, so every path that does not complete the request,
  // unknown functions included, reports failure.
  R->Carry = TRUE;
  if (VxdAl(*R) == CS_RETURN_SS_ENTRY) {
    const auto* packet = static_cast<const uint16_t*>(R->EbxPointer);
    const bool wellFormed = (R->Edx & 0xFFFF) == 0 && R->Esi == 0 &&
                            VxdCx(*R) == kSsEntryPacketBytes && packet != nullptr &&
                            *packet == kSsEntryRequest;
    if (!wellFormed) Violation("ReturnSSEntry: argument registers or packet not as defined");
    // A failure requested through SetCardServicesFails sets carry without a violation, as the
    // driver did nothing wrong.
    if (wellFormed && !cs_fails_) {
      R->Esi = ss_entry_;
      R->Carry = FALSE;
    }
  }
  call.Out = *R;
  call.Failed = R->Carry;
  // On failure this is the caller's own ESI, so check Failed before using it.
  call.Result = R->Esi;
  Note(call.Service, 0, R->Esi);
}

void Win9xHost::SocketServices(uint32_t Entry, VXD_REGISTERS* R) {
  static const char* const kNames[] = {"GetSSInfo", "InquireAdapter", nullptr,    nullptr,
                                       nullptr,     "GetWindow",      "SetWindow"};
  const uint8_t function = VxdAh(*R);
  // The table is indexed from SS_GET_SS_INFO, so its order must follow the function numbers; the
  // gaps hold null and are logged under the general name.
  const char* name = function >= SS_GET_SS_INFO && function <= SS_SET_WINDOW
                         ? kNames[function - SS_GET_SS_INFO]
                         : nullptr;
  Win9xCall& call = Log(name != nullptr ? name : "SocketServices");
  call.In = *R;
  call.Args = {Entry};
  R->Carry = TRUE;
  // Zero is refused even when ss_entry_ is zero, because that setting means there is no entry
  // point.
  if (Entry == 0 || Entry != ss_entry_) {
    Violation("Socket Services entered at " + HexText(Entry) + ", not at its entry point");
  } else {
    SocketFunction(*R, call);
  }
  call.Out = *R;
  call.Failed = R->Carry;
  // Address: the adapter; Value: DL (the speed code of SetWindow); Count: BH (the window).
  Note(call.Service, VxdAl(call.In), VxdDl(call.In), VxdBh(call.In));
}

// Relies on SocketServices having set carry: a plain return reports failure, and only the
// completed cases clear it.
void Win9xHost::SocketFunction(VXD_REGISTERS& R, Win9xCall& Call) {
  const uint8_t number = VxdAl(R);
  if (number >= adapters_.size()) return;  // no such adapter: carry
  SocketAdapterEntry& adapter = adapters_[number];
  switch (VxdAh(R)) {
    case SS_GET_SS_INFO:
      // BH receives the number of adapters. AL must name an existing adapter even here, so with no
      // adapters this call fails.
      VxdSetBx(R, static_cast<uint8_t>(adapters_.size()), 0);
      R.Carry = FALSE;
      return;
    case SS_INQUIRE_ADAPTER: {
      auto* info = static_cast<uint16_t*>(R.EdiPointer);
      // The caller puts the buffer's length in its first word. The buffer is only checked; nothing
      // is written to it.
      if (info == nullptr || *info < kAdapterInfoMinimum) {
        Violation("InquireAdapter: no buffer, or its length word is too small");
        return;
      }
      if (adapter.InquireFails) return;
      VxdSetBx(R, static_cast<uint8_t>(adapter.Windows.size()), 1);  // BL: sockets
      R.Carry = FALSE;
      return;
    }
    case SS_GET_WINDOW: {
      const uint8_t window = VxdBh(R);
      // GetWindowFailsAt of -1 matches no window, since BH is 0 to 255.
      if (window >= adapter.Windows.size() || window == adapter.GetWindowFailsAt) return;
      const SocketWindowEntry& w = adapter.Windows[window];
      // Bit 4 comes from BaseInEdi alone: Attributes 0x11 with BaseInEdi false gives 0x01.
      const uint8_t bl = (w.Attributes & ~kWindowBaseInEdi) | (w.BaseInEdi ? kWindowBaseInEdi : 0);
      VxdSetBx(R, window, bl);
      R.Ecx = w.Size;
      VxdSetDx(R, (w.State & ~kWindowEnabled) | (w.Enabled ? kWindowEnabled : 0), w.Speed);
      // In page form a base of 0xD4000 becomes 0xD4. Only 16 bits of page number are kept, so
      // bases from 256 MB up need the EDI form.
      R.Edi = w.BaseInEdi ? w.Base : (w.Base / kWindowPage) & 0xFFFF;
      R.Carry = FALSE;
      return;
    }
    case SS_SET_WINDOW: {
      const uint8_t window = VxdBh(R);
      if (window >= adapter.Windows.size()) return;
      SocketWindowEntry& w = adapter.Windows[window];
      // The rest of the window's description must come back as GetWindow gave it.
      const uint8_t bl = (w.Attributes & ~kWindowBaseInEdi) | (w.BaseInEdi ? kWindowBaseInEdi : 0);
      const uint32_t edi = w.BaseInEdi ? w.Base : (w.Base / kWindowPage) & 0xFFFF;
      const uint8_t dh = (w.State & ~kWindowEnabled) | (w.Enabled ? kWindowEnabled : 0);
      // In page form only DI is compared, so the upper half of EDI may differ; in the other form
      // all 32 bits must match.
      if (VxdBl(R) != bl || VxdCx(R) != w.Size || VxdDh(R) != dh ||
          (w.BaseInEdi ? R.Edi != edi : VxdDi(R) != edi)) {
        Violation("SetWindow: window description differs from GetWindow's");
      }
      // Speed is the one field changed, and it is changed even after a mismatch: the violation is
      // recorded but the call succeeds.
      w.Speed = VxdDl(R);
      Call.Result = w.Speed;
      R.Carry = FALSE;
      return;
    }
    default:
      return;
  }
}

// Routines are recognised by address, and Length may be at most 0x40. The pointer leads into this
// host's own arrays, so it is valid only while the host lives.
const uint8_t* Win9xHost::PortRoutineCode(const void* Routine, uint32_t Length) {
  Win9xCall& call = Log("Win9xPortRoutineCode");
  call.Args = {reinterpret_cast<uintptr_t>(Routine), Length};
  const uint8_t* code = nullptr;
  if (!no_code_ && Length <= kCodeBytes) {
    if (Routine == reinterpret_cast<const void*>(&ScsiPortReadRegisterBufferUchar)) {
      code = read_code_.data();
    } else if (Routine == reinterpret_cast<const void*>(&ScsiPortWriteRegisterBufferUchar)) {
      code = write_code_.data();
    }
  }
  call.Result = reinterpret_cast<uintptr_t>(code);
  call.Failed = code == nullptr;
  return code;
}

// No bytes are executed here; the entry address alone selects the copy direction, and for the read
// copy the signature must still be in place.
void Win9xHost::CallCodeEntry(const uint8_t* Entry, uint32_t* Register, uint32_t* Buffer,
                              uint32_t Count) {
  Win9xCall& call = Log("Win9xCallCodeEntry");
  call.Args = {reinterpret_cast<uintptr_t>(Entry), reinterpret_cast<uintptr_t>(Register),
               reinterpret_cast<uintptr_t>(Buffer), Count};
  WindowCopyDirection direction;
  if (Entry == read_code_.data() + kReadCopyEntry &&
      std::memcmp(Entry, kPortCopySignature.data(), kPortCopySignature.size()) == 0) {
    direction = WindowCopyDirection::kFromWindow;
  } else if (Entry == write_code_.data() + kWriteCopyEntry) {
    direction = WindowCopyDirection::kToWindow;
  } else {
    call.Failed = true;
    Violation("port-layer code entered at " + HexText(reinterpret_cast<uintptr_t>(Entry)) +
              ", which is no doubleword copy");
    return;
  }
  call.Result = static_cast<uint64_t>(direction);
  // Calling an empty std::function would throw.
  if (!window_copy_) {
    call.Failed = true;
    Violation("doubleword copy with no window behind it");
    return;
  }
  // The record is complete before this call and not touched after it, so a callback that logs
  // further calls cannot leave a stale reference in use.
  window_copy_(direction, Register, Buffer, Count);
}

}  // namespace sim
