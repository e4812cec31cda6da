/*
 * Turns a command name into SCSI requests on a simulated adapter and reports the outcome as text
 * or JSON. FindCommand picks a handler from a table; a handler that needs a device first tests
 * Ready, then sends its CDBs through a Runner, which retries a busy device, collects sense data
 * and records the request when asked to. Transfer loops split their work by the driver's maximum
 * transfer length and hand each piece to a sink or take it from a buffer. Results gather in the
 * Context's Out object, with printing suppressed when its Json flag is set, and bad files or
 * arguments leave as a UsageError. CheckArguments has to run before the handler, because handlers
 * use parsed values without testing them again.
 */
#include "tools/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace tool {

namespace {

using nlohmann::json;

// ---- Files -------------------------------------------------------------------------------------

Bytes ReadFile(const std::string& Path) {
  // The stream is opened in binary mode so that no byte is translated. An empty file yields an
  // empty vector, which callers that need data must refuse themselves.
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw UsageError("input " + Path + ": cannot read: " + std::strerror(errno));
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("input " + Path + ": read error");
  return data;
}

// Tests an input path without opening it: stat finds a missing file, the mode rules out
// directories and devices, and access asks for read permission. stat follows symbolic links, so a
// link to a regular file passes. Each message takes errno straight after the call that set it.
void CheckReadable(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) {
    throw UsageError("input " + Path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw UsageError("input " + Path + ": not a regular file");
  if (::access(Path.c_str(), R_OK) != 0) {
    throw UsageError("input " + Path + ": " + std::strerror(errno));
  }
}

}  // namespace

// Tells whether an output could be written, without creating or truncating it. An existing path
// needs write permission itself; a new one needs it on its directory. Failure is a UsageError,
// success is simply a return.
void CheckWritable(const std::string& Path) {
  if (::access(Path.c_str(), F_OK) == 0) {
    if (::access(Path.c_str(), W_OK) != 0) {
      throw UsageError("output " + Path + ": " + std::strerror(errno));
    }
    return;
  }
  const size_t slash = Path.find_last_of('/');
  // The slash stays in the directory so that a file in the root gives "/" and not an empty string.
  // "/out.bin" yields "/", "a/b.bin" yields "a/" and a bare "b.bin" yields ".".
  const std::string dir = slash == std::string::npos ? "." : Path.substr(0, slash + 1);
  if (::access(dir.c_str(), W_OK) != 0) {
    throw UsageError("output " + Path + ": " + std::strerror(errno));
  }
}

namespace {

// Owns one stdio stream from construction to destruction. The constructor throws when the file
// cannot be opened, so Write can count on a usable stream. Opening truncates an existing file, so
// the moment of construction matters to callers. Pass it by reference or unique_ptr: the stream
// must have a single owner that closes it.
class OutputFile {
 public:
  explicit OutputFile(const std::string& Path) : path_(Path) {
    file_ = std::fopen(Path.c_str(), "wb");
    if (file_ == nullptr) throw UsageError("output " + Path + ": " + std::strerror(errno));
  }
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(const uint8_t* Data, size_t Length) {
    // Items are one byte long, so the return value is the number of bytes taken and anything below
    // Length is a failure. A Length of 0 returns 0 and passes.
    if (std::fwrite(Data, 1, Length, file_) != Length) {
      throw UsageError("output " + path_ + ": write error: " + std::strerror(errno));
    }
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

// ---- Progress on a terminal --------------------------------------------------------------------

class Progress {
 public:
  // A total of 0 switches the bar off, which also keeps Update from dividing by zero. Label is
  // kept as a bare pointer and must outlive the object; the callers pass string literals.
  Progress(bool Enabled, const char* Label, uint64_t Total)
      : enabled_(Enabled && Total != 0), label_(Label), total_(Total) {}
  ~Progress() {
    // The bar redraws one line with a carriage return, so a newline is owed only when something
    // was drawn. Without it the next message would land on the bar.
    if (enabled_ && shown_) fputc('\n', stderr);
  }
  void Update(uint64_t Done) {
    if (!enabled_) return;
    // Rounds down, so 100 appears only once Done reaches the total: 199 of 200 blocks gives 99.
    const int percent = static_cast<int>(Done * 100 / total_);
    // Redraws only when the whole percentage changes, so a long transfer doesn't flood the
    // terminal with a line per request. last_ starts at -1 so that 0 percent is drawn too.
    if (percent == last_) return;
    last_ = percent;
    shown_ = true;
    constexpr int kWidth = 40;
    const int fill = percent * kWidth / 100;
    // The precision cuts the row of hashes to fill characters and the field width pads an empty
    // string with the rest: 50 percent gives 20 hashes and 20 blanks. The row must be at least
    // kWidth characters long.
    fprintf(stderr, "\r%s [%.*s%*s] %3d%% %llu/%llu blocks", label_, fill,
            "########################################", kWidth - fill, "", percent,
            static_cast<unsigned long long>(Done), static_cast<unsigned long long>(total_));
    fflush(stderr);
  }

 private:
  bool enabled_;
  const char* label_;
  uint64_t total_;
  int last_ = -1;
  bool shown_ = false;
};

// ---- Requests and their results ----------------------------------------------------------------

bool Succeeded(const sim::Request& R, bool ShortOk = false) {
  // The two top bits of the SRB status are flags, not part of the code. A failed request with
  // valid autosense reads 0x84, and the mask leaves 0x04, the plain error code.
  const uint8_t status = R.SrbStatus & 0x3F;
  // A request completed twice, or not at all, fails whatever its status says. The overrun status
  // is also how a shorter transfer than asked for is reported, so it counts as success only for
  // callers whose length is an upper limit.
  return R.Completions == 1 &&
         (status == SRB_STATUS_SUCCESS || (ShortOk && status == SRB_STATUS_DATA_OVERRUN));
}

// Valid guards the other members: while it is false the three codes are zero and Raw is empty.
// Both places that set it first make sure of 14 bytes, so code that has seen Valid may index Raw
// that far.
struct Sense {
  bool Valid = false;
  bool FromRequestSense = false;
  uint8_t Key = 0, Asc = 0, Ascq = 0;
  Bytes Raw;
};

// Accepts sense data only when the driver flagged it as valid and it reaches offset 13, where the
// qualifier sits in the fixed format. Otherwise the result stays empty, and Once may then ask the
// device itself.
Sense SenseOf(const sim::Request& R) {
  Sense s;
  if ((R.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) == 0 || R.Sense.size() < 14) return s;
  s.Valid = true;
  // The upper bits of this byte are flags, among them the filemark bit. They are dropped from the
  // key but stay in Raw, where TapeRead looks for them.
  s.Key = R.Sense[2] & 0x0F;
  s.Asc = R.Sense[12];
  s.Ascq = R.Sense[13];
  s.Raw = R.Sense;
  return s;
}

// The raw bytes go along so that fields not broken out here can still be read. "from" appears only
// for sense fetched by a separate request; its absence means the sense came with the failed
// request.
json SenseJson(const Sense& S) {
  json j = {{"key", S.Key},
            {"key_name", SenseKeyName(S.Key)},
            {"asc", S.Asc},
            {"ascq", S.Ascq},
            {"text", AdditionalSenseName(S.Asc, S.Ascq)},
            {"bytes", Hex(S.Raw)}};
  if (S.FromRequestSense) j["from"] = "REQUEST SENSE";
  return j;
}

std::string SenseText(const Sense& S) {
  char b[64];
  // Fixed-size text goes through the buffer, which snprintf cannot overrun. The wording of the
  // additional sense code varies in length, so it is appended to the string instead.
  snprintf(b, sizeof b, "%s (key %X), ASC/ASCQ %02X/%02X", SenseKeyName(S.Key), S.Key, S.Asc,
           S.Ascq);
  std::string text = b;
  const std::string words = AdditionalSenseName(S.Asc, S.Ascq);
  if (!words.empty()) text += " " + words;
  if (S.FromRequestSense) text += " (from REQUEST SENSE)";
  return text;
}

// What a host sees of one request: the SRB status, the SCSI status and, on CHECK CONDITION, the
// sense data (from the request, or a REQUEST SENSE when the device kept its own).
struct Outcome {
  // Borrowed from the session, never freed here. Once sends a REQUEST SENSE while holding this
  // pointer, so the session has to keep earlier requests at a stable address.
  sim::Request* R = nullptr;
  Sense S;
  bool Ok = false;
};

// Sends CDBs and keeps no state of its own beyond the Context reference, so making a second Runner
// for the same Context is harmless; SensePage and ModeSelectList each make theirs.
class Runner {
 public:
  explicit Runner(Context& C) : c_(C) {}
  // 100 retries 50 ms apart let a device stay busy for 5 seconds of port time. The attempt after
  // the last delay, the 101st, gives the result even if it is busy again.
  static constexpr int kRetries = 100;
  static constexpr sim::Nanoseconds kRetryDelay = 50 * sim::kMillisecond;

  // Report decides whether the final outcome is recorded here. Transfer loops pass false and call
  // Record themselves on failure, so a long copy doesn't list hundreds of successful requests.
  // ShortOk lets an answer shorter than InBytes count as success.
  Outcome Run(const Bytes& Cdb, size_t InBytes = 0, const Bytes* Out = nullptr,
              bool ShortOk = false, bool Report = true, ULONG Timeout = 10) {
    Outcome o;
    // As a host does: a busy device, or one becoming ready (a tape still rewinding), is asked
    // again a little later.
    for (int attempt = 0;; ++attempt) {
      // Each attempt overwrites the last one, so callers see the final answer and the busy ones
      // before it go unreported.
      o = Once(Cdb, InBytes, Out, ShortOk, Timeout);
      // Two signs of a device worth waiting for: a busy SRB status, or sense key 2 (not ready)
      // with code 04/01 (becoming ready). Other not-ready codes end the loop at once and reach the
      // caller as a failure.
      const bool busy = (o.R->SrbStatus & 0x3F) == SRB_STATUS_BUSY ||
                        (o.S.Valid && o.S.Key == 0x02 && o.S.Asc == 0x04 && o.S.Ascq == 0x01);
      if (!busy || attempt >= kRetries) break;
      // Lets the port run between attempts. Sent back to back, the retries would give the device
      // no time to get ready.
      c_.S.Port().RunFor(kRetryDelay);
    }
    if (Report) Record(o);
    return o;
  }

  // Adds the request to the JSON list, or prints its one-line result.
  void Record(const Outcome& O) {
    json j = DecodeRequest(*O.R);
    if (O.S.Valid) j["sense"] = SenseJson(O.S);
    if (c_.Json) {
      // A missing "requests" entry starts as null, and push_back turns it into an array, so no
      // earlier setup is needed.
      c_.Out["requests"].push_back(std::move(j));
      return;
    }
    const sim::Request& r = *O.R;
    // An empty CDB is shown as operation code 0, so that no first byte is read from an empty
    // vector.
    printf("%s: %s%s, SCSI status %s (0x%02X)", OpcodeName(r.Cdb.empty() ? 0 : r.Cdb[0]),
           sim::SrbStatusName(r.SrbStatus),
           (r.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) ? " | AUTOSENSE_VALID" : "",
           ScsiStatusName(r.ScsiStatus), r.ScsiStatus);
    if (r.TimedOut) printf(", timed out");
    // A byte count says something only for a request that had a data phase; TEST UNIT READY, for
    // example, prints none.
    if (r.SrbFlags & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT)) {
      printf(", %u bytes", r.FinalTransferLength);
    }
    printf("\n");
    if (O.S.Valid) printf("  sense: %s\n", SenseText(O.S).c_str());
  }

 private:
  // One attempt, without retry. Ok describes the original request alone: a REQUEST SENSE that
  // follows can add sense data but never turns the failure into a success.
  Outcome Once(const Bytes& Cdb, size_t InBytes, const Bytes* Out, bool ShortOk, ULONG Timeout) {
    Outcome o;
    o.R = &c_.S.Scsi(Cdb, InBytes, Out, Timeout);
    o.Ok = Succeeded(*o.R, ShortOk);
    o.S = SenseOf(*o.R);
    // Asks for sense only when the request failed with CHECK CONDITION and brought none along.
    // Sense that came with the request is kept, since asking again could return something newer.
    if (!o.Ok && !o.S.Valid && o.R->ScsiStatus == SCSISTAT_CHECK_CONDITION) {
      // A packet device keeps its sense data for the host to ask for.
      sim::Request& rs = c_.S.Scsi(Cdb6(op::kRequestSense, 0, 0, 0, 18), 18);
      // A short answer is accepted, but 14 bytes are needed to reach the qualifier at offset 13.
      // If this request fails as well, the outcome simply stays without sense.
      if (Succeeded(rs, true) && rs.FinalTransferLength >= 14) {
        o.S.Valid = true;
        o.S.FromRequestSense = true;
        o.S.Key = rs.Data[2] & 0x0F;
        o.S.Asc = rs.Data[12];
        o.S.Ascq = rs.Data[13];
        // Cut to the length transferred, so that buffer space the device didn't fill is not shown
        // as sense.
        o.S.Raw.assign(rs.Data.begin(), rs.Data.begin() + rs.FinalTransferLength);
      }
    }
    return o;
  }

  Context& c_;
};

// The format string is argument 2 and its values start at 3, which lets the compiler check callers
// as it does for printf. The attribute needs this separate declaration because it cannot follow
// the parameter list of a definition.
void Print(Context& C, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Print(Context& C, const char* Format, ...) {
  // Keeps prose off stdout in JSON mode, so callers can print without testing the flag themselves.
  if (C.Json) return;
  va_list args;
  va_start(args, Format);
  vprintf(Format, args);
  va_end(args);
}

// Refuses a command on an adapter without a device: the driver would only say so per request.
bool Ready(Context& C) {
  if (!C.S.AdapterFound()) {
    // Goes to stderr in both modes, and the JSON gets an "error" entry as well, so a reader of
    // either output learns why nothing ran.
    fprintf(stderr, "brivane-sim: the driver found no adapter (HwFindAdapter returned %u)\n",
            C.S.Port().FindAdapterResult());
    C.Out["error"] = "adapter not found";
    return false;
  }
  return true;
}

bool IsPacket(Context& C) {
  return C.S.Learned().IsPacketDevice;
}

// ---- Medium geometry from READ CAPACITY --------------------------------------------------------

struct Capacity {
  uint32_t LastLba = 0;
  uint32_t BlockLength = 0;
  // LastLba is the address of the last block, hence the one added. Widening comes first:
  // 0xFFFFFFFF gives 4294967296 blocks, where a 32-bit sum would wrap to 0.
  uint64_t Blocks() const { return uint64_t(LastLba) + 1; }
};

// The 8-byte answer holds two big-endian numbers, the last address and the block length. A failed
// request is recorded either way: by Run when Report is true, here when it is false. A nullopt has
// therefore already been explained to the user.
std::optional<Capacity> ReadCapacity(Context& C, Runner& R, bool Report) {
  Outcome o = R.Run(Cdb10(op::kReadCapacity, 0, 0), 8, nullptr, false, Report);
  if (!o.Ok || o.R->FinalTransferLength < 8) {
    if (!Report) R.Record(o);
    return std::nullopt;
  }
  Capacity cap{Be32(o.R->Data.data()), Be32(o.R->Data.data() + 4)};
  // BlocksPerRequest and the input size checks divide by this value, so a zero must not get past
  // this point.
  if (cap.BlockLength == 0) {
    fprintf(stderr, "brivane-sim: READ CAPACITY reported a block length of 0\n");
    return std::nullopt;
  }
  (void)C;
  return cap;
}

// A CD's size from the lead-out in its table of contents: the Windows 2000 build reports a
// CD-ROM's READ CAPACITY as the largest address when the device gives a small one, as the file
// systems there expect, so a whole-disc dump asks the TOC. Falls back to READ CAPACITY.
std::optional<Capacity> MediumCapacity(Context& C, Runner& R) {
  const LearnedState l = C.S.Learned();
  // Bits 12 to 8 of identify word 0 are the packet device type, and 5 is a CD-ROM: 0x8580 shifted
  // right by 8 is 0x85, and the mask leaves 0x05.
  if (l.IsPacketDevice && ((l.IdentifyWord0 >> 8) & 0x1F) == 0x05) {
    constexpr uint16_t kAllocation = 804;  // header and 100 descriptors
    // Operation code 0x43 reads the table of contents. Few discs fill 100 descriptors, so a short
    // answer is fine, and a failure goes unreported because READ CAPACITY is tried next.
    Outcome o = R.Run(Cdb10(0x43, 0, kAllocation), kAllocation, nullptr, true, false);
    const size_t n = o.Ok ? std::min<size_t>(o.R->FinalTransferLength, o.R->Data.size()) : 0;
    // Eight-byte descriptors follow a four-byte header. Byte 2 of each is the track number, with
    // 0xAA for the lead-out, and the last four bytes are its start address. A failed request
    // leaves n at 0 and skips the loop.
    for (size_t at = 4; at + 8 <= n; at += 8) {
      if (o.R->Data[at + 2] == 0xAA) {
        const uint32_t leadout = Be32(o.R->Data.data() + at + 4);
        // The lead-out begins right after the last block: a start of 1000 makes 999 the last
        // address and 1000 the number of blocks. A start of 0 is passed over, as subtracting one
        // would wrap around.
        if (leadout != 0) return Capacity{leadout - 1, 2048};
      }
    }
  }
  return ReadCapacity(C, R, false);
}

// Blocks per request: the driver's maximum transfer length decides.
uint32_t BlocksPerRequest(Context& C, uint32_t BlockLength) {
  // With a maximum of 65536 bytes, 2048-byte blocks go 32 at a time. The floor of 1 keeps the
  // transfer loops advancing when a single block exceeds the maximum. BlockLength must not be 0.
  return std::max<uint32_t>(1, C.S.MaxTransfer() / BlockLength);
}

// Reads Count blocks from Lba with READ(10) (or READ CD), handing each piece to Sink.
bool ReadBlocks(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                const std::function<void(const uint8_t*, size_t)>& Sink, Progress* Bar,
                std::function<Bytes(uint32_t, uint32_t)> MakeCdb = nullptr) {
  // READ(10) has a 16-bit block count. Without the cap a count of 65536 would be cut to 0 by the
  // cast below.
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, BlockLength), 0xFFFF);
  uint64_t done = 0;
  while (done < Count) {
    // The last request takes what is left: 300 blocks at 128 per request go as 128, 128 and 44.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, Count - done));
    const uint32_t at = Lba + static_cast<uint32_t>(done);
    // A caller's builder replaces READ(10) but not the size calculation, so the sector size its
    // CDB asks for has to equal BlockLength.
    Bytes cdb = MakeCdb ? MakeCdb(at, n) : Cdb10(op::kRead10, at, static_cast<uint16_t>(n));
    Outcome o = R.Run(cdb, size_t(n) * BlockLength, nullptr, false, false);
    // A good status with too few bytes is a failure too, because Sink could not tell where the gap
    // is. Pieces already delivered stay delivered, so an output file may hold the blocks before
    // the failing one.
    if (!o.Ok || o.R->FinalTransferLength != size_t(n) * BlockLength) {
      R.Record(o);
      if (o.Ok) fprintf(stderr, "brivane-sim: short read at block %u\n", at);
      return false;
    }
    Sink(o.R->Data.data(), o.R->Data.size());
    // Comes after Sink, which reads straight from the request's buffer; from here on the outcome
    // must not be used.
    Session::Release(*o.R);
    done += n;
    if (Bar != nullptr) Bar->Update(done);
  }
  return true;
}

// Writes whole blocks only; a partial one at the end would be dropped by the division, so callers
// pass a multiple of BlockLength. A failure stops the loop and leaves the earlier pieces on the
// medium.
bool WriteBlocks(Context& C, Runner& R, uint32_t Lba, const Bytes& Data, uint32_t BlockLength,
                 Progress* Bar) {
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, BlockLength), 0xFFFF);
  const uint64_t count = Data.size() / BlockLength;
  uint64_t done = 0;
  while (done < count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, count - done));
    const uint32_t at = Lba + static_cast<uint32_t>(done);
    // Run takes a whole vector, so each piece is copied out. The copy lives until Run returns,
    // which covers its retries.
    Bytes piece(Data.begin() + done * BlockLength, Data.begin() + (done + n) * BlockLength);
    Outcome o = R.Run(Cdb10(op::kWrite10, at, static_cast<uint16_t>(n)), 0, &piece, false, false);
    if (!o.Ok) {
      R.Record(o);
      return false;
    }
    Session::Release(*o.R);
    done += n;
    if (Bar != nullptr) Bar->Update(done);
  }
  return true;
}

