// Mode pages field by field, as sdparm lists them: for each page the devices return, its name
// and every field with its acronym, its place (byte, first bit, width) and its value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// Page codes mean different pages to different command sets: 2Ah is a CD-ROM's capabilities
// page and a tape's capabilities page, with other fields.
enum class PageFamily : uint8_t { kDisk, kCdrom, kOptical, kTape };

struct PageFieldValue {
  const char* Acronym;
  const char* Description;
  uint8_t Byte;  // offset within the page, its two header bytes included
  uint8_t Bit;   // the field's highest bit within that byte (7 for a whole byte)
  uint8_t Bits;  // width; more than 8 runs big-endian over the following bytes
  uint64_t Value;
};

struct DecodedPage {
  std::string Name;     // "" when the page is unknown to the table
  std::string Acronym;  // sdparm's short name of the page
  std::vector<PageFieldValue> Fields;
  bool Truncated = false;  // the page's length leaves out fields its full form has
};

// Page: the page as returned, from its page-code byte on (code, length, parameters).
DecodedPage DecodeModePage(PageFamily Family, const uint8_t* Page, size_t Length);

}  // namespace tool
