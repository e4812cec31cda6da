// The one place a command's result reaches stdout, as JSON or as text. The text of a request is
// made from its JSON record, so the two cannot tell different stories.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "tools/commands.h"
#include "tools/commands/result.h"
#include "tools/commands/standard_output.h"

namespace tool {

namespace {

// The library's words where they differ from those the JSON has always given.
std::string Words(const json& J, const char* Key) {
  return J.value(std::string("sg_") + Key, J[Key].get<std::string>());
}

std::string SenseText(const json& S) {
  char b[96];
  snprintf(b, sizeof b, "%s (key %X), ASC/ASCQ %02X/%02X", Words(S, "key_name").c_str(),
           S["key"].get<unsigned>(), S["asc"].get<unsigned>(), S["ascq"].get<unsigned>());
  std::string text = b;
  const std::string words = Words(S, "text");
  if (!words.empty()) text += " " + words;
  if (S.contains("from")) text += " (from " + S["from"].get<std::string>() + ")";
  return text;
}

// What the sense data says beyond its key and code, as sg_decode_sense lists it; empty when it
// says nothing more than a current error in fixed format without an information field.
std::string SenseDetail(const json& S) {
  if (!S.contains("format")) return "";
  std::string text;
  auto add = [&](const std::string& Part) { text += (text.empty() ? "" : ", ") + Part; };
  const bool plain = S["format"] == "fixed" && !S["deferred"].get<bool>();
  if (!plain) {
    add(std::string(S["deferred"].get<bool>() ? "deferred" : "current") + " error, " +
        S["format"].get<std::string>() + " format");
  }
  if (S.contains("information")) {
    // Hex as sg_decode_sense shows it; a tape's residual is a signed count.
    const uint32_t info = S["information"].get<uint32_t>();
    char b[48];
    snprintf(b, sizeof b, "information 0x%08X", info);
    std::string part = b;
    if ((info & 0x80000000u) != 0) part += " (" + std::to_string(int32_t(info)) + ")";
    add(part);
  }
  for (const char* bit : {"filemark", "eom", "ili"}) {
    if (S.value(bit, false)) {
      std::string name = bit;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      add(name);
    }
  }
  if (S.contains("sense_key_specific")) {
    const json& k = S["sense_key_specific"];
    if (k.contains("field_in")) {
      std::string f = "field in error: " + k["field_in"].get<std::string>() + " byte " +
                      std::to_string(k["field_byte"].get<unsigned>());
      if (k.contains("field_bit")) f += " bit " + std::to_string(k["field_bit"].get<unsigned>());
      add(f);
    } else if (k.contains("progress_percent")) {
      char p[48];
      snprintf(p, sizeof p, "progress %.1f%%", k["progress_percent"].get<double>());
      add(p);
    } else if (k.contains("retry_count")) {
      add("retry count " + std::to_string(k["retry_count"].get<unsigned>()));
    } else {
      add("sense-key specific " + k["bytes"].get<std::string>());
    }
  }
  return text;
}

void PrintRequest(const json& R) {
  printf("%s: %s%s, SCSI status %s (0x%02X)", Words(R, "command").c_str(),
         Str(R["srb_status_name"]), R["autosense_valid"].get<bool>() ? " | AUTOSENSE_VALID" : "",
         Str(R["scsi_status_name"]), R["scsi_status"].get<unsigned>());
  if (R["timed_out"].get<bool>()) printf(", timed out");
  if (R["direction"] != "none") printf(", %u bytes", R["bytes"].get<unsigned>());
  printf("\n");
  if (R.contains("sense")) {
    printf("  sense: %s\n", SenseText(R["sense"]).c_str());
    const std::string detail = SenseDetail(R["sense"]);
    if (!detail.empty()) printf("  sense data: %s\n", detail.c_str());
  }
}

}  // namespace

namespace {

struct ResultStream {
  bool Open = false;
  std::string Key;
  std::vector<std::string> Printed;  // the members of the head
  uint64_t Elements = 0;
} result_stream;

// Text indented by Width spaces after each line break, as a member nested in a document.
std::string Nested(const json& Value, size_t Width) {
  std::string text = Value.dump(2);
  const std::string indent(Width, ' ');
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    text.insert(at + 1, indent);
  }
  return text;
}

void PrintMember(const std::string& Key, const json& Value, bool First) {
  std::cout << (First ? "\n  " : ",\n  ") << json(Key).dump() << ": " << Nested(Value, 2);
}

}  // namespace

void OpenResultStream(const json& Head, const std::string& Key) {
  result_stream = {true, Key, {}, 0};
  std::cout << "{";
  for (const auto& [key, value] : Head.items()) {
    if (key == Key) continue;
    PrintMember(key, value, result_stream.Printed.empty());
    result_stream.Printed.push_back(key);
  }
  std::cout << (result_stream.Printed.empty() ? "\n  " : ",\n  ") << json(Key).dump() << ": [";
}

void StreamElement(const json& Element) {
  std::cout << (result_stream.Elements++ == 0 ? "\n    " : ",\n    ") << Nested(Element, 4);
}

bool ResultStreamOpen() {
  return result_stream.Open;
}

void CloseResultStream(const json& Tail) {
  std::cout << (result_stream.Elements != 0 ? "\n  ]" : "]");
  for (const auto& [key, value] : Tail.items()) {
    const std::vector<std::string>& printed = result_stream.Printed;
    if (key == result_stream.Key || std::find(printed.begin(), printed.end(), key) != printed.end())
      continue;
    PrintMember(key, value, false);
  }
  std::cout << "\n}\n";
  result_stream.Open = false;
  FlushStandardOutput();
}

void Render(const Command& Row, const json& Out, bool Json) {
  if (Json && result_stream.Open) {
    CloseResultStream(Out);
    return;
  }
  if (Json) {
    std::cout << Out.dump(2) << '\n';
    FlushStandardOutput();
    return;
  }
  if (Out.contains("requests")) {
    for (const json& r : Out["requests"]) PrintRequest(r);
  }
  if (Row.Text != nullptr) Row.Text(Out);
  FlushStandardOutput();
}

}  // namespace tool