// ---- Registration ------------------------------------------------------------------------------

const char* InterfaceName(INTERFACE_TYPE Type) {
  switch (Type) {
    case Internal:
      return "Internal";
    case Isa:
      return "Isa";
    case Eisa:
      return "Eisa";
    case MicroChannel:
      return "MicroChannel";
    case TurboChannel:
      return "TurboChannel";
    case PCIBus:
      return "PCIBus";
    case VMEBus:
      return "VMEBus";
    case NuBus:
      return "NuBus";
    case PCMCIABus:
      return "PCMCIABus";
  }
  return "unknown";
}

const char* FindResultName(ULONG Result) {
  switch (Result) {
    case SP_RETURN_NOT_FOUND:
      return "SP_RETURN_NOT_FOUND";
    case SP_RETURN_FOUND:
      return "SP_RETURN_FOUND";
    case SP_RETURN_ERROR:
      return "SP_RETURN_ERROR";
    case SP_RETURN_BAD_CONFIG:
      return "SP_RETURN_BAD_CONFIG";
  }
  return "unknown";
}

// One row for each option of the driver. Text is handed to the driver's parser and also serves as
// the JSON key, so changing its spelling changes both the question and the report.
struct Keyword {
  const char* Text;
  bool Value;  // asked for its value, not its presence
  bool Win2000Only;
};

