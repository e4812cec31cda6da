// The tape: its own motions (rewind, write-filemarks, space), and its side of read, write, dump
// and restore, which go over fixed 512-byte records from the tape's position instead of
// addressing blocks. A tape is at its beginning when the command starts.
#include "tools/commands/block_transfers.h"
#include "tools/commands/files.h"
#include "tools/commands/progress.h"
#include "tools/commands/rows.h"
#include "tools/program.h"

namespace tool {

namespace {

// READ(6) and WRITE(6) byte 1: fixed-length records; SPACE byte 1: over filemarks.
constexpr uint8_t kFixed = 0x01, kOverFilemarks = 0x01;
// The tape moves for a while: longer than a command.
constexpr ULONG kTapeMotionTimeout = 120;
constexpr ULONG kWriteTimeout = 60;

Bytes Cdb6Count(uint8_t Opcode, uint8_t B1, uint32_t Count) {
  return Cdb6(Opcode, B1, uint8_t(Count >> 16), uint8_t(Count >> 8), uint8_t(Count));
}

// A record of another length than the fixed blocks (the drive reported an incorrect length):
// the tape is not one these commands read. The drive stands after that record; a variable-length
// READ(6) of it again says its length (the residue is the bytes asked for less the record's).
[[noreturn]] void RefuseRecord(Runner& R) {
  std::string found = "a record of another length";
  const Outcome back = R.Run(Cdb6Count(op::kSpace, 0, 0xFFFFFF), 0, nullptr, false, false,
                             kTapeMotionTimeout);  // one block backwards
  if (back.Ok) {
    const Outcome again =
        R.Run(Cdb6Count(op::kRead6, 0, kTapeBlockBytes), kTapeBlockBytes, nullptr, true, false);
    const Bytes& raw = again.S.Raw;
    if (again.Ok) {
      found = "a record of " + std::to_string(again.R->FinalTransferLength) + " bytes";
    } else if (again.S.Valid && raw.size() > 6 && (raw[0] & 0x80) != 0 && (raw[2] & 0x20) != 0) {
      const int64_t length = int64_t(kTapeBlockBytes) - int32_t(Be32(raw.data() + 3));
      found = "a record of " + std::to_string(length) + " bytes";
    }
  }
  throw UsageError("the tape holds " + found + "; its records are read as " +
                   std::to_string(kTapeBlockBytes) + "-byte blocks");
}

// Reads fixed blocks from the tape's position: Count of them, or (no Count) up to the next
// filemark or the end of data. Returns the blocks read, or nullopt on a failure.
std::optional<uint64_t> TapeRead(Context& C, Runner& R, std::optional<uint64_t> Count,
                                 const DataSink& Sink, Progress* Bar) {
  const uint32_t per = BlocksPerRequest(C, kTapeBlockBytes);
  uint64_t done = 0;
  while (!Count || done < *Count) {
    const uint32_t n = static_cast<uint32_t>(Count ? std::min<uint64_t>(per, *Count - done) : per);
    Outcome o =
        R.Run(Cdb6Count(op::kRead6, kFixed, n), size_t(n) * kTapeBlockBytes, nullptr, false, false);
    if (o.Ok) {
      Sink(o.R->Data.data(), o.R->Data.size());
      Session::Release(*o.R);
      done += n;
      if (Bar != nullptr) Bar->Update(done);
      continue;
    }
    // A filemark or the end of data ends the read; the residue counts the blocks not moved.
    const Bytes& raw = o.S.Raw;
    const bool mark = o.S.Valid && raw.size() > 6 && (raw[2] & 0x80) != 0;
    const bool end = o.S.Valid && o.S.Key == 0x08;
    if (o.S.Valid && raw.size() > 6 && (raw[2] & 0x20) != 0 && !mark) RefuseRecord(R);
    if (!(mark || end)) {
      R.Record(o);
      return std::nullopt;
    }
    const uint32_t residue = (raw[0] & 0x80) ? Be32(raw.data() + 3) : n;
    const uint32_t moved = residue <= n ? n - residue : 0;
    Sink(o.R->Data.data(), size_t(moved) * kTapeBlockBytes);
    done += moved;
    if (Count && done < *Count) {
      R.Record(o);
      Message("%s after %llu of %llu blocks", mark ? "filemark" : "end of data",
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(*Count));
      return std::nullopt;
    }
    break;
  }
  return done;
}

bool TapeWrite(Context& C, Runner& R, const Bytes& Data, Progress* Bar) {
  const uint32_t per = BlocksPerRequest(C, kTapeBlockBytes);
  const uint64_t count = Data.size() / kTapeBlockBytes;
  uint64_t done = 0;
  while (done < count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, count - done));
    Bytes piece(Data.begin() + done * kTapeBlockBytes, Data.begin() + (done + n) * kTapeBlockBytes);
    Outcome o = R.Run(Cdb6Count(op::kWrite6, kFixed, n), 0, &piece, false, false, kWriteTimeout);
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
  if (data.empty() || data.size() % kTapeBlockBytes != 0) {
    throw UsageError("input " + Path + ": " + std::to_string(data.size()) +
                     " bytes is not a whole number of " + std::to_string(kTapeBlockBytes) +
                     "-byte tape blocks");
  }
  return data;
}

// Moves the tape over LBA blocks from the beginning, standing in for an address. A step of the
// transfer like its reads and writes: recorded when it fails.
bool TapeSkip(Runner& R, uint32_t Blocks) {
  if (Blocks == 0) return true;
  Outcome o = R.Run(Cdb6Count(op::kSpace, 0, Blocks & 0xFFFFFF), 0, nullptr, false, false,
                    kTapeMotionTimeout);
  if (!o.Ok) R.Record(o);
  return o.Ok;
}

// ---- rewind, write-filemarks, space ------------------------------------------------------------

int Rewind(Context& C) {
  return RunOne(C, Cdb6(op::kRewind), kTapeMotionTimeout);
}

void CheckFilemarks(const CommandArgs& A) {
  if (A.Number > 0xFFFFFF) throw UsageError("write-filemarks: N must be below 16777216");
}

int WriteFilemarks(Context& C) {
  return RunOne(C, Cdb6Count(op::kWriteFilemarks, 0, C.A.Number), kTapeMotionTimeout);
}

void CheckSpace(const CommandArgs& A) {
  if (A.Space < -0x800000 || A.Space > 0x7FFFFF) throw UsageError("space: N must fit 24 bits");
}

int Space(Context& C) {
  // The count is 24-bit two's complement: negative spaces towards the beginning.
  const uint32_t n = static_cast<uint32_t>(C.A.Space) & 0xFFFFFF;
  return RunOne(C, Cdb6Count(op::kSpace, C.A.Filemarks ? kOverFilemarks : 0x00, n),
                kTapeMotionTimeout);
}

}  // namespace

