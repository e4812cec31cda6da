// Commands on blocks by address (read, write, verify) and on the whole medium (dump, restore),
// for any block device the driver serves. A tape has no addresses: its side of read, write,
// dump and restore is in tape.cpp.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include "tools/commands/block_transfers.h"
#include "tools/commands/capacity.h"
#include "tools/commands/files.h"
#include "tools/commands/interruption.h"
#include "tools/commands/progress.h"
#include "tools/commands/rows.h"
#include "tools/program.h"

namespace tool {

namespace {

// The input file of a write or restore, which must hold whole blocks of the medium.
Bytes ReadBlockInput(Context& C, const Capacity& Cap) {
  // The block length must be known first, so callers read the capacity before they come here. The
  // input is held in memory whole, unlike the piecewise input of a restore.
  Bytes data = ReadFile(C.A.InFile);
  // Zero bytes would pass the remainder test, since 0 % 512 is 0, so an empty input is refused by
  // a test of its own. With 512-byte blocks, 1000 bytes leave a remainder of 488 and are refused
  // too.
  if (data.empty() || data.size() % Cap.BlockLength != 0) {
    throw UsageError("input " + C.A.InFile + ": " + std::to_string(data.size()) +
                     " bytes is not a whole number of " + std::to_string(Cap.BlockLength) +
                     "-byte blocks");
  }
  return data;
}

// LBA COUNT must lie on the medium, as a host checks before it sends anything. The device's own
// size decides: a build's capacity rule may report fewer blocks than the disk has, and those the
// device still serves as addressed, with a warning.
void CheckOnMedium(Context& C, const Capacity& Cap, const char* Name) {
  // Widened before the sum: LBA 0xFFFFFFFF with COUNT 2 ends at 0x100000001 instead of wrapping to
  // 1 and passing as a low address.
  const uint64_t end = uint64_t(C.A.Lba) + C.A.Count;
  const uint64_t device = C.S.MediumBlocks() != 0 ? C.S.MediumBlocks() : Cap.Blocks();
  // end is one past the last block, so it may equal the size: on 1000 blocks, LBA 998 with COUNT 2
  // passes and COUNT 3 is refused.
  if (end > device) {
    throw UsageError(std::string(Name) + ": " + std::to_string(C.A.Count) +
                     (C.A.Count == 1 ? " block" : " blocks") + " at LBA " +
                     std::to_string(C.A.Lba) + (C.A.Count == 1 ? " runs" : " run") +
                     " past the medium's " + std::to_string(device) + " blocks");
  }
  if (end > Cap.Blocks()) {
    Warn(C, std::string(Name) + ": LBA " + std::to_string(Cap.Blocks()) + " and up lie past the " +
                std::to_string(Cap.Blocks()) +
                " blocks READ CAPACITY reports, though on the device");
  }
}

// Whether the command got as far as its section of the result, and all of it went well.
bool Done(const json& Out, const char* Section) {
  // The section is looked up only once it is known to be there: Out is const, and indexing a const
  // json by a missing key is undefined.
  return Out.contains(Section) && Out[Section]["ok"].get<bool>();
}

// ---- read --------------------------------------------------------------------------------------

int Read(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  // Tapes branch off before the capacity is read, since that and the LBA check below apply to
  // addressed blocks; the tape side goes on with the same Runner.
  if (IsTape(C)) return ReadTape(C, r);
  std::optional<Capacity> cap = ReadCapacity(r, false);
  if (!cap) return kExitFailed;
  CheckOnMedium(C, *cap, "read");
  std::unique_ptr<OutputFile> out;
  // Starts at the byte address of LBA, and the bytes in the result are the distance it has moved:
  // LBA 100 of 512-byte blocks starts at 51200, and at 52224 two blocks, 1024 bytes, have gone by.
  uint64_t offset = uint64_t(C.A.Lba) * cap->BlockLength;
  bool ok =
      ReadBlocks(C, r, C.A.Lba, C.A.Count, cap->BlockLength, ReadSink(C, out, offset), nullptr);
  // out may still be null here. Close throws when the data cannot be flushed, so it comes before
  // the result is set and a lost output does not show as a good read.
  if (out) out->Close();
  json& j = C.Out["read"] = {{"lba", C.A.Lba},
                             {"blocks", C.A.Count},
                             {"block_length", cap->BlockLength},
                             {"bytes", offset - uint64_t(C.A.Lba) * cap->BlockLength},
                             {"ok", ok}};
  if (!C.A.OutFile.empty()) j["file"] = C.A.OutFile;
  return ok ? kExitOk : kExitFailed;
}

// Without -o the data went by as a hex dump.
void ShowRead(const json& Out) {
  if (!Done(Out, "read")) return;
  const json& j = Out["read"];
  if (!j.contains("file")) return;
  if (j.contains("tape")) {
    const auto n = j["blocks"].get<unsigned long long>();
    printf("read %llu tape block%s at tape block %u into %s\n", n, Plural(n),
           j["tape_block"].get<unsigned>(), Str(j["file"]));
  } else {
    printf("read %u block%s of %u bytes at LBA %u into %s\n", j["blocks"].get<unsigned>(),
           Plural(j["blocks"].get<unsigned>()), j["block_length"].get<unsigned>(),
           j["lba"].get<unsigned>(), Str(j["file"]));
  }
}

// ---- write -------------------------------------------------------------------------------------

int Write(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) return WriteTape(C, r);
  std::optional<Capacity> cap = ReadCapacity(r, false);
  if (!cap) return kExitFailed;
  Bytes data = ReadBlockInput(C, *cap);
  const uint64_t blocks = data.size() / cap->BlockLength;
  // blocks is 64 bits wide, so the sum does not wrap. The limit is the capacity as reported, not
  // the device's own size that CheckOnMedium prefers, and it is tested before the first block is
  // written.
  if (C.A.Lba + blocks > cap->Blocks()) {
    throw UsageError("input " + C.A.InFile + ": " + std::to_string(blocks) +
                     (blocks == 1 ? " block at LBA " : " blocks at LBA ") +
                     std::to_string(C.A.Lba) + (blocks == 1 ? " runs" : " run") +
                     " past the medium's " + std::to_string(cap->Blocks()) + " blocks");
  }
  const bool ok = WriteBlocks(C, r, C.A.Lba, data, cap->BlockLength, nullptr);
  C.Out["write"] = {{"lba", C.A.Lba}, {"blocks", blocks}, {"ok", ok}};
  return ok ? kExitOk : kExitFailed;
}

void ShowWrite(const json& Out) {
  if (!Done(Out, "write")) return;
  const json& j = Out["write"];
  if (j.contains("tape")) {
    printf("wrote %llu tape block%s at tape block %u\n", j["blocks"].get<unsigned long long>(),
           Plural(j["blocks"].get<unsigned long long>()), j["tape_block"].get<unsigned>());
  } else {
    printf("wrote %llu block%s at LBA %u\n", j["blocks"].get<unsigned long long>(),
           Plural(j["blocks"].get<unsigned long long>()), j["lba"].get<unsigned>());
  }
}

// ---- verify ------------------------------------------------------------------------------------

int Verify(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  std::optional<Capacity> cap = ReadCapacity(r, false);
  if (!cap) return kExitFailed;
  CheckOnMedium(C, *cap, "verify");
  // The length field of VERIFY(10) has 16 bits. Without the cap, 0x10000 blocks would be cast to 0
  // below, and a length of 0 verifies nothing.
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, cap->BlockLength), 0xFFFF);
  uint64_t done = 0;
  Progress bar(C.Progress, "verify", C.A.Count, cap->BlockLength);
  while (done < C.A.Count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, C.A.Count - done));
    Outcome o = r.Run(Cdb10(op::kVerify10, C.A.Lba + uint32_t(done), uint16_t(n)), 0, nullptr,
                      false, false);
    // The first failed request ends the command. Its outcome is recorded but no verify section is
    // set, so Done is false and ShowVerify stays silent.
    if (!o.Ok) {
      r.Record(o);
      return kExitFailed;
    }
    done += n;
    bar.Update(done);
  }
  C.Out["verify"] = {{"lba", C.A.Lba}, {"blocks", C.A.Count}, {"ok", true}};
  return kExitOk;
}

