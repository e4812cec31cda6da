// A host's data buffer as the port driver hands it to the miniport: its bytes, with a guard band
// of its own storage before and after them, so the buffer a request is built from is the buffer
// the miniport fills or drains (no copy in, none out) and a write past either end lands in a band
// the port driver checks. Otherwise it behaves as a byte vector (size, data, indexing,
// iterators, resize, assignment from and comparison with std::vector<uint8_t>).
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "porthost/bytes.h"

namespace sim {

class GuardedBuffer {
 public:
  // Bytes of each guard band.
  static constexpr size_t kGuardBytes = 64;
  static_assert(kGuardBytes % kCacheLineBytes == 0, "the bytes start on a cache line");

  using value_type = uint8_t;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = uint8_t&;
  using const_reference = const uint8_t&;
  using pointer = uint8_t*;
  using const_pointer = const uint8_t*;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  GuardedBuffer() = default;
  explicit GuardedBuffer(size_t Count, uint8_t Value = 0) { assign(Count, Value); }
  GuardedBuffer(std::initializer_list<uint8_t> Bytes) { assign(Bytes.begin(), Bytes.end()); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  GuardedBuffer(It First, It Last) {
    assign(First, Last);
  }
  GuardedBuffer(const std::vector<uint8_t>& Bytes) { assign(Bytes.begin(), Bytes.end()); }
  GuardedBuffer(const GuardedBuffer& Other) { assign(Other.begin(), Other.end()); }
  GuardedBuffer(GuardedBuffer&& Other) noexcept
      : storage_(std::move(Other.storage_)),
        size_(Other.size_),
        capacity_(Other.capacity_),
        untouched_(Other.untouched_) {
    Other.size_ = Other.capacity_ = Other.untouched_ = 0;
  }
  GuardedBuffer& operator=(const GuardedBuffer& Other) {
    if (this != &Other) assign(Other.begin(), Other.end());
    return *this;
  }
  GuardedBuffer& operator=(GuardedBuffer&& Other) noexcept {
    if (this != &Other) {
      storage_ = std::move(Other.storage_);
      size_ = Other.size_;
      capacity_ = Other.capacity_;
      untouched_ = Other.untouched_;
      Other.size_ = Other.capacity_ = Other.untouched_ = 0;
    }
    return *this;
  }
  GuardedBuffer& operator=(const std::vector<uint8_t>& Bytes) {
    assign(Bytes.begin(), Bytes.end());
    return *this;
  }
  GuardedBuffer& operator=(std::initializer_list<uint8_t> Bytes) {
    assign(Bytes.begin(), Bytes.end());
    return *this;
  }
  // A copy as a plain vector, for code that takes one.
  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  uint8_t* data() { return storage_ ? storage_.get() + kGuardBytes : nullptr; }
  const uint8_t* data() const { return storage_ ? storage_.get() + kGuardBytes : nullptr; }
  uint8_t& operator[](size_t At) { return data()[At]; }
  const uint8_t& operator[](size_t At) const { return data()[At]; }
  uint8_t& front() { return data()[0]; }
  const uint8_t& front() const { return data()[0]; }
  uint8_t& back() { return data()[size_ - 1]; }
  const uint8_t& back() const { return data()[size_ - 1]; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void reserve(size_t Count) {
    if (Count > capacity_ || !storage_) Grow(Count);
  }
  // New bytes are zero, as a vector's are.
  // New bytes are zero, as a vector's are. Bytes of reserved storage never touched are zero
  // already and stay untouched, so a large buffer costs only the pages the device fills.
  void resize(size_t Count, uint8_t Value = 0) {
    reserve(Count);
    if (Count > size_) {
      const size_t end = Value == 0 ? std::min(Count, untouched_) : Count;
      if (end > size_) FillBytes(data() + size_, Value, end - size_);
    }
    size_ = Count;
    Touched();
  }
  void clear() { size_ = 0; }
  void assign(size_t Count, uint8_t Value) {
    size_ = 0;
    resize(Count, Value);
  }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  void assign(It First, It Last) {
    if constexpr (std::contiguous_iterator<It> && sizeof(*First) == 1) {
      // Bytes in one run of memory are copied at once, into this buffer's own storage when it
      // has room, so that a host reusing its buffers allocates nothing.
      const size_t count = static_cast<size_t>(Last - First);
      const void* from = count != 0 ? std::to_address(First) : nullptr;
      if (!storage_ || count > capacity_) {
        GuardedBuffer bytes;
        bytes.reserve(count);
        bytes.CopyIn(from, count);
        swap(bytes);
      } else {
        CopyIn(from, count);
      }
    } else {
      GuardedBuffer bytes;
      bytes.reserve(static_cast<size_t>(std::distance(First, Last)));
      for (; First != Last; ++First) bytes.push_back(static_cast<uint8_t>(*First));
      swap(bytes);
    }
  }
  void assign(std::initializer_list<uint8_t> Bytes) { assign(Bytes.begin(), Bytes.end()); }
  void push_back(uint8_t Value) {
    if (size_ == capacity_ || !storage_) Grow(std::max<size_t>(16, 2 * capacity_));
    data()[size_++] = Value;
    Touched();
  }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator At, It First, It Last) {
    const std::vector<uint8_t> bytes(First, Last);
    const size_t at = static_cast<size_t>(At - begin());
    const size_t tail = size_ - at;
    reserve(size_ + bytes.size());
    std::memmove(data() + at + bytes.size(), data() + at, tail);
    if (!bytes.empty()) std::memcpy(data() + at, bytes.data(), bytes.size());
    size_ += bytes.size();
    Touched();
    return begin() + at;
  }
  void swap(GuardedBuffer& Other) noexcept {
    std::swap(storage_, Other.storage_);
    std::swap(size_, Other.size_);
    std::swap(capacity_, Other.capacity_);
    std::swap(untouched_, Other.untouched_);
  }

  // The bands around the bytes; reserve and resize always leave storage for them.
  uint8_t* GuardBefore() { return storage_.get(); }
  uint8_t* GuardAfter() { return data() + size_; }
  const uint8_t* GuardBefore() const { return storage_.get(); }
  const uint8_t* GuardAfter() const { return data() + size_; }

  friend bool operator==(const GuardedBuffer& A, const GuardedBuffer& B) {
    return A.size_ == B.size_ && SameBytes(A.data(), B.data(), A.size_);
  }
  friend bool operator==(const GuardedBuffer& A, const std::vector<uint8_t>& B) {
    return A.size_ == B.size() && SameBytes(A.data(), B.data(), A.size_);
  }

 private:
  // Storage from this size on is reserved address space (anonymous pages, mapped on demand and
  // zero until written) rather than allocated: a host may ask for a buffer of gigabytes whose
  // device moves a few bytes.
  static constexpr size_t kReservedFrom = size_t(1) << 20;

  struct Release {
    size_t Bytes;  // mapped bytes; 0: allocated (value-initialised: 0)
    void operator()(uint8_t* Storage) const {
      if (Bytes != 0) {
        ::munmap(Storage, Bytes);
      } else {
        ::operator delete[](Storage, std::align_val_t{kCacheLineBytes});
      }
    }
  };
  using Storage = std::unique_ptr<uint8_t[], Release>;

  static Storage Allocate(size_t Count) {
    if (Count > std::numeric_limits<size_t>::max() - 2 * kGuardBytes) {
      throw std::length_error("a buffer of " + std::to_string(Count) +
                              " bytes does not fit this host's address space");
    }
    const size_t bytes = Count + 2 * kGuardBytes;
    // The bytes start on a cache line either way (the band before them is a line long).
    if (Count < kReservedFrom) {
      return Storage(
          static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kCacheLineBytes})));
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return Storage(static_cast<uint8_t*>(mapped), Release{bytes});
  }

  // Count bytes from Bytes (which may lie in this buffer) become the contents; the storage has
  // room for them.
  void CopyIn(const void* Bytes, size_t Count) {
    if (Count != 0) std::memmove(data(), Bytes, Count);
    size_ = Count;
    Touched();
  }

  // The bytes and the band after them may be written from here on.
  void Touched() { untouched_ = std::max(untouched_, std::min(size_, capacity_) + kGuardBytes); }

  void Grow(size_t Count) {
    Storage storage = Allocate(Count);
    if (size_ != 0) std::memcpy(storage.get() + kGuardBytes, data(), size_);
    // Mapped pages are zero: untouched past what was copied. Allocated ones hold anything.
    untouched_ = storage.get_deleter().Bytes != 0 ? size_ : Count + kGuardBytes;
    storage_ = std::move(storage);
    capacity_ = Count;
  }

  Storage storage_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t untouched_ = 0;  // bytes of data() from here on are untouched zeros (mapped storage)
};

}  // namespace sim