// The option keywords in the order the driver looks them up.
constexpr Keyword kKeywords[] = {
    {"mmio", false, false},  {"mmw-", false, false},   {"mmr-", false, false},
    {"pio", false, false},   {"nomult", false, false}, {"mult", true, false},
    {"poll0", false, false}, {"poll1", false, false},  {"noint", false, false},
    {"fast", false, false},  {"hs0", false, false},    {"95fdisk", false, true},
};

// Puts the question to the driver's own parser, so the report shows what the driver understands,
// not a second interpretation of the string. The result is a number when Value is true and a zero
// or nonzero flag otherwise.
ULONG Ask(const BuildApi& B, const std::string& Arguments, const char* Keyword, bool Value) {
  // Each question on a fresh copy: the driver lower-cases the string in place.
  std::vector<char> copy(Arguments.begin(), Arguments.end());
  // The copied range ends before the string's terminator, and the parser receives no length for
  // the argument string, so the zero byte has to be added.
  copy.push_back('\0');
  return B.ParseOption(copy.data(), Keyword, static_cast<ULONG>(std::strlen(Keyword)),
                       Value ? TRUE : FALSE);
}

const char* TransferModeName(uint32_t Mode) {
  switch (Mode) {
    case 0:
      return "TRANSFER_PIO32";
    case 1:
      return "TRANSFER_PIO16";
    case 2:
      return "TRANSFER_WINDOW";
  }
  return "unknown";
}

// The checks go from general to special: no device, then disks, split by the removable bit 0x0080,
// then packet devices by type. Word 0 of 0x8180 on a packet device gives type 1, a tape. Types
// without a name keep their number in the text.
std::string DeviceClass(const LearnedState& L) {
  if (!L.DevicePresent) return "none";
  if (!L.IsPacketDevice) return (L.IdentifyWord0 & 0x0080) ? "removable disk" : "fixed disk";
  switch ((L.IdentifyWord0 >> 8) & 0x1F) {
    case 0x00:
      return "packet direct-access";
    case 0x01:
      return "tape";
    case 0x05:
      return "cdrom";
    case 0x07:
      return "optical";
  }
  return "packet device type " + std::to_string((L.IdentifyWord0 >> 8) & 0x1F);
}

// How a packet device says it asks for the packet: identify word 0 bits 6-5.
const char* DrqTypeName(uint16_t Word0) {
  // For example, 0x85A0 shifted right by 5 is 0x42D, whose low two bits are 1, so the device
  // raises an interrupt when it wants the packet.
  switch ((Word0 >> 5) & 0x03) {
    case 0:
      return "slow";
    case 1:
      return "interrupt";
    case 2:
      return "fast";
  }
  return "reserved";
}

// Reads the same two bits as DrqTypeName and spells out the timing for the text report; the JSON
// carries the short name alone. A change to one mapping belongs in both.
const char* DrqTypeText(uint16_t Word0) {
  switch ((Word0 >> 5) & 0x03) {
    case 0:
      return "DRQ within 3 ms";
    case 1:
      return "DRQ with an interrupt within 10 ms";
    case 2:
      return "DRQ within 50 us";
  }
  return "reserved DRQ type";
}

std::string TimingHex(const std::array<uint8_t, 6>& T) {
  return Hex(Bytes(T.begin(), T.end()));
}

// ---- Commands ----------------------------------------------------------------------------------

int Registration(Context& C) {
  ReportRegistration(C);
  return kExitOk;
}

// Reports what discovery learned and issues no CDB of its own. It doesn't call Ready, so it also
// works without an adapter and then shows how the search ended.
int Info(Context& C) {
  const LearnedState l = C.S.Learned();
  sim::PortDriver& port = C.S.Port();
  const bool found = C.S.AdapterFound();
  const PORT_CONFIGURATION_INFORMATION& config = port.Configuration();
  // Range 3 is the slot for the memory window. A length of 0 means the driver located none, which
  // the text report tells apart from a card that has no window.
  const ACCESS_RANGE window = port.AccessRange(3);
  std::optional<uint8_t> speed;
  // Each match overwrites the one before, so the last SetWindow call decides. With no such call
  // the speed stays empty, shown as null in JSON and as "unchanged" in text.
  for (const sim::Win9xCall& call : C.S.Rig().Win9x().Calls()) {
    if (call.Service == "SetWindow") speed = call.Speed();
  }
  // Widened before multiplying, so the product is formed in 64 bits: 16383 cylinders, 16 heads and
  // 63 sectors make 16514064.
  const uint64_t chs = uint64_t(l.Cylinders) * l.Heads * l.SectorsPerTrack;

  json j;
  j["adapter"] = {{"find_adapter", FindResultName(port.FindAdapterResult())},
                  {"found", found},
                  {"interrupt_connected", port.InterruptConnected()},
                  {"interrupt_level", config.BusInterruptLevel},
                  {"maximum_transfer_length", config.MaximumTransferLength}};
  j["device"] = {{"class", DeviceClass(l)},
                 {"present", l.DevicePresent},
                 {"packet", l.IsPacketDevice},
                 {"tape", l.IsTapeDevice},
                 {"drq_interrupts", l.DrqInterrupts},
                 {"identify_word0", l.IdentifyWord0},
                 {"model", l.Model},
                 {"serial", l.Serial},
                 {"firmware", l.Firmware}};
  if (l.DevicePresent && !l.IsPacketDevice) {
    j["geometry"] = {{"cylinders", l.Cylinders},
                     {"heads", l.Heads},
                     {"sectors_per_track", l.SectorsPerTrack},
                     {"sectors", chs},
                     {"lba_supported", l.LbaSupported}};
    // Added only when the device gave the number, so that a missing key can be told from a
    // reported zero.
    if (l.LbaSectors) j["geometry"]["lba_sectors"] = *l.LbaSectors;
  }
  if (l.IsPacketDevice) {
    j["device"]["block_length"] = l.BlockLength;
    j["device"]["drq_type"] = DrqTypeName(l.IdentifyWord0);
  }
  j["BlockTransferCount"] = l.BlockTransferCount;
  j["multiple"] = {{"limit", l.MultipleLimit}, {"disabled", l.MultipleDisabled}};
  j["quirks"] = {{"UjdQuirk", l.UjdQuirk},
                 {"UjdTimeoutQuirk", l.UjdTimeoutQuirk},
                 {"LongRecoveryPage", l.LongRecoveryPage},
                 {"LegacyBiosGeometry", l.LegacyBiosGeometry}};
  if (C.S.Build().Win2000) j["quirks"]["CapacityClamp"] = l.CapacityClamp;
  j["TransferMode"] = TransferModeName(l.TransferMode);
  j["data_phases"] = l.PollingMode ? "polling" : "interrupt";
  j["PollDevice"] = l.PollDevice;
  j["window"] = {{"card_has_window", C.S.Devices().Window},
                 {"range_start", window.RangeStart.u.LowPart},
                 {"range_length", window.RangeLength},
                 {"mapped", l.WindowBase != 0},
                 {"reads", l.WindowReads},
                 {"writes", l.WindowWrites}};
  j["window"]["speed_code_set"] = speed ? json(*speed) : json(nullptr);
  j["socket"] = {{"SocketIndex", l.SocketIndex}};
  if (C.S.Devices().Socket >= 0) j["socket"]["socket"] = C.S.Devices().Socket;
  // The two timings go together: the later one is read on the strength of the earlier one being
  // present.
  if (C.S.TimingBefore()) {
    j["socket"]["timing_before"] = *C.S.TimingBefore();
    j["socket"]["timing_after"] = *C.S.TimingNow();
  }
  if (l.SocketIndex != 0xFF) j["socket"]["SavedTiming"] = l.SavedTiming;

  if (C.Json) {
    C.Out["info"] = j;
    return kExitOk;
  }
  printf("build          %s (%s)\n", C.S.Build().Name, C.S.Build().Library);
  printf("adapter        %s", FindResultName(port.FindAdapterResult()));
  if (found) {
    if (port.InterruptConnected()) {
      printf(", interrupt level %u", config.BusInterruptLevel);
    } else {
      printf(", no interrupt");
    }
    printf(", maximum transfer %u bytes", config.MaximumTransferLength);
  }
  printf("\n");
  printf("device         %s\n", DeviceClass(l).c_str());
  if (l.DevicePresent) {
    printf("model          \"%s\"  firmware \"%s\"  serial \"%s\"\n", l.Model.c_str(),
           l.Firmware.c_str(), l.Serial.c_str());
  }
  if (l.DevicePresent && !l.IsPacketDevice) {
    printf("geometry       %u cylinders, %u heads, %u sectors per track (%llu sectors)\n",
           l.Cylinders, l.Heads, l.SectorsPerTrack, static_cast<unsigned long long>(chs));
    printf("LBA            %s", l.LbaSupported ? "supported" : "not supported");
    if (l.LbaSectors) printf(", %u sectors (words 60-61)", *l.LbaSectors);
    printf("\n");
    printf("BlockTransferCount %u (multiple limit %u%s)\n", l.BlockTransferCount, l.MultipleLimit,
           l.MultipleDisabled ? ", nomult" : "");
  }
  if (l.IsPacketDevice) {
    printf("packet         %s (%s), %s, block length %u\n", DrqTypeName(l.IdentifyWord0),
           DrqTypeText(l.IdentifyWord0),
           l.DrqInterrupts ? "interrupts for the packet" : "driver polls DRQ for the packet",
           l.BlockLength);
  }
  printf(
      "quirks         UjdQuirk %s, UjdTimeoutQuirk %s, LongRecoveryPage %s, "
      "LegacyBiosGeometry %s",
      l.UjdQuirk ? "yes" : "no", l.UjdTimeoutQuirk ? "yes" : "no",
      l.LongRecoveryPage ? "yes" : "no", l.LegacyBiosGeometry ? "yes" : "no");
  if (C.S.Build().Win2000) printf(", CapacityClamp %s", l.CapacityClamp ? "yes" : "no");
  printf("\n");
  printf("TransferMode   %s\n", TransferModeName(l.TransferMode));
  printf("data phases    %s%s\n", l.PollingMode ? "polling timer (1 ms)" : "interrupt",
         l.PollDevice ? ", poll0: remaining blocks in one go" : "");
  // Three cases are kept apart here: the card has no window, the card has one that the driver
  // didn't locate, and the driver located it. Only the last has an address to print.
  if (!C.S.Devices().Window) {
    printf("window         none\n");
  } else if (window.RangeLength == 0) {
    printf("window         the card has one; the driver located none (access range 3 unused)\n");
  } else {
    // The string built for the speed code is a temporary. It lives until the whole printf call has
    // finished, so its character pointer stays valid for the call.
    printf("window         range 3 at 0x%X, %u bytes, %s; reads %s, writes %s; speed code %s\n",
           window.RangeStart.u.LowPart, window.RangeLength, l.WindowBase ? "mapped" : "not used",
           l.WindowReads ? "yes" : "no", l.WindowWrites ? "yes" : "no",
           speed ? ("0x" + Hex(Bytes{*speed}) + " set").c_str() : "unchanged");
  }
  // A negative socket number stands for no controller. The other branch reads both timings without
  // a test, so a card in a socket must come with both.
  if (C.S.Devices().Socket < 0) {
    printf("socket         no controller (SocketIndex 0x%02X)\n", l.SocketIndex);
  } else {
    printf("socket         card in socket %d, SocketIndex 0x%02X; timing before %s, after %s\n",
           C.S.Devices().Socket, l.SocketIndex, TimingHex(*C.S.TimingBefore()).c_str(),
           TimingHex(*C.S.TimingNow()).c_str());
  }
  return kExitOk;
}

