#include "tools/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "tools/session.h"

namespace tool {

namespace {

// The files this process holds locks on, by device and inode: a second descriptor of one of them
// would meet the process's own open file description lock.
std::vector<std::pair<dev_t, ino_t>>& Held() {
  // Never destroyed: the locks kept for the run end with the process, after static destructors.
  static auto* held = new std::vector<std::pair<dev_t, ino_t>>;
  return *held;
}

bool HeldHere(dev_t Device, ino_t Inode) {
  const auto& held = Held();
  return std::find(held.begin(), held.end(), std::make_pair(Device, Inode)) != held.end();
}

// Locks all of the file without waiting; false when another process holds a conflicting lock.
// Record locks belong to the process and end with its first close of any descriptor of the file,
// so they serve only where the kernel has no open file description locks.
bool LockWhole(int Fd, LockKind Kind) {
  struct flock range {};
  range.l_type = Kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however the file grows
  if (::fcntl(Fd, F_OFD_SETLK, &range) == 0) return true;
  if (errno == EINVAL) {
    range.l_pid = 0;
    if (::fcntl(Fd, F_SETLK, &range) == 0) return true;
  }
  return false;
}

}  // namespace

FileLock FileLock::Take(const std::string& Path, const Request& How) {
  FileLock lock;
  struct stat st {};
  if (::stat(Path.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : !How.Create) return lock;
  // Non-blocking all the same: a file replaced by a FIFO since must not hang the open.
  const int flags = (How.Kind == LockKind::kExclusive ? O_RDWR : O_RDONLY) | O_NONBLOCK |
                    O_CLOEXEC | O_NOCTTY | (How.Create ? O_CREAT : 0);
  lock.fd_ = ::open(Path.c_str(), flags, How.CreateMode);
  if (lock.fd_ < 0) return lock;
  if (::fstat(lock.fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    lock.Release();
    return lock;
  }
  if (!How.Lock || HeldHere(st.st_dev, st.st_ino)) return lock;
  if (!LockWhole(lock.fd_, How.Kind)) {
    const int why = errno;
    lock.Release();
    if (why == EAGAIN || why == EACCES) {
      throw UsageError(How.Noun + " " + Path +
                       ": another process is using it (the file is locked)" + How.Hint);
    }
    return lock;  // a file system without locks: nothing to hold
  }
  lock.locked_ = true;
  lock.device_ = st.st_dev;
  lock.inode_ = st.st_ino;
  Held().emplace_back(st.st_dev, st.st_ino);
  return lock;
}

FileLock::FileLock(FileLock&& Other) noexcept
    : fd_(std::exchange(Other.fd_, -1)),
      locked_(std::exchange(Other.locked_, false)),
      device_(Other.device_),
      inode_(Other.inode_) {}

FileLock& FileLock::operator=(FileLock&& Other) noexcept {
  if (this != &Other) {
    Release();
    fd_ = std::exchange(Other.fd_, -1);
    locked_ = std::exchange(Other.locked_, false);
    device_ = Other.device_;
    inode_ = Other.inode_;
  }
  return *this;
}

FileLock::~FileLock() {
  Release();
}

void FileLock::Release() {
  if (locked_) {
    auto& held = Held();
    const auto at = std::find(held.begin(), held.end(), std::make_pair(device_, inode_));
    if (at != held.end()) held.erase(at);
    locked_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LockForRun(const std::string& Path, const FileLock::Request& How) {
  if (Path.empty() || Path == "-") return;
  static auto* kept = new std::vector<FileLock>;
  FileLock lock = FileLock::Take(Path, How);
  if (lock.Fd() >= 0) kept->push_back(std::move(lock));
}

}  // namespace tool
