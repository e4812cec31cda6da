// SIGINT and SIGTERM during a long transfer: noted, so that it stops between requests and says
// how far it got.
#pragma once

namespace tool {

// While one lives, SIGINT and SIGTERM do not end the program but are noted.
class CatchInterruption {
 public:
  CatchInterruption();
  ~CatchInterruption();
  CatchInterruption(const CatchInterruption&) = delete;
  CatchInterruption& operator=(const CatchInterruption&) = delete;
};
// The signal that arrived (0: none).
int Interruption();

}  // namespace tool
