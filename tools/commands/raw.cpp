// Any command block the user writes, with data in or out: what the driver makes of it.
#include "tools/commands/files.h"
#include "tools/commands/rows.h"
#include "tools/program.h"

namespace tool {

namespace {

// The CDB's length as its operation code's group fixes it (0 for the vendor groups).
size_t GroupLength(uint8_t Opcode) {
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

void CheckScsi(const CommandArgs& A) {
  std::string why;
  std::optional<Bytes> cdb = ParseHex(A.Hex, &why);
  if (!cdb) throw UsageError("CDB \"" + A.Hex + "\": " + why);
  const size_t expected = GroupLength((*cdb)[0]);
  if (cdb->size() > 16) {
    throw UsageError("CDB of " + std::to_string(cdb->size()) + " bytes: at most 16");
  }
  if (expected != 0 && cdb->size() != expected) {
    throw UsageError("CDB " + Hex(*cdb) + ": operation code 0x" + Hex(Bytes{(*cdb)[0]}) +
                     " takes " + std::to_string(expected) + " bytes, not " +
                     std::to_string(cdb->size()));
  }
  if (expected == 0 && cdb->size() < 6) {
    throw UsageError("CDB of " + std::to_string(cdb->size()) + " bytes: at least 6");
  }
}

struct BlockRange {
  uint64_t Lba = 0, Count = 0;
};

// The blocks a read, write or verify command block addresses; nullopt for other commands. The
// six-byte READ and WRITE are the tape's own commands on a tape, which has no addresses.
std::optional<BlockRange> RangeOf(const Bytes& Cdb) {
  auto be = [&](size_t At, size_t Length) {
    uint64_t v = 0;
    for (size_t i = 0; i < Length && At + i < Cdb.size(); ++i) v = v << 8 | Cdb[At + i];
    return v;
  };
  switch (Cdb[0]) {
    case 0x08:  // READ(6)
    case 0x0A:  // WRITE(6)
      return BlockRange{be(1, 3) & 0x1FFFFF, Cdb[4] == 0 ? 256u : Cdb[4]};
    case 0x28:  // READ(10)
    case 0x2A:  // WRITE(10)
    case 0x2E:  // WRITE AND VERIFY(10)
    case 0x2F:  // VERIFY(10)
      return BlockRange{be(2, 4), be(7, 2)};
    case 0xA8:  // READ(12)
    case 0xAA:  // WRITE(12)
    case 0xAF:  // VERIFY(12)
      return BlockRange{be(2, 4), be(6, 4)};
    case 0x88:  // READ(16)
    case 0x8A:  // WRITE(16)
    case 0x8F:  // VERIFY(16)
      return BlockRange{be(2, 8), be(10, 4)};
    case 0xBE:  // READ CD
      return BlockRange{be(2, 4), be(6, 3)};
  }
  return std::nullopt;
}

// What a host would not send: blocks past the medium, a transfer above the adapter's maximum.
// The request still goes out as given (testing the driver means sending anything), with a
// warning that says why it may fail.
void WarnOfRequest(Context& C, const Bytes& Cdb, uint64_t Bytes) {
  const uint64_t blocks = C.S.MediumBlocks();
  std::optional<BlockRange> range = RangeOf(Cdb);
  if (range && blocks != 0 && range->Lba + range->Count > blocks) {
    Warn(C, LibraryOpcodeName(Cdb[0], PeripheralType(C.S.Learned())) + " addresses " +
                std::to_string(range->Count) + (range->Count == 1 ? " block" : " blocks") +
                " at LBA " + std::to_string(range->Lba) + ", past the medium's " +
                std::to_string(blocks) + " blocks");
  }
  if (Bytes > C.S.MaxTransfer()) {
    Warn(C, std::to_string(Bytes) + " bytes is more than the adapter's maximum transfer of " +
                std::to_string(C.S.MaxTransfer()) +
                " bytes in one request; the driver may refuse it or the device stop part way");
  }
}

int Scsi(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  const Bytes cdb = *ParseHex(C.A.Hex);
  C.S.SetHostPacket({!C.A.NoHostPacket, C.A.HostCount});
  Bytes out;
  if (!C.A.InFile.empty()) out = ReadFile(C.A.InFile);
  WarnOfRequest(C, cdb, C.A.InFile.empty() ? C.A.InBytes.value_or(0) : out.size());
  Outcome o = r.Run(cdb, C.A.InBytes.value_or(0), C.A.InFile.empty() ? nullptr : &out, true);
  // The bytes moved are what the completed request reports (its final DataTransferLength), and
  // the residual what it did not move of the buffer asked for.
  if (C.A.InBytes) {
    const int64_t moved = o.R->FinalTransferLength;
    C.Out["data_in"] = {
        {"requested", *C.A.InBytes}, {"bytes", moved}, {"residual", int64_t(*C.A.InBytes) - moved}};
    if (!o.Ok) C.Out["data_in"]["failed"] = true;
  }
  // A failed request's buffer holds nothing the device vouched for.
  if (C.A.InBytes && o.Ok && o.R->FinalTransferLength > 0) {
    const size_t n = std::min<size_t>(o.R->FinalTransferLength, o.R->Data.size());
    C.Out["data"] = Hex(Bytes(o.R->Data.begin(), o.R->Data.begin() + n));
  }
  return o.Ok ? kExitOk : kExitFailed;
}

void ShowData(const json& Out) {
  if (Out.contains("data_in")) {
    const json& j = Out["data_in"];
    // A failed request's length is whatever the driver left there, not a count of bytes moved.
    if (j.contains("failed")) {
      printf(
          "data in: none the device vouched for (the request failed; DataTransferLength %lld "
          "of %lld)\n",
          j["bytes"].get<long long>(), j["requested"].get<long long>());
    } else {
      printf("data in: %lld of %lld bytes, residual %lld\n", j["bytes"].get<long long>(),
             j["requested"].get<long long>(), j["residual"].get<long long>());
    }
  }
  if (!Out.contains("data")) return;
  const Bytes data = BytesOf(Out["data"]);
  HexDump(stdout, data.data(), data.size());
}

}  // namespace

const Command kScsiCommand = {
    .Name = "scsi",
    .Help = "any command: CDB in hex, with --in N bytes or --out FILE",
    .Devices = kAnyDevice,
    .Image = Access::kMayWrite,
    .Arguments = {{"CDB", &CommandArgs::Hex,
                   "command block in hex, 6 to 16 bytes: \"28 00 00 00 00 10 00 00 01 00\", "
                   "2800000000100000 0100 or 0x28,0x00,...",
                   kRequired},
                  {"--in", &CommandArgs::InBytes, "data-in of N bytes (decimal, or hex with 0x)"},
                  {"--out", &CommandArgs::InFile, "data-out from FILE", kOptional, "--in"},
                  {"--host-count", &CommandArgs::HostCount,
                   "Windows 9x build: the byte count of the port layer's packet beside the request "
                   "(default: the buffer's length)"},
                  {"--no-host-packet", &CommandArgs::NoHostPacket,
                   "Windows 9x build: no port-layer packet beside the request", false,
                   "--host-count"}},
    .Check = CheckScsi,
    .Run = Scsi,
    .Text = ShowData,
};

}  // namespace tool