// Asks for the 36 standard bytes and accepts fewer. Every field is bounded by n, the number of
// bytes that came, so a short answer gives zeros and shorter text instead of unfilled buffer
// contents.
int Inquiry(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  Outcome o = r.Run(Cdb6(op::kInquiry, 0, 0, 0, 36), 36, nullptr, true);
  if (!o.Ok) return kExitFailed;
  const Bytes& d = o.R->Data;
  const size_t n = o.R->FinalTransferLength;
  // Copies an ASCII field, stopping at the end of the data. Bytes outside the printable range
  // become dots so that a device can't send control codes to the terminal, and the blanks that pad
  // the field are removed from its end.
  auto text = [&](size_t From, size_t Length) {
    std::string s;
    for (size_t i = From; i < From + Length && i < n; ++i) {
      s.push_back(d[i] >= 0x20 && d[i] < 0x7F ? static_cast<char>(d[i]) : '.');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  json j = {{"peripheral_type", n > 0 ? d[0] & 0x1F : 0},
            {"removable", n > 1 && (d[1] & 0x80) != 0},
            {"version", n > 2 ? d[2] : 0},
            {"response_format", n > 3 ? d[3] & 0x0F : 0},
            {"vendor", text(8, 8)},
            {"product", text(16, 16)},
            {"revision", text(32, 4)},
            {"bytes", Hex(Bytes(d.begin(), d.begin() + n))}};
  if (C.Json) {
    C.Out["inquiry"] = j;
  } else {
    printf("peripheral type 0x%02X, %s, version %u, response format %u\n", n > 0 ? d[0] & 0x1F : 0,
           j["removable"].get<bool>() ? "removable" : "not removable", n > 2 ? d[2] : 0,
           n > 3 ? d[3] & 0x0F : 0);
    printf("vendor \"%s\"  product \"%s\"  revision \"%s\"\n", text(8, 8).c_str(),
           text(16, 16).c_str(), text(32, 4).c_str());
    HexDump(stdout, d.data(), n);
  }
  return kExitOk;
}

int CapacityCommand(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  std::optional<Capacity> cap = ReadCapacity(C, r, true);
  if (!cap) return kExitFailed;
  // Both the count and the product are 64 bits wide: 4294967296 blocks of 512 bytes are
  // 2199023255552 bytes.
  const uint64_t bytes = cap->Blocks() * cap->BlockLength;
  if (C.Json) {
    C.Out["capacity"] = {{"last_lba", cap->LastLba},
                         {"blocks", cap->Blocks()},
                         {"block_length", cap->BlockLength},
                         {"bytes", bytes}};
  } else {
    printf("last LBA %u, %llu blocks of %u bytes, %llu bytes\n", cap->LastLba,
           static_cast<unsigned long long>(cap->Blocks()), cap->BlockLength,
           static_cast<unsigned long long>(bytes));
  }
  return kExitOk;
}

// Shared by the commands that move no data. Run prints or records the request itself, so the exit
// code is all that is left to derive. Slow mechanical actions pass a longer timeout than the
// default.
int Simple(Context& C, const Bytes& Cdb, ULONG Timeout = 10) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  return r.Run(Cdb, 0, nullptr, false, true, Timeout).Ok ? kExitOk : kExitFailed;
}

int Tur(Context& C) {
  return Simple(C, Cdb6(op::kTestUnitReady));
}
// Byte 4 of START STOP UNIT carries the request: bit 0 is start and bit 1 is load or eject. Hence
// 0x01 starts, 0x00 stops and 0x02 ejects.
int Start(Context& C) {
  return Simple(C, Cdb6(op::kStartStopUnit, 0, 0, 0, 0x01), 30);
}
int Stop(Context& C) {
  return Simple(C, Cdb6(op::kStartStopUnit, 0, 0, 0, 0x00), 30);
}
int Eject(Context& C) {
  return Simple(C, Cdb6(op::kStartStopUnit, 0, 0, 0, 0x02), 30);
}
// Bit 0 of the last parameter prevents removal of the medium, and Unlock sends the same command
// with the bit clear.
int Lock(Context& C) {
  return Simple(C, Cdb6(op::kPreventAllow, 0, 0, 0, 0x01));
}
int Unlock(Context& C) {
  return Simple(C, Cdb6(op::kPreventAllow, 0, 0, 0, 0x00));
}
int Rewind(Context& C) {
  return Simple(C, Cdb6(op::kRewind), 120);
}

// The count travels as three big-endian bytes: 258 goes out as 0, 1, 2. Higher bits would be lost
// silently, which is why CheckArguments limits the number.
int WriteFilemarks(Context& C) {
  const uint32_t n = C.A.Number;
  return Simple(C, Cdb6(op::kWriteFilemarks, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)),
                120);
}

int Space(Context& C) {
  // The count is signed with 24 bits, and the mask keeps the low part of the two's complement
  // value. Moving back one gives -1, sent as 0xFFFFFF.
  const uint32_t n = static_cast<uint32_t>(C.A.Space) & 0xFFFFFF;
  return Simple(
      C,
      Cdb6(op::kSpace, C.A.Filemarks ? 0x01 : 0x00, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)),
      120);
}

// Six- or ten-byte mode commands: the ten-byte form for packet devices unless asked otherwise;
// the disk emulation answers only MODE SENSE(6).
bool UseSix(Context& C) {
  // An explicit choice beats the device type, and Six wins if both flags are set.
  if (C.A.Six) return true;
  if (C.A.Ten) return false;
  return !IsPacket(C);
}

