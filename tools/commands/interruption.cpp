/*
 * While a CatchInterruption lives, SIGINT and SIGTERM only store their number, which
 * Interruption() still returns after the destructor has restored the former handlers.
 */
#include "tools/commands/interruption.h"

#include <csignal>

namespace tool {

namespace {

volatile sig_atomic_t interruption = 0;
// One pair for the program, so two live instances would overwrite each other's saved handlers.
struct sigaction previous_int {
}, previous_term{};

void NoteInterruption(int Signal) {
  interruption = Signal;
}

}  // namespace

CatchInterruption::CatchInterruption() {
  struct sigaction action {};
  action.sa_handler = NoteInterruption;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

CatchInterruption::~CatchInterruption() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
}

int Interruption() {
  return interruption;
}

}  // namespace tool
