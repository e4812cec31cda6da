/*
 * Implements byte-addressed reads, writes and resizing over a flat vector, a map of fixed-size
 * pages, and a file descriptor. Each Read fills the caller's whole buffer, copying what is held
 * and putting zeros in the rest, so a short store is not an error. The two memory stores track a
 * logical size apart from the bytes they allocate, and their Write and Truncate must keep the two
 * in step. The file store keeps no size or position of its own: it asks the system each time and
 * passes explicit offsets.
 */
#include "sim/devices/block_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

void MemoryStore::Read(uint64_t Offset, void* Buffer, size_t Length) {
  if (Length == 0) return;  // the buffer of an empty read may be NULL
  auto* out = static_cast<uint8_t*>(Buffer);
  // Testing Offset first keeps the unsigned subtraction from wrapping. The zero tail needs no case
  // of its own, since it lies past bytes_ and is filled like any read beyond the end.
  const size_t have = Offset >= bytes_.size()
                          ? 0
                          : static_cast<size_t>(std::min<uint64_t>(Length, bytes_.size() - Offset));
  if (have != 0) std::memcpy(out, bytes_.data() + Offset, have);
  // Only what lies past the stored bytes reads as zeros.
  std::memset(out + have, 0, Length - have);
}

void MemoryStore::Write(uint64_t Offset, const void* Buffer, size_t Length) {
  if (read_only_) throw std::runtime_error("write to a read-only memory store");
  if (Length == 0) return;
  if (Offset + Length > bytes_.size()) {
    // Size() has to be taken before the resize, as it depends on bytes_. With 100 bytes held and a
    // tail of 900, writing 50 at 200 grows bytes_ to 250 and leaves a tail of 750, so the store
    // stays at 1000.
    const uint64_t size = Size();
    bytes_.resize(Offset + Length, 0);
    zero_tail_ = size > bytes_.size() ? size - bytes_.size() : 0;
  }
  std::memcpy(bytes_.data() + Offset, Buffer, Length);
}

void MemoryStore::Truncate(uint64_t Size) {
  if (Size <= bytes_.size()) {
    bytes_.resize(Size);
    zero_tail_ = 0;
  } else {
    // Also covers a cut that ends inside the tail: 100 bytes plus 900 zeros cut to 400 leaves a
    // tail of 300.
    zero_tail_ = Size - bytes_.size();
  }
}

SparseStore::SparseStore(const std::vector<uint8_t>& Bytes) {
  Write(0, Bytes.data(), Bytes.size());
}

void SparseStore::Read(uint64_t Offset, void* Buffer, size_t Length) {
  auto* out = static_cast<uint8_t*>(Buffer);
  for (size_t done = 0; done < Length;) {
    const uint64_t at = Offset + done;
    const size_t within = static_cast<size_t>(at % kPageBytes);
    // Stops each step at a page boundary: 10 bytes at 4090 are taken as 6 from page 0 and 4 from
    // page 1.
    const size_t n = std::min<size_t>(Length - done, kPageBytes - within);
    auto page = pages_.find(at / kPageBytes);
    if (page != pages_.end()) {
      std::memcpy(out + done, page->second->data() + within, n);
    } else {
      std::memset(out + done, 0, n);
    }
    done += n;
  }
}

void SparseStore::Write(uint64_t Offset, const void* Buffer, size_t Length) {
  // Returning here also keeps an empty write at a far Offset from raising size_ below.
  if (Length == 0) return;  // the buffer of an empty write may be NULL
  const auto* in = static_cast<const uint8_t*>(Buffer);
  for (size_t done = 0; done < Length;) {
    const uint64_t at = Offset + done;
    const size_t within = static_cast<size_t>(at % kPageBytes);
    const size_t n = std::min<size_t>(Length - done, kPageBytes - within);
    std::unique_ptr<Page>& page = pages_[at / kPageBytes];
    if (!page) page = std::make_unique<Page>();  // zeros
    std::memcpy(page->data() + within, in + done, n);
    done += n;
  }
  size_ = std::max(size_, Offset + Length);
}

