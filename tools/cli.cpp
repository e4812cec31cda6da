// The command line: the global host and device options, and a CLI11 subcommand for each row of
// the command table.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <type_traits>
#include <variant>

#include "tools/commands.h"
#include "tools/commands/common.h"
#include "tools/commands/rows.h"
#include "tools/image.h"
#include "tools/timeline.h"

namespace tool {

namespace {

constexpr const char* kVersion = "brivane-sim 0.9.0";

struct Global {
  std::string Build = "win9x";
  std::string Arguments;
  bool Json = false;
  std::string TraceFile;
  std::string TimelineFile;
  std::string Disk, Cdrom, Optical, Tape;
  std::vector<uint32_t> Chs;
  bool Lba = false, NoLba = false;
  DeviceOptions Devices;
  std::string Model;
  std::string Drq;
  std::string Image;
  bool ReadOnly = false;
  bool Progress = false, Quiet = false;
};

const char* g_program = "brivane-sim";
bool g_real_host = false;  // a host program other than the simulated one runs the commands

// The commands that show the simulator itself: another host does not offer them.
bool SimulatorOnly(const Command* C) {
  return C == &kDemoCommand || C == &kBenchCommand;
}

void Fail(const std::string& Line) {
  fprintf(stderr, "%s: %s\n", g_program, Line.c_str());
}

// A run that ends in an error: the line on stderr, and with --json the error as the result, so
// that a program reading stdout always gets a document.
int Error(const std::string& Line, int Status, bool Json) {
  Fail(Line);
  const nlohmann::json error = {{"error", Line}, {"exit_status", Status}};
  if (Json && ResultStreamOpen()) {
    CloseResultStream(error);  // the steps before the error are out already
  } else if (Json) {
    std::cout << error.dump(2) << std::endl;
  }
  return Status;
}

DeviceOptions DevicesFrom(Global& G) {
  DeviceOptions d = G.Devices;
  const std::pair<const std::string*, DeviceKind> kinds[] = {{&G.Disk, DeviceKind::kDisk},
                                                             {&G.Cdrom, DeviceKind::kCdrom},
                                                             {&G.Optical, DeviceKind::kOptical},
                                                             {&G.Tape, DeviceKind::kTape}};
  for (const auto& [path, kind] : kinds) {
    if (!path->empty()) {
      d.Kind = kind;
      d.Path = *path;
    }
  }
  if (!G.Chs.empty()) {
    if (G.Chs.size() != 3) throw UsageError("--geometry takes C,H,S");
    Geometry g{G.Chs[0], G.Chs[1], G.Chs[2]};
    if (g.Cylinders < 1 || g.Cylinders > 65535 || g.Heads < 1 || g.Heads > 16 ||
        g.SectorsPerTrack < 1 || g.SectorsPerTrack > 255) {
      throw UsageError("--geometry " + std::to_string(g.Cylinders) + "," + std::to_string(g.Heads) +
                       "," + std::to_string(g.SectorsPerTrack) +
                       ": cylinders 1-65535, heads 1-16, sectors per track 1-255");
    }
    if (d.Kind != DeviceKind::kDisk && d.Kind != DeviceKind::kDefault) {
      throw UsageError("--geometry applies to a disk");
    }
    d.Chs = g;
  }
  if (G.Lba) d.Lba = true;
  if (G.NoLba) d.Lba = false;
  if (!G.Model.empty()) d.Model = G.Model;
  const bool packet =
      d.Kind == DeviceKind::kCdrom || d.Kind == DeviceKind::kOptical || d.Kind == DeviceKind::kTape;
  if (!G.Drq.empty()) {
    if (!packet) throw UsageError("--drq applies to a packet device");
    d.Drq = G.Drq == "slow"        ? sim::PacketDrqType::kSlow
            : G.Drq == "interrupt" ? sim::PacketDrqType::kInterrupt
                                   : sim::PacketDrqType::kFast;
  }
  if (d.NoAllPages && !packet) throw UsageError("--no-all-pages applies to a packet device");
  if (d.BusyAfterStatusMs != 0 && !packet) {
    throw UsageError("--busy-after-status applies to a packet device");
  }
  if (d.ShortRecoveryPage && d.Kind != DeviceKind::kCdrom) {
    throw UsageError("--short-recovery-page applies to a CD-ROM");
  }
  if (d.VendorPage && d.Kind != DeviceKind::kCdrom) {
    throw UsageError("--vendor-page applies to a CD-ROM");
  }
  const bool disk = d.Kind == DeviceKind::kDisk || d.Kind == DeviceKind::kDefault;
  if (d.MediaEvents && (!disk || !d.Removable)) {
    throw UsageError("--media-events applies to a removable disk");
  }
  if (!d.PowerOnTranslation.empty()) {
    if (!disk) throw UsageError("--power-on-translation applies to a disk");
    const uint32_t heads = d.PowerOnTranslation[0], sectors = d.PowerOnTranslation[1];
    if (heads == 0 || heads > 16 || sectors == 0 || sectors > 255) {
      throw UsageError("--power-on-translation takes H,S with 1-16 heads and 1-255 sectors");
    }
  }
  if (d.Create && d.Kind == DeviceKind::kDefault)
    throw UsageError("--create needs an image option");
  if (d.Create && d.Kind == DeviceKind::kCdrom)
    throw UsageError("--create does not apply to an ISO");
  return d;
}

// A number on the command line is decimal, or hex with 0x; a leading zero is still decimal (the
// C library would read 010 as octal 8 and refuse 08). Rewrites decimal without its leading
// zeros, so that the conversion after it cannot take another base.
std::string NumberText(std::string& Text) {
  const size_t sign = !Text.empty() && Text[0] == '-' ? 1 : 0;
  const bool hex = Text.size() > sign + 1 && Text[sign] == '0' &&
                   (Text[sign + 1] == 'x' || Text[sign + 1] == 'X');
  const size_t digits = sign + (hex ? 2 : 0);
  const auto is_digit = [hex](unsigned char c) { return hex ? isxdigit(c) != 0 : isdigit(c) != 0; };
  if (Text.size() == digits || !std::all_of(Text.begin() + long(digits), Text.end(), is_digit)) {
    return "\"" + Text + "\" is not a number (decimal, or hex with 0x)";
  }
  if (!hex) {
    const size_t first = std::min(Text.find_first_not_of('0', sign), Text.size() - 1);
    Text.erase(sign, first - sign);
  }
  return "";
}

const CLI::Validator kNumber(NumberText, "", "NUMBER");

// A row's argument as CLI11 takes it: a flag for a bool member, an option otherwise.
void AddArgument(CLI::App& Sub, const Argument& Arg, CommandArgs& A) {
  CLI::Option* option = std::visit(
      [&](auto Member) -> CLI::Option* {
        auto& target = A.*Member;
        using Type = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<Type, bool>) {
          return Sub.add_flag(Arg.Name, target, Arg.Help);
        } else if constexpr (std::is_same_v<Type, std::string> ||
                             std::is_same_v<Type, std::vector<std::string>>) {
          return Sub.add_option(Arg.Name, target, Arg.Help);
        } else {
          return Sub.add_option(Arg.Name, target, Arg.Help)->transform(kNumber);
        }
      },
      Arg.Into);
  if (Arg.Required) option->required();
  if (Arg.Excludes != nullptr) option->excludes(Arg.Excludes);
}

}  // namespace

