// What the commands' results share: the JSON type, and the little a text view needs of it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/scsi.h"

namespace tool {

using nlohmann::json;

// The bytes a result keeps as hex text.
inline Bytes BytesOf(const json& HexText) {
  return ParseHex(HexText.get<std::string>()).value_or(Bytes{});
}
// "s" for a count other than 1: "1 block", "2 blocks".
inline const char* Plural(uint64_t Count) {
  return Count == 1 ? "" : "s";
}
// A text field of the result, for printf.
inline const char* Str(const json& Text) {
  return Text.get_ref<const std::string&>().c_str();
}

}  // namespace tool
