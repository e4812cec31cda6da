#include "sim/bus/card.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace sim {

namespace {

constexpr uint8_t kXferIdle = 0x50;
constexpr uint8_t kXferOpen = 0x51;
constexpr uint8_t kXferEnable = 0x58;
constexpr uint8_t kXferPio32 = 0x5C;
constexpr uint8_t kXferWindow = 0x5D;

// A window memory cycle at the fastest common speed (100 ns).
constexpr Nanoseconds kDefaultWindowCycle = 100;

// The host's buffers hold data-port words as the processor's string I/O leaves them: the low
// byte first, at any address. The card moves them as bytes in that order.
static_assert(std::endian::native == std::endian::little, "the simulated host is little-endian");

// Configuration bytes seen through the window outside a window transfer, with the card's marker;
// made at compile time, as a card is built for every run of a test or fuzz input.
constexpr std::array<uint8_t, Card::kWindowBytes> kWindowAtRest = [] {
  std::array<uint8_t, Card::kWindowBytes> bytes{};
  for (uint32_t i = 0; i < Card::kWindowBytes; ++i) bytes[i] = static_cast<uint8_t>(i & 0x0F);
  bytes[Card::kWindowMarkerOffset] = 0x69;
  return bytes;
}();

}  // namespace

Card::Card(Clock& Clock, Trace& Trace, uint32_t TaskFilePort, uint32_t ControlPort)
    : clock_(Clock),
      trace_(Trace),
      task_port_(TaskFilePort),
      control_port_(ControlPort),
      status_port_(TaskFilePort + kRegStatusCommand),
      framing_port_(ControlPort + 1),
      window_(kWindowAtRest) {
  NoteWhile(trace_.EnabledFlag());
}

void Card::Insert(BusDevice* Device) {
  device_ = Device;
  engine_ = device_ != nullptr ? device_->RegisterEngine() : nullptr;
  live_engine_ = present_ ? engine_ : nullptr;
  if (device_ != nullptr) device_->Attach(this);
  InterruptLineChanged();
}

void Card::TracePortEvent(TraceKind Kind, uint32_t Port, uint32_t Value, uint32_t Width) {
  bool control = Port >= control_port_ && Port < control_port_ + 2;
  uint32_t offset = control ? Port - control_port_ : Port - task_port_;
  bool write = Kind == TraceKind::kPortWrite || Kind == TraceKind::kBufferWrite;
  TraceEvent e;
  e.Time = clock_.Now();
  e.Kind = Kind;
  e.Name = RegisterName(offset, control, write);
  e.Address = Port;
  e.Value = Value;
  e.Width = Width;
  trace_.Add(std::move(e));
}

Nanoseconds Card::WindowDoublewordCycle() const {
  // A doubleword through the 16-bit card takes two memory cycles.
  return 2 * (window_cycle_ ? window_cycle_() : kDefaultWindowCycle);
}

template <Nanoseconds (Card::*Cost)() const, uint32_t UnitWords>
void Card::MoveIn(uint8_t* Bytes, uint32_t Units) {
  const size_t unit_bytes = 2 * size_t{UnitWords};
  // The usual string: a register engine has all of it ready, and nothing on the clock falls due
  // before its last unit; it moves as one block.
  if (live_engine_ != nullptr && Units != 0) {
    const Nanoseconds cost = (this->*Cost)();
    if (live_engine_->DataWordsReady(true) / UnitWords >= Units && AllUnitsQuiet(Units, cost)) {
      clock_.Advance(Units * cost);
      live_engine_->ReadReadyBlock(Bytes, size_t{Units} * UnitWords);
      counters_.BusTime += Units * cost;
      counters_.DataTime += Units * cost;
      counters_.DataBytes += Units * unit_bytes;
      return;
    }
  }
  MoveInByUnits<Cost, UnitWords>(Bytes, Units);
}