namespace {

// The command lines of a batch, in order: its arguments, then its script's lines. A script that
// is a file is read again for each pass over the lines, so that a pass holds one line of it at a
// time; one that is not (a pipe) is read once and held.
class BatchLines {
 public:
  explicit BatchLines(const CommandArgs& A) : arguments_(A.Lines), script_(A.Script) {
    if (script_.empty()) return;
    struct stat st {};
    if (::stat(script_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return;
    held_ = true;
    ReadScript([this](const std::string& Line) {
      script_lines_.push_back(Line);
      return true;
    });
  }

  // Calls Each with every line that holds a command (not blank, not a # comment), its leading
  // blanks dropped, until Each returns false.
  void ForEach(const std::function<bool(const std::string&)>& Each) const {
    const auto command = [&Each](const std::string& Line) {
      const size_t first = Line.find_first_not_of(" \t");
      if (first == std::string::npos || Line[first] == '#') return true;
      return Each(Line.substr(first));
    };
    for (const std::string& line : arguments_) {
      if (!command(line)) return;
    }
    if (held_) {
      for (const std::string& line : script_lines_) {
        if (!command(line)) return;
      }
    } else if (!script_.empty()) {
      ReadScript(command);
    }
  }

 private:
  void ReadScript(const std::function<bool(const std::string&)>& Each) const {
    std::ifstream in(script_);
    if (!in) throw UsageError("script " + script_ + ": cannot read");
    for (std::string line; std::getline(in, line);) {
      if (!Each(line)) return;
    }
  }

  const std::vector<std::string>& arguments_;
  std::string script_;
  bool held_ = false;
  std::vector<std::string> script_lines_;
};

// One parser for every line of a batch, its arguments in one record that each line starts afresh.
class BatchParser {
 public:
  BatchParser() {
    parser_.require_subcommand(1, 1);
    for (const Command* command : Commands()) {
      if (command == &kBatchCommand || (g_real_host && SimulatorOnly(command))) continue;
      CLI::App* sub = parser_.add_subcommand(command->Name, command->Help);
      for (const Argument& argument : command->Arguments) AddArgument(*sub, argument, args_);
    }
  }
  // The line's command; its arguments are in Args until the next line.
  const Command& Parse(const std::string& Line) {
    args_ = CommandArgs{};
    try {
      parser_.parse(Line, false);
    } catch (const CLI::ParseError& e) {
      throw UsageError("batch: \"" + Line + "\": " + e.what());
    }
    return *FindCommand(parser_.get_subcommands().front()->get_name());
  }
  const CommandArgs& Args() const { return args_; }

 private:
  CommandArgs args_;
  CLI::App parser_{"", "batch"};
};

// A batch line's usage errors, found before the first line runs.
void CheckStep(Session& S, const Command& Row, const CommandArgs& A, const std::string& Line) {
  const std::string where = "batch: \"" + Line + "\": ";
  if (!Row.Devices.Has(S.Devices().Kind)) {
    throw UsageError(where + Row.Name + " runs on " + Row.Devices.Text());
  }
  if (S.Devices().ReadOnly && Row.Image == Access::kWrites) {
    throw UsageError(where + Row.Name + " writes the medium, and --read-only was given");
  }
  if (Row.Overlay && !S.Devices().Path.empty()) {
    // The other lines write the image, so the run cannot keep its writes over it.
    throw UsageError(where + Row.Name + " on an image runs alone, keeping its writes in memory");
  }
  if (!A.OutFile.empty() && !S.Devices().Path.empty()) CheckNotImage(A.OutFile, S.Devices().Path);
  CheckArguments(Row, A);
  LockFiles(A, S.Devices().Path);
}

}  // namespace

int RunBatch(Context& C) {
  const BatchLines lines(C.A);
  BatchParser parser;
  // Every line parsed and checked before the first runs, as one command's arguments are; the
  // lines are parsed again as they run, so that a batch of any length holds one at a time.
  uint64_t steps = 0;
  bool data_to_standard_output = false;
  lines.ForEach([&](const std::string& Line) {
    const Command& row = parser.Parse(Line);
    CheckStep(C.S, row, parser.Args(), Line);
    data_to_standard_output = data_to_standard_output || parser.Args().OutFile == "-";
    ++steps;
    return true;
  });
  if (steps == 0) throw UsageError("batch: no commands");
  if (data_to_standard_output) {
    if (DataOutput() != nullptr) {
      throw UsageError("batch: -o - and the run's own - both want standard output");
    }
    SetAsideStandardOutput();
  }
  // Each step's result goes out as the step ends: as text after its header line, or as the next
  // element of the result's "steps".
  if (C.Json) OpenResultStream(C.Out, "steps");
  int rc = kExitOk;
  lines.ForEach([&](const std::string& Line) {
    const Command& row = parser.Parse(Line);
    Context c{C.S, parser.Args()};
    c.Json = C.Json;
    c.Progress = C.Progress;
    c.Out["command"] = row.Name;
    c.Out["line"] = Line;
    if (!C.Json) {
      printf("> %s\n", Line.c_str());
      FlushStandardOutput();
    }
    const int step = row.Run(c);
    if (rc == kExitOk) rc = step;
    c.Out["exit_status"] = step;
    if (C.Json) {
      StreamElement(c.Out);
    } else {
      // A command's text names the run it is part of.
      for (const char* key : {"build", "library", "device"}) c.Out[key] = C.Out[key];
      Render(row, c.Out, false);
    }
    return step == kExitOk || C.A.KeepGoing;
  });
  return rc;
}

namespace {

// The options of the simulated host: a driver file to run, and the device behind the card.
void AddSimulatorOptions(CLI::App& app, Global& g) {
  app.add_option("--image", g.Image,
                 "run a driver file (build/windows/brivane.mpd or brivanew2.sys) instead of the "
                 "linked build; the host flavour is the one the file registers for unless --build "
                 "names it")
      ->check(CLI::ExistingFile);
  auto* disk = app.add_option("--disk", g.Disk, "attach an ATA disk on a raw image");
  auto* cdrom = app.add_option("--cdrom", g.Cdrom, "attach an ATAPI CD-ROM on an ISO image");
  auto* optical =
      app.add_option("--optical", g.Optical, "attach an ATAPI optical device on an image");
  auto* tape = app.add_option(
      "--tape", g.Tape,
      "attach an ATAPI tape on a file in the drive's format: entries from byte 0, each a 4-byte "
      "little-endian header, 0 for a filemark or N (1 to 00FFFFFFh) for a record of the N bytes "
      "that follow; the end of the file is the end of data. An empty file (or a new one, with "
      "--create) is a blank tape; a file that does not parse so is refused");
  disk->excludes(cdrom)->excludes(optical)->excludes(tape);
  cdrom->excludes(optical)->excludes(tape);
  optical->excludes(tape);
  app.add_option("--geometry", g.Chs, "disk geometry C,H,S")
      ->delimiter(',')
      ->expected(3)
      ->transform(kNumber);
  auto* lba = app.add_flag("--lba", g.Lba, "the disk reports LBA support (default)");
  app.add_flag("--no-lba", g.NoLba, "the disk reports no LBA support")->excludes(lba);
  app.add_flag("--removable", g.Devices.Removable, "the disk has removable media");
  app.add_option("--model", g.Model, "the device's model number text");
  app.add_option("--drq", g.Drq,
                 "packet device: how it asks for the packet after the PACKET command (identify "
                 "word 0 bits 6-5): fast, DRQ within 50 us (the default); slow, DRQ within 3 ms; "
                 "interrupt, DRQ with an interrupt within 10 ms")
      ->check(CLI::IsMember({"fast", "slow", "interrupt"}));
  app.add_flag("--no-all-pages", g.Devices.NoAllPages,
               "packet device: MODE SENSE of page 3Fh (all pages) is refused with ILLEGAL "
               "REQUEST, invalid field in CDB (24/00)");
  app.add_option("--busy-after-status", g.Devices.BusyAfterStatusMs,
                 "packet device: after the host reads its status at the end of a command, the "
                 "alternate status shows BSY for this many milliseconds, as a drive still "
                 "settling does")
      ->check(CLI::Range(0, 60000));
  app.add_flag("--short-recovery-page", g.Devices.ShortRecoveryPage,
               "CD-ROM: the drive keeps the error recovery page 01h in its 6-byte form");
  app.add_flag("--vendor-page", g.Devices.VendorPage,
               "CD-ROM: the drive has a vendor page 20h of 13 bytes (page length 11) whose bytes "
               "2-5 may change, so its mode data and MODE SELECT lists have odd lengths");
  app.add_flag("--media-events", g.Devices.MediaEvents,
               "removable disk: a medium change, the eject button and a missing medium are "
               "reported by reads, writes and verifies too, not only by GET MEDIA STATUS");
  app.add_option("--power-on-translation", g.Devices.PowerOnTranslation,
                 "disk: the translation it runs from power-on until it is given one, H,S (as a "
                 "card prepared for a BIOS translation while it reports its native geometry)")
      ->delimiter(',')
      ->expected(2)
      ->transform(kNumber);
  app.add_flag("--qemu-answers", g.Devices.QemuAnswers,
               "the device answers as QEMU's IDE devices do where they differ from the models: a "
               "disk reports ABRT (not IDNF) for a sector past the end; a packet device shows "
               "status 50h from power-on and DSC after every command, and has no page 0Dh and no "
               "page 3Fh (brivane-port's runs in QEMU set beside this one's)");
  app.add_flag("--no-card", g.Devices.NoCard, "the socket is empty");
  app.add_flag("--create", g.Devices.Create, "create or grow the image (sparse) to its geometry");
  app.add_flag("--read-only", g.ReadOnly,
               "open the image read-only (the device reports it write-protected); commands that "
               "write the medium are refused. Commands that only read open it read-only anyway");
  app.add_flag("--force-share", g.Devices.ForceShare,
               "a command that only reads the image opens it without the shared lock, beside a "
               "process that holds the image (as qemu-img -U); what it reads may be changing");
  app.add_flag("--window", g.Devices.Window, "the card has a memory window the host maps");
  app.add_option("--socket", g.Devices.Socket, "the socket-controller socket holding the card")
      ->transform(kNumber)
      ->check(CLI::Range(0, 1));
}

int Run(int Argc, char** Argv, const HostProgram* Program) {
  Global g;
  CommandArgs a;
  CLI::App app{Program != nullptr
                   ? std::string(Program->Description)
                   : "brivane-sim: hosts the brivane miniport (either build) on the simulated port "
                     "driver, card and device models, and shows what happened on the bus.",
               Program != nullptr ? Program->Name : "brivane-sim"};
  g_program = Program != nullptr ? Program->Name : "brivane-sim";
  g_real_host = Program != nullptr;
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", Program != nullptr ? Program->Version : kVersion);
  // --json before the command line is parsed: its own errors are a result too.
  bool json = false;
  for (int i = 1; i < Argc; ++i) json = json || std::string(Argv[i]) == "--json";

  auto* buildOption = app.add_option("--build", g.Build, "driver build to host")
                          ->check(CLI::IsMember({"win9x", "win2000"}))
                          ->capture_default_str();
  app.add_option("--args", g.Arguments, "the adapter's argument string (options)");
  app.add_flag("--json", g.Json, "print the result as JSON");
  auto* progress = app.add_flag("--progress", g.Progress,
                                "show the progress of dump, restore and verify on stderr (blocks, "
                                "bytes, rate, time left) even when stderr is not a terminal");
  app.add_flag("--quiet", g.Quiet, "no progress display, even on a terminal")->excludes(progress);
  app.add_option("--trace", g.TraceFile,
                 "write the register-level trace to FILE (-: standard output, the report then "
                 "goes to standard error)");
  app.add_option("--timeline", g.TimelineFile,
                 "write the run as Chrome trace-event JSON to FILE (-: standard output)");

  if (Program != nullptr) {
    Program->AddOptions(app);
  } else {
    AddSimulatorOptions(app, g);
  }

  for (const Command* command : Commands()) {
    if (Program != nullptr && SimulatorOnly(command)) continue;
    CLI::App* sub = app.add_subcommand(command->Name, command->Help);
    for (const Argument& argument : command->Arguments) AddArgument(*sub, argument, a);
  }

  try {
    app.parse(Argc, Argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return Error(e.what(), kExitUsage, json);
  }
  if (app.get_subcommands().empty()) {
    std::cerr << app.help();
    return Error("a command is needed (the list above)", kExitUsage, json);
  }

  const Command& command = *FindCommand(app.get_subcommands().front()->get_name());
  for (const std::string& word : UnknownOptions(g.Arguments)) {
    Fail("warning: --args: no build knows the option \"" + word + "\"; the driver ignores it");
  }
  // A driver file runs in the 32-bit host; this one hands it on when it cannot map it.
  if (!g.Image.empty() && !HostsImages()) {
    try {
      return HandImageRunOn(Argc, Argv);
    } catch (const UsageError& e) {
      return Error(e.what(), kExitUsage, json);
    }
  }

  try {
    const BuildApi& build =
        !g.Image.empty() ? ImageBuild(g.Image, buildOption->count() != 0 ? g.Build : std::string())
                         : (g.Build == "win2000" ? Win2000Build() : Win9xBuild());
    DeviceOptions devices = DevicesFrom(g);
    if (Program == nullptr && !command.Devices.Has(devices.Kind)) {
      throw UsageError(std::string(command.Name) + " runs on " + command.Devices.Text());
    }
    if (!devices.Path.empty()) {
      for (const std::string* output : {&a.OutFile, &g.TraceFile, &g.TimelineFile}) {
        if (!output->empty()) CheckNotImage(*output, devices.Path);
      }
    }
    if (g.ReadOnly && command.Image == Access::kWrites) {
      throw UsageError(std::string(command.Name) + " writes the medium, and --read-only was given");
    }
    if (g.ReadOnly && devices.Create)
      throw UsageError("--create writes the image, and --read-only was given");
    devices.ReadOnly = g.ReadOnly || command.Image == Access::kReads;
    if (devices.ForceShare && devices.Create) {
      throw UsageError(
          "--create writes the image, and --force-share applies to commands that "
          "only read it");
    }
    if (devices.ForceShare && !devices.ReadOnly) {
      throw UsageError(std::string("--force-share applies to commands that only read the image; ") +
                       command.Name +
                       (command.Image == Access::kWrites
                            ? " writes it"
                            : " may write it (--read-only opens it read-only)"));
    }
    devices.Overlay = command.Overlay;
    // One output may be standard output ("-"): the data keeps the real one, and everything the
    // run reports goes to standard error instead.
    int dashes = 0;
    for (const std::string* output : {&a.OutFile, &g.TraceFile, &g.TimelineFile}) {
      dashes += *output == "-" ? 1 : 0;
    }
    if (dashes > 1)
      throw UsageError("only one of -o, --trace and --timeline can be - (standard output)");
    if (dashes == 1) SetAsideStandardOutput();
    // The run's files are locked before the host is made: brivane-port touches no port then.
    LockFiles(a, devices.Path);
    std::unique_ptr<Session> owned =
        Program != nullptr ? std::make_unique<Session>(build, Program->Make(build), g.Arguments)
                           : std::make_unique<Session>(build, devices, g.Arguments);
    Session& session = *owned;
    // The trace and the list of requests grow with the run: they are kept only when asked for.
    session.Host().EventTrace().SetEnabled(!g.TraceFile.empty() || !g.TimelineFile.empty());
    session.KeepRequests(!g.TimelineFile.empty());
    CheckArguments(command, a);
    if (!g.TraceFile.empty()) CheckWritable(g.TraceFile);
    if (!g.TimelineFile.empty()) CheckWritable(g.TimelineFile);

    Context c{session, a};
    c.Json = g.Json;
    c.Progress = g.Progress || (!g.Quiet && !g.Json && isatty(STDERR_FILENO));
    c.Out["build"] = build.Name;
    c.Out["library"] = build.Library;
    c.Out["device"] = DeviceKindName(devices.Kind);
    c.Out["command"] = command.Name;
    if (!g.TraceFile.empty() || !g.TimelineFile.empty())
      session.Host().EventTrace().SetEnabled(true);
    session.Load();
    if (Program != nullptr) {
      // The device is the one discovery found.
      c.Out["device"] = DeviceKindName(session.Devices().Kind);
      if (!command.Devices.Has(session.Devices().Kind)) {
        throw UsageError(std::string(command.Name) + " runs on " + command.Devices.Text() +
                         "; the device found is a " + DeviceKindName(session.Devices().Kind));
      }
    }
    int rc = command.Run(c);

    const std::vector<std::string> problems = session.Host().Problems();
    for (const std::string& p : problems) Fail("port driver: " + p);
    if (!problems.empty()) rc = kExitFailed;
    if (!g.TraceFile.empty()) {
      std::string text;
      for (const sim::TraceEvent& e : session.Host().EventTrace().Events()) {
        text += sim::Trace::Format(e);
        text += '\n';
      }
      WriteOutputText("trace", g.TraceFile, text);
    }
    if (!g.TimelineFile.empty()) {
      WriteOutputText("timeline", g.TimelineFile,
                      Timeline(session.Host().EventTrace(), session.Requests()).dump());
    }
    c.Out["problems"] = problems;
    c.Out["exit_status"] = rc;
    Render(command, c.Out, g.Json);
    return rc;
  } catch (const UsageError& e) {
    return Error(e.what(), kExitUsage, json);
  } catch (const std::exception& e) {
    // A simulator component refused (a read-only medium written, ...): the run failed.
    return Error(e.what(), kExitFailed, json);
  }
}

}  // namespace

// What went to standard output is only reported as written once it has reached it.
int Finish(int Status) {
  return CloseStandardOutput() || Status != kExitOk ? Status : kExitFailed;
}

int Main(int Argc, char** Argv) {
  return Finish(Run(Argc, Argv, nullptr));
}

int Main(int Argc, char** Argv, const HostProgram& Program) {
  return Finish(Run(Argc, Argv, &Program));
}

}  // namespace tool
