// Any command block the user writes, with data in or out: what the driver makes of it.
#include "tools/commands/rows.h"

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

int Scsi(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  const Bytes cdb = *ParseHex(C.A.Hex);
  C.S.SetHostPacket({!C.A.NoHostPacket, C.A.HostCount});
  Bytes out;
  if (!C.A.InFile.empty()) out = ReadFile(C.A.InFile);
  Outcome o = r.Run(cdb, C.A.InBytes.value_or(0), C.A.InFile.empty() ? nullptr : &out, true);
  // A failed request's buffer holds nothing the device vouched for.
  if (C.A.InBytes && o.Ok && o.R->FinalTransferLength > 0) {
    const size_t n = std::min<size_t>(o.R->FinalTransferLength, o.R->Data.size());
    C.Out["data"] = Hex(Bytes(o.R->Data.begin(), o.R->Data.begin() + n));
  }
  return o.Ok ? kExitOk : kExitFailed;
}

void ShowData(const json& Out) {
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
    .Arguments = {{"CDB", &CommandArgs::Hex, "command block in hex", kRequired},
                  {"--in", &CommandArgs::InBytes, "data-in of N bytes"},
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
