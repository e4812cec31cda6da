/*
 * Gives the commands their common ground: reading and writing files, keeping data on standard
 * output apart from messages, drawing progress, and sending SCSI requests to the driver. A Runner
 * sends a request through the session, retries a busy device, collects sense data and appends the
 * outcome as JSON to the context's "requests". The capacity and block transfer functions build on
 * it, splitting long transfers and passing data through a sink or a source. State shared across
 * calls is the set-aside output stream, the record of a failed standard output and the signal
 * flag. CloseStandardOutput belongs at the end, after the last output.
 */
#include "tools/commands/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace tool {

// ---- Files -------------------------------------------------------------------------------------

Bytes ReadFile(const std::string& Path) {
  // The size of standard input is not known beforehand, so it is gathered in pieces until fread
  // returns 0.
  if (Path == "-") {
    Bytes data;
    uint8_t piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, stdin)) != 0;) {
      data.insert(data.end(), piece, piece + n);
    }
    // fread returns 0 both at the end and on an error; only the error flag tells them apart.
    if (std::ferror(stdin)) {
      throw UsageError(std::string("standard input: read error: ") + std::strerror(errno));
    }
    return data;
  }
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw UsageError("input " + Path + ": cannot read: " + std::strerror(errno));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("input " + Path + ": read error");
  return data;
}

// Finds an unusable input before work starts, without opening it. Directories, pipes and devices
// given by name are refused; standard input, as "-", is not examined.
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

// Returns a reference so that SetAsideStandardOutput and CloseStandardOutput can assign through
// it. Null means that standard output has not been set aside.
FILE*& DataOutput() {
  static FILE* out = nullptr;
  return out;
}

// Keeps the real standard output for data and points descriptor 1 at standard error, so that later
// printf text cannot mix with the data.
void SetAsideStandardOutput() {
  // A second call would duplicate descriptor 1 after it already leads to standard error, and the
  // data would go there.
  if (DataOutput() != nullptr) return;
  // Text still in the buffer belongs to the old destination, so it goes out before the descriptor
  // changes. The dup has to come before the dup2 for the same reason: afterwards the old
  // destination is gone.
  std::fflush(stdout);
  DataOutput() = fdopen(dup(STDOUT_FILENO), "wb");
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

FILE* StandardOutput() {
  return DataOutput() != nullptr ? DataOutput() : stdout;
}

namespace {

// Standard output's first failed write, as a flush saw it, and whether a line has said so: a
// stream's error flag outlives the reason, and the run says it once.
struct StandardOutputState {
  int FirstError = 0;
  bool Reported = false;
} standard_output;

// Flushes and closes one stream of standard output, with the line of a failure not yet said.
bool CloseStream(FILE* Stream) {
  // Read before fclose, after which the stream may not be touched. errno is cleared so that a
  // value found below comes from the close.
  const bool lost = std::ferror(Stream) != 0;
  errno = 0;
  const bool closed = std::fclose(Stream) == 0;
  if (closed && !lost) return true;
  // The close's own reason comes first, then the one a flush saved earlier. With neither, the
  // message does without a reason.
  const int why = errno != 0 ? errno : standard_output.FirstError;
  if (!standard_output.Reported) {
    fprintf(stderr, "brivane-sim: standard output: write failed: %s\n",
            why != 0 ? std::strerror(why) : "a write to it failed");
    standard_output.Reported = true;
  }
  return false;
}

}  // namespace

// Keeps the reason of the first failure and prints nothing; CloseStream says it at the end of the
// run.
void FlushStandardOutput() {
  // A write that failed before this flush left its reason in errno: nothing since has failed.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && standard_output.FirstError == 0) {
    standard_output.FirstError = errno;
  }
}

bool CloseStandardOutput() {
  std::cout.flush();
  bool ok = true;
  if (DataOutput() != nullptr) {
    // The data stream is closed first and its result kept, and standard output is then closed even
    // when this failed. The pointer is cleared so that StandardOutput cannot hand out a closed
    // stream.
    ok = CloseStream(DataOutput());
    DataOutput() = nullptr;
  }
  // Set aside, standard output is standard error: what the run reported went there.
  return CloseStream(stdout) && ok;
}

