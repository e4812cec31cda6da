// Commands on the unit and its medium: each is one request, and its line is the whole result.
#include "tools/commands/rows.h"

namespace tool {

namespace {

// START STOP UNIT byte 4, and PREVENT ALLOW MEDIUM REMOVAL byte 4.
constexpr uint8_t kStop = 0x00, kStart = 0x01, kEject = 0x02;
constexpr uint8_t kAllow = 0x00, kPrevent = 0x01;
// A unit spinning up or a tray moving takes longer than a command.
constexpr ULONG kMotionTimeout = 30;

int Tur(Context& C) {
  return RunOne(C, Cdb6(op::kTestUnitReady));
}
int Start(Context& C) {
  return RunOne(C, Cdb6(op::kStartStopUnit, 0, 0, 0, kStart), kMotionTimeout);
}
int Stop(Context& C) {
  return RunOne(C, Cdb6(op::kStartStopUnit, 0, 0, 0, kStop), kMotionTimeout);
}
int Eject(Context& C) {
  return RunOne(C, Cdb6(op::kStartStopUnit, 0, 0, 0, kEject), kMotionTimeout);
}
int Lock(Context& C) {
  return RunOne(C, Cdb6(op::kPreventAllow, 0, 0, 0, kPrevent));
}
int Unlock(Context& C) {
  return RunOne(C, Cdb6(op::kPreventAllow, 0, 0, 0, kAllow));
}

}  // namespace

const Command kTurCommand = {
    .Name = "tur",
    .Help = "TEST UNIT READY",
    .Devices = kAnyDevice,
    .Run = Tur,
};

const Command kStartCommand = {
    .Name = "start",
    .Help = "START STOP UNIT: start",
    .Devices = kAnyDevice,
    .Run = Start,
};

const Command kStopCommand = {
    .Name = "stop",
    .Help = "START STOP UNIT: stop",
    .Devices = kAnyDevice,
    .Run = Stop,
};

const Command kEjectCommand = {
    .Name = "eject",
    .Help = "START STOP UNIT: eject",
    .Devices = kAnyDevice,
    .Run = Eject,
};

const Command kLockCommand = {
    .Name = "lock",
    .Help = "PREVENT ALLOW MEDIUM REMOVAL: prevent",
    .Devices = kAnyDevice,
    .Run = Lock,
};

const Command kUnlockCommand = {
    .Name = "unlock",
    .Help = "PREVENT ALLOW MEDIUM REMOVAL: allow",
    .Devices = kAnyDevice,
    .Run = Unlock,
};

}  // namespace tool