// ---- The tape's side of read, write, dump and restore ------------------------------------------

int ReadTape(Context& C, Runner& R) {
  if (!TapeSkip(R, C.A.Lba)) return kExitFailed;
  std::unique_ptr<OutputFile> out;
  uint64_t offset = 0;
  std::optional<uint64_t> n = TapeRead(C, R, C.A.Count, ReadSink(C, out, offset), nullptr);
  if (out) out->Close();
  json& j = C.Out["read"] = {{"tape", true},
                             {"tape_block", C.A.Lba},
                             {"blocks", n.value_or(0)},
                             {"block_length", kTapeBlockBytes},
                             {"ok", n.has_value()}};
  if (!C.A.OutFile.empty()) j["file"] = C.A.OutFile;
  return n ? kExitOk : kExitFailed;
}

int WriteTape(Context& C, Runner& R) {
  Bytes data = TapeInput(C.A.InFile);
  const bool ok = TapeSkip(R, C.A.Lba) && TapeWrite(C, R, data, nullptr);
  C.Out["write"] = {{"tape", true},
                    {"tape_block", C.A.Lba},
                    {"blocks", data.size() / kTapeBlockBytes},
                    {"ok", ok}};
  return ok ? kExitOk : kExitFailed;
}

// The first file: from the beginning of the tape to its filemark or the end of data.
int DumpTape(Context& C, Runner& R) {
  // Opened at the first block, so that a tape refused at its first record leaves no file.
  std::unique_ptr<OutputFile> out;
  const auto open = [&] {
    if (!out) out = std::make_unique<OutputFile>(C.A.OutFile);
    return out.get();
  };
  std::optional<uint64_t> n = TapeRead(
      C, R, std::nullopt,
      [&](const uint8_t* Data, size_t Length) {
        if (Length != 0) open()->Write(Data, Length);
      },
      nullptr);
  open()->Close(C.A.Fsync);
  C.Out["dump"] = {{"tape", true},
                   {"synced", C.A.Fsync},
                   {"blocks", n.value_or(0)},
                   {"block_length", kTapeBlockBytes},
                   {"file", C.A.OutFile},
                   {"ok", n.has_value()}};
  return n ? kExitOk : kExitFailed;
}

// One file from the beginning of the tape, ended by a filemark.
int RestoreTape(Context& C, Runner& R) {
  Bytes data = TapeInput(C.A.InFile);
  Progress bar(C.Progress, "restore", data.size() / kTapeBlockBytes);
  const bool ok =
      TapeWrite(C, R, data, &bar) &&
      R.Run(Cdb6Count(op::kWriteFilemarks, 0, 1), 0, nullptr, false, false, kTapeMotionTimeout).Ok;
  C.Out["restore"] = {{"tape", true},
                      {"blocks", data.size() / kTapeBlockBytes},
                      {"block_length", kTapeBlockBytes},
                      {"file", C.A.InFile},
                      {"ok", ok}};
  return ok ? kExitOk : kExitFailed;
}

// ---- The rows ----------------------------------------------------------------------------------

const Command kRewindCommand = {
    .Name = "rewind",
    .Help = "tape: REWIND",
    .Devices = kTapes,
    .Run = Rewind,
};

const Command kWriteFilemarksCommand = {
    .Name = "write-filemarks",
    .Help = "tape: WRITE FILEMARKS",
    .Devices = kTapes,
    .Image = Access::kWrites,
    .Arguments = {{"N", &CommandArgs::Number,
                   "filemarks to write (default 1; decimal, or hex with 0x)"}},
    .Check = CheckFilemarks,
    .Run = WriteFilemarks,
};

const Command kSpaceCommand = {
    .Name = "space",
    .Help = "tape: SPACE N blocks (or filemarks); negative N spaces backwards",
    .Devices = kTapes,
    .Arguments =
        {{"N", &CommandArgs::Space,
          "blocks (or filemarks) to space over, negative backwards (decimal, or hex with 0x)",
          kRequired},
         {"--filemarks", &CommandArgs::Filemarks, "space over filemarks"}},
    .Check = CheckSpace,
    .Run = Space,
};

}  // namespace tool
