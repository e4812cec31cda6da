/*
 * Builds command blocks, turns hex text or hex files into bytes, prints bytes as hex, and puts
 * SCSI codes into words. HexDump is a thin wrapper over HexDumper, which gathers input into
 * sixteen-byte lines and carries the offset and the last whole line between calls. Names come from
 * two separate sources: fixed tables here, and the sg3_utils library behind the functions whose
 * names start with Library.
 */
#include "tools/scsi.h"

#include <scsi/sg_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace tool {

Bytes Cdb6(uint8_t Opcode, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t B5) {
  return {Opcode, B1, B2, B3, B4, B5};
}

Bytes Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Length, uint8_t B1, uint8_t B9) {
  Bytes cdb;
  Cdb10Into(cdb, Opcode, Lba, Length, B1, B9);
  return cdb;
}

// The LBA and length go in high byte first: LBA 0x00012345 and length 8 give 00 01 23 45 in bytes
// 2-5 and 00 08 in bytes 7-8. The assign reuses Cdb's storage once it has room for ten bytes.
void Cdb10Into(Bytes& Cdb, uint8_t Opcode, uint32_t Lba, uint16_t Length, uint8_t B1, uint8_t B9) {
  const uint8_t bytes[] = {
      Opcode,       B1, uint8_t(Lba >> 24),   uint8_t(Lba >> 16), uint8_t(Lba >> 8),
      uint8_t(Lba), 0,  uint8_t(Length >> 8), uint8_t(Length),    B9};
  Cdb.assign(std::begin(bytes), std::end(bytes));
}

// Blocks must fit in 24 bits, as its top byte is not sent.
Bytes ReadCdCdb(uint32_t Lba, uint32_t Blocks, uint8_t Fields) {
  return {op::kReadCd,
          0,
          uint8_t(Lba >> 24),
          uint8_t(Lba >> 16),
          uint8_t(Lba >> 8),
          uint8_t(Lba),
          uint8_t(Blocks >> 16),
          uint8_t(Blocks >> 8),
          uint8_t(Blocks),
          Fields,
          0,
          0};
}

// Walks the text one run of digits at a time. Why may be null and is written only on failure.
std::optional<Bytes> ParseHex(const std::string& Text, std::string* Why) {
  auto fail = [&](const std::string& Reason) -> std::optional<Bytes> {
    if (Why != nullptr) *Why = Reason;
    return std::nullopt;
  };
  Bytes out;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (std::isspace(c) || c == ',' || c == ':' || c == '-') {
      ++i;
      continue;
    }
    if (c == '#') {  // a comment to the end of the line, as sg3_utils' hex files have them
      while (i < n && Text[i] != '\n') ++i;
      continue;
    }
    // An optional 0x before a byte.
    if (c == '0' && i + 1 < n && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) i += 2;
    // The run starts after any 0x, so "0x1234" gives the two bytes 12 and 34.
    size_t start = i;
    while (i < n && std::isxdigit(static_cast<unsigned char>(Text[i]))) ++i;
    const size_t digits = i - start;
    if (digits == 0) {
      // If the text ends right after "0x", there is no character at i, so the last one, the x, is
      // named instead.
      return fail("'" + std::string(1, Text[i < n ? i : n - 1]) + "' is not a hex digit");
    }
    // A lone digit is a byte, as sg3_utils reads "0 5 1f"; a longer run is whole bytes.
    if (digits == 1) {
      out.push_back(static_cast<uint8_t>(std::stoul(Text.substr(start, 1), nullptr, 16)));
      continue;
    }
    if (digits % 2 != 0)
      return fail("odd number of hex digits in '" + Text.substr(start, digits) + "'");
    // An even run is cut into pairs: "1200000024" becomes 12 00 00 00 24.
    for (size_t k = start; k < i; k += 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(Text.substr(k, 2), nullptr, 16)));
    }
  }
  // Text holding only separators or comments is refused too.
  if (out.empty()) return fail("no bytes");
  return out;
}

std::optional<Bytes> ReadHexFile(const std::string& Path, std::string* Why) {
  // The library names what it cannot read on its warnings stream: caught for the one line.
  char* said = nullptr;
  size_t said_length = 0;
  // If no memory stream can be had, the library's warnings stay where they were and the reason
  // falls back to the fixed words below.
  FILE* warnings = open_memstream(&said, &said_length);
  if (warnings != nullptr) sg_set_warnings_strm(warnings);
  Bytes out(kMaxHexFileBytes);
  int length = 0;
  const int rc =
      sg_f2hex_arr(Path.c_str(), false, false, out.data(), &length, static_cast<int>(out.size()));
  // The library keeps this stream for the whole process, so it is pointed away before the memory
  // stream is closed.
  sg_set_warnings_strm(stderr);
  std::string text;
  if (warnings != nullptr) {
    // Closing the stream brings said and said_length up to date, so the text is taken only
    // afterwards; the buffer is then ours to free.
    fclose(warnings);
    text.assign(said, said_length);
    free(said);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Drops what stands before the first ": ", so "name: reason" leaves "reason".
  if (const size_t colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  if (rc != 0 || length <= 0) {
    if (Why != nullptr) *Why = !text.empty() ? text : rc != 0 ? "not hex" : "no bytes";
    return std::nullopt;
  }
  out.resize(size_t(length));
  return out;
}

// Limit counts bytes, not characters: 12 00 24 with a limit of 2 gives "12 00 ...".
std::string Hex(const Bytes& Data, size_t Limit) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < Data.size() && i < Limit; ++i) {
    snprintf(b, sizeof b, "%02X", Data[i]);
    if (i != 0) s += ' ';
    s += b;
  }
  if (Data.size() > Limit) s += " ...";
  return s;
}