template <Nanoseconds (Card::*Cost)() const, uint32_t UnitWords>
void Card::MoveInByUnits(uint8_t* Bytes, uint32_t Units) {
  const size_t unit_bytes = 2 * size_t{UnitWords};
  uint32_t done = 0;
  while (done < Units) {
    const Nanoseconds cost = (this->*Cost)();
    uint64_t n = 0;
    if (present_ && device_ != nullptr) {
      n = QuietUnits(std::min<uint64_t>(Units - done, WordsReady(true) / UnitWords), cost);
    }
    uint8_t* at = Bytes + done * unit_bytes;
    if (n != 0) {
      clock_.Advance(n * cost);
      if (engine_ != nullptr) {
        engine_->ReadDataBlock(at, size_t(n) * UnitWords);
      } else {
        device_->ReadDataBlock(at, size_t(n) * UnitWords);
      }
    } else {
      // One unit as the bus moves it: whatever fell due runs first, and the device sees each
      // word (a read without DRQ, the end of its block, a card gone meanwhile).
      n = 1;
      clock_.Advance(cost);
      for (uint32_t w = 0; w < UnitWords; ++w) {
        const uint16_t word = (present_ && device_ != nullptr) ? device_->ReadData() : 0xFFFF;
        at[2 * w] = static_cast<uint8_t>(word);
        at[2 * w + 1] = static_cast<uint8_t>(word >> 8);
      }
    }
    counters_.BusTime += n * cost;
    counters_.DataTime += n * cost;
    done += static_cast<uint32_t>(n);
  }
  counters_.DataBytes += Units * unit_bytes;
}

template <Nanoseconds (Card::*Cost)() const, uint32_t UnitWords>
void Card::MoveOut(const uint8_t* Bytes, uint32_t Units) {
  const size_t unit_bytes = 2 * size_t{UnitWords};
  uint32_t done = 0;
  while (done < Units) {
    const Nanoseconds cost = (this->*Cost)();
    uint64_t n = 0;
    if (present_ && device_ != nullptr) {
      n = QuietUnits(std::min<uint64_t>(Units - done, WordsReady(false) / UnitWords), cost);
    }
    const uint8_t* at = Bytes + done * unit_bytes;
    if (n != 0) {
      clock_.Advance(n * cost);
      if (engine_ != nullptr) {
        engine_->WriteDataBlock(at, size_t(n) * UnitWords);
      } else {
        device_->WriteDataBlock(at, size_t(n) * UnitWords);
      }
    } else {
      n = 1;
      clock_.Advance(cost);
      if (present_ && device_ != nullptr) {
        for (uint32_t w = 0; w < UnitWords; ++w) {
          device_->WriteData(static_cast<uint16_t>(at[2 * w] | at[2 * w + 1] << 8));
        }
      }
    }
    counters_.BusTime += n * cost;
    counters_.DataTime += n * cost;
    done += static_cast<uint32_t>(n);
  }
  counters_.DataBytes += Units * unit_bytes;
}

// The doubleword moves at the data port, inline in the header.
template void Card::MoveIn<&Card::IoCycle, 2>(uint8_t* Bytes, uint32_t Units);
template void Card::MoveOut<&Card::IoCycle, 2>(const uint8_t* Bytes, uint32_t Units);

void Card::Violation(const std::string& What) {
  violations_.push_back(What);
  TraceEvent e;
  e.Time = clock_.Now();
  e.Kind = TraceKind::kViolation;
  e.Name = What;
  trace_.Add(std::move(e));
}

const char* Card::FramingName(Framing State) {
  switch (State) {
    case Framing::kUnknown:
      return "before any framing";
    case Framing::kIdle:
      return "idle (0x50)";
    case Framing::kOpen:
      return "after 0x51";
    case Framing::kPio16:
      return "in the 16-bit framing (0x51 0x58)";
    case Framing::kPio32:
      return "in the 32-bit framing (0x51 0x58 0x5C)";
    case Framing::kWindow:
      return "in the window framing (0x51 0x58 0x5D)";
    case Framing::kClosing:
      return "after a closing 0x58";
    case Framing::kAbsent:
      return "out of its socket";
  }
  return "?";
}

namespace {

// The framing sequences the transfer-control register accepts, step by step.
struct FramingStep {
  uint8_t From;
  uint8_t Value;
  uint8_t To;
};

}  // namespace