void ShowVerify(const json& Out) {
  if (!Done(Out, "verify")) return;
  const json& j = Out["verify"];
  printf("verified %u block%s at LBA %u\n", j["blocks"].get<unsigned>(),
         Plural(j["blocks"].get<unsigned>()), j["lba"].get<unsigned>());
}

// ---- dump and restore --------------------------------------------------------------------------

int Dump(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) return DumpTape(C, r);
  std::optional<Capacity> cap = MediumCapacity(C, r);
  if (!cap) return kExitFailed;
  if (const uint64_t left = WarnOfBlocksLeftOut(C, *cap, "not in the dump"); left != 0) {
    C.Out["left_out_blocks"] = left;
  }
  // Opening the output empties an existing file, so it waits until the capacity is known: a device
  // that fails before this leaves the old file as it was.
  OutputFile out(C.A.OutFile);
  Progress bar(C.Progress, "dump", cap->Blocks(), cap->BlockLength);
  const bool ok = ReadBlocks(
      C, r, 0, cap->Blocks(), cap->BlockLength,
      [&](const uint8_t* Data, size_t Length) { out.Write(Data, Length); }, &bar);
  // Closed also after a failed read, which keeps the blocks that did arrive. Close throws on a
  // failed flush or sync, so synced and ok are set only once it has returned.
  out.Close(C.A.Fsync);
  C.Out["dump"] = {{"blocks", cap->Blocks()},
                   {"block_length", cap->BlockLength},
                   {"file", C.A.OutFile},
                   {"synced", C.A.Fsync},
                   {"ok", ok}};
  return ok ? kExitOk : kExitFailed;
}