// The dumper's destructor calls Finish, which prints a short last line and the end offset. With no
// data, nothing is printed.
void HexDump(FILE* Out, const uint8_t* Data, size_t Length, uint64_t BaseOffset) {
  HexDumper dumper(Out, BaseOffset);
  dumper.Write(Data, Length);
}

// Lines do not depend on how the data is cut up: after 20 bytes one line is out and 4 bytes wait,
// and 12 more complete the second.
void HexDumper::Write(const uint8_t* Data, size_t Length) {
  wrote_ = wrote_ || Length != 0;
  while (Length != 0) {
    const size_t n = std::min(Length, sizeof pending_ - pending_length_);
    std::memcpy(pending_ + pending_length_, Data, n);
    pending_length_ += n;
    Data += n;
    Length -= n;
    if (pending_length_ == sizeof pending_) {
      Line(pending_, pending_length_);
      pending_length_ = 0;
    }
  }
}

// May be called by hand before the destructor calls it again; the flag keeps the ending from being
// printed twice. For 20 bytes from offset 0 the last line reads 00000014.
void HexDumper::Finish() {
  if (finished_) return;
  finished_ = true;
  if (pending_length_ != 0) {
    starred_ = false;  // a short line never repeats a whole one
    Line(pending_, pending_length_);
    pending_length_ = 0;
  }
  if (wrote_) fprintf(out_, "%08llx\n", static_cast<unsigned long long>(offset_));
}

// Forty-eight equal bytes from offset 0 print one full line and one "*", and Finish then prints
// 00000030.
void HexDumper::Line(const uint8_t* Data, size_t Length) {
  // Without have_last_, a first line of sixteen zeros would match the zeroed last_ and be starred
  // with nothing above it.
  if (Length == sizeof last_ && have_last_ && std::memcmp(Data, last_, Length) == 0) {
    if (!starred_) fputs("*\n", out_);
    starred_ = true;
    // Skipped lines still count, so the next printed offset is right.
    offset_ += Length;
    return;
  }
  starred_ = false;
  if (Length == sizeof last_) {
    std::memcpy(last_, Data, Length);
    have_last_ = true;
  }
  fprintf(out_, "%08llx ", static_cast<unsigned long long>(offset_));
  for (size_t i = 0; i < 16; ++i) {
    if (i == 8) fputc(' ', out_);
    if (i < Length) {
      fprintf(out_, " %02x", Data[i]);
    } else {
      // Three spaces are as wide as one printed byte, which keeps the text column aligned on a
      // short line.
      fputs("   ", out_);
    }
  }
  fputs("  |", out_);
  for (size_t i = 0; i < Length; ++i) {
    const uint8_t c = Data[i];
    fputc(c >= 0x20 && c < 0x7F ? c : '.', out_);
  }
  fputs("|\n", out_);
  offset_ += Length;
}

// Takes no device type, so a code has one name here whatever the device: 0x1B is START STOP UNIT
// for a tape as well.
const char* OpcodeName(uint8_t Opcode) {
  switch (Opcode) {
    case 0x00:
      return "TEST UNIT READY";
    case 0x01:
      return "REWIND";
    case 0x03:
      return "REQUEST SENSE";
    case 0x04:
      return "FORMAT UNIT";
    case 0x08:
      return "READ(6)";
    case 0x0A:
      return "WRITE(6)";
    case 0x0B:
      return "SEEK(6)";
    case 0x10:
      return "WRITE FILEMARKS";
    case 0x11:
      return "SPACE";
    case 0x12:
      return "INQUIRY";
    case 0x15:
      return "MODE SELECT(6)";
    case 0x19:
      return "ERASE";
    case 0x1A:
      return "MODE SENSE(6)";
    case 0x1B:
      return "START STOP UNIT";
    case 0x1E:
      return "PREVENT ALLOW MEDIUM REMOVAL";
    case 0x25:
      return "READ CAPACITY";
    case 0x28:
      return "READ(10)";
    case 0x2A:
      return "WRITE(10)";
    case 0x2B:
      return "SEEK(10)";
    case 0x2E:
      return "WRITE AND VERIFY(10)";
    case 0x2F:
      return "VERIFY(10)";
    case 0x34:
      return "READ POSITION";
    case 0x35:
      return "SYNCHRONIZE CACHE";
    case 0x43:
      return "READ TOC";
    case 0x46:
      return "GET CONFIGURATION";
    case 0x4A:
      return "GET EVENT STATUS NOTIFICATION";
    case 0x51:
      return "READ DISC INFORMATION";
    case 0x55:
      return "MODE SELECT(10)";
    case 0x5A:
      return "MODE SENSE(10)";
    case 0xA8:
      return "READ(12)";
    case 0xB9:
      return "READ CD MSF";
    case 0xBA:
      return "SCAN";
    case 0xBE:
      return "READ CD";
  }
  return "command";
}

