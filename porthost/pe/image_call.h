// The boundary between this host and a driver image's code. The image's frames carry no unwind
// information, its code may fault and it may never return, so every call into it goes through
// CallIntoImage and every call it makes into the host through OnHostSide:
//  - a fault while the image's code is on the stack (or a trap the host does not serve) ends the
//    run: the stack goes back to the outermost call into the image, which throws ImageStopped
//    naming the routine, the address and the section;
//  - so does a routine that runs longer than RoutineSeconds() without returning or calling the
//    host;
//  - an exception of the host's code is held at the boundary, the image gets the failure a real
//    host would return, and the outermost call rethrows it once the image's frames are gone.
// 32-bit x86 hosts only; one image at a time.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "porthost/pe/pe_image.h"

namespace sim::pe {

class ImageStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a routine of the image may run without returning or calling the host: the seconds in
// BRIVANE_IMAGE_ROUTINE_SECONDS (sanitizer and valgrind runs raise it), 10 when unset.
double RoutineSeconds();

// Serves a SIGSEGV that an instruction the host emulates raised; false when the instruction at
// the context's EIP is none of them (with a reason in Why when it is one the host refuses).
using TrapServer = bool (*)(ucontext_t* Context, const char** Why);

class ImageCalls {
 public:
  // While the object lives, the calls below guard Image's code, and Server serves its traps.
  explicit ImageCalls(const PeImage& Image, TrapServer Server = nullptr);
  ~ImageCalls();
  ImageCalls(const ImageCalls&) = delete;
  ImageCalls& operator=(const ImageCalls&) = delete;
};

// Runs Body(Context), which enters the image's routine Routine. Once the image has been stopped
// its code does not run again: the call returns at once. Without ImageCalls, Body just runs.
void CallIntoImage(const char* Routine, void (*Body)(void*), void* Context);

template <typename F>
void CallIntoImage(const char* Routine, F&& Body) {
  using Callable = std::remove_reference_t<F>;
  CallIntoImage(
      Routine, [](void* C) { (*static_cast<Callable*>(C))(); }, &Body);
}

// Shared with the signal handlers: whether the image's code is running (0 while the host's code
// serves a call of it), and the count of crossings between the two, by which the watch sees that
// a routine still returns or calls the host.
struct CrossingState {
  volatile int InImage;
  volatile uint32_t Transitions;
};
extern CrossingState g_crossing;

// Marks the host's code running for as long as it lives (a call of the image into the host).
// Inline: every port access of the image crosses here twice.
class HostScope {
 public:
  HostScope() : was_in_image_(g_crossing.InImage) {
    g_crossing.InImage = 0;
    g_crossing.Transitions = g_crossing.Transitions + 1;
  }
  ~HostScope() {
    g_crossing.InImage = was_in_image_;
    g_crossing.Transitions = g_crossing.Transitions + 1;
  }
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  int was_in_image_;
};

// Keeps the first error the host's code raised under the image's frames.
void HoldHostError(std::exception_ptr Error);

// A call of the image into the host: Body's result, or Failure when it threw.
template <typename T, typename F>
T OnHostSide(T Failure, F&& Body) {
  HostScope scope;
  try {
    return Body();
  } catch (...) {
    HoldHostError(std::current_exception());
    return Failure;
  }
}

template <typename F>
void OnHostSide(F&& Body) {
  HostScope scope;
  try {
    Body();
  } catch (...) {
    HoldHostError(std::current_exception());
  }
}

}  // namespace sim::pe