// Always throws. The exception carries the message, so a failure of standard output is marked as
// reported and CloseStream does not say it again. Error is a parameter because errno may change
// while the text is put together.
void OutputFailed(const std::string& Name, const char* Doing, int Error) {
  if (Name == kStandardOutputName) standard_output.Reported = true;
  throw std::runtime_error(Name + ": " + Doing + ": " + std::strerror(Error));
}

void CheckWritable(const std::string& Path) {
  if (Path == "-") return;
  // An existing file must itself be writable; for a new one it is the directory that counts.
  if (::access(Path.c_str(), F_OK) == 0) {
    if (::access(Path.c_str(), W_OK) != 0) {
      throw UsageError("output " + Path + ": " + std::strerror(errno));
    }
    return;
  }
  const size_t slash = Path.find_last_of('/');
  // Keeps the slash, so that "/a.bin" gives "/" rather than an empty name; "out/a.bin" gives
  // "out/" and a bare "a.bin" gives ".".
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
    // Device and inode identify the file itself, so a hard link or a symbolic link to the image is
    // caught although the names differ.
    same = out.st_dev == image.st_dev && out.st_ino == image.st_ino;
  } else {
    // One of them does not exist yet (--create): the same name is the same file to be.
    std::error_code ec1, ec2;
    // weakly_canonical accepts a path whose last parts do not exist. If either path cannot be
    // resolved, the two count as different.
    same = std::filesystem::weakly_canonical(Output, ec1) ==
               std::filesystem::weakly_canonical(Image, ec2) &&
           !ec1 && !ec2;
  }
  if (same) {
    throw UsageError("output " + Output + " is the image " + Image +
                     " itself; writing it would destroy the image");
  }
}

// Takes a shared lock on the input, so that several runs may read it, and an exclusive one on the
// output. An input that is the image itself gets no lock here.
void LockFiles(const CommandArgs& A, const std::string& Image) {
  struct stat input {
  }, image{};
  const bool is_image = !Image.empty() && ::stat(A.InFile.c_str(), &input) == 0 &&
                        ::stat(Image.c_str(), &image) == 0 && input.st_dev == image.st_dev &&
                        input.st_ino == image.st_ino;
  if (!is_image) LockForRun(A.InFile, {LockKind::kShared, "input", "", false, true});
  // An output that does not exist yet is left alone; OutputFile locks it when it opens it.
  if (!A.OutFile.empty() && ::access(A.OutFile.c_str(), F_OK) == 0) {
    LockForRun(A.OutFile, {LockKind::kExclusive, "output", "", false, true});
  }
}

namespace {

// Gives exactly kStandardOutputName for "-", which is how OutputFailed recognizes standard output.
std::string OutputName(const std::string& Label, const std::string& Path) {
  return Path == "-" ? kStandardOutputName : Label + " " + Path;
}

}  // namespace

