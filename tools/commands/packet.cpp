// Commands that packet devices take, or take in their own form: MODE SELECT with a parameter
// list (the driver rebuilds six-byte lists in the ten-byte form), the block length through a
// block descriptor, and READ CD.
#include "tools/commands/block_transfers.h"
#include "tools/commands/files.h"
#include "tools/commands/rows.h"

namespace tool {

namespace {

// ---- mode-select and set-block-length ----------------------------------------------------------

constexpr uint8_t kPageFormat = 0x10, kSavePages = 0x01;  // MODE SELECT byte 1

// Sends List as the data-out of one MODE SELECT, for both mode-select and set-block-length. The
// list length sits in one CDB byte in the six-byte form and in two, high byte first, in the
// ten-byte form, so callers must keep to 255 or 65535 bytes. A list of 300 bytes goes out as 0x01
// 0x2C.
int SelectList(Context& C, const Bytes& List, bool Six) {
  Runner r(C);
  const uint8_t flags = static_cast<uint8_t>(kPageFormat | (C.A.Save ? kSavePages : 0x00));
  // The cast to one byte would drop the high part of a longer list; ModeSelect refuses such a list
  // beforehand, and SetBlockLength sends a fixed 12 bytes.
  Bytes cdb = Six ? Cdb6(op::kModeSelect6, flags, 0, 0, static_cast<uint8_t>(List.size()))
                  : Bytes{op::kModeSelect10,    flags, 0, 0, 0, 0, 0, uint8_t(List.size() >> 8),
                          uint8_t(List.size()), 0};
  return r.Run(cdb, 0, &List).Ok ? kExitOk : kExitFailed;
}

// Refuses what ModeSelect could not use: ModeSelect dereferences the results of ReadHexFile and
// ParseHex without a test, so both have to be tried here.
void CheckModeSelect(const CommandArgs& A) {
  if (A.InFile.empty() && A.Hex.empty() && A.InHexFile.empty()) {
    throw UsageError("mode-select needs a LIST, -i FILE or --inhex FILE");
  }
  if (!A.InHexFile.empty() && !A.Hex.empty()) throw UsageError("--inhex and a LIST: one of them");
  if (!A.InHexFile.empty()) {
    CheckReadable(A.InHexFile);
    std::string why;
    // The parsed bytes are dropped; the call is made for the verdict and for the reason in why.
    if (!ReadHexFile(A.InHexFile, &why)) {
      throw UsageError("parameter list " + A.InHexFile + ": " + why);
    }
  } else if (A.InFile.empty()) {
    std::string why;
    if (!ParseHex(A.Hex, &why)) throw UsageError("parameter list \"" + A.Hex + "\": " + why);
  }
}

// Reads the list, fixes the command form, then sends the list. With --read-back it also finds the
// first page's code, so the same page can be sensed afterwards.
int ModeSelect(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Bytes list = !C.A.InHexFile.empty() ? *ReadHexFile(C.A.InHexFile)
               : C.A.InFile.empty()   ? *ParseHex(C.A.Hex)
                                      : ReadFile(C.A.InFile);
  const bool six = UseSix(C);
  // The form depends on the device unless --six or --ten was given, so the size limit is tested
  // here, once Ready has succeeded.
  if (six && list.size() > 0xFF) throw UsageError("MODE SELECT(6) takes at most 255 bytes");
  if (!six && list.size() > 0xFFFF) throw UsageError("MODE SELECT(10) takes at most 65535 bytes");
  if (!C.A.ReadBack) return SelectList(C, list, six);
  // The first page sits behind the header and the block descriptors the header announces.
  const size_t header = six ? 4 : 8;
  // Byte 3 of the short header, or bytes 6-7 of the long one, give the length of the block
  // descriptors. In the six-byte form a descriptor length of 8 puts the first page at 4 + 8 = 12.
  // A list shorter than its header yields its own size, so the length bytes are not read past the
  // end and the next test refuses it.
  const size_t first =
      list.size() < header ? list.size() : header + (six ? list[3] : Be16(list.data() + 6));
  // Tested before anything is sent, so a list without a page leaves the device's settings as they
  // were.
  if (first >= list.size()) throw UsageError("--read-back: the list holds no page");
  const int rc = SelectList(C, list, six);
  if (rc != kExitOk) return rc;
  // The page's first byte may carry the PS bit above the code; SenseModePage masks it off.
  return SenseModePage(C, list[first], six);
}

void CheckBlockLength(const CommandArgs& A) {
  // The descriptor holds the block length in three bytes, which makes 0xFFFFFF the largest value
  // that fits.
  if (A.Number == 0 || A.Number > 0xFFFFFF) {
    throw UsageError("set-block-length: N must be 1 to 16777215");
  }
}

int SetBlockLength(Context& C) {
  if (!Ready(C)) return kExitFailed;
  // The length goes in high byte first: 2048 becomes 00 08 00.
  const uint32_t n = C.A.Number;
  // Header with one 8-byte block descriptor: density 0, all blocks, the block length.
  Bytes list = {0, 0, 0, 8, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  // The list has the four-byte header, so it must go out in the six-byte form whatever the device.
  return SelectList(C, list, true);
}

// ---- read-cd -----------------------------------------------------------------------------------

// READ CD byte 9: the user data only, or every field of the sector.
constexpr uint8_t kUserData = 0x10, kWholeSector = 0xF8;
// Bytes a sector yields for the two field selections above. ReadCd picks length and fields by the
// same flag, because a mismatch would make the transfer size disagree with what the command asks
// for.
constexpr uint32_t kUserDataBytes = 2048, kWholeSectorBytes = 2352;

int ReadCd(Context& C) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  const uint32_t length = C.A.Raw ? kWholeSectorBytes : kUserDataBytes;
  const uint8_t fields = C.A.Raw ? kWholeSector : kUserData;
  // ReadSink gets both of these; out can still be null after the transfer, hence the test before
  // Close.
  std::unique_ptr<OutputFile> out;
  uint64_t offset = 0;
  bool ok =
      ReadBlocks(C, r, C.A.Lba, C.A.Count, length, ReadSink(C, out, offset), nullptr,
                 [&](uint32_t Lba, uint32_t Blocks) { return ReadCdCdb(Lba, Blocks, fields); });
  if (out) out->Close();
  // Written on failure too, with ok false and the offset reached, so the JSON record still tells
  // how far the read went.
  json& j = C.Out["read_cd"] = {{"lba", C.A.Lba},
                                {"sectors", C.A.Count},
                                {"sector_bytes", length},
                                {"bytes", offset},
                                {"ok", ok}};
  if (!C.A.OutFile.empty()) j["file"] = C.A.OutFile;
  return ok ? kExitOk : kExitFailed;
}

// As read says where its data went; without -o the data went by as a hex dump.
void ShowReadCd(const json& Out) {
  if (!Out.contains("read_cd")) return;
  const json& j = Out["read_cd"];
  // A failed read prints no summary, and without a file there is no destination to name.
  if (!j["ok"].get<bool>() || !j.contains("file")) return;
  printf("read %u sectors of %u bytes at LBA %u into %s\n", j["sectors"].get<unsigned>(),
         j["sector_bytes"].get<unsigned>(), j["lba"].get<unsigned>(), Str(j["file"]));
}

}  // namespace

// LIST against --inhex is tested in CheckModeSelect, since the --inhex row names just --input. The
// text output has something to show after --read-back, which is what fills mode_data.
const Command kModeSelectCommand = {
    .Name = "mode-select",
    .Help = "MODE SELECT with a parameter list in hex or from a file",
    .Devices = kAnyDevice,
    .Arguments = {{"LIST", &CommandArgs::Hex, "parameter list in hex"},
                  {"-i,--input", &CommandArgs::InFile, "parameter list from FILE", kOptional,
                   "LIST"},
                  {"--inhex", &CommandArgs::InHexFile,
                   "parameter list from a FILE of hex, as sg_inq --inhex and sdparm --inhex "
                   "read it",
                   kOptional, "--input"},
                  {"--six", &CommandArgs::Six, "MODE SELECT(6)"},
                  {"--ten", &CommandArgs::Ten, "MODE SELECT(10)", kOptional, "--six"},
                  {"--save", &CommandArgs::Save, "set SP (save pages)"},
                  {"--read-back", &CommandArgs::ReadBack,
                   "then MODE SENSE the list's first page in the same form and show it"}},
    .Check = CheckModeSelect,
    .Run = ModeSelect,
    .Text = ShowModeData,
};

// Without a Text function, the text output is the lines Render prints for the requests.
const Command kSetBlockLengthCommand = {
    .Name = "set-block-length",
    .Help = "MODE SELECT(6) with a block descriptor",
    .Devices = kAnyDevice,
    .Arguments = {{"N", &CommandArgs::Number, "block length in bytes (decimal, or hex with 0x)",
                   kRequired}},
    .Check = CheckBlockLength,
    .Run = SetBlockLength,
};

// The lambda hands CheckCount the command's name along with the arguments.
const Command kReadCdCommand = {
    .Name = "read-cd",
    .Help = "READ CD of COUNT sectors at LBA (user data, or --raw 2352 bytes)",
    .Devices = kCdroms,
    .Arguments = {{"LBA", &CommandArgs::Lba, kLbaHelp, kRequired},
                  {"COUNT", &CommandArgs::Count, kCountHelp, kRequired},
                  {"--raw", &CommandArgs::Raw, "whole 2352-byte sectors"},
                  {"-o,--output", &CommandArgs::OutFile, "write the data to FILE"}},
    .Check = [](const CommandArgs& A) { CheckCount(A, "read-cd"); },
    .Run = ReadCd,
    .Text = ShowReadCd,
};

}  // namespace tool
