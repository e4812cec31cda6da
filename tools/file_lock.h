// Locks on the files a run works on, taken as QEMU's block layer takes them, so that a second run
// cannot mix its data into a file another run is writing, nor read it half written: a run that
// writes a file holds an exclusive lock on all of it, one that only reads it a shared lock. The
// locks are open file description locks (F_OFD_SETLK) where the kernel has them, POSIX record
// locks otherwise; both are advisory, meet each other, and end with the descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tool {

enum class LockKind : uint8_t { kShared, kExclusive };

// A descriptor of the file, open for reading (shared) or reading and writing (exclusive), that
// holds the lock unless the caller asked for none.
class FileLock {
 public:
  struct Request {
    LockKind Kind = LockKind::kShared;
    // The file's name in the refusal ("image", "output", ...).
    std::string Noun;
    // Appended to the refusal (what the user can do about it).
    std::string Hint;
    bool Create = false;  // a missing file is created empty
    bool Lock = true;     // false: the descriptor only, as --force-share asks
    mode_t CreateMode = 0644;
  };

  FileLock() = default;
  // Opens and locks Path. A lock another process holds is a usage error, one line:
  // "NOUN PATH: another process is using it (the file is locked)HINT". A file that cannot be
  // opened, or that is not a regular file (which is not opened at all: a FIFO's writer would see
  // a reader come and go), gives an empty object: the caller's own opening says why. A file this
  // process holds a lock on already is not locked again (the run's own files, as the image given as
  // the input of its own restore).
  static FileLock Take(const std::string& Path, const Request& How);
  FileLock(FileLock&& Other) noexcept;
  FileLock& operator=(FileLock&& Other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The descriptor, or -1.
  int Fd() const { return fd_; }

 private:
  void Release();

  int fd_ = -1;
  bool locked_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Locks Path, unless it is "-", for as long as the process runs.
void LockForRun(const std::string& Path, const FileLock::Request& How);

}  // namespace tool