OutputFile::OutputFile(const std::string& Path) : path_(Path) {
  if (Path == "-") {
    // Borrowed, not owned: the destructor leaves this stream alone and Close just flushes it.
    file_ = StandardOutput();
    return;
  }
  // Locked before it is emptied: another process may be using a file of that name.
  LockForRun(Path, {LockKind::kExclusive, "output", "", true, true, 0666});
  file_ = std::fopen(Path.c_str(), "wb");
  if (file_ == nullptr) throw UsageError("output " + Path + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  // Not closed: an error is on its way out already; what is lost is said by it.
  if (file_ != nullptr && file_ != StandardOutput()) std::fclose(file_);
}

// The stream is buffered, so a full disk may not show until Close. A writer that skips Close can
// lose data without hearing of it, as the destructor ignores the result of its fclose.
void OutputFile::Write(const uint8_t* Data, size_t Length) {
  if (std::fwrite(Data, 1, Length, file_) != Length) {
    OutputFailed(OutputName("output", path_), "write failed", errno);
  }
}

void OutputFile::Close() {
  if (file_ == nullptr) return;
  FILE* file = file_;
  // Cleared before the close, so that the destructor does not close the file again when the
  // failure below throws. It also makes a second Close do nothing.
  file_ = nullptr;
  const bool ok = file == StandardOutput() ? std::fflush(file) == 0 && std::ferror(file) == 0
                                           : std::fclose(file) == 0;
  if (!ok) OutputFailed(OutputName("output", path_), "write failed", errno != 0 ? errno : EIO);
}

void WriteOutputText(const std::string& Label, const std::string& Path, const std::string& Text) {
  const std::string name = OutputName(Label, Path);
  FILE* file = Path == "-" ? StandardOutput() : std::fopen(Path.c_str(), "wb");
  if (file == nullptr) OutputFailed(name, "cannot open", errno);
  errno = 0;
  bool ok = std::fwrite(Text.data(), 1, Text.size(), file) == Text.size();
  // The flush or close stands on the left of && so that it happens even after a failed write.
  ok = (file == StandardOutput() ? std::fflush(file) == 0 : std::fclose(file) == 0) && ok;
  if (!ok) OutputFailed(name, "write failed", errno != 0 ? errno : EIO);
}

// ---- Progress on a terminal --------------------------------------------------------------------

namespace {

double WallSeconds() {
  // The monotonic clock does not jump when the system time is set, so elapsed times and rates stay
  // sound.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 1536 -> "1.5 KiB"
std::string Size(double Bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Stops at the last unit, so 2048 TiB prints as "2048.0 TiB".
  while (Bytes >= 1024 && u < 4) {
    Bytes /= 1024;
    ++u;
  }
  char text[32];
  snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", Bytes, units[u]);
  return text;
}

}  // namespace

// A total of 0 switches the display off, which also keeps Draw from dividing by zero.
Progress::Progress(bool Enabled, const char* Label, uint64_t Total, uint32_t BlockBytes)
    : enabled_(Enabled && Total != 0), label_(Label), total_(Total), block_bytes_(BlockBytes) {
  if (enabled_) start_ = WallSeconds();
}

Progress::~Progress() {
  // Ends the line that Draw kept rewriting, so that the next message starts on a fresh one.
  if (enabled_ && shown_) fputc('\n', stderr);
}

void Progress::Update(uint64_t Done) {
  if (!enabled_) return;
  const double now = WallSeconds() - start_;
  // Redraws at most about five times a second. The first update, while last_draw_ is still
  // negative, and the final one are not held back.
  if (Done < total_ && last_draw_ >= 0 && now - last_draw_ < 0.2) return;
  last_draw_ = now;
  Draw(Done, now);
}

void Progress::Draw(uint64_t Done, double Seconds) {
  shown_ = true;
  const int percent = static_cast<int>(Done * 100 / total_);
  const double bytes = double(Done) * block_bytes_;
  const double rate = Seconds > 0 ? bytes / Seconds : 0;
  std::string eta = "--:--";
  if (rate > 0) {
    // Assumes the average rate so far for the rest. 95 seconds show as "01:35"; there is no hours
    // field, so 3700 seconds show as "61:40".
    const auto left = static_cast<long long>((double(total_ - Done) * block_bytes_) / rate + 0.5);
    char text[32];
    snprintf(text, sizeof text, "%02lld:%02lld", left / 60, left % 60);
    eta = text;
  }
  // The carriage return redraws over the same line, and the trailing blanks cover the end of a
  // slightly longer one.
  fprintf(stderr, "\r%s %3d%% %llu/%llu blocks, %s, %s/s, %s left  ", label_, percent,
          static_cast<unsigned long long>(Done), static_cast<unsigned long long>(total_),
          Size(bytes).c_str(), Size(rate).c_str(), eta.c_str());
  fflush(stderr);
}

// ---- Requests and their results ----------------------------------------------------------------

namespace {

bool Succeeded(const sim::Request& R, bool ShortOk = false) {
  // The two high bits are flags, not part of the status: 0x84 is status 0x04 with valid autosense.
  const uint8_t status = R.SrbStatus & 0x3F;
  // A request completed twice, or not at all, counts as failed whatever its status. ShortOk
  // accepts the status that reports a length different from the one asked for.
  return R.Completions == 1 &&
         (status == SRB_STATUS_SUCCESS || (ShortOk && status == SRB_STATUS_DATA_OVERRUN));
}

Sense SenseOf(const sim::Request& R) {
  Sense s;
  // Byte 13 is the last one read below, so at least 14 bytes are needed. Otherwise the returned
  // Sense is left not valid.
  if ((R.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) == 0 || R.Sense.size() < 14) return s;
  s.Valid = true;
  s.Key = R.Sense[2] & 0x0F;
  s.Asc = R.Sense[12];
  s.Ascq = R.Sense[13];
  s.Raw = R.Sense;
  return s;
}

// The sense-key-specific bytes (fixed format bytes 15-17, SKSV set), as the key gives them
// meaning: the field in error for ILLEGAL REQUEST, a progress indication for NOT READY and
// NO SENSE, the retry count for the media and hardware errors.
json SenseKeySpecific(uint8_t Key, const uint8_t* B) {
  json j = {{"bytes", Hex(Bytes(B, B + 3))}};
  const uint16_t value = static_cast<uint16_t>(B[1] << 8 | B[2]);
  // For the bytes C9 00 02 the result is the CDB, byte 2, bit 1: 0x40 selects the CDB, 0x08 says
  // that the bit number in the low three bits counts.
  if (Key == 0x05) {
    j["field_in"] = (B[0] & 0x40) != 0 ? "CDB" : "parameter list";
    j["field_byte"] = value;
    if ((B[0] & 0x08) != 0) j["field_bit"] = B[0] & 0x07;
  } else if (Key == 0x00 || Key == 0x02) {
    // The value is a fraction of 65536, so 0x8000 is 50 percent.
    j["progress_percent"] = value * 100.0 / 65536.0;
  } else if (Key == 0x01 || Key == 0x03 || Key == 0x04) {
    j["retry_count"] = value;
  }
  return j;
}

json SenseJson(const Sense& S) {
  json j = {{"key", S.Key},
            {"key_name", SenseKeyName(S.Key)},
            {"asc", S.Asc},
            {"ascq", S.Ascq},
            {"text", AdditionalSenseName(S.Asc, S.Ascq)},
            {"bytes", Hex(S.Raw)}};
  if (S.FromRequestSense) j["from"] = "REQUEST SENSE";
  if (S.Raw.empty()) return j;
  const uint8_t* b = S.Raw.data();
  // The top bit is the valid flag of the information field, not part of the code: F0 is response
  // code 70.
  const uint8_t code = b[0] & 0x7F;
  j["response_code"] = code;
  j["format"] = code == 0x72 || code == 0x73 ? "descriptor" : "fixed";
  j["deferred"] = code == 0x71 || code == 0x73;
  // The offsets below hold for the fixed format. Each field is added only when the sense data is
  // long enough to contain it; the information field, for one, takes bytes 3 to 6 and so needs 7.
  if (code == 0x70 || code == 0x71) {
    j["valid"] = (b[0] & 0x80) != 0;
    if (S.Raw.size() >= 7 && (b[0] & 0x80) != 0) j["information"] = Be32(b + 3);
    if (S.Raw.size() >= 3) {
      j["filemark"] = (b[2] & 0x80) != 0;
      j["eom"] = (b[2] & 0x40) != 0;
      j["ili"] = (b[2] & 0x20) != 0;
    }
    if (S.Raw.size() >= 18 && (b[15] & 0x80) != 0) {
      j["sense_key_specific"] = SenseKeySpecific(S.Key, b + 15);
    }
  }
  return j;
}

const char* DirectionName(ULONG SrbFlags) {
  // The in flag is tested first, so a request with both flags set shows as "in".
  if (SrbFlags & SRB_FLAGS_DATA_IN) return "in";
  if (SrbFlags & SRB_FLAGS_DATA_OUT) return "out";
  return "none";
}

json RequestJson(const Outcome& O) {
  const sim::Request& r = *O.R;
  // The residual is signed: 512 bytes requested and 36 moved give 476, and a count above the
  // buffer's size gives a negative number instead of wrapping.
  json j = {{"cdb", Hex(r.Cdb)},
            {"command", OpcodeName(r.Cdb.empty() ? 0 : r.Cdb[0])},
            {"srb_status", r.SrbStatus},
            {"srb_status_name", sim::SrbStatusName(r.SrbStatus)},
            {"autosense_valid", (r.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0},
            {"scsi_status", r.ScsiStatus},
            {"scsi_status_name", ScsiStatusName(r.ScsiStatus)},
            {"direction", DirectionName(r.SrbFlags)},
            {"bytes", r.FinalTransferLength},
            {"requested", r.Data.size()},
            {"residual", int64_t(r.Data.size()) - int64_t(r.FinalTransferLength)},
            {"timed_out", r.TimedOut},
            {"interrupts", r.Interrupts}};
  if (O.S.Valid) j["sense"] = SenseJson(O.S);
  return j;
}

}  // namespace

Outcome Runner::Run(const Bytes& Cdb, size_t InBytes, const Bytes* Out, bool ShortOk, bool Report,
                    ULONG Timeout) {
  Outcome o;
  // As a host does: a busy device, or one becoming ready (a tape still rewinding), is asked
  // again a little later.
  for (int attempt = 0;; ++attempt) {
    o = Once(Cdb, InBytes, Out, ShortOk, Timeout);
    // Sense 02/04/01 means that the unit is becoming ready. Other not-ready conditions, such as a
    // missing medium, are not retried.
    const bool busy = (o.R->SrbStatus & 0x3F) == SRB_STATUS_BUSY ||
                      (o.S.Valid && o.S.Key == 0x02 && o.S.Asc == 0x04 && o.S.Ascq == 0x01);
    // The first try does not count as a retry, so a device that stays busy is asked kRetries + 1
    // times and the last outcome is returned as it is.
    if (!busy || attempt >= kRetries) break;
    c_.S.Host().Wait(kRetryDelay);
  }
  // Records the final attempt alone; the busy ones before it leave no trace in the result.
  if (Report) Record(o);
  return o;
}

void Runner::Record(const Outcome& O) {
  c_.Out["requests"].push_back(RequestJson(O));
}

Outcome Runner::Once(const Bytes& Cdb, size_t InBytes, const Bytes* Out, bool ShortOk,
                     ULONG Timeout) {
  Outcome o;
  o.R = c_.S.Scsi(Cdb, InBytes, Out, Timeout);
  o.Ok = Succeeded(*o.R, ShortOk);
  o.S = SenseOf(*o.R);
  if (!o.Ok && !o.S.Valid && o.R->ScsiStatus == SCSISTAT_CHECK_CONDITION) {
    // A packet device keeps its sense data for the host to ask for. A tape still moving after
    // the command (spacing, rewinding) is busy for the REQUEST SENSE too, and is asked again
    // as the command itself would be.
    const Bytes request_sense = Cdb6(op::kRequestSense, 0, 0, 0, 18);
    sim::RequestHandle rs = c_.S.Scsi(request_sense, 18);
    for (int attempt = 0; (rs->SrbStatus & 0x3F) == SRB_STATUS_BUSY && attempt < kRetries;
         ++attempt) {
      c_.S.Host().Wait(kRetryDelay);
      rs = c_.S.Scsi(request_sense, 18);
    }
    // Sense data may be shorter than the 18 bytes asked for, so a short transfer is accepted as
    // long as it reaches byte 13. The outcome keeps the failed command as its request and gains
    // only the sense.
    if (Succeeded(*rs, true) && rs->FinalTransferLength >= 14) {
      o.S.Valid = true;
      o.S.FromRequestSense = true;
      o.S.Key = rs->Data[2] & 0x0F;
      o.S.Asc = rs->Data[12];
      o.S.Ascq = rs->Data[13];
      // Copies just the bytes the device sent, leaving out the unused rest of the buffer.
      o.S.Raw.assign(rs->Data.begin(), rs->Data.begin() + rs->FinalTransferLength);
    }
  }
  return o;
}

bool Ready(Context& C) {
  if (!C.S.AdapterFound()) {
    fprintf(stderr, "brivane-sim: the driver found no adapter (HwFindAdapter returned %u)\n",
            C.S.Host().FindAdapterResult());
    C.Out["error"] = "adapter not found";
    return false;
  }
  return true;
}

// For commands that move no data in either direction. The request is recorded whether or not it
// succeeds.
int RunOne(Context& C, const Bytes& Cdb, ULONG Timeout) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  return r.Run(Cdb, 0, nullptr, false, true, Timeout).Ok ? kExitOk : kExitFailed;
}

bool IsPacket(Context& C) {
  return C.S.Learned().IsPacketDevice;
}

bool IsTape(Context& C) {
  return C.S.Learned().IsTapeDevice;
}

// ---- Medium geometry from READ CAPACITY --------------------------------------------------------

std::optional<Capacity> ReadCapacity(Runner& R, bool Report) {
  Outcome o = R.Run(Cdb10(op::kReadCapacity, 0, 0), 8, nullptr, false, Report);
  if (!o.Ok || o.R->FinalTransferLength < 8) {
    // Run has already recorded the request when Report is set. Without it a success stays out of
    // the result, but a failure is still added.
    if (!Report) R.Record(o);
    return std::nullopt;
  }
  // Both fields are big-endian: 00 00 0F FF 00 00 02 00 is last address 4095 with blocks of 512
  // bytes, or 4096 blocks.
  Capacity cap{Be32(o.R->Data.data()), Be32(o.R->Data.data() + 4)};
  // Callers divide by the block length, as BlocksPerRequest does, so zero must not get past this
  // point.
  if (cap.BlockLength == 0) {
    fprintf(stderr, "brivane-sim: READ CAPACITY reported a block length of 0\n");
    return std::nullopt;
  }
  return cap;
}

// The Windows 2000 build reports a CD-ROM's READ CAPACITY as the largest address when the device
// gives a small one, as the file systems there expect, so a whole-disc dump asks the table of
// contents for the lead-out. Falls back to READ CAPACITY.
std::optional<Capacity> MediumCapacity(Context& C, Runner& R) {
  const LearnedState l = C.S.Learned();
  // Bits 8 to 12 of the identify word hold the packet device's type, and 5 is a CD-ROM: 0x8580
  // gives 0x85, masked to 0x05.
  if (l.IsPacketDevice && ((l.IdentifyWord0 >> 8) & 0x1F) == 0x05) {
    constexpr uint16_t kAllocation = 804;  // header and 100 descriptors
    // Most discs have fewer than 100 tracks, so a short transfer is expected here. n is limited to
    // what both arrived and fits the buffer.
    Outcome o = R.Run(Cdb10(0x43, 0, kAllocation), kAllocation, nullptr, true, false);
    const size_t n = o.Ok ? std::min<size_t>(o.R->FinalTransferLength, o.R->Data.size()) : 0;
    for (size_t at = 4; at + 8 <= n; at += 8) {
      // Track number AA marks the lead-out, whose address is the first one past the data. A
      // lead-out at 1000 gives 999 as the last block; at 0 the subtraction would wrap, so such an
      // entry is passed over.
      if (o.R->Data[at + 2] == 0xAA) {
        const uint32_t leadout = Be32(o.R->Data.data() + at + 4);
        if (leadout != 0) return Capacity{leadout - 1, 2048};
      }
    }
  }
  return ReadCapacity(R, false);
}

// ---- Block transfers ---------------------------------------------------------------------------

void CheckCount(const CommandArgs& A, const char* Name) {
  if (A.Count == 0) throw UsageError(std::string(Name) + ": COUNT must be at least 1");
}

uint32_t BlocksPerRequest(Context& C, uint32_t BlockLength) {
  // Rounds down to whole blocks: 65536 bytes hold 32 blocks of 2048. A block longer than the
  // maximum still gives 1, so that the transfer loops advance.
  return std::max<uint32_t>(1, C.S.MaxTransfer() / BlockLength);
}

bool ReadBlocks(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                const DataSink& Sink, Progress* Bar,
                std::function<Bytes(uint32_t, uint32_t)> MakeCdb) {
  // READ(10) has a 16-bit block count, hence the cap. With 32 blocks a request, 100 blocks are
  // read as 32, 32, 32 and 4.
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, BlockLength), 0xFFFF);
  uint64_t done = 0;
  while (done < Count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, Count - done));
    const uint32_t at = Lba + static_cast<uint32_t>(done);
    Bytes cdb = MakeCdb ? MakeCdb(at, n) : Cdb10(op::kRead10, at, static_cast<uint16_t>(n));
    Outcome o = R.Run(cdb, size_t(n) * BlockLength, nullptr, false, false);
    // A request that succeeds with fewer bytes stops the read too, since its missing blocks would
    // shift the ones after them. Pieces already handed to Sink stay there.
    if (!o.Ok || o.R->FinalTransferLength != size_t(n) * BlockLength) {
      R.Record(o);
      if (o.Ok) {
        fprintf(stderr, "brivane-sim: short read at block %u\n", at);
      } else {
        fprintf(stderr, "brivane-sim: stopped at block %u: the read of blocks %u-%u failed\n", at,
                at, at + n - 1);
      }
      return false;
    }
    // The sink must be done with the data when it returns, because the request is released next.
    Sink(o.R->Data.data(), o.R->Data.size());
    Session::Release(*o.R);
    done += n;
    if (Bar != nullptr) Bar->Update(done);
  }
  return true;
}