// The mask keeps the index inside the table and lets a whole sense byte be passed: 0x85 gives key
// 5, ILLEGAL REQUEST.
const char* SenseKeyName(uint8_t Key) {
  static const char* const kNames[16] = {
      "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
      "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
      "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
      "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "RESERVED"};
  return kNames[Key & 0x0F];
}

// Both bytes must match a row. A listed code with an unlisted qualifier, such as 3Ah/01h, gives
// the empty string.
std::string AdditionalSenseName(uint8_t Asc, uint8_t Ascq) {
  struct Row {
    uint8_t Asc, Ascq;
    const char* Text;
  };
  static const Row kRows[] = {
      {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
      {0x00, 0x01, "FILEMARK DETECTED"},
      {0x00, 0x02, "END-OF-PARTITION/MEDIUM DETECTED"},
      {0x00, 0x04, "BEGINNING-OF-PARTITION/MEDIUM DETECTED"},
      {0x00, 0x05, "END-OF-DATA DETECTED"},
      {0x02, 0x00, "NO SEEK COMPLETE"},
      {0x04, 0x00, "LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE"},
      {0x04, 0x01, "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
      {0x04, 0x02, "LOGICAL UNIT NOT READY, INITIALIZING COMMAND REQUIRED"},
      {0x0C, 0x00, "WRITE ERROR"},
      {0x11, 0x00, "UNRECOVERED READ ERROR"},
      {0x14, 0x00, "RECORDED ENTITY NOT FOUND"},
      {0x14, 0x01, "RECORD NOT FOUND"},
      {0x1A, 0x00, "PARAMETER LIST LENGTH ERROR"},
      {0x20, 0x00, "INVALID COMMAND OPERATION CODE"},
      {0x21, 0x00, "LOGICAL BLOCK ADDRESS OUT OF RANGE"},
      {0x24, 0x00, "INVALID FIELD IN CDB"},
      {0x25, 0x00, "LOGICAL UNIT NOT SUPPORTED"},
      {0x26, 0x00, "INVALID FIELD IN PARAMETER LIST"},
      {0x27, 0x00, "WRITE PROTECTED"},
      {0x28, 0x00, "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED"},
      {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
      {0x2A, 0x01, "MODE PARAMETERS CHANGED"},
      {0x30, 0x00, "INCOMPATIBLE MEDIUM INSTALLED"},
      {0x30, 0x02, "CANNOT READ MEDIUM - INCOMPATIBLE FORMAT"},
      {0x3A, 0x00, "MEDIUM NOT PRESENT"},
      {0x3B, 0x00, "SEQUENTIAL POSITIONING ERROR"},
      {0x44, 0x00, "INTERNAL TARGET FAILURE"},
      {0x53, 0x02, "MEDIUM REMOVAL PREVENTED"},
      {0x5A, 0x01, "OPERATOR MEDIUM REMOVAL REQUEST"},
      {0x64, 0x00, "ILLEGAL MODE FOR THIS TRACK"},
  };
  for (const Row& r : kRows) {
    if (r.Asc == Asc && r.Ascq == Ascq) return r.Text;
  }
  return "";
}

std::string LibraryOpcodeName(uint8_t Opcode, int PeripheralType) {
  char name[128];
  sg_get_opcode_name(Opcode, PeripheralType, sizeof name, name);
  return name;
}

std::string LibrarySenseKeyName(uint8_t Key) {
  char name[64];
  // The words are copied into the returned string before the local buffer goes away.
  return sg_get_sense_key_str(Key & 0x0F, sizeof name, name);
}

std::string LibraryAscText(uint8_t Asc, uint8_t Ascq) {
  char text[160];
  std::string words = sg_get_asc_ascq_str(Asc, Ascq, sizeof text, text);
  // The library leads a known code with the label its own decoders print before it.
  const std::string label = "Additional sense: ";
  // The comparison also fails when the text is shorter than the label, and the words are then
  // returned unchanged.
  if (words.compare(0, label.size(), label) == 0) words.erase(0, label.size());
  return words;
}

// P must point to at least four readable bytes, highest first. The bytes are widened before
// shifting, since 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Be32(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
}
uint16_t Be16(const uint8_t* P) {
  return static_cast<uint16_t>((P[0] << 8) | P[1]);
}
// Three bytes, highest first: 00 01 2C gives 300.
uint32_t Be24(const uint8_t* P) {
  return (uint32_t(P[0]) << 16) | (uint32_t(P[1]) << 8) | P[2];
}

}  // namespace tool
