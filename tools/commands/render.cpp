// The one place a command's result reaches stdout, as JSON or as text. The text of a request is
// made from its JSON record, so the two cannot tell different stories.
#include <cstdio>
#include <iostream>

#include "tools/commands/common.h"

namespace tool {

namespace {

std::string SenseText(const json& S) {
  char b[64];
  snprintf(b, sizeof b, "%s (key %X), ASC/ASCQ %02X/%02X", Str(S["key_name"]),
           S["key"].get<unsigned>(), S["asc"].get<unsigned>(), S["ascq"].get<unsigned>());
  std::string text = b;
  const std::string words = S["text"];
  if (!words.empty()) text += " " + words;
  if (S.contains("from")) text += " (from " + S["from"].get<std::string>() + ")";
  return text;
}

void PrintRequest(const json& R) {
  printf("%s: %s%s, SCSI status %s (0x%02X)", Str(R["command"]), Str(R["srb_status_name"]),
         R["autosense_valid"].get<bool>() ? " | AUTOSENSE_VALID" : "", Str(R["scsi_status_name"]),
         R["scsi_status"].get<unsigned>());
  if (R["timed_out"].get<bool>()) printf(", timed out");
  if (R["direction"] != "none") printf(", %u bytes", R["bytes"].get<unsigned>());
  printf("\n");
  if (R.contains("sense")) printf("  sense: %s\n", SenseText(R["sense"]).c_str());
}

}  // namespace

void Render(const Command& Row, const json& Out, bool Json) {
  if (Json) {
    std::cout << Out.dump(2) << '\n';
    return;
  }
  if (Out.contains("requests")) {
    for (const json& r : Out["requests"]) PrintRequest(r);
  }
  if (Row.Text != nullptr) Row.Text(Out);
  fflush(stdout);
}

}  // namespace tool