const std::array<std::array<int8_t, Card::kFramingStates>, 256> Card::kFramingNext = [] {
  using F = Framing;
  constexpr auto step = [](F From, uint8_t Value, F To) {
    return FramingStep{uint8_t(From), Value, uint8_t(To)};
  };
  const FramingStep steps[] = {
      step(F::kUnknown, kXferEnable, F::kClosing),  // opening at adapter discovery
      step(F::kIdle, kXferEnable, F::kClosing),    step(F::kUnknown, kXferIdle, F::kIdle),
      step(F::kIdle, kXferIdle, F::kIdle),         step(F::kUnknown, kXferOpen, F::kOpen),
      step(F::kIdle, kXferOpen, F::kOpen),         step(F::kOpen, kXferEnable, F::kPio16),
      step(F::kPio16, kXferPio32, F::kPio32),      step(F::kPio16, kXferWindow, F::kWindow),
      step(F::kPio16, kXferIdle, F::kIdle),        step(F::kPio32, kXferEnable, F::kClosing),
      step(F::kWindow, kXferEnable, F::kClosing),  step(F::kClosing, kXferIdle, F::kIdle),
  };
  static_assert(size_t(Framing::kAbsent) + 1 == kFramingStates);
  std::array<std::array<int8_t, kFramingStates>, 256> next{};
  for (auto& row : next) row.fill(-1);
  for (const FramingStep& s : steps) next[s.Value][s.From] = static_cast<int8_t>(s.To);
  return next;
}();

void Card::FramingViolation(uint8_t Value) {
  char text[160];
  snprintf(text, sizeof text, "transfer-control 0x%02X written %s", Value, FramingName(framing_));
  Violation(text);
  framing_ = Value == kXferIdle   ? Framing::kIdle
             : Value == kXferOpen ? Framing::kOpen
                                  : Framing::kUnknown;
}

void Card::FramingLeftOpen(const char* Routine) {
  Violation("transfer-control framing left open (" + std::string(FramingName(framing_)) +
            ") when " + Routine + " returned");
}

// Every register but the status and the alternate status.
uint8_t Card::ReadOther8(uint32_t Port) {
  ++counters_.Accesses;
  Charge();
  uint8_t value = 0xFF;
  if (present_ && device_ != nullptr) {
    if (Port >= control_port_ && Port < control_port_ + 2) {
      Violation("read of the write-only transfer-control register");
    } else if (Port == task_port_) {
      value = static_cast<uint8_t>(engine_ ? engine_->ReadData() : device_->ReadData());
    } else {
      const auto offset = static_cast<uint8_t>(Port - task_port_);
      value = engine_ ? engine_->ReadRegister(offset) : device_->ReadRegister(offset);
    }
  }
  TracePort(TraceKind::kPortRead, Port, value, 8);
  return value;
}

// Every register but the transfer-control register, after the access is charged and traced.
void Card::WriteOther8(uint32_t Port, uint8_t Value) {
  if (!present_ || device_ == nullptr) return;
  if (Port == control_port_) {
    device_->WriteDeviceControl(Value);
  } else if (Port == task_port_) {
    Violation("byte write to the data port");
  } else if (live_engine_ != nullptr) {
    // The command register, the one write of the task file that starts anything, goes straight
    // to the engine's command path.
    if (Port == status_port_) return live_engine_->WriteCommand(Value);
    live_engine_->WriteRegister(static_cast<uint8_t>(Port - task_port_), Value);
  } else {
    device_->WriteRegister(static_cast<uint8_t>(Port - task_port_), Value);
  }
}

uint16_t Card::Read16(uint32_t Port) {
  ++counters_.Accesses;
  Charge();
  uint16_t value = 0xFFFF;
  if (Port != task_port_) {
    Violation("16-bit read of a register other than the data port");
  } else if (present_ && (framing_ == Framing::kPio32 || framing_ == Framing::kWindow)) {
    Violation(std::string("single 16-bit data read ") + FramingName(framing_));
  }
  if (present_ && device_ != nullptr && Port == task_port_) value = device_->ReadData();
  TracePort(TraceKind::kPortRead, Port, value, 16);
  return value;
}