// Decodes the answer to either form of MODE SENSE. N is the number of bytes transferred and bounds
// every access, since D can be larger. Text is printed as parsing goes along, while the JSON is
// stored at the end.
void ReportModeData(Context& C, const Bytes& D, size_t N, bool Six) {
  const size_t header = Six ? 4 : 8;
  json j;
  j["bytes"] = Hex(Bytes(D.begin(), D.begin() + N));
  // Too little data for a header is reported, not treated as a failed command; SensePage still
  // returns kExitOk.
  if (N < header) {
    j["error"] = "shorter than the mode parameter header";
    if (C.Json)
      C.Out["mode_data"] = j;
    else
      printf("mode data of %zu bytes: shorter than its header\n", N);
    return;
  }
  const uint32_t length = Six ? D[0] : Be16(D.data());
  const uint8_t medium = Six ? D[1] : D[2];
  const uint8_t specific = Six ? D[2] : D[3];
  const uint32_t bd_length = Six ? D[3] : Be16(D.data() + 6);
  j["mode_data_length"] = length;
  j["medium_type"] = medium;
  j["device_specific"] = specific;
  j["block_descriptor_length"] = bd_length;
  Print(C,
        "mode data length %u, medium type 0x%02X, device-specific 0x%02X, block descriptors %u "
        "bytes\n",
        length, medium, specific, bd_length);
  size_t at = header;
  json descriptors = json::array();
  // A descriptor is a density byte, a 24-bit block count, a reserved byte and a 24-bit block
  // length. It has to fit both the announced descriptor area and the bytes that came.
  for (; at + 8 <= header + bd_length && at + 8 <= N; at += 8) {
    const uint32_t blocks = Be24(D.data() + at + 1);
    const uint32_t block_length = Be24(D.data() + at + 5);
    descriptors.push_back({{"density", D[at]}, {"blocks", blocks}, {"block_length", block_length}});
    Print(C, "  block descriptor: density 0x%02X, %u blocks, block length %u\n", D[at], blocks,
          block_length);
  }
  j["block_descriptors"] = descriptors;
  // Taken from the announced length, not from where the loop stopped, so an area that isn't a
  // multiple of 8 doesn't shift the pages.
  at = header + bd_length;
  // The length field leaves out its own bytes, one in the six-byte form and two in the ten-byte
  // form. A six-byte answer announcing 27 is 28 bytes long. The smaller of that and N ends the
  // walk.
  const size_t end = std::min<size_t>(N, (Six ? 1 : 2) + length);
  json pages = json::array();
  while (at + 2 <= end) {
    // The top two bits of the code byte are flags, so the mask leaves the six-bit page code.
    const uint8_t code = D[at] & 0x3F;
    const size_t plen = D[at + 1];
    if (code == 0 && plen == 0) break;  // the zero fill after the last page
    // A page that claims more than is left is shown cut short, with its announced length
    // unchanged. Advancing by that length then passes end and stops the loop.
    const size_t have = std::min(plen, end - at - 2);
    Bytes body(D.begin() + at + 2, D.begin() + at + 2 + have);
    pages.push_back({{"code", code}, {"length", plen}, {"bytes", Hex(body)}});
    Print(C, "  page 0x%02X, %zu bytes: %s\n", code, plen, Hex(body).c_str());
    at += 2 + plen;
  }
  j["pages"] = pages;
  if (C.Json) C.Out["mode_data"] = j;
}

int SensePage(Context& C, uint8_t Page, bool Six) {
  Runner r(C);
  // The mask also clears the two page control bits, which selects current values over changeable,
  // default or saved ones. ModeSelect depends on it too, as it passes the first byte of a page.
  const uint8_t page = Page & 0x3F;
  const bool six = Six;
  // 255 is the most that the one-byte allocation field of MODE SENSE(6) can ask for. The ten-byte
  // form uses the same limit, with its high byte left at 0.
  constexpr uint16_t kAllocation = 0xFF;
  Bytes cdb = six ? Cdb6(op::kModeSense6, 0, page, 0, kAllocation)
                  : Bytes{op::kModeSense10, 0, page, 0, 0, 0, 0, 0, kAllocation, 0};
  Outcome o = r.Run(cdb, kAllocation, nullptr, true);
  if (!o.Ok) return kExitFailed;
  ReportModeData(C, o.R->Data, o.R->FinalTransferLength, six);
  return kExitOk;
}

int ModeSense(Context& C) {
  if (!Ready(C)) return kExitFailed;
  // Without a page the request is for 0x3F, the code for all pages.
  return SensePage(C, C.A.Page.value_or(0x3F), UseSix(C));
}

// Sends a finished parameter list in the chosen form. The list length must fit the CDB, one byte
// for the short form and two for the long one; ModeSelect checks this beforehand and
// SetBlockLength's list has 12 bytes.
int ModeSelectList(Context& C, const Bytes& List, bool Six) {
  Runner r(C);
  const uint8_t flags = static_cast<uint8_t>(0x10 | (C.A.Save ? 0x01 : 0x00));  // PF, SP
  Bytes cdb = Six ? Cdb6(op::kModeSelect6, flags, 0, 0, static_cast<uint8_t>(List.size()))
                  : Bytes{op::kModeSelect10,    flags, 0, 0, 0, 0, 0, uint8_t(List.size() >> 8),
                          uint8_t(List.size()), 0};
  return r.Run(cdb, 0, &List).Ok ? kExitOk : kExitFailed;
}

int ModeSelect(Context& C) {
  if (!Ready(C)) return kExitFailed;
  // A file takes precedence over hex text. The parse result is used without a test because
  // CheckArguments has already rejected text that doesn't parse.
  Bytes list = C.A.InFile.empty() ? *ParseHex(C.A.Hex) : ReadFile(C.A.InFile);
  const bool six = UseSix(C);
  if (six && list.size() > 0xFF) throw UsageError("MODE SELECT(6) takes at most 255 bytes");
  if (!six && list.size() > 0xFFFF) throw UsageError("MODE SELECT(10) takes at most 65535 bytes");
  if (!C.A.ReadBack) return ModeSelectList(C, list, six);
  // The first page sits behind the header and the block descriptors the header announces.
  const size_t header = six ? 4 : 8;
  // With a six-byte header and list[3] equal to 8, the page starts at 4 + 8 = 12. A list shorter
  // than its header gives its own size, which the next test turns away before any length field is
  // read from it.
  const size_t first =
      list.size() < header ? list.size() : header + (six ? list[3] : Be16(list.data() + 6));
  // Refused before anything is sent, so a list that can't be read back leaves the device's
  // settings alone.
  if (first >= list.size()) throw UsageError("--read-back: the list holds no page");
  const int rc = ModeSelectList(C, list, six);
  if (rc != kExitOk) return rc;
  // The page is read back only after a successful select, in the same form, so that the report
  // shows what the device made of the list.
  return SensePage(C, list[first], six);
}

int SetBlockLength(Context& C) {
  if (!Ready(C)) return kExitFailed;
  const uint32_t n = C.A.Number;
  // Header with one 8-byte block descriptor: density 0, all blocks, the block length.
  Bytes list = {0, 0, 0, 8, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  // Stays with the six-byte form for all devices, because the list above is built with the
  // four-byte header that goes with it. A length of 512 is stored as 0, 2, 0.
  return ModeSelectList(C, list, true);
}

// ---- Tape --------------------------------------------------------------------------------------

bool IsTape(Context& C) {
  return C.S.Learned().IsTapeDevice;
}

// Reads fixed blocks from the tape's position: Count of them, or (no Count) up to the next
// filemark or the end of data. Returns the blocks read, or nullopt on a failure.
std::optional<uint64_t> TapeRead(Context& C, Runner& R, std::optional<uint64_t> Count,
                                 const std::function<void(const uint8_t*, size_t)>& Sink,
                                 Progress* Bar) {
  // Tape commands carry a 24-bit count, so the 16-bit cap of ReadBlocks isn't applied here.
  const uint32_t per = BlocksPerRequest(C, kTapeBlockBytes);
  uint64_t done = 0;
  // Without a Count the loop has no limit of its own and runs until a filemark, the end of data or
  // an error.
  while (!Count || done < *Count) {
    const uint32_t n = static_cast<uint32_t>(Count ? std::min<uint64_t>(per, *Count - done) : per);
    // The 0x01 is the fixed bit: the count is then in blocks of the set length, not in bytes.
    Outcome o = R.Run(Cdb6(op::kRead6, 0x01, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)),
                      size_t(n) * kTapeBlockBytes, nullptr, false, false);
    if (o.Ok) {
      Sink(o.R->Data.data(), o.R->Data.size());
      Session::Release(*o.R);
      done += n;
      if (Bar != nullptr) Bar->Update(done);
      continue;
    }
    // A filemark or the end of data ends the read; the residue counts the blocks not moved.
    const Bytes& raw = o.S.Raw;
    // Bit 7 of sense byte 2 is the filemark flag, and key 8 is BLANK CHECK, reported where
    // recorded data ends. Both arrive as failed requests although they are the normal way for a
    // tape file to end.
    const bool mark = o.S.Valid && raw.size() > 6 && (raw[2] & 0x80) != 0;
    const bool end = o.S.Valid && o.S.Key == 0x08;
    if (!(mark || end)) {
      R.Record(o);
      return std::nullopt;
    }
    // Bit 7 of byte 0 says that bytes 3 to 6 are valid, and they give the blocks not moved: 32
    // requested with a residue of 5 means 27 arrived. Without that bit, or with a residue above n,
    // the request counts as having moved nothing.
    const uint32_t residue = (raw[0] & 0x80) ? Be32(raw.data() + 3) : n;
    const uint32_t moved = residue <= n ? n - residue : 0;
    // Runs even for 0 blocks. ReadSink then still opens its file, so an empty tape file produces
    // an empty output file.
    Sink(o.R->Data.data(), size_t(moved) * kTapeBlockBytes);
    done += moved;
    // For a caller that named a Count, stopping early is a failure, although the blocks read so
    // far have gone to Sink. Without one this is the regular end.
    if (Count && done < *Count) {
      R.Record(o);
      fprintf(stderr, "brivane-sim: %s after %llu of %llu blocks\n",
              mark ? "filemark" : "end of data", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(*Count));
      return std::nullopt;
    }
    break;
  }
  return done;
}

// Writes from the tape's present position and adds no filemark; Restore does that itself. Data has
// to be whole tape blocks, which TapeInput makes sure of.
bool TapeWrite(Context& C, Runner& R, const Bytes& Data, Progress* Bar) {
  const uint32_t per = BlocksPerRequest(C, kTapeBlockBytes);
  const uint64_t count = Data.size() / kTapeBlockBytes;
  uint64_t done = 0;
  while (done < count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, count - done));
    Bytes piece(Data.begin() + done * kTapeBlockBytes, Data.begin() + (done + n) * kTapeBlockBytes);
    Outcome o = R.Run(Cdb6(op::kWrite6, 0x01, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)), 0,
                      &piece, false, false, 60);
    if (!o.Ok) {
      R.Record(o);
      return false;
    }
    Session::Release(*o.R);
    done += n;
    if (Bar != nullptr) Bar->Update(done);
  }
  return true;
}