void ShowDump(const json& Out) {
  if (!Done(Out, "dump")) return;
  const json& j = Out["dump"];
  if (j.contains("tape")) {
    printf("dumped %llu tape block%s into %s\n", j["blocks"].get<unsigned long long>(),
           Plural(j["blocks"].get<unsigned long long>()), Str(j["file"]));
  } else {
    printf("dumped %llu block%s of %u bytes into %s\n", j["blocks"].get<unsigned long long>(),
           Plural(j["blocks"].get<unsigned long long>()), j["block_length"].get<unsigned>(),
           Str(j["file"]));
  }
}

// The input of a restore, read a request's worth at a time, so that an image of any size fits.
// A file is checked whole before anything is written; standard input (a pipe, "-") as its blocks
// arrive: a request carries only whole blocks, and an end inside a block, or more blocks than the
// medium holds, is refused once the blocks before it are written.
class RestoreInput {
 public:
  // Opens a file and settles its block count, or throws, before Restore sends a write. path_ and
  // block_ are set first because NotWholeBlocks builds its message from them.
  RestoreInput(const std::string& Path, const Capacity& Cap)
      : path_(Path), block_(Cap.BlockLength), medium_(Cap.Blocks()) {
    if (Path == "-") {
      file_ = stdin;
      // A pipe's length is unknown, so the medium's size stands as the upper limit and CheckEnd
      // settles the rest.
      blocks_ = medium_;
      return;
    }
    file_ = std::fopen(Path.c_str(), "rb");
    if (file_ == nullptr) {
      throw UsageError("input " + Path + ": cannot read: " + std::strerror(errno));
    }
    struct stat st {};
    // A failed fstat counts as size 0, which the next line refuses along with an empty file.
    const uint64_t size = ::fstat(fileno(file_), &st) == 0 ? uint64_t(st.st_size) : 0;
    if (size == 0 || size % block_ != 0) throw NotWholeBlocks(size);
    blocks_ = size / block_;
    if (blocks_ > medium_) {
      throw UsageError("input " + Path + ": " + std::to_string(blocks_) +
                       " blocks do not fit the medium's " + std::to_string(medium_));
    }
  }
  ~RestoreInput() {
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  }
  RestoreInput(const RestoreInput&) = delete;
  RestoreInput& operator=(const RestoreInput&) = delete;