// The trace's event of a buffer routine, and its violations.
void Card::NoteBuffer(TraceKind Kind, uint32_t Port, uint32_t Width, uint32_t Count,
                      Framing Needed) {
  if (trace_.Enabled()) trace_.Add(TraceEvent{clock_.Now(), Kind, "data", Port, 0, Width, Count});
  const bool read = Kind == TraceKind::kBufferRead;
  const char* direction = read ? "read" : "write";
  if (Port != task_port_) {
    Violation(std::string("buffer ") + direction + (read ? " from" : " to") +
              " a register other than the data port");
  }
  if (present_ && framing_ != Needed) {
    Violation(std::to_string(Width) + "-bit buffer " + direction + " " + FramingName(framing_));
  }
}

void Card::ReadBuffer16(uint32_t Port, uint16_t* Buffer, uint32_t Count) {
  BeginBuffer(TraceKind::kBufferRead, Port, 16, Count, Framing::kPio16);
  MoveIn<&Card::IoCycle, 1>(reinterpret_cast<uint8_t*>(Buffer), Count);
}

void Card::WriteBuffer16(uint32_t Port, const uint16_t* Buffer, uint32_t Count) {
  BeginBuffer(TraceKind::kBufferWrite, Port, 16, Count, Framing::kPio16);
  MoveOut<&Card::IoCycle, 1>(reinterpret_cast<const uint8_t*>(Buffer), Count);
}

// A 32-bit access is one I/O cycle on the host's side; the card splits it into two words.

bool Card::IsWindowAddress(const void* Address) const {
  auto p = static_cast<const uint8_t*>(Address);
  return p >= window_.data() && p < window_.data() + kWindowBytes;
}

void Card::WindowRead(uint32_t* Buffer, uint32_t Doublewords) {
  ++counters_.Accesses;
  if (trace_.Enabled()) {
    trace_.Add(TraceEvent{clock_.Now(), TraceKind::kWindowRead, "window", 0, 0, 32, Doublewords});
  }
  if (Doublewords > kWindowBytes / 4) Violation("window copy larger than the window");
  if (present_ && framing_ != Framing::kWindow) {
    // Outside the framing the window shows configuration bytes, not data.
    Violation(std::string("window data read ") + FramingName(framing_));
    for (uint32_t i = 0; i < Doublewords; ++i) {
      std::memcpy(&Buffer[i], &window_[(i * 4) % kWindowBytes], 4);
    }
    return;
  }
  MoveIn<&Card::WindowDoublewordCycle, 2>(reinterpret_cast<uint8_t*>(Buffer), Doublewords);
}

void Card::WindowWrite(const uint32_t* Buffer, uint32_t Doublewords) {
  ++counters_.Accesses;
  if (trace_.Enabled()) {
    trace_.Add(TraceEvent{clock_.Now(), TraceKind::kWindowWrite, "window", 0, 0, 32, Doublewords});
  }
  if (Doublewords > kWindowBytes / 4) Violation("window copy larger than the window");
  if (present_ && framing_ != Framing::kWindow) {
    Violation(std::string("window data write ") + FramingName(framing_));
    return;
  }
  MoveOut<&Card::WindowDoublewordCycle, 2>(reinterpret_cast<const uint8_t*>(Buffer), Doublewords);
}

void Card::InterruptLineChanged() {
  // In its socket with a register engine, the card's line is the engine's INTRQ.
  const bool line = live_engine_ != nullptr ? live_engine_->InterruptLine() : InterruptLine();
  if (line == last_line_) return;
  last_line_ = line;
  if (listener_ != nullptr) listener_(listener_context_, line);
}

void Card::CommandRetired(const CommandTruth& Finished) {
  if (command_listener_ != nullptr) command_listener_(command_listener_context_, Finished);
}

void Card::DeviceNote(const std::string& Text) {
  if (!trace_.Enabled()) return;
  TraceEvent e;
  e.Time = clock_.Now();
  e.Kind = TraceKind::kDevice;
  e.Name = Text;
  trace_.Add(std::move(e));
}

}  // namespace sim
