#include "porthost/pe/image_call.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim::pe {

CrossingState g_crossing = {};

namespace {

constexpr double kDefaultRoutineSeconds = 10;
// The handlers run on a stack of their own: code that lost its stack pointer still faults into
// them. The trap server runs the simulated host there, so it is a generous one.
constexpr size_t kHandlerStackBytes = 1 << 20;

// One call into the image; the frames nest as the image and the host call each other.
struct Frame {
  const char* Routine;
  sigjmp_buf Resume;
  Frame* Outer;
};

// What a fault of the image's code raises, and how it reads in the report.
struct FaultSignal {
  int Signal;
  const char* Meaning;
};
constexpr FaultSignal kFaultSignals[] = {
    {SIGSEGV, "invalid memory access"}, {SIGBUS, "bus error"},   {SIGILL, "invalid instruction"},
    {SIGFPE, "arithmetic fault"},       {SIGTRAP, "breakpoint"},
};
constexpr size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

// Shared with the signal handlers: plain words, written whole.
struct State {
  const PeImage* Image = nullptr;
  TrapServer Server = nullptr;
  Frame* Innermost = nullptr;
  // The watch's last look at g_crossing.Transitions (every call between the image and the host
  // counts one), and when it saw it move.
  uint32_t Seen = 0;
  timespec Since{};
  double Bound = kDefaultRoutineSeconds;
  volatile int Stopped = 0;
  // The watch is left ticking from one call to the next; a tick with no call in the image stops
  // it, and the next outermost call starts it again.
  volatile sig_atomic_t Watching = 0;
  // The signal mask the image's calls run with, restored when a stop jumps out of a handler.
  sigset_t CallMask{};
  char Why[384] = {};
  std::exception_ptr HostError;
  struct sigaction PreviousFault[kFaultSignalCount] = {};
  struct sigaction PreviousWatch {};
  void* HandlerStack = nullptr;
  stack_t PreviousStack{};
};
State g;

void Count() {
  g_crossing.Transitions = g_crossing.Transitions + 1;
}

double SecondsBetween(const timespec& From, const timespec& To) {
  return double(To.tv_sec - From.tv_sec) + double(To.tv_nsec - From.tv_nsec) / 1e9;
}

// "0x... in Routine (image offset 0x..., section .text)", for the report.
void Describe(char* Out, size_t Bytes, uintptr_t Eip) {
  const char* routine = g.Innermost->Routine;
  if (!g.Image->Contains(Eip)) {
    snprintf(Out, Bytes, "%#x in %s (outside the image)", unsigned(Eip), routine);
    return;
  }
  const Section* section = g.Image->SectionAt(Eip);
  snprintf(Out, Bytes, "%#x in %s (image offset %#x, section %s)", unsigned(Eip), routine,
           unsigned(Eip - g.Image->Base()),
           section != nullptr ? section->Name.c_str() : "none: the headers or a gap");
}

// Ends the image's run: back to the outermost call into it, which reports g.Why.
[[noreturn]] void Stop() {
  g.Stopped = 1;
  g_crossing.InImage = 0;
  Frame* outermost = g.Innermost;
  while (outermost->Outer != nullptr) outermost = outermost->Outer;
  siglongjmp(outermost->Resume, 1);
}

uintptr_t EipOf(void* Context) {
  return uintptr_t(static_cast<ucontext_t*>(Context)->uc_mcontext.gregs[REG_EIP]);
}

void OnFault(int Signal, siginfo_t* Info, void* Context) {
  // The instructions the host serves raise a general-protection fault (SI_KERNEL); a page
  // fault, even at EIP, is no instruction of theirs.
  const char* refused = nullptr;
  if (Signal == SIGSEGV && Info->si_code == SI_KERNEL && g.Server != nullptr &&
      g.Server(static_cast<ucontext_t*>(Context), &refused)) {
    Count();
    return;
  }
  size_t index = 0;
  while (kFaultSignals[index].Signal != Signal) ++index;
  if (g.Innermost != nullptr && !g.Stopped) {
    char where[256];
    Describe(where, sizeof where, EipOf(Context));
    char what[96];
    if (refused != nullptr) {
      snprintf(what, sizeof what, "%s", refused);
    } else if ((Signal == SIGSEGV || Signal == SIGBUS) && Info->si_code != SI_KERNEL) {
      snprintf(what, sizeof what, "%s at %#x", kFaultSignals[index].Meaning,
               unsigned(reinterpret_cast<uintptr_t>(Info->si_addr)));
    } else {
      snprintf(
          what, sizeof what, "%s",
          Signal == SIGSEGV ? "privileged or invalid instruction" : kFaultSignals[index].Meaning);
    }
    snprintf(g.Why, sizeof g.Why, "driver image: fault at %s: %s", where, what);
    Stop();
  }
  // No image code on the stack: not the image's fault. The previous disposition takes it when
  // the instruction faults again (a breakpoint does not repeat: it is raised once more).
  sigaction(Signal, &g.PreviousFault[index], nullptr);
  if (Signal == SIGTRAP) raise(Signal);
}

void ArmWatch(bool On);

void OnWatch(int, siginfo_t*, void* Context) {
  if (g.Innermost == nullptr) {
    ArmWatch(false);
    return;
  }
  if (!g_crossing.InImage || g.Stopped) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (g_crossing.Transitions != g.Seen) {
    g.Seen = g_crossing.Transitions;
    g.Since = now;
    return;
  }
  if (SecondsBetween(g.Since, now) < g.Bound) return;
  char where[256];
  Describe(where, sizeof where, EipOf(Context));
  snprintf(g.Why, sizeof g.Why,
           "driver image: %s ran %g s without returning or calling the host; stopped at %s",
           g.Innermost->Routine, g.Bound, where);
  Stop();
}

// The watch ticks while the image's outermost call runs, a few times per bound.
void ArmWatch(bool On) {
  itimerval timer{};
  if (On) {
    const double period = std::clamp(g.Bound / 8, 0.001, 0.25);
    timer.it_value.tv_sec = time_t(period);
    timer.it_value.tv_usec = suseconds_t((period - double(time_t(period))) * 1e6);
    timer.it_interval = timer.it_value;
    g.Seen = g_crossing.Transitions;
    clock_gettime(CLOCK_MONOTONIC, &g.Since);
  }
  g.Watching = On;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

double RoutineSeconds() {
  const char* text = getenv("BRIVANE_IMAGE_ROUTINE_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultRoutineSeconds;
  char* end = nullptr;
  const double seconds = strtod(text, &end);
  return *end == '\0' && seconds > 0 ? seconds : kDefaultRoutineSeconds;
}

ImageCalls::ImageCalls(const PeImage& Image, TrapServer Server) {
  if (g.Image != nullptr) throw std::logic_error("another image's calls are guarded");
  g.Image = &Image;
  g.Server = Server;
  g.Innermost = nullptr;
  g_crossing.InImage = 0;
  g.Stopped = 0;
  g.HostError = nullptr;
  g.Bound = RoutineSeconds();
  g.Watching = 0;
  sigprocmask(SIG_SETMASK, nullptr, &g.CallMask);
  g.HandlerStack =
      mmap(nullptr, kHandlerStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (g.HandlerStack == MAP_FAILED) throw std::runtime_error("cannot map the handlers' stack");
  stack_t stack{};
  stack.ss_sp = g.HandlerStack;
  stack.ss_size = kHandlerStackBytes;
  sigaltstack(&stack, &g.PreviousStack);
  // A fault in the host's code that serves a trap is a fault under the image's frames as well:
  // the handler takes it while it runs (SA_NODEFER).
  struct sigaction action {};
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGALRM);  // no watch tick while a trap is served
  action.sa_sigaction = OnFault;
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    sigaction(kFaultSignals[i].Signal, &action, &g.PreviousFault[i]);
  }
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = OnWatch;
  sigaction(SIGALRM, &action, &g.PreviousWatch);
}

ImageCalls::~ImageCalls() {
  ArmWatch(false);
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    sigaction(kFaultSignals[i].Signal, &g.PreviousFault[i], nullptr);
  }
  sigaction(SIGALRM, &g.PreviousWatch, nullptr);
  sigaltstack(&g.PreviousStack, nullptr);
  munmap(g.HandlerStack, kHandlerStackBytes);
  g.HostError = nullptr;
  g.Image = nullptr;
  g.Server = nullptr;
}

void CallIntoImage(const char* Routine, void (*Body)(void*), void* Context) {
  if (g.Image == nullptr) {
    Body(Context);
    return;
  }
  if (g.Stopped) return;
  Frame frame;
  frame.Routine = Routine;
  frame.Outer = g.Innermost;
  const bool outermost = frame.Outer == nullptr;
  const int wasInImage = g_crossing.InImage;
  g.Innermost = &frame;
  // (After the frame is in: a tick from here on sees a call and leaves the watch running.)
  if (outermost && !g.Watching) ArmWatch(true);
  // A stop comes back here, to the outermost call, with every frame above it abandoned; it
  // jumps out of a signal handler, so the mask of the calls comes back with it.
  if (sigsetjmp(frame.Resume, 0) == 0) {
    g_crossing.InImage = 1;
    Count();
    Body(Context);
  } else {
    sigprocmask(SIG_SETMASK, &g.CallMask, nullptr);
  }
  g.Innermost = frame.Outer;
  g_crossing.InImage = wasInImage;
  Count();
  if (!outermost) return;
  if (g.Stopped) throw ImageStopped(g.Why);
  if (g.HostError) std::rethrow_exception(std::exchange(g.HostError, nullptr));
}

void HoldHostError(std::exception_ptr Error) {
  if (g.Innermost == nullptr) std::rethrow_exception(Error);
  if (!g.HostError) g.HostError = std::move(Error);
}

}  // namespace sim::pe
