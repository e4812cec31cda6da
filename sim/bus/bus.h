// The ATA bus behind the card: what a device model offers the card, and what the card offers a
// device model in return. The card owns the transfer-control register, the framing checks, the
// memory window and the "no card" open bus; everything else is the device's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/clock.h"
#include "sim/host/truth.h"

namespace sim {

class AtaEngine;

// Command-block offsets as the card decodes them.
enum TaskOffset : uint8_t {
  kRegData = 0,
  kRegErrorFeatures = 1,
  kRegSectorCount = 2,  // interrupt reason when read from a packet device
  kRegSectorNumber = 3,
  kRegCylinderLow = 4,   // byte count low for a packet device
  kRegCylinderHigh = 5,  // byte count high
  kRegDeviceHead = 6,
  kRegStatusCommand = 7,
};

// What the card gives the device behind it.
class DeviceHost {
 public:
  virtual ~DeviceHost() = default;
  virtual Clock& DeviceClock() = 0;
  // The device's INTRQ output may have changed: the card reads InterruptLine() again.
  virtual void InterruptLineChanged() = 0;
  // The device's INTRQ output changed to Line: a host that takes the device's word for it need
  // not read the line again.
  virtual void InterruptLineMoved(bool Line) {
    (void)Line;
    InterruptLineChanged();
  }
  // A device-side event worth seeing in the trace ("command 0xEC", "BSY clear", ...).
  virtual void DeviceNote(const std::string& Text) = 0;
  // The host broke the bus protocol in a way the device can tell (the data port used outside a
  // data phase). A host that does not judge the protocol keeps it as a note.
  virtual void DeviceViolation(const std::string& Text) { DeviceNote(Text); }
  // Whether notes are kept (a trace is being recorded); a device may skip building one if not.
  // A flag the host keeps current, which a device reads without a call: by default, always.
  const bool* NotingFlag() const { return noting_; }
  // The device accepted a new command; Finished is the record of the one before it.
  virtual void CommandRetired(const CommandTruth& Finished) { (void)Finished; }

 protected:
  // For a host that keeps notes only while Flag is set (it outlives the host's devices).
  void NoteWhile(const bool* Flag) { noting_ = Flag; }

 private:
  static constexpr bool kAlwaysNoting = true;
  const bool* noting_ = &kAlwaysNoting;
};

// A device on the bus, as the card sees it: registers, data port, interrupt line.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  virtual void Attach(DeviceHost* Host) = 0;
  // The ATA register engine this device is built on, if it is one: the card then calls its
  // registers directly rather than through this interface.
  virtual AtaEngine* RegisterEngine() { return nullptr; }
  // Offsets 1-7 of the command block (the data port has its own calls).
  virtual uint8_t ReadRegister(uint8_t Offset) = 0;
  virtual void WriteRegister(uint8_t Offset, uint8_t Value) = 0;
  virtual uint8_t ReadAltStatus() = 0;
  virtual void WriteDeviceControl(uint8_t Value) = 0;
  virtual uint16_t ReadData() = 0;
  virtual void WriteData(uint16_t Word) = 0;
  // INTRQ as the device drives it onto the bus (nIEN and device selection applied).
  virtual bool InterruptLine() const = 0;

  // Data-port words the device would hand over (ToHost) or take right now, one after another,
  // with nothing on the bus changing until the last of them: the rest of an open DRQ block. The
  // card moves that many at once with the block calls below; 0 (the default) has it go word by
  // word through ReadData and WriteData.
  virtual size_t DataWordsReady(bool ToHost) const {
    (void)ToHost;
    return 0;
  }
  // Words words (at most DataWordsReady) as that many ReadData or WriteData calls would move
  // them, as bytes in bus order: the low byte of each word first.
  virtual void ReadDataBlock(uint8_t* Bytes, size_t Words) {
    for (size_t i = 0; i < Words; ++i) {
      const uint16_t word = ReadData();
      Bytes[2 * i] = static_cast<uint8_t>(word);
      Bytes[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
  virtual void WriteDataBlock(const uint8_t* Bytes, size_t Words) {
    for (size_t i = 0; i < Words; ++i) {
      WriteData(static_cast<uint16_t>(Bytes[2 * i] | Bytes[2 * i + 1] << 8));
    }
  }

  // What the device really did for its current command, for the host's checks; nullptr for a
  // device that does not follow the protocol (a script, a hostile wrapper).
  virtual const CommandTruth* Truth() const { return nullptr; }
  // Length bytes of the device's medium from byte Offset as it holds them now; false when the
  // device keeps no medium it could show.
  virtual bool ReadMedium(uint64_t Offset, size_t Length, std::vector<uint8_t>& Bytes) {
    (void)Offset, (void)Length, (void)Bytes;
    return false;
  }
};

}  // namespace sim
