// The port driver as a driver image sees it: for every routine SCSIPORT.SYS exports, a thunk of
// the image's convention (stdcall, except the variadic ScsiPortNotification) that realigns the
// stack for this process's code and calls the port-driver routine of that name
// (driver/host/port.h), served by whichever port driver is linked. The image keeps only the 4-byte
// stack alignment of a kernel stack, which this process's code does not accept.
//
// The Windows 9x port layer also carries code that its miniports run directly: doubleword window
// copies inside its byte-buffer register routines, entered 0x24 bytes into the read routine and
// 0x29 bytes into the write routine. PortLayerCode holds executable copies of those two routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::pe {

// Where the thunks report a routine of the image that broke the calling convention: the checks of
// the port driver that hosts the image.
using ViolationSink = void (*)(const std::string& What);
void ReportViolationsTo(ViolationSink Sink);

// The thunk for a SCSIPORT.SYS routine, or nullptr when the port driver has no such routine.
void* PortDriverRoutine(const std::string& Routine);

class PortLayerCode {
 public:
  static constexpr uint32_t kRoutineBytes = 0x40;
  static constexpr uint32_t kReadCopyEntry = 0x24;
  static constexpr uint32_t kWriteCopyEntry = 0x29;

  PortLayerCode();
  ~PortLayerCode();
  PortLayerCode(const PortLayerCode&) = delete;
  PortLayerCode& operator=(const PortLayerCode&) = delete;

  // ScsiPortReadRegisterBufferUchar and ScsiPortWriteRegisterBufferUchar as this port layer has
  // them: a byte copy from the routine's start, the doubleword copy from its entry.
  void* ReadRoutine() const { return page_; }
  void* WriteRoutine() const { return page_ + kRoutineBytes; }
  // A port layer built differently: the six bytes at the read routine's doubleword entry.
  void SetReadEntryBytes(const std::array<uint8_t, 6>& Bytes);

 private:
  void Write(uint32_t Offset, const uint8_t* Bytes, uint32_t Count);
  uint8_t* page_ = nullptr;
};

}  // namespace sim::pe