Bytes TapeInput(const std::string& Path) {
  Bytes data = ReadFile(Path);
  // An empty file has a remainder of 0, so it needs its own test to be refused.
  if (data.empty() || data.size() % kTapeBlockBytes != 0) {
    throw UsageError("input " + Path + ": " + std::to_string(data.size()) +
                     " bytes is not a whole number of " + std::to_string(kTapeBlockBytes) +
                     "-byte tape blocks");
  }
  return data;
}

// Moves the tape over LBA blocks from the beginning, standing in for an address.
bool TapeSkip(Runner& R, uint32_t Blocks) {
  // SPACE counts from where the tape stands, so Blocks works as an address only if the tape is at
  // its beginning. For 0 no request is sent. The move is reported, so it shows up among the
  // requests.
  if (Blocks == 0) return true;
  const uint32_t n = Blocks & 0xFFFFFF;
  return R
      .Run(Cdb6(op::kSpace, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)), 0, nullptr, false,
           true, 120)
      .Ok;
}

// Where a read's data goes: the -o file, opened at the first block, or a hex dump on stdout
// (none with --json). Offset counts the bytes that went by.
std::function<void(const uint8_t*, size_t)> ReadSink(Context& C, std::unique_ptr<OutputFile>& Out,
                                                     uint64_t& Offset) {
  // The returned function holds references to Out and Offset, so both must outlive it; callers
  // keep them as locals around the transfer.
  return [&C, &Out, &Offset](const uint8_t* Data, size_t Length) {
    if (!C.A.OutFile.empty()) {
      // Opening at the first block means that a read failing at once leaves an existing output
      // file untouched.
      if (!Out) Out = std::make_unique<OutputFile>(C.A.OutFile);
      Out->Write(Data, Length);
    } else if (!C.Json) {
      HexDump(stdout, Data, Length, Offset);
    }
    // Advances even when nothing is shown, since ReadCommand and ReadCd derive their byte counts
    // from it.
    Offset += Length;
  };
}

int TapeReadCommand(Context& C, Runner& R) {
  if (!TapeSkip(R, C.A.Lba)) return kExitFailed;
  std::unique_ptr<OutputFile> out;
  uint64_t offset = 0;
  std::optional<uint64_t> n = TapeRead(C, R, C.A.Count, ReadSink(C, out, offset), nullptr);
  // On failure "blocks" is 0 even if some were delivered first, so "ok" has to be read along with
  // it.
  C.Out["read"] = {{"tape_block", C.A.Lba},
                   {"blocks", n.value_or(0)},
                   {"block_length", kTapeBlockBytes},
                   {"ok", n.has_value()}};
  return n ? kExitOk : kExitFailed;
}

int ReadCommand(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) return TapeReadCommand(C, r);
  std::optional<Capacity> cap = ReadCapacity(C, r, false);
  if (!cap) return kExitFailed;
  std::unique_ptr<OutputFile> out;
  Bytes all;
  // Starts at the byte address of the first block, so the hex dump is labelled with positions on
  // the medium: LBA 16 with 2048-byte blocks starts at 32768. The start is subtracted again below
  // to get the bytes read.
  uint64_t offset = uint64_t(C.A.Lba) * cap->BlockLength;
  bool ok =
      ReadBlocks(C, r, C.A.Lba, C.A.Count, cap->BlockLength, ReadSink(C, out, offset), nullptr);
  const uint64_t bytes = offset - uint64_t(C.A.Lba) * cap->BlockLength;
  C.Out["read"] = {{"lba", C.A.Lba},
                   {"blocks", C.A.Count},
                   {"block_length", cap->BlockLength},
                   {"bytes", bytes},
                   {"ok", ok}};
  if (!C.A.OutFile.empty() && ok) {
    Print(C, "read %u blocks of %u bytes at LBA %u into %s\n", C.A.Count, cap->BlockLength, C.A.Lba,
          C.A.OutFile.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

// The input file of a write or restore, which must hold whole blocks of the medium.
Bytes ReadBlockInput(Context& C, const Capacity& Cap) {
  Bytes data = ReadFile(C.A.InFile);
  // The remainder needs a block length other than 0, which ReadCapacity has already ensured. An
  // empty file would pass that test alone, so it is refused separately.
  if (data.empty() || data.size() % Cap.BlockLength != 0) {
    throw UsageError("input " + C.A.InFile + ": " + std::to_string(data.size()) +
                     " bytes is not a whole number of " + std::to_string(Cap.BlockLength) +
                     "-byte blocks");
  }
  return data;
}

int WriteCommand(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) {
    Bytes data = TapeInput(C.A.InFile);
    // The input has been read and checked before the tape moves. If the skip fails, the && keeps
    // the data from being written at the wrong place.
    const bool ok = TapeSkip(r, C.A.Lba) && TapeWrite(C, r, data, nullptr);
    C.Out["write"] = {
        {"tape_block", C.A.Lba}, {"blocks", data.size() / kTapeBlockBytes}, {"ok", ok}};
    return ok ? kExitOk : kExitFailed;
  }
  std::optional<Capacity> cap = ReadCapacity(C, r, false);
  if (!cap) return kExitFailed;
  Bytes data = ReadBlockInput(C, *cap);
  const uint64_t blocks = data.size() / cap->BlockLength;
  // The sum is 64 bits wide and can't wrap. Ending exactly at the last block is allowed: 10 blocks
  // at LBA 90 fit a medium of 100, at LBA 91 they don't. The test comes before the first write, so
  // a file that is too long changes nothing.
  if (C.A.Lba + blocks > cap->Blocks()) {
    throw UsageError("input " + C.A.InFile + ": " + std::to_string(blocks) + " blocks at LBA " +
                     std::to_string(C.A.Lba) + " run past the medium's " +
                     std::to_string(cap->Blocks()) + " blocks");
  }
  const bool ok = WriteBlocks(C, r, C.A.Lba, data, cap->BlockLength, nullptr);
  C.Out["write"] = {{"lba", C.A.Lba}, {"blocks", blocks}, {"ok", ok}};
  if (ok)
    Print(C, "wrote %llu blocks at LBA %u\n", static_cast<unsigned long long>(blocks), C.A.Lba);
  return ok ? kExitOk : kExitFailed;
}

int Verify(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  std::optional<Capacity> cap = ReadCapacity(C, r, false);
  if (!cap) return kExitFailed;
  // No data comes to the host here, but splitting as for a read keeps each count within the 16
  // bits of VERIFY(10).
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, cap->BlockLength), 0xFFFF);
  uint64_t done = 0;
  while (done < C.A.Count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, C.A.Count - done));
    Outcome o = r.Run(Cdb10(op::kVerify10, C.A.Lba + uint32_t(done), uint16_t(n)), 0, nullptr,
                      false, false);
    if (!o.Ok) {
      r.Record(o);
      return kExitFailed;
    }
    done += n;
  }
  // Written only on success; a failure is described by the recorded request and the exit code.
  C.Out["verify"] = {{"lba", C.A.Lba}, {"blocks", C.A.Count}, {"ok", true}};
  Print(C, "verified %u blocks at LBA %u\n", C.A.Count, C.A.Lba);
  return kExitOk;
}

// Sends no READ CAPACITY, because the sector size follows from the fields requested and not from
// the medium.
int ReadCd(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  // User data only, or every field of the sector.
  const uint32_t length = C.A.Raw ? 2352 : 2048;
  // These bits select the parts of a sector and have to agree with the length above: 0x10 is user
  // data alone, 2048 bytes, while 0xF8 adds sync, headers and error correction for 2352.
  const uint8_t fields = C.A.Raw ? 0xF8 : 0x10;
  std::unique_ptr<OutputFile> out;
  uint64_t offset = 0;
  bool ok =
      ReadBlocks(C, r, C.A.Lba, C.A.Count, length, ReadSink(C, out, offset), nullptr,
                 [&](uint32_t Lba, uint32_t Blocks) { return ReadCdCdb(Lba, Blocks, fields); });
  C.Out["read_cd"] = {{"lba", C.A.Lba},
                      {"sectors", C.A.Count},
                      {"sector_bytes", length},
                      {"bytes", offset},
                      {"ok", ok}};
  return ok ? kExitOk : kExitFailed;
}

