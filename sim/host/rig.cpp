#include "sim/host/rig.h"

namespace sim {

Rig::Rig(const RigOptions& Options)
    : options_(Options),
      port_(Options.Flavor, Options.TaskFilePort, Options.ControlPort),
      win9x_(&port_.EventTrace(), &port_.VirtualClock()),
      win9x_scope_(win9x_),
      sockets_(&port_.EventTrace(), &port_.VirtualClock()),
      sockets_scope_(sockets_) {
  AdapterScenario& scenario = port_.Scenario();
  scenario.WindowPresent = Options.Window;
  scenario.WindowPhysical = Options.WindowPhysical;
  Card& card = port_.AdapterCard();
  if (Options.Window) {
    // The host knows the card's node and the Socket Services window that maps its memory.
    win9x_.AddCardDevNode(Options.WindowPhysical);
    SocketWindowEntry window;
    window.Base = Options.WindowPhysical;
    win9x_.AddSocketAdapter({window});
    win9x_.MapPhysical(Options.WindowPhysical, card.WindowMemory(), Card::kWindowBytes);
    // The window runs at the speed Socket Services holds for it (SetWindow may change it).
    card.SetWindowCycleTime([this] {
      return DeviceSpeedNanoseconds(win9x_.SocketAdapters().front().Windows.front().Speed);
    });
  }
  if (Options.Socket >= 0) {
    // Each I/O access to the card takes as long as its socket's timing registers say.
    sockets_.SetIoWindow(Options.Socket, 0, static_cast<uint16_t>(Options.TaskFilePort), true);
    card.SetIoAccessTime([this, socket = Options.Socket] { return sockets_.IoAccessTime(socket); },
                         &sockets_.Changes());
  } else {
    sockets_.SetAbsent(true);
  }
  win9x_.SetWindowCopy([this](WindowCopyDirection Direction, uint32_t* Window, uint32_t* Buffer,
                              uint32_t Doublewords) {
    if (Direction == WindowCopyDirection::kFromWindow) {
      port_.RegisterRead32(Window, Buffer, Doublewords);
    } else {
      port_.RegisterWrite32(Window, Buffer, Doublewords);
    }
  });
}

std::vector<std::string> Rig::AllProblems() const {
  std::vector<std::string> all = port_.AllProblems();
  for (const std::string& v : win9x_.Violations()) all.push_back("windows 9x host: " + v);
  return all;
}

}  // namespace sim
