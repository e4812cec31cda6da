#include "tools/commands/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/commands/standard_output.h"

namespace tool {

Bytes ReadFile(const std::string& Path) {
  if (Path == "-") {
    Bytes data;
    uint8_t piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, stdin)) != 0;) {
      data.insert(data.end(), piece, piece + n);
    }
    if (std::ferror(stdin)) {
      throw UsageError(std::string("standard input: read error: ") + std::strerror(errno));
    }
    return data;
  }
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw UsageError("input " + Path + ": cannot read: " + std::strerror(errno));
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("input " + Path + ": read error");
  return data;
}

void CheckReadable(const std::string& Path) {
  if (Path == "-") return;
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) {
    throw UsageError("input " + Path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw UsageError("input " + Path + ": not a regular file");
  if (::access(Path.c_str(), R_OK) != 0) {
    throw UsageError("input " + Path + ": " + std::strerror(errno));
  }
}

void CheckWritable(const std::string& Path) {
  if (Path == "-") return;
  if (::access(Path.c_str(), F_OK) == 0) {
    if (::access(Path.c_str(), W_OK) != 0) {
      throw UsageError("output " + Path + ": " + std::strerror(errno));
    }
    return;
  }
  const size_t slash = Path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : Path.substr(0, slash + 1);
  if (::access(dir.c_str(), W_OK) != 0) {
    throw UsageError("output " + Path + ": " + std::strerror(errno));
  }
}

void CheckNotImage(const std::string& Output, const std::string& Image) {
  if (Output == "-") return;
  struct stat out {
  }, image{};
  bool same = false;
  if (::stat(Output.c_str(), &out) == 0 && ::stat(Image.c_str(), &image) == 0) {
    same = out.st_dev == image.st_dev && out.st_ino == image.st_ino;
  } else {
    // One of them does not exist yet (--create): the same name is the same file to be.
    std::error_code ec1, ec2;
    same = std::filesystem::weakly_canonical(Output, ec1) ==
               std::filesystem::weakly_canonical(Image, ec2) &&
           !ec1 && !ec2;
  }
  if (same) {
    throw UsageError("output " + Output + " is the image " + Image +
                     " itself; writing it would destroy the image");
  }
}

void LockFiles(const CommandArgs& A, const std::string& Image) {
  struct stat input {
  }, image{};
  const bool is_image = !Image.empty() && ::stat(A.InFile.c_str(), &input) == 0 &&
                        ::stat(Image.c_str(), &image) == 0 && input.st_dev == image.st_dev &&
                        input.st_ino == image.st_ino;
  if (!is_image) LockForRun(A.InFile, {LockKind::kShared, "input", "", false, true});
  if (!A.OutFile.empty() && ::access(A.OutFile.c_str(), F_OK) == 0) {
    LockForRun(A.OutFile, {LockKind::kExclusive, "output", "", false, true});
  }
}

void OutputFailed(const std::string& Name, const char* Doing, int Error) {
  if (Name == kStandardOutputName) StandardOutputFailureSaid();
  throw std::runtime_error(Name + ": " + Doing + ": " + std::strerror(Error));
}

namespace {

std::string OutputName(const std::string& Label, const std::string& Path) {
  return Path == "-" ? kStandardOutputName : Label + " " + Path;
}

// Opens Path for writing from an empty start, as fopen "wb" does, but truncates only a regular
// file that holds bytes: ext4 takes any truncation as a file being replaced and writes the new
// data back when the file is closed, a flush of the whole output nobody asked for, and the file
// the lock has just made is empty already.
FILE* OpenEmptied(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  FILE* file = nullptr;
  if (::fstat(fd, &st) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_size == 0 || ::ftruncate(fd, 0) == 0)) {
    file = ::fdopen(fd, "wb");
  }
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

OutputFile::OutputFile(const std::string& Path) : path_(Path) {
  if (Path == "-") {
    file_ = StandardOutput();
    return;
  }
  // Locked before it is emptied: another process may be using a file of that name.
  LockForRun(Path, {LockKind::kExclusive, "output", "", true, true, 0666});
  file_ = OpenEmptied(Path);
  if (file_ == nullptr) throw UsageError("output " + Path + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  // Not closed: an error is on its way out already; what is lost is said by it.
  if (file_ != nullptr && file_ != StandardOutput()) std::fclose(file_);
}

void OutputFile::Write(const uint8_t* Data, size_t Length) {
  // A request's data goes out in one write of its own, behind what the stream holds; small
  // pieces gather in the stream's buffer.
  if (Length < BUFSIZ) {
    if (std::fwrite(Data, 1, Length, file_) != Length) {
      OutputFailed(OutputName("output", path_), "write failed", errno);
    }
    return;
  }
  if (std::fflush(file_) != 0) OutputFailed(OutputName("output", path_), "write failed", errno);
  const int fd = ::fileno(file_);
  for (size_t done = 0; done < Length;) {
    const ssize_t n = ::write(fd, Data + done, Length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) OutputFailed(OutputName("output", path_), "write failed", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
}

void OutputFile::Close(bool Sync) {
  if (file_ == nullptr) return;
  FILE* file = file_;
  file_ = nullptr;
  const std::string name = OutputName("output", path_);
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    const int error = errno != 0 ? errno : EIO;
    if (file != StandardOutput()) std::fclose(file);
    OutputFailed(name, "write failed", error);
  }
  // As dd conv=fsync: the data on the device before success is reported. A pipe or a terminal
  // has nothing to sync.
  if (Sync && ::fsync(fileno(file)) != 0 && errno != EINVAL && errno != ENOTSUP) {
    const int error = errno;
    if (file != StandardOutput()) std::fclose(file);
    OutputFailed(name, "fsync failed", error);
  }
  if (file != StandardOutput() && std::fclose(file) != 0) {
    OutputFailed(name, "write failed", errno != 0 ? errno : EIO);
  }
}

void WriteOutputText(const std::string& Label, const std::string& Path, const std::string& Text) {
  const std::string name = OutputName(Label, Path);
  FILE* file = Path == "-" ? StandardOutput() : OpenEmptied(Path);
  if (file == nullptr) OutputFailed(name, "cannot open", errno);
  errno = 0;
  bool ok = std::fwrite(Text.data(), 1, Text.size(), file) == Text.size();
  ok = (file == StandardOutput() ? std::fflush(file) == 0 : std::fclose(file) == 0) && ok;
  if (!ok) OutputFailed(name, "write failed", errno != 0 ? errno : EIO);
}

}  // namespace tool