namespace {

// Written by the signal handler and read by the transfer loop, which is what volatile sig_atomic_t
// is for.
volatile sig_atomic_t interruption = 0;
// One slot for the process, so two CatchInterruption objects must not overlap: the second would
// save this code's own handler as the previous one.
struct sigaction previous_int {
}, previous_term{};

void NoteInterruption(int Signal) {
  interruption = Signal;
}

// A wall-clock pause after each write request (BRIVANE_SIM_WRITE_DELAY_MS), so that a test can
// interrupt a transfer part way on any machine.
void WriteDelay() {
  // The environment is read once, at the first write; later changes to the variable have no
  // effect.
  static const long kMilliseconds = [] {
    const char* text = std::getenv("BRIVANE_SIM_WRITE_DELAY_MS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  if (kMilliseconds > 0) ::usleep(static_cast<useconds_t>(kMilliseconds) * 1000);
}

}  // namespace

CatchInterruption::CatchInterruption() {
  // Zeroed flags mean no SA_RESTART, so a signal can also break off a blocking read of the input.
  struct sigaction action {};
  action.sa_handler = NoteInterruption;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

CatchInterruption::~CatchInterruption() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
}

int Interruption() {
  return interruption;
}

bool WriteBlocks(Context& C, Runner& R, uint32_t Lba, const Bytes& Data, uint32_t BlockLength,
                 Progress* Bar, uint64_t* Written) {
  // The division drops an incomplete block at the end: 1300 bytes at 512 a block write 2 blocks.
  return WriteBlocksFrom(
      C, R, Lba, Data.size() / BlockLength, BlockLength,
      [&Data, BlockLength](uint64_t First, Bytes& Piece) {
        std::copy_n(Data.begin() + First * BlockLength, Piece.size(), Piece.begin());
        return Piece.size() / BlockLength;
      },
      Bar, Written);
}

bool WriteBlocksFrom(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                     const BlockSource& Source, Progress* Bar, uint64_t* Written) {
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, BlockLength), 0xFFFF);
  const uint64_t count = Count;
  uint64_t done = 0;
  if (Written != nullptr) *Written = 0;
  Bytes piece;
  while (done < count) {
    // Looked at between requests, so a signal never cuts one in half. The caller learns from
    // Written how far the medium has changed.
    if (Interruption() != 0) return false;
    const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(per, count - done));
    const uint32_t at = Lba + static_cast<uint32_t>(done);
    piece.resize(size_t(asked) * BlockLength);
    // Source may fill less than it was offered, and a count above that is cut back to it.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Source(done, piece), asked));
    if (n == 0) break;
    // The buffer's size sets the length of the transfer, so it has to match the block count in the
    // command. The next round grows it again.
    piece.resize(size_t(n) * BlockLength);
    Outcome o = R.Run(Cdb10(op::kWrite10, at, static_cast<uint16_t>(n)), 0, &piece, false, false);
    if (!o.Ok) {
      R.Record(o);
      return false;
    }
    Session::Release(*o.R);
    done += n;
    // Updated after each success, so on a failure it covers the requests before the failed one.
    if (Written != nullptr) *Written = done;
    if (Bar != nullptr) Bar->Update(done);
    WriteDelay();
    // A short piece means the input has ended, and Source is not called again. If 100 blocks are
    // allowed at 32 a request and the input holds 40, the writes are 32 and 8 and the result is
    // true.
    if (n < asked) break;
  }
  return true;
}

DataSink ReadSink(Context& C, std::unique_ptr<OutputFile>& Out, uint64_t& Offset) {
  // One dump across the pieces, so that repeated lines collapse across requests; it ends when
  // the last copy of the sink goes.
  auto dumper = std::make_shared<HexDumper>(stdout, Offset);
  // Out and Offset are held by reference and must outlive each copy of the sink.
  return [&C, &Out, &Offset, dumper](const uint8_t* Data, size_t Length) {
    if (!C.A.OutFile.empty()) {
      // Opening empties the file, so it waits for the first data: a read that fails at once leaves
      // an existing file as it was.
      if (!Out) Out = std::make_unique<OutputFile>(C.A.OutFile);
      Out->Write(Data, Length);
    } else if (!C.Json) {
      dumper->Write(Data, Length);
    }
    Offset += Length;
  };
}

// ---- The result --------------------------------------------------------------------------------

Bytes BytesOf(const json& HexText) {
  // Text that does not parse as hex gives an empty result, the same as empty text; a JSON value
  // that is not a string throws.
  return ParseHex(HexText.get<std::string>()).value_or(Bytes{});
}

}  // namespace tool
