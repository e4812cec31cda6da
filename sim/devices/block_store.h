// Backing stores for the device models: a raw image file read and written in place, or memory.
// Offsets and lengths are in bytes; the device decides its own block size. Reads past the end of
// the stored data return zeros (an image file may be shorter than the medium it stands for).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class BlockStore {
 public:
  virtual ~BlockStore() = default;
  // Bytes held (the file's size, or the memory's).
  virtual uint64_t Size() const = 0;
  virtual void Read(uint64_t Offset, void* Buffer, size_t Length) = 0;
  // Throws when the store is read-only. A write past the end grows the store.
  virtual void Write(uint64_t Offset, const void* Buffer, size_t Length) = 0;
  // Cuts (or zero-extends) the store to Size bytes; a sequential medium ends its data this way.
  virtual void Truncate(uint64_t Size) = 0;
  virtual bool ReadOnly() const = 0;
  // The stored bytes at Offset, Length of them, where they lie in this process's memory (valid
  // until the next Write or Truncate); nullptr when the store keeps them elsewhere or holds
  // fewer bytes.
  virtual const uint8_t* View(uint64_t Offset, size_t Length) const {
    (void)Offset;
    (void)Length;
    return nullptr;
  }
};

// Memory, for tests and scratch media. Zeros a Truncate adds at the end are held as a count
// until something is written past them or Bytes() is asked for, so that a tape's millions of
// filemarks (zero headers) take no memory.
class MemoryStore : public BlockStore {
 public:
  explicit MemoryStore(uint64_t Size = 0) : bytes_(Size, 0) {}
  explicit MemoryStore(std::vector<uint8_t> Bytes) : bytes_(std::move(Bytes)) {}

  // Every byte of the store, the zeros at the end included.
  std::vector<uint8_t>& Bytes() {
    bytes_.resize(Size(), 0);
    zero_tail_ = 0;
    return bytes_;
  }
  void SetReadOnly(bool ReadOnly) { read_only_ = ReadOnly; }

  uint64_t Size() const override { return bytes_.size() + zero_tail_; }
  void Read(uint64_t Offset, void* Buffer, size_t Length) override;
  void Write(uint64_t Offset, const void* Buffer, size_t Length) override;
  void Truncate(uint64_t Size) override;
  bool ReadOnly() const override { return read_only_; }
  const uint8_t* View(uint64_t Offset, size_t Length) const override {
    return Offset <= bytes_.size() && Length <= bytes_.size() - Offset ? bytes_.data() + Offset
                                                                       : nullptr;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t zero_tail_ = 0;  // zeros past bytes_ that belong to the store
  bool read_only_ = false;
};

// Memory in pages, a page never written held as none: a sequential medium of millions of
// filemarks (zero headers) between its records takes memory for the records only. It offers no
// View, as the bytes of a range need not lie together.
class SparseStore : public BlockStore {
 public:
  static constexpr uint64_t kPageBytes = 4096;

  explicit SparseStore(const std::vector<uint8_t>& Bytes = {});

  uint64_t Size() const override { return size_; }
  void Read(uint64_t Offset, void* Buffer, size_t Length) override;
  void Write(uint64_t Offset, const void* Buffer, size_t Length) override;
  void Truncate(uint64_t Size) override;
  bool ReadOnly() const override { return false; }

 private:
  using Page = std::array<uint8_t, kPageBytes>;
  // Pages by number; every byte past size_ in them is zero.
  std::map<uint64_t, std::unique_ptr<Page>> pages_;
  uint64_t size_ = 0;
};

// A raw image file. Every write goes straight to the file with pwrite (no cache in this process),
// so a write that completed on the bus is in the file even if the host is killed afterwards.
// Opening a missing or unreadable file throws std::runtime_error naming the path and the reason.
class ImageFileStore : public BlockStore {
 public:
  enum class Mode : uint8_t { kReadWrite, kReadOnly };

  explicit ImageFileStore(const std::string& Path, Mode OpenMode = Mode::kReadWrite);
  // Creates (or empties) the file and sizes it to Size bytes of zeros.
  static ImageFileStore Create(const std::string& Path, uint64_t Size);
  ImageFileStore(ImageFileStore&& Other) noexcept;
  ImageFileStore& operator=(ImageFileStore&&) = delete;
  ~ImageFileStore() override;

  const std::string& Path() const { return path_; }

  uint64_t Size() const override;
  void Read(uint64_t Offset, void* Buffer, size_t Length) override;
  void Write(uint64_t Offset, const void* Buffer, size_t Length) override;
  void Truncate(uint64_t Size) override;
  bool ReadOnly() const override { return read_only_; }

 private:
  [[noreturn]] void Fail(const std::string& What) const;

  std::string path_;
  int fd_ = -1;
  bool read_only_ = false;
};

}  // namespace sim
