// Block transfers split into requests of the driver's maximum transfer, and where a read's data
// goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tools/commands/files.h"
#include "tools/commands/progress.h"
#include "tools/commands/requests.h"

namespace tool {

// The help of the LBA and COUNT positionals.
constexpr const char* kLbaHelp =
    "logical block address of the first block (decimal, or hex with 0x)";
constexpr const char* kCountHelp = "number of blocks (decimal, or hex with 0x)";

// The argument check of the commands that take LBA COUNT.
void CheckCount(const CommandArgs& A, const char* Name);

using DataSink = std::function<void(const uint8_t*, size_t)>;

// Blocks per request: the driver's maximum transfer length decides.
uint32_t BlocksPerRequest(Context& C, uint32_t BlockLength);

// Reads Count blocks from Lba with READ(10) (or the command MakeCdb builds), handing each piece
// to Sink.
bool ReadBlocks(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                const DataSink& Sink, Progress* Bar,
                std::function<Bytes(uint32_t, uint32_t)> MakeCdb = nullptr);
// Stops between requests once Interruption() is set; Written counts the blocks written.
bool WriteBlocks(Context& C, Runner& R, uint32_t Lba, const Bytes& Data, uint32_t BlockLength,
                 Progress* Bar, uint64_t* Written = nullptr);
// The same for up to Count blocks that Source fills in, a request's worth at a time (Piece is
// the blocks from block First of the input, in the request's own buffer), so that an input of any
// size is never held whole. Source returns the whole blocks it filled: fewer than Piece holds ends
// the input after them (a pipe whose size is not known before it ends).
using BlockSource = std::function<uint64_t(uint64_t First, std::span<uint8_t> Piece)>;
bool WriteBlocksFrom(Context& C, Runner& R, uint32_t Lba, uint64_t Count, uint32_t BlockLength,
                     const BlockSource& Source, Progress* Bar, uint64_t* Written = nullptr);

// Where a read's data goes: the -o file, opened at the first block, or a hex dump on stdout
// (none with --json). Offset counts the bytes that went by. The data is not part of the result:
// a read may be larger than a result should hold.
DataSink ReadSink(Context& C, std::unique_ptr<OutputFile>& Out, uint64_t& Offset);

}  // namespace tool
