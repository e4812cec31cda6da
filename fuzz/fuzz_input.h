// The fuzz input read as a script: a cursor over the bytes that hands out small fields in order.
// Past the end every field reads as 0, so any input decodes to a script, and a longer input to a
// longer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}

  bool Done() const { return pos_ >= size_; }
  size_t Left() const { return Done() ? 0 : size_ - pos_; }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    const uint16_t high = Byte();
    return static_cast<uint16_t>(low | high << 8);
  }
  uint32_t Long() {
    const uint32_t low = Word();
    const uint32_t high = Word();
    return low | high << 16;
  }
  // 0 to N - 1, from one byte (N up to 256).
  uint32_t Below(uint32_t N) { return N == 0 ? 0 : Byte() % N; }
  template <typename T, size_t N>
  const T& Pick(const T (&Table)[N]) {
    return Table[Below(N)];
  }
  std::vector<uint8_t> Bytes(size_t Count) {
    std::vector<uint8_t> bytes(Count);
    for (uint8_t& b : bytes) b = Byte();
    return bytes;
  }
  // The next Count bytes (or what is left) as an input of their own.
  Input Take(size_t Count) {
    const size_t n = Count < Left() ? Count : Left();
    Input part(data_ + pos_, n);
    pos_ += n;
    return part;
  }
  const uint8_t* Rest() const { return data_ + (Done() ? size_ : pos_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
