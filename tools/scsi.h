// SCSI as the command-line host speaks it: command blocks, hex parsing, and the words for SRB
// status, sense keys and additional sense codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "porthost/scsi.h"

namespace tool {

// The operation codes, shared with the device models.
namespace op = ::sim::scsi;
using ::sim::ScsiStatusName;

using Bytes = std::vector<uint8_t>;

Bytes Cdb6(uint8_t Opcode, uint8_t B1 = 0, uint8_t B2 = 0, uint8_t B3 = 0, uint8_t B4 = 0,
           uint8_t B5 = 0);
// A ten-byte command with a 32-bit LBA in bytes 2-5 and a 16-bit length in bytes 7-8.
Bytes Cdb10(uint8_t Opcode, uint32_t Lba, uint16_t Length, uint8_t B1 = 0, uint8_t B9 = 0);
// The same in Cdb's own storage, for a transfer that builds one per request.
void Cdb10Into(Bytes& Cdb, uint8_t Opcode, uint32_t Lba, uint16_t Length, uint8_t B1 = 0,
               uint8_t B9 = 0);
// READ CD: LBA in bytes 2-5, a 24-bit block count in bytes 6-8, the field selection in byte 9.
Bytes ReadCdCdb(uint32_t Lba, uint32_t Blocks, uint8_t Fields);

// Hex text ("12 00 00 00 24 00", "1200000024", "0x12,0x00", "0 5 1f # comment") to bytes;
// nullopt when malformed.
std::optional<Bytes> ParseHex(const std::string& Text, std::string* Why = nullptr);
// A file of hex bytes as sg_inq --inhex and sdparm --inhex read it (sg3_utils' sg_f2hex_arr:
// bytes of one or two digits separated by spaces, tabs or commas, "#" to the end of a line a
// comment); nullopt, with the reason, when it cannot be read so.
constexpr size_t kMaxHexFileBytes = 0x10000;
std::optional<Bytes> ReadHexFile(const std::string& Path, std::string* Why = nullptr);
std::string Hex(const Bytes& Data, size_t Limit = SIZE_MAX);
// Classic sixteen bytes a line with the offset and the printable characters.
void HexDump(FILE* Out, const uint8_t* Data, size_t Length, uint64_t BaseOffset = 0);

// A hex dump given its data in pieces. As hexdump -C does, a line that repeats the one before
// is shown once as "*", and a last line gives the offset where the data ends.
class HexDumper {
 public:
  HexDumper(FILE* Out, uint64_t BaseOffset) : out_(Out), offset_(BaseOffset) {}
  ~HexDumper() { Finish(); }
  HexDumper(const HexDumper&) = delete;
  HexDumper& operator=(const HexDumper&) = delete;
  void Write(const uint8_t* Data, size_t Length);
  void Finish();

 private:
  void Line(const uint8_t* Data, size_t Length);
  FILE* out_;
  uint64_t offset_;
  uint8_t pending_[16] = {};  // the bytes of a line not yet whole
  size_t pending_length_ = 0;
  uint8_t last_[16] = {};
  bool have_last_ = false;
  bool starred_ = false;
  bool finished_ = false;
  bool wrote_ = false;
};

// The names the JSON has always given ("command" for an opcode it does not know, "" for an
// additional sense code it does not know), kept for the scripts that read them.
const char* OpcodeName(uint8_t Opcode);
const char* SenseKeyName(uint8_t Key);
std::string AdditionalSenseName(uint8_t Asc, uint8_t Ascq);

// The words of sg3_utils' library (libsgutils2), as sg_decode_sense and sdparm print them: the
// operation code's name for the peripheral device type (0 disk, 1 tape, 5 CD-ROM, 7 optical),
// the sense key, and the additional sense code and qualifier.
std::string LibraryOpcodeName(uint8_t Opcode, int PeripheralType);
std::string LibrarySenseKeyName(uint8_t Key);
std::string LibraryAscText(uint8_t Asc, uint8_t Ascq);

uint32_t Be32(const uint8_t* P);
uint16_t Be16(const uint8_t* P);
uint32_t Be24(const uint8_t* P);

}  // namespace tool