  // The blocks to write: the file's, or for a pipe at most the medium's.
  uint64_t Blocks() const { return blocks_; }

  // Fills Piece as far as the input goes; returns the whole blocks in it.
  uint64_t Fill(std::span<uint8_t> Piece) {
    // fread waits until Piece is full or the input ends or fails, so a short count from a pipe
    // means its end and not a slow writer.
    const size_t got = std::fread(Piece.data(), 1, Piece.size(), file_);
    if (std::ferror(file_)) throw UsageError("input " + path_ + ": read error");
    // The file held whole blocks when it was opened, so running short within Blocks() means it has
    // shrunk since.
    if (got < Piece.size() && file_ != stdin) throw UsageError("input " + path_ + ": read error");
    // Each call overwrites tail_, so after the last one it tells how the input ended: 1300 bytes
    // of 512-byte blocks are 2 blocks and a tail of 276.
    tail_ = got % block_;
    return got / block_;
  }

  // After Written blocks went to the medium: a pipe that ended inside a block, or holds more
  // than the medium, is refused, saying what the medium holds now.
  void CheckEnd(uint64_t Written) {
    if (file_ != stdin) return;
    const std::string held = Written == 0 ? "nothing was written"
                                          : "blocks 0-" + std::to_string(Written - 1) +
                                                " of the medium hold its first blocks";
    // An empty pipe has no tail, so Written == 0 catches it, as the constructor does an empty
    // file. The size in the message is what was read in all: 2 blocks of 512 and a tail of 276
    // give 1300.
    if (tail_ != 0 || Written == 0) {
      throw UsageError(NotWholeBlocks(Written * block_ + tail_).what() + std::string("; ") + held);
    }
    // Only a full medium can leave input unread, so one more byte is asked for; on a pipe this
    // waits until the writer sends something or closes its end.
    if (Written == medium_ && std::fgetc(file_) != EOF) {
      throw UsageError("input " + path_ + ": more than the medium's " + std::to_string(medium_) +
                       " blocks; " + held + ", the rest was not written");
    }
  }

 private:
  // Returned and not thrown, so that CheckEnd can add what the medium holds to the text.
  UsageError NotWholeBlocks(uint64_t Size) const {
    return UsageError("input " + path_ + ": " + std::to_string(Size) +
                      " bytes is not a whole number of " + std::to_string(block_) + "-byte blocks");
  }

  std::string path_;
  uint32_t block_;
  uint64_t medium_;
  uint64_t blocks_ = 0;
  FILE* file_ = nullptr;
  size_t tail_ = 0;
};

int Restore(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  if (IsTape(C)) {
    const int rc = RestoreTape(C, r);
    // Synced whatever rc is, since a failed restore may have written blocks too.
    if (!C.A.NoSync) C.S.SyncImage();
    return rc;
  }
  std::optional<Capacity> cap = ReadCapacity(r, false);
  if (!cap) return kExitFailed;
  RestoreInput input(C.A.InFile, *cap);
  const uint64_t blocks = input.Blocks();
  uint64_t written = 0;
  bool ok;
  {
    Progress bar(C.Progress, "restore", blocks, cap->BlockLength);
    // Lives for the transfer only. Its destructor puts the former handlers back before the sync,
    // so a signal during the sync acts as it did before, while one already noted is still returned
    // by Interruption().
    CatchInterruption catching;
    ok = WriteBlocksFrom(
        C, r, 0, blocks, cap->BlockLength,
        [&](uint64_t, std::span<uint8_t> Piece) { return input.Fill(Piece); }, &bar, &written);
  }
  // What was written is on the disk before the run says so, interrupted or not.
  if (!C.A.NoSync) C.S.SyncImage();
  json& j = C.Out["restore"] = {
      {"blocks", blocks}, {"block_length", cap->BlockLength}, {"file", C.A.InFile}, {"ok", ok}};
  j["written"] = written;
  j["synced"] = !C.A.NoSync;
  // A transfer that failed or was interrupted may have stopped short of the input's end, so its
  // end is not judged. For a pipe, blocks began as the medium's size: 300 blocks piped to a medium
  // of 1000 turn it from 1000 into 300.
  if (ok && Interruption() == 0) {
    input.CheckEnd(written);
    j["blocks"] = written;
  }
  if (const int signal = Interruption(); signal != 0) {
    const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    j["interrupted"] = name;
    Message(
        "restore interrupted by %s after %llu of %llu blocks: blocks 0-%lld of the medium hold "
        "the input%s",
        name, static_cast<unsigned long long>(written), static_cast<unsigned long long>(blocks),
        static_cast<long long>(written) - 1,
        C.A.NoSync ? " (not flushed: --no-sync)" : ", flushed");
    // The shell's convention for a run ended by a signal: 130 for SIGINT (2), 143 for SIGTERM
    // (15).
    return 128 + signal;
  }
  return ok ? kExitOk : kExitFailed;
}

