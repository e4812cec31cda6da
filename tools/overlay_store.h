// A medium whose writes stay in memory over the image beneath it, as QEMU's snapshot mode keeps a
// guest's: reads see what was written, and the image is opened read-only and never written. For
// runs that exercise the driver on a user's image without changing it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "sim/devices/block_store.h"

namespace tool {

class OverlayStore : public sim::BlockStore {
 public:
  explicit OverlayStore(std::unique_ptr<sim::BlockStore> Base);

  uint64_t Size() const override { return size_; }
  void Read(uint64_t Offset, void* Buffer, size_t Length) override;
  void Write(uint64_t Offset, const void* Buffer, size_t Length) override;
  void Truncate(uint64_t Size) override;
  bool ReadOnly() const override { return false; }

 private:
  // Written bytes are kept in pieces of this size, each filled from the image when first written.
  static constexpr size_t kPieceBytes = 4096;
  using Piece = std::array<uint8_t, kPieceBytes>;

  // The bytes of the image as this store shows them: nothing past a truncation.
  void ReadBase(uint64_t Offset, uint8_t* Out, size_t Length);
  Piece& Written(uint64_t Index);

  std::unique_ptr<sim::BlockStore> base_;
  uint64_t size_;
  uint64_t base_end_;  // the image's bytes before this offset show through
  std::unordered_map<uint64_t, std::unique_ptr<Piece>> pieces_;
};

}  // namespace tool
