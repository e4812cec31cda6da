/*
 * Reads and writes are split at piece boundaries. A written piece lives in pieces_ and hides the
 * base beneath it, while an untouched one is read through ReadBase, which stops at base_end_ and
 * gives zeros beyond. Write copies a piece in through Written before changing it; Truncate trims
 * both the pieces and base_end_.
 */
#include "tools/overlay_store.h"

#include <algorithm>
#include <cstring>

namespace tool {

OverlayStore::OverlayStore(std::unique_ptr<sim::BlockStore> Base)
    : base_(std::move(Base)), size_(base_->Size()), base_end_(size_) {}

void OverlayStore::ReadBase(uint64_t Offset, uint8_t* Out, size_t Length) {
  const size_t have =
      Offset >= base_end_ ? 0 : static_cast<size_t>(std::min<uint64_t>(Length, base_end_ - Offset));
  if (have != 0) base_->Read(Offset, Out, have);
  std::memset(Out + have, 0, Length - have);
}

// The new piece is filled whole, because a write may cover only part of it and later reads take
// the rest from here.
OverlayStore::Piece& OverlayStore::Written(uint64_t Index) {
  std::unique_ptr<Piece>& piece = pieces_[Index];
  if (!piece) {
    piece = std::make_unique<Piece>();
    ReadBase(Index * kPieceBytes, piece->data(), kPieceBytes);
  }
  return *piece;
}

void OverlayStore::Read(uint64_t Offset, void* Buffer, size_t Length) {
  auto* out = static_cast<uint8_t*>(Buffer);
  while (Length != 0) {
    const uint64_t index = Offset / kPieceBytes;
    const size_t at = static_cast<size_t>(Offset % kPieceBytes);
    const size_t n = std::min(Length, kPieceBytes - at);
    const auto found = pieces_.find(index);
    if (found != pieces_.end()) {
      std::memcpy(out, found->second->data() + at, n);
    } else {
      ReadBase(Offset, out, n);
    }
    out += n;
    Offset += n;
    Length -= n;
  }
}

void OverlayStore::Write(uint64_t Offset, const void* Buffer, size_t Length) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  size_ = std::max(size_, Offset + Length);
  while (Length != 0) {
    const size_t at = static_cast<size_t>(Offset % kPieceBytes);
    const size_t n = std::min(Length, kPieceBytes - at);
    std::memcpy(Written(Offset / kPieceBytes).data() + at, in, n);
    in += n;
    Offset += n;
    Length -= n;
  }
}

void OverlayStore::Truncate(uint64_t Size) {
  // What lay past the cut reads as zeros if the medium grows again.
  for (auto it = pieces_.begin(); it != pieces_.end();) {
    const uint64_t start = it->first * kPieceBytes;
    if (start >= Size) {
      it = pieces_.erase(it);
      continue;
    }
    // With Size 5000, the piece starting at 4096 keeps 904 bytes and the other 3192 become zeros.
    if (start + kPieceBytes > Size) {
      const size_t keep = static_cast<size_t>(Size - start);
      std::memset(it->second->data() + keep, 0, kPieceBytes - keep);
    }
    ++it;
  }
  // This end only ever moves down, so growing the medium later cannot bring cut image bytes back.
  base_end_ = std::min(base_end_, Size);
  size_ = Size;
}

}  // namespace tool