void ShowRestore(const json& Out) {
  if (!Done(Out, "restore")) return;
  const json& j = Out["restore"];
  if (j.contains("tape")) {
    printf("restored %llu tape block%s and a filemark from %s\n",
           j["blocks"].get<unsigned long long>(), Plural(j["blocks"].get<unsigned long long>()),
           Str(j["file"]));
  } else {
    printf("restored %llu block%s of %u bytes from %s\n", j["blocks"].get<unsigned long long>(),
           Plural(j["blocks"].get<unsigned long long>()), j["block_length"].get<unsigned>(),
           Str(j["file"]));
  }
}

}  // namespace

const Command kReadCommand = {
    .Name = "read",
    .Help = "read COUNT blocks at LBA (hex dump without -o)",
    .Devices = kAnyDevice,
    .Arguments = {{"LBA", &CommandArgs::Lba, kLbaHelp, kRequired},
                  {"COUNT", &CommandArgs::Count, kCountHelp, kRequired},
                  {"-o,--output", &CommandArgs::OutFile,
                   "write the data to FILE (-: standard output)"}},
    .Check = [](const CommandArgs& A) { CheckCount(A, "read"); },
    .Run = Read,
    .Text = ShowRead,
};

// There is no COUNT: the size of the input decides how many blocks are written.
const Command kWriteCommand = {
    .Name = "write",
    .Help = "write FILE at LBA",
    .Devices = kAnyDevice,
    .Image = Access::kWrites,
    .Arguments = {{"LBA", &CommandArgs::Lba, kLbaHelp, kRequired},
                  {"-i,--input", &CommandArgs::InFile, "data to write", kRequired}},
    .Run = Write,
    .Text = ShowWrite,
};

const Command kVerifyCommand = {
    .Name = "verify",
    .Help = "VERIFY COUNT blocks at LBA",
    .Devices = kAnyDevice,
    .Arguments = {{"LBA", &CommandArgs::Lba, kLbaHelp, kRequired},
                  {"COUNT", &CommandArgs::Count, kCountHelp, kRequired}},
    .Check = [](const CommandArgs& A) { CheckCount(A, "verify"); },
    .Run = Verify,
    .Text = ShowVerify,
};

const Command kDumpCommand = {
    .Name = "dump",
    .Help = "read the whole medium into FILE",
    .Devices = kAnyDevice,
    .Arguments = {{"-o,--output", &CommandArgs::OutFile,
                   "the file the medium goes into (-: standard output)", kRequired},
                  {"--fsync", &CommandArgs::Fsync,
                   "sync the file to its device before success is reported (as dd conv=fsync)"}},
    .Run = Dump,
    .Text = ShowDump,
};

// NoSync skips SyncImage for disks and tapes alike, and the result's synced field says so for a
// disk.
const Command kRestoreCommand = {
    .Name = "restore",
    .Help = "write FILE over the medium from block 0",
    .Devices = kAnyDevice,
    .Image = Access::kWrites,
    .Arguments = {{"-i,--input", &CommandArgs::InFile, "", kRequired},
                  {"--no-sync", &CommandArgs::NoSync,
                   "do not flush the image to its disk (fsync) before reporting success"}},
    .Run = Restore,
    .Text = ShowRestore,
};

}  // namespace tool