int Dump(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) {
    // The first file: from the beginning of the tape to its filemark or the end of data.
    OutputFile out(C.A.OutFile);
    // No Count and no progress bar, since the length of a tape file isn't known until the filemark
    // comes.
    std::optional<uint64_t> n = TapeRead(
        C, r, std::nullopt, [&](const uint8_t* Data, size_t Length) { out.Write(Data, Length); },
        nullptr);
    C.Out["dump"] = {
        {"blocks", n.value_or(0)}, {"block_length", kTapeBlockBytes}, {"ok", n.has_value()}};
    if (n)
      Print(C, "dumped %llu tape blocks into %s\n", static_cast<unsigned long long>(*n),
            C.A.OutFile.c_str());
    return n ? kExitOk : kExitFailed;
  }
  std::optional<Capacity> cap = MediumCapacity(C, r);
  if (!cap) return kExitFailed;
  // Opened after the capacity is known, because opening truncates: a drive without a readable
  // medium leaves an earlier dump as it was.
  OutputFile out(C.A.OutFile);
  Progress bar(C.Progress, "dump", cap->Blocks());
  const bool ok = ReadBlocks(
      C, r, 0, cap->Blocks(), cap->BlockLength,
      [&](const uint8_t* Data, size_t Length) { out.Write(Data, Length); }, &bar);
  C.Out["dump"] = {{"blocks", cap->Blocks()}, {"block_length", cap->BlockLength}, {"ok", ok}};
  if (ok) {
    Print(C, "dumped %llu blocks of %u bytes into %s\n",
          static_cast<unsigned long long>(cap->Blocks()), cap->BlockLength, C.A.OutFile.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

int Restore(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) {
    // One file from the beginning of the tape, ended by a filemark.
    Bytes data = TapeInput(C.A.InFile);
    Progress bar(C.Progress, "restore", data.size() / kTapeBlockBytes);
    // The filemark follows only a complete write. It marks where the file ends, and a dump, which
    // reads without a count, stops there.
    const bool ok = TapeWrite(C, r, data, &bar) &&
                    r.Run(Cdb6(op::kWriteFilemarks, 0, 0, 0, 1), 0, nullptr, false, false, 120).Ok;
    C.Out["restore"] = {
        {"blocks", data.size() / kTapeBlockBytes}, {"block_length", kTapeBlockBytes}, {"ok", ok}};
    if (ok)
      Print(C, "restored %zu tape blocks and a filemark from %s\n", data.size() / kTapeBlockBytes,
            C.A.InFile.c_str());
    return ok ? kExitOk : kExitFailed;
  }
  std::optional<Capacity> cap = ReadCapacity(C, r, false);
  if (!cap) return kExitFailed;
  Bytes data = ReadBlockInput(C, *cap);
  const uint64_t blocks = data.size() / cap->BlockLength;
  // Only a file that is too large is refused. A smaller one is written from block 0 and the rest
  // of the medium keeps its contents.
  if (blocks > cap->Blocks()) {
    throw UsageError("input " + C.A.InFile + ": " + std::to_string(blocks) +
                     " blocks do not fit the medium's " + std::to_string(cap->Blocks()));
  }
  Progress bar(C.Progress, "restore", blocks);
  const bool ok = WriteBlocks(C, r, 0, data, cap->BlockLength, &bar);
  C.Out["restore"] = {{"blocks", blocks}, {"block_length", cap->BlockLength}, {"ok", ok}};
  if (ok) {
    Print(C, "restored %llu blocks of %u bytes from %s\n", static_cast<unsigned long long>(blocks),
          cap->BlockLength, C.A.InFile.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

// Sends a CDB as typed, with optional data either way. The hex text is parsed without a test here
// because CheckArguments has already checked that it parses and how long it is.
int ScsiCommand(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  const Bytes cdb = *ParseHex(C.A.Hex);
  C.S.SetHostPacket({!C.A.NoHostPacket, C.A.HostCount});
  Bytes out;
  if (!C.A.InFile.empty()) out = ReadFile(C.A.InFile);
  // A null pointer, not an empty buffer, stands for no outgoing data. A shorter answer than asked
  // for is accepted, since the number given is the user's upper limit.
  Outcome o = r.Run(cdb, C.A.InBytes.value_or(0), C.A.InFile.empty() ? nullptr : &out, true);
  // A failed request's buffer holds nothing the device vouched for.
  if (C.A.InBytes && o.Ok && o.R->FinalTransferLength > 0) {
    // Bounded by both the reported length and the buffer, so an overstated transfer length can't
    // lead past the data.
    const size_t n = std::min<size_t>(o.R->FinalTransferLength, o.R->Data.size());
    if (C.Json) {
      C.Out["data"] = Hex(Bytes(o.R->Data.begin(), o.R->Data.begin() + n));
    } else {
      HexDump(stdout, o.R->Data.data(), n);
    }
  }
  return o.Ok ? kExitOk : kExitFailed;
}

// A self-test that keeps going after a failed step, so one run shows all the steps it reaches. It
// skips Ready because a missing adapter is itself a failed discovery step, after which the port
// checks and the summary still run.
int Demo(Context& C) {
  sim::PortDriver& port = C.S.Port();
  const LearnedState l = C.S.Learned();
  bool ok = true;
  // Folds each result into ok, which becomes the exit code, and notes the step in the JSON and the
  // text. One failure is never undone by a later success.
  auto step = [&](const char* What, bool Passed) {
    ok = ok && Passed;
    C.Out["steps"].push_back({{"step", What}, {"ok", Passed}});
    Print(C, "%-44s %s\n", What, Passed ? "ok" : "FAILED");
  };
  Print(C, "brivane-sim demo: %s build (%s) on the %s\n", C.S.Build().Name, C.S.Build().Library,
        DeviceKindName(C.S.Devices().Kind));
  // The steps below write and read a plain disk, so a packet device counts as a failed discovery
  // and skips them.
  const bool found = C.S.AdapterFound() && l.DevicePresent && !l.IsPacketDevice;
  char line[160];
  snprintf(line, sizeof line, "discovery: %s \"%s\", %u/%u/%u, %s", DeviceClass(l).c_str(),
           l.Model.c_str(), l.Cylinders, l.Heads, l.SectorsPerTrack,
           TransferModeName(l.TransferMode));
  step(line, found);
  if (found) {
    Runner r(C);
    Outcome inq = r.Run(Cdb6(op::kInquiry, 0, 0, 0, 36), 36, nullptr, true, false);
    step("INQUIRY", inq.Ok && inq.R->FinalTransferLength >= 36 && (inq.R->Data[0] & 0x1F) == 0);
    if (!inq.Ok) r.Record(inq);
    std::optional<Capacity> cap = ReadCapacity(C, r, false);
    if (cap) {
      snprintf(line, sizeof line, "READ CAPACITY: %llu blocks of %u bytes",
               static_cast<unsigned long long>(cap->Blocks()), cap->BlockLength);
    }
    step(cap ? line : "READ CAPACITY", cap.has_value());
    if (cap) {
      // More than one request's worth, so the transfer is split, placed away from block 0.
      const uint32_t blocks = std::min<uint32_t>(static_cast<uint32_t>(cap->Blocks() / 2),
                                                 2 * C.S.MaxTransfer() / cap->BlockLength + 5);
      // Starts at LBA 1000 where the medium allows. With a 65536-byte maximum and 512-byte blocks,
      // 2 x 65536 / 512 + 5 is 261 blocks, and on a medium of 1200 they start at 939 to end inside
      // it. The count is at most half the medium, so the subtraction can't go below zero.
      const uint32_t lba = static_cast<uint32_t>(std::min<uint64_t>(1000, cap->Blocks() - blocks));
      Bytes pattern(size_t(blocks) * cap->BlockLength);
      uint32_t x = 0x12345678;
      for (uint8_t& b : pattern) {
        // A linear congruential generator with a fixed start gives the same pattern on each run,
        // with unsigned wraparound as its modulus. The byte comes from bits 16 to 23 because the
        // low bits of such a generator repeat after a few steps, which could hide swapped blocks.
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
      }
      snprintf(line, sizeof line, "WRITE(10): %u blocks at LBA %u", blocks, lba);
      step(line, WriteBlocks(C, r, lba, pattern, cap->BlockLength, nullptr));
      Bytes back;
      snprintf(line, sizeof line, "READ(10): %u blocks at LBA %u", blocks, lba);
      step(line,
           ReadBlocks(
               C, r, lba, blocks, cap->BlockLength,
               [&](const uint8_t* D, size_t N) { back.insert(back.end(), D, D + N); }, nullptr));
      // Comparing vectors checks the length too, so a read that stopped early fails this step as
      // well as its own.
      step("read back equals written, byte for byte", back == pattern);
      // Limited to what fits one request, so it may cover just the first part of the blocks
      // written.
      Outcome v = r.Run(Cdb10(op::kVerify10, lba,
                              static_cast<uint16_t>(std::min<uint32_t>(
                                  blocks, C.S.MaxTransfer() / cap->BlockLength))),
                        0, nullptr, false, false);
      if (!v.Ok) r.Record(v);
      step("VERIFY(10)", v.Ok);
    }
  }
  // Collected after the transfers, so that problems noticed during them count against the run.
  const std::vector<std::string> problems = C.S.Rig().AllProblems();
  step("port driver checks", problems.empty());
  const uint64_t ns = C.S.VirtualNanoseconds();
  C.Out["summary"] = {{"requests", C.S.Requests().size()},
                      {"interrupts", port.InterruptsDelivered()},
                      {"interrupts_claimed", port.InterruptsClaimed()},
                      {"timer_calls", port.TimerCalls()},
                      {"port_accesses", port.PortAccesses()},
                      {"virtual_time_us", ns / 1000}};
  Print(C, "summary: %zu requests, %llu interrupts, %llu port accesses, %.3f ms virtual time\n",
        C.S.Requests().size(), static_cast<unsigned long long>(port.InterruptsDelivered()),
        static_cast<unsigned long long>(port.PortAccesses()), static_cast<double>(ns) / 1e6);
  Print(C, "demo %s\n", ok ? "passed" : "FAILED");
  return ok ? kExitOk : kExitFailed;
}

// Built on the first call, so it doesn't depend on the order in which other static objects are set
// up. CheckArguments compares against these same names, so renaming a command means changing both.
const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> kTable = {
      {"registration", Registration},
      {"info", Info},
      {"inquiry", Inquiry},
      {"capacity", CapacityCommand},
      {"tur", Tur},
      {"mode-sense", ModeSense},
      {"mode-select", ModeSelect},
      {"set-block-length", SetBlockLength},
      {"start", Start},
      {"stop", Stop},
      {"eject", Eject},
      {"lock", Lock},
      {"unlock", Unlock},
      {"read", ReadCommand},
      {"write", WriteCommand},
      {"verify", Verify},
      {"read-cd", ReadCd},
      {"dump", Dump},
      {"restore", Restore},
      {"rewind", Rewind},
      {"write-filemarks", WriteFilemarks},
      {"space", Space},
      {"scsi", ScsiCommand},
      {"demo", Demo},
  };
  return kTable;
}

// The CDB's length as its operation code's group fixes it (0 for the vendor groups).
size_t GroupLength(uint8_t Opcode) {
  // The top three bits of the operation code are its group: 0x12 is in group 0 with 6 bytes, 0x28
  // in group 1 with 10 and 0xA8 in group 5 with 12. For the groups that end at 0, CheckArguments
  // accepts 6 to 16 bytes.
  switch (Opcode >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 4:
      return 16;
    case 5:
      return 12;
  }
  return 0;
}

}  // namespace

// Returns null for an unknown name, so the result has to be tested before it is called.
Command FindCommand(const std::string& Name) {
  auto it = Commands().find(Name);
  return it == Commands().end() ? nullptr : it->second;
}

// Throws a UsageError for the first thing wrong and returns nothing otherwise. The handlers lean
// on it: they dereference parsed hex and squeeze numbers into 24-bit fields without looking again.
void CheckArguments(const std::string& Name, const Session& S, const CommandArgs& A) {
  (void)S;
  if (Name == "scsi") {
    std::string why;
    std::optional<Bytes> cdb = ParseHex(A.Hex, &why);
    if (!cdb) throw UsageError("CDB \"" + A.Hex + "\": " + why);
    const size_t expected = GroupLength((*cdb)[0]);
    if (cdb->size() > 16) {
      throw UsageError("CDB of " + std::to_string(cdb->size()) + " bytes: at most 16");
    }
    // A CDB of 28 00 is refused, for instance, because operation code 0x28 fixes the length at 10
    // bytes and only 2 were given.
    if (expected != 0 && cdb->size() != expected) {
      throw UsageError("CDB " + Hex(*cdb) + ": operation code 0x" + Hex(Bytes{(*cdb)[0]}) +
                       " takes " + std::to_string(expected) + " bytes, not " +
                       std::to_string(cdb->size()));
    }
    if (expected == 0 && cdb->size() < 6) {
      throw UsageError("CDB of " + std::to_string(cdb->size()) + " bytes: at least 6");
    }
  }
  if (Name == "mode-select") {
    if (A.InFile.empty() && A.Hex.empty()) throw UsageError("mode-select needs a LIST or -i FILE");
    // Hex text is examined only when no file is named, which matches the precedence in ModeSelect.
    // The size of the list is checked there, once the form of the command is known.
    if (A.InFile.empty()) {
      std::string why;
      if (!ParseHex(A.Hex, &why)) throw UsageError("parameter list \"" + A.Hex + "\": " + why);
    }
  }
  if (Name == "read" || Name == "verify" || Name == "read-cd") {
    if (A.Count == 0) throw UsageError(Name + ": COUNT must be at least 1");
  }
  // The block length goes into a 24-bit field, whose largest value is 16777215. Zero is refused
  // here, while the filemark count below may be 0.
  if (Name == "set-block-length" && (A.Number == 0 || A.Number > 0xFFFFFF)) {
    throw UsageError("set-block-length: N must be 1 to 16777215");
  }
  if (Name == "write-filemarks" && A.Number > 0xFFFFFF) {
    throw UsageError("write-filemarks: N must be below 16777216");
  }
  // The range of a signed 24-bit number, -8388608 to 8388607. A value outside it would change size
  // or direction once Space masks it.
  if (Name == "space" && (A.Space < -0x800000 || A.Space > 0x7FFFFF)) {
    throw UsageError("space: N must fit 24 bits");
  }
  // Paths come last, so a malformed argument is reported ahead of a file problem.
  if (!A.InFile.empty()) CheckReadable(A.InFile);
  if (!A.OutFile.empty()) CheckWritable(A.OutFile);
}

// "srb_status" keeps the raw byte with its flag bits, so a failure with valid autosense appears as
// 132 (0x84). The autosense flag is also given by itself, which spares readers the masking.
json DecodeRequest(const sim::Request& R) {
  return {{"cdb", Hex(R.Cdb)},
          {"command", OpcodeName(R.Cdb.empty() ? 0 : R.Cdb[0])},
          {"srb_status", R.SrbStatus},
          {"srb_status_name", sim::SrbStatusName(R.SrbStatus)},
          {"autosense_valid", (R.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0},
          {"scsi_status", R.ScsiStatus},
          {"scsi_status_name", ScsiStatusName(R.ScsiStatus)},
          {"bytes", R.FinalTransferLength},
          {"timed_out", R.TimedOut},
          {"interrupts", R.Interrupts}};
}

void ReportRegistration(Context& C) {
  const BuildApi& b = C.S.Build();
  sim::PortDriver& port = C.S.Port();
  // The whole record as the driver filled it; the Windows 9x host reads the part before
  // HwAdapterControl.
  const HW_INITIALIZATION_DATA& reg = port.RawRegistration();
  // One table feeds both outputs: JSON lists the names that are set, while the text shows each
  // name and a dash for those that are not.
  const std::pair<const char*, bool> routines[] = {
      {"HwInitialize", reg.HwInitialize != nullptr},
      {"HwStartIo", reg.HwStartIo != nullptr},
      {"HwInterrupt", reg.HwInterrupt != nullptr},
      {"HwFindAdapter", reg.HwFindAdapter != nullptr},
      {"HwResetBus", reg.HwResetBus != nullptr},
      {"HwDmaStarted", reg.HwDmaStarted != nullptr},
      {"HwAdapterState", reg.HwAdapterState != nullptr},
      {"HwAdapterControl", reg.HwAdapterControl != nullptr},
  };
  json r;
  r["HwInitializationDataSize"] = reg.HwInitializationDataSize;
  r["AdapterInterfaceType"] = InterfaceName(reg.AdapterInterfaceType);
  json registered = json::array();
  for (const auto& [name, set] : routines) {
    if (set) registered.push_back(name);
  }
  r["routines"] = registered;
  r["DeviceExtensionSize"] = reg.DeviceExtensionSize;
  r["SpecificLuExtensionSize"] = reg.SpecificLuExtensionSize;
  r["SrbExtensionSize"] = reg.SrbExtensionSize;
  r["NumberOfAccessRanges"] = reg.NumberOfAccessRanges;
  r["MapBuffers"] = reg.MapBuffers != 0;
  r["NeedPhysicalAddresses"] = reg.NeedPhysicalAddresses != 0;
  r["TaggedQueuing"] = reg.TaggedQueuing != 0;
  r["AutoRequestSense"] = reg.AutoRequestSense != 0;
  r["MultipleRequestPerLu"] = reg.MultipleRequestPerLu != 0;

  json options = json::object();
  for (const Keyword& k : kKeywords) {
    // The text loop further down applies the same filter and looks its values up in the object
    // filled here, so the two conditions have to stay alike.
    if (k.Win2000Only && !b.Win2000) continue;
    const ULONG v = Ask(b, C.S.Arguments(), k.Text, k.Value);
    // Stored as a number or a boolean depending on the keyword, and the text output reads it back
    // as that same type.
    options[k.Text] = k.Value ? json(v) : json(v != 0);
  }
  // Asked for presence first, because a value of 0 alone wouldn't show whether the option was
  // absent or set to zero.
  const ULONG mmspd = Ask(b, C.S.Arguments(), "mmspd", false);
  options["mmspd"] = {{"present", mmspd != 0},
                      {"value", mmspd ? Ask(b, C.S.Arguments(), "mmspd", true) : 0}};

  if (C.Json) {
    C.Out["entry_status"] = C.S.EntryStatus();
    C.Out["registration"] = r;
    C.Out["arguments"] = C.S.Arguments();
    C.Out["options"] = options;
    C.Out["find_adapter"] = FindResultName(port.FindAdapterResult());
    return;
  }
  printf("%s build (%s)\n", b.Name, b.Library);
  printf("registration record:\n");
  const char* size_note = reg.HwInitializationDataSize == HW_INITIALIZATION_DATA_SIZE_WIN2000
                              ? "the full record"
                          : reg.HwInitializationDataSize == HW_INITIALIZATION_DATA_SIZE_WIN9X
                              ? "the record up to HwAdapterControl"
                              : "unexpected";
  // The record contains pointers, so its size depends on the host's pointer width; the line names
  // that width to explain a number that differs from a 32-bit build.
  printf("  %-26s %u bytes (%s, as this %zu-bit host lays it out)\n", "HwInitializationDataSize",
         reg.HwInitializationDataSize, size_note, sizeof(void*) * 8);
  printf("  %-26s %s (%d)\n", "AdapterInterfaceType", InterfaceName(reg.AdapterInterfaceType),
         static_cast<int>(reg.AdapterInterfaceType));
  for (const auto& [name, set] : routines) {
    printf("  %-26s %s\n", name, set ? "registered" : "-");
  }
  printf("  %-26s %u\n", "DeviceExtensionSize", reg.DeviceExtensionSize);
  printf("  %-26s %u\n", "SpecificLuExtensionSize", reg.SpecificLuExtensionSize);
  printf("  %-26s %u\n", "SrbExtensionSize", reg.SrbExtensionSize);
  printf("  %-26s %u\n", "NumberOfAccessRanges", reg.NumberOfAccessRanges);
  printf("  %-26s %s\n", "MapBuffers", reg.MapBuffers ? "TRUE" : "FALSE");
  printf("  %-26s %s\n", "AutoRequestSense", reg.AutoRequestSense ? "TRUE" : "FALSE");
  printf("  %-26s %s\n", "MultipleRequestPerLu", reg.MultipleRequestPerLu ? "TRUE" : "FALSE");
  printf("argument string \"%s\":\n", C.S.Arguments().c_str());
  for (const Keyword& k : kKeywords) {
    // Without this skip the lookup would insert a null for a keyword that was never asked about,
    // and reading it as a boolean would throw.
    if (k.Win2000Only && !b.Win2000) continue;
    const json& v = options[k.Text];
    if (k.Value) {
      printf("  %-8s %u\n", k.Text, v.get<ULONG>());
    } else {
      printf("  %-8s %s\n", k.Text, v.get<bool>() ? "present" : "absent");
    }
  }
  if (mmspd != 0) {
    printf("  %-8s present, value %u\n", "mmspd", options["mmspd"]["value"].get<ULONG>());
  } else {
    printf("  %-8s absent\n", "mmspd");
  }
  printf("HwFindAdapter returned %s; MiniportEntry returned 0x%08X\n",
         FindResultName(port.FindAdapterResult()), C.S.EntryStatus());
}

}  // namespace tool