void SparseStore::Truncate(uint64_t Size) {
  if (Size < size_) {
    // Pages wholly past the end go; the rest of the last page is zeros again.
    pages_.erase(pages_.lower_bound((Size + kPageBytes - 1) / kPageBytes), pages_.end());
    // For Size 5000, pages 2 and up are gone and page 1 is cleared from byte 904. Without this,
    // growing the store later would bring the old bytes back. When Size is a multiple of the page
    // size, this page was already erased and nothing is found.
    auto last = pages_.find(Size / kPageBytes);
    if (last != pages_.end()) {
      std::memset(last->second->data() + Size % kPageBytes, 0, kPageBytes - Size % kPageBytes);
    }
  }
  size_ = Size;
}

ImageFileStore::ImageFileStore(const std::string& Path, Mode OpenMode)
    : path_(Path), read_only_(OpenMode == Mode::kReadOnly) {
  fd_ = ::open(Path.c_str(), read_only_ ? O_RDONLY : O_RDWR);
  if (fd_ < 0) Fail("cannot open");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("cannot stat");
  // A constructor that throws gets no destructor call, so this branch closes the descriptor
  // itself.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("image file " + path_ + ": not a regular file");
  }
}

ImageFileStore ImageFileStore::Create(const std::string& Path, uint64_t Size) {
  int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    throw std::runtime_error("image file " + Path + ": cannot create: " + std::strerror(errno));
  }
  int rc = ::ftruncate(fd, static_cast<off_t>(Size));
  // Saved because close may overwrite errno before the message is built.
  int saved = errno;
  ::close(fd);
  if (rc != 0) {
    throw std::runtime_error("image file " + Path + ": cannot size: " + std::strerror(saved));
  }
  return ImageFileStore(Path);
}

ImageFileStore::ImageFileStore(ImageFileStore&& Other) noexcept
    : path_(std::move(Other.path_)), fd_(Other.fd_), read_only_(Other.read_only_) {
  // Leaves the source without a descriptor, so its destructor does not close the one now owned
  // here.
  Other.fd_ = -1;
}

ImageFileStore::~ImageFileStore() {
  if (fd_ >= 0) ::close(fd_);
}

void ImageFileStore::Fail(const std::string& What) const {
  // Must be called straight after the failed call, while errno is still its own; the text is
  // fetched before the string building below can change it.
  std::string reason = std::strerror(errno);
  throw std::runtime_error("image file " + path_ + ": " + What + ": " + reason);
}

uint64_t ImageFileStore::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("cannot stat");
  return static_cast<uint64_t>(st.st_size);
}

void ImageFileStore::Read(uint64_t Offset, void* Buffer, size_t Length) {
  auto* out = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Length) {
    // pread may return fewer bytes than asked, so the loop goes on from done until the buffer is
    // full or the file ends.
    ssize_t n = ::pread(fd_, out + done, Length - done, static_cast<off_t>(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read failed");
    }
    if (n == 0) break;  // past the end of the file: the rest reads as zeros
    done += static_cast<size_t>(n);
  }
  std::memset(out + done, 0, Length - done);
}

void ImageFileStore::Write(uint64_t Offset, const void* Buffer, size_t Length) {
  if (read_only_) throw std::runtime_error("image file " + path_ + ": opened read-only");
  const auto* in = static_cast<const uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Length) {
    ssize_t n = ::pwrite(fd_, in + done, Length - done, static_cast<off_t>(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes written by earlier passes stay in the file when a later one fails.
      Fail("write failed");
    }
    done += static_cast<size_t>(n);
  }
}

void ImageFileStore::Truncate(uint64_t Size) {
  if (read_only_) throw std::runtime_error("image file " + path_ + ": opened read-only");
  if (::ftruncate(fd_, static_cast<off_t>(Size)) != 0) Fail("truncate failed");
}

}  // namespace sim
