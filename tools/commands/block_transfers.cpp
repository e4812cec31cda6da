#include "tools/commands/block_transfers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/commands/interruption.h"
#include "tools/program.h"

namespace tool {

void CheckCount(const CommandArgs& A, const char* Name) {
  if (A.Count == 0) throw UsageError(std::string(Name) + ": COUNT must be at least 1");
}

uint32_t BlocksPerRequest(Context& C, uint32_t BlockLength) {
  return std::max<uint32_t>(1, C.S.MaxTransfer() / BlockLength);
}

namespace {

// ReadBlocks with Per blocks a request at the most.
bool ReadBlocksBy(Runner& R, uint32_t Per, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                  const DataSink& Sink, Progress* Bar,
                  const std::function<Bytes(uint32_t, uint32_t)>& MakeCdb) {
  const uint32_t per = Per;
  uint64_t done = 0;
  Bytes cdb;
  while (done < Count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per, Count - done));
    const uint32_t at = Lba + static_cast<uint32_t>(done);
    if (MakeCdb) {
      cdb = MakeCdb(at, n);
    } else {
      Cdb10Into(cdb, op::kRead10, at, static_cast<uint16_t>(n));
    }
    Outcome o = R.Run(cdb, size_t(n) * BlockLength, nullptr, false, false);
    if (o.Ok && o.R->FinalTransferLength != size_t(n) * BlockLength) {
      R.Record(o);
      Message("short read at block %u", at);
      return false;
    }
    if (!o.Ok && n == 1) {
      R.Record(o);
      Message("stopped at block %u: its read failed", at);
      return false;
    }
    if (!o.Ok) {
      // One of the request's blocks failed: they are read again one at a time, so that every
      // block before the failing one is kept and the one that fails is named.
      if (o.R) Session::Release(*o.R);
      if (!ReadBlocksBy(R, 1, at, n, BlockLength, Sink, nullptr, MakeCdb)) return false;
    } else {
      Sink(o.R->Data.data(), o.R->Data.size());
      Session::Release(*o.R);
    }
    done += n;
    if (Bar != nullptr) Bar->Update(done);
  }
  return true;
}

}  // namespace

bool ReadBlocks(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                const DataSink& Sink, Progress* Bar,
                std::function<Bytes(uint32_t, uint32_t)> MakeCdb) {
  const uint32_t per = std::min<uint32_t>(BlocksPerRequest(C, BlockLength), 0xFFFF);
  return ReadBlocksBy(R, per, Lba, Count, BlockLength, Sink, Bar, MakeCdb);
}

namespace {

// A wall-clock pause after each write request (BRIVANE_SIM_WRITE_DELAY_MS), so that a test can
// interrupt a transfer part way on any machine.
void WriteDelay() {
  static const long kMilliseconds = [] {
    const char* text = std::getenv("BRIVANE_SIM_WRITE_DELAY_MS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  if (kMilliseconds > 0) ::usleep(static_cast<useconds_t>(kMilliseconds) * 1000);
}

}  // namespace

bool WriteBlocks(Context& C, Runner& R, uint32_t Lba, const Bytes& Data, uint32_t BlockLength,
                 Progress* Bar, uint64_t* Written) {
  return WriteBlocksFrom(
      C, R, Lba, Data.size() / BlockLength, BlockLength,
      [&Data, BlockLength](uint64_t First, std::span<uint8_t> Piece) {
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
  // The input goes straight into the storage each request takes as its buffer, and comes back
  // with it for the next.
  sim::GuardedBuffer piece;
  Bytes cdb;
  while (done < count) {
    if (Interruption() != 0) return false;
    const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(per, count - done));
    const uint32_t at = Lba + static_cast<uint32_t>(done);
    piece.resize(size_t(asked) * BlockLength);
    const uint32_t n = static_cast<uint32_t>(
        std::min<uint64_t>(Source(done, std::span(piece.data(), piece.size())), asked));
    if (n == 0) break;
    piece.resize(size_t(n) * BlockLength);
    Cdb10Into(cdb, op::kWrite10, at, static_cast<uint16_t>(n));
    Outcome o = R.RunWith(cdb, std::move(piece), false);
    if (!o.Ok) {
      R.Record(o);
      return false;
    }
    piece = std::move(o.R->Data);
    Session::Release(*o.R);
    done += n;
    if (Written != nullptr) *Written = done;
    if (Bar != nullptr) Bar->Update(done);
    WriteDelay();
    if (n < asked) break;
  }
  return true;
}

DataSink ReadSink(Context& C, std::unique_ptr<OutputFile>& Out, uint64_t& Offset) {
  // One dump across the pieces, so that repeated lines collapse across requests; it ends when
  // the last copy of the sink goes.
  auto dumper = std::make_shared<HexDumper>(stdout, Offset);
  return [&C, &Out, &Offset, dumper](const uint8_t* Data, size_t Length) {
    if (!C.A.OutFile.empty()) {
      if (!Out) Out = std::make_unique<OutputFile>(C.A.OutFile);
      Out->Write(Data, Length);
    } else if (!C.Json) {
      dumper->Write(Data, Length);
    }
    Offset += Length;
  };
}

}  // namespace tool
