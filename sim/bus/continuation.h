// What a simulated part does next: a clock event, the end of a device's busy period, what follows
// once the host has read or written a data block. One is handed over for every data block, so
// moving it costs what moving a few words does: a callable that is trivially copyable and small
// (a lambda holding the model and a count) lives inside the continuation and has nothing to
// destroy; any other is held on the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

template <typename Signature>
class Continuation;

template <typename R, typename... Args>
class Continuation<R(Args...)> {
 public:
  Continuation() = default;
  Continuation(std::nullptr_t) {}  // NOLINT: as a std::function is emptied with nullptr
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Continuation> &&
                                        std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  Continuation(F&& Callable) {  // NOLINT: built from a lambda where it is passed
    using Fn = std::decay_t<F>;
    if constexpr (std::is_pointer_v<Fn> || std::is_member_pointer_v<Fn>) {
      if (Callable == nullptr) return;
    }
    if constexpr (kInline<Fn>) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(Callable));
      invoke_ = [](unsigned char* Storage, Args... A) -> R {
        return (*std::launder(reinterpret_cast<Fn*>(Storage)))(std::forward<Args>(A)...);
      };
    } else {
      Fn* held = new Fn(std::forward<F>(Callable));
      std::memcpy(storage_, &held, sizeof held);
      invoke_ = [](unsigned char* Storage, Args... A) -> R {
        return (*Held<Fn>(Storage))(std::forward<Args>(A)...);
      };
      destroy_ = [](unsigned char* Storage) { delete Held<Fn>(Storage); };
    }
  }
  Continuation(Continuation&& Other) noexcept { Take(Other); }
  Continuation& operator=(Continuation&& Other) noexcept {
    if (this != &Other) {
      Reset();
      Take(Other);
    }
    return *this;
  }
  Continuation& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  Continuation(const Continuation&) = delete;
  Continuation& operator=(const Continuation&) = delete;
  ~Continuation() { Reset(); }

  explicit operator bool() const { return invoke_ != nullptr; }
  R operator()(Args... A) { return invoke_(storage_, std::forward<Args>(A)...); }

 private:
  static constexpr size_t kWords = 3;
  static constexpr size_t kInlineBytes = kWords * sizeof(uintptr_t);
  template <typename Fn>
  static constexpr bool kInline = std::is_trivially_copyable_v<Fn> && sizeof(Fn) <= kInlineBytes &&
                                  alignof(Fn) <= alignof(std::max_align_t);
  template <typename Fn>
  static Fn* Held(unsigned char* Storage) {
    Fn* held;
    std::memcpy(&held, Storage, sizeof held);
    return held;
  }
  // Word by word: the callable was just stored in words, and one wider load across two of those
  // stores would wait for both to reach the cache instead of taking them from the store buffer.
  void Take(Continuation& Other) {
    for (size_t i = 0; i < kWords; ++i) words_[i] = Other.words_[i];
    invoke_ = Other.invoke_;
    destroy_ = Other.destroy_;
    Other.invoke_ = nullptr;
    Other.destroy_ = nullptr;
  }
  // An empty or inline continuation has nothing to destroy, and clears one word.
  void Reset() {
    if (destroy_ != nullptr) {
      destroy_(storage_);
      destroy_ = nullptr;
    }
    invoke_ = nullptr;
  }

  union {
    alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
    uintptr_t words_[kWords] = {};
  };
  R (*invoke_)(unsigned char*, Args...) = nullptr;
  void (*destroy_)(unsigned char*) = nullptr;
};

}  // namespace sim
