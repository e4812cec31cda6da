// brivane-sim: hosts either driver build against the simulated port driver, the card and the
// device models, runs one command, and shows what happened on the bus.
#include "tools/commands.h"

int main(int argc, char** argv) {
  return tool::Main(argc, argv);
}
