// The command line: the global host and device options, and a CLI11 subcommand for each row of
// the command table. A run parses it, checks the outputs and the image's access before the host
// is made, runs the command on that host, and writes the trace and the result.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/commands/files.h"
#include "tools/commands/option_keywords.h"
#include "tools/commands/standard_output.h"
#include "tools/image.h"
#include "tools/program.h"
#include "tools/timeline.h"

namespace tool {

namespace {

// Parses a command line, opens a Session on the chosen build and device, runs one row of the
// command table and renders its JSON result. Both Main overloads lead to Run; a HostProgram brings
// its own options and port in place of the simulator's. Run turns parse errors and exceptions into
// an exit status through Error. RunBatch puts several lines through the same table on one session.
// Usage is checked before Session::Load where possible; under a HostProgram the device kind is
// known only afterwards.
constexpr const char* kVersion = "brivane-sim 0.9.0";

// CLI11 holds references to these members and fills them during parse, so the object has to
// outlive the App's parsing. The path, geometry, LBA, model and DRQ values stay raw here until
// DevicesFrom turns them into DeviceOptions.
struct Global {
  std::string Build = "win9x";
  std::string Arguments;
  bool Json = false;
  std::string TraceFile;
  std::string TimelineFile;
  std::string Disk, Cdrom, Optical, Tape;
  std::vector<uint32_t> Chs;
  bool Lba = false, NoLba = false;
  // Some options write straight into this; DevicesFrom starts from a copy of it and adds the rest.
  DeviceOptions Devices;
  std::string Model;
  std::string Drq;
  std::string Image;
  bool ReadOnly = false;
  bool Progress = false, Quiet = false;
};

// A run that ends in an error: the line on stderr, and with --json the error as the result, so
// that a program reading stdout always gets a document.
int Error(const std::string& Line, int Status, bool Json) {
  Message("%s", Line.c_str());
  const nlohmann::json error = {{"error", Line}, {"exit_status", Status}};
  if (Json && ResultStreamOpen()) {
    CloseResultStream(error);  // the steps before the error are out already
  } else if (Json) {
    std::cout << error.dump(2) << std::endl;
  }
  return Status;
}

DeviceOptions DevicesFrom(const Global& G) {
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

// The options of the simulated host: a driver file to run, and the device behind the card.
void AddSimulatorOptions(CLI::App& app, Global& g) {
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

// ---- Parse -------------------------------------------------------------------------------------

// The command line as parsed: the global options, and the command asked for with its arguments.
struct CommandLine {
  Global G;
  CommandArgs A;
  const Command* Row = nullptr;
  bool BuildGiven = false;  // --build named, so that a driver file runs in that flavour
  bool Json = false;        // --json anywhere on the line, seen before the line is parsed
};

// Fills Line from the command line; an exit status when the run ends there (the help, the
// version, bad usage).
std::optional<int> Parse(int Argc, char** Argv, const HostProgram* Program, CommandLine& Line) {
  Global& g = Line.G;
  CLI::App app{Program != nullptr
                   ? std::string(Program->Description)
                   : "brivane-sim: hosts the brivane miniport (either build) on the simulated port "
                     "driver, card and device models, and shows what happened on the bus.",
               ProgramName()};
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", Program != nullptr ? Program->Version : kVersion);
  // --json before the command line is parsed: its own errors are a result too.
  for (int i = 1; i < Argc; ++i) Line.Json = Line.Json || std::string(Argv[i]) == "--json";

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
  // Either host runs a driver file as well as the linked builds.
  app.add_option("--image", g.Image,
                 "run a driver file (build/windows/brivane.mpd or brivanew2.sys) instead of the "
                 "linked build; the host flavour is the one the file registers for unless --build "
                 "names it")
      ->check(CLI::ExistingFile);
  if (Program != nullptr) {
    Program->AddOptions(app);
  } else {
    AddSimulatorOptions(app, g);
  }
  AddCommands(app, Line.A);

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
    return Error(e.what(), kExitUsage, Line.Json);
  }
  if (app.get_subcommands().empty()) {
    std::cerr << app.help();
    return Error("a command is needed (the list above)", kExitUsage, Line.Json);
  }
  Line.Row = FindCommand(app.get_subcommands().front()->get_name());
  Line.BuildGiven = buildOption->count() != 0;
  return std::nullopt;
}

// ---- Check the outputs and the image's access --------------------------------------------------

// The run's outputs as given (empty: not asked for).
std::array<const std::string*, 3> Outputs(const CommandLine& L) {
  return {&L.A.OutFile, &L.G.TraceFile, &L.G.TimelineFile};
}

// None of the outputs is the image itself.
void CheckOutputsBesideImage(const CommandLine& L, const std::string& Image) {
  if (Image.empty()) return;
  for (const std::string* output : Outputs(L)) {
    if (!output->empty()) CheckNotImage(*output, Image);
  }
}

// The image opened read-only, created, or written in memory only, as the command and the
// options allow.
void SetImageAccess(const CommandLine& L, DeviceOptions& Devices) {
  const Command& command = *L.Row;
  if (L.G.ReadOnly && command.Image == Access::kWrites) {
    throw UsageError(std::string(command.Name) + " writes the medium, and --read-only was given");
  }
  if (L.G.ReadOnly && Devices.Create)
    throw UsageError("--create writes the image, and --read-only was given");
  Devices.ReadOnly = L.G.ReadOnly || command.Image == Access::kReads;
  if (Devices.ForceShare && Devices.Create) {
    throw UsageError(
        "--create writes the image, and --force-share applies to commands that "
        "only read it");
  }
  if (Devices.ForceShare && !Devices.ReadOnly) {
    throw UsageError(
        std::string("--force-share applies to commands that only read the image; ") + command.Name +
        (command.Image == Access::kWrites ? " writes it"
                                          : " may write it (--read-only opens it read-only)"));
  }
  Devices.Overlay = command.Overlay;
}

// One output may be standard output ("-"): the data keeps the real one, and everything the run
// reports goes to standard error instead.
void ClaimStandardOutput(const CommandLine& L) {
  int dashes = 0;
  for (const std::string* output : Outputs(L)) dashes += *output == "-" ? 1 : 0;
  if (dashes > 1)
    throw UsageError("only one of -o, --trace and --timeline can be - (standard output)");
  if (dashes == 1) SetAsideStandardOutput();
}

// The devices of the run, with everything about them and the outputs that can be refused before
// the host is made: brivane-port touches no port until these have passed and the run's files
// are locked.
DeviceOptions CheckRun(const CommandLine& L, const HostProgram* Program) {
  DeviceOptions devices = DevicesFrom(L.G);
  if (Program == nullptr && !L.Row->Devices.Has(devices.Kind)) {
    throw UsageError(std::string(L.Row->Name) + " runs on " + L.Row->Devices.Text());
  }
  CheckOutputsBesideImage(L, devices.Path);
  SetImageAccess(L, devices);
  ClaimStandardOutput(L);
  LockFiles(L.A, devices.Path);
  return devices;
}

// ---- Run ---------------------------------------------------------------------------------------

const BuildApi& BuildFor(const CommandLine& L) {
  if (!L.G.Image.empty()) return ImageBuild(L.G.Image, L.BuildGiven ? L.G.Build : std::string());
  return L.G.Build == "win2000" ? Win2000Build() : Win9xBuild();
}

std::unique_ptr<Session> MakeSession(const CommandLine& L, const BuildApi& Build,
                                     const DeviceOptions& Devices, const HostProgram* Program) {
  std::unique_ptr<Session> session =
      Program != nullptr ? std::make_unique<Session>(Build, Program->Make(Build), L.G.Arguments)
                         : std::make_unique<Session>(Build, Devices, L.G.Arguments);
  // The trace and the list of requests grow with the run: they are kept only when asked for.
  session->Host().EventTrace().SetEnabled(!L.G.TraceFile.empty() || !L.G.TimelineFile.empty());
  session->KeepRequests(!L.G.TimelineFile.empty());
  return session;
}

// Loads the driver and runs the command on the session, filling C.Out; the exit status, a
// failure when the port driver saw a problem.
int RunCommand(const CommandLine& L, Session& S, Context& C, const HostProgram* Program) {
  const Command& command = *L.Row;
  S.Load();
  if (Program != nullptr) {
    // The device is the one discovery found.
    C.Out["device"] = DeviceKindName(S.Devices().Kind);
    if (!command.Devices.Has(S.Devices().Kind)) {
      throw UsageError(std::string(command.Name) + " runs on " + command.Devices.Text() +
                       "; the device found is a " + DeviceKindName(S.Devices().Kind));
    }
  }
  int rc = command.Run(C);
  const std::vector<std::string> problems = S.Host().Problems();
  for (const std::string& p : problems) Message("port driver: %s", p.c_str());
  if (!problems.empty()) rc = kExitFailed;
  C.Out["problems"] = problems;
  return rc;
}

// ---- Write the trace ---------------------------------------------------------------------------

void WriteTraceFiles(const Global& G, Session& S) {
  if (!G.TraceFile.empty()) {
    std::string text;
    for (const sim::TraceEvent& e : S.Host().EventTrace().Events()) {
      text += sim::Trace::Format(e);
      text += '\n';
    }
    WriteOutputText("trace", G.TraceFile, text);
  }
  if (!G.TimelineFile.empty()) {
    WriteOutputText("timeline", G.TimelineFile,
                    Timeline(S.Host().EventTrace(), S.Requests()).dump());
  }
}

int Run(int Argc, char** Argv, const HostProgram* Program) {
  SetProgram(Program != nullptr ? Program->Name : "brivane-sim", Program == nullptr);
  CommandLine line;
  if (const std::optional<int> ended = Parse(Argc, Argv, Program, line)) return *ended;
  for (const std::string& word : UnknownOptions(line.G.Arguments)) {
    Message("warning: --args: no build knows the option \"%s\"; the driver ignores it",
            word.c_str());
  }
  // A driver file runs in the 32-bit host; this one hands it on when it cannot map it.
  if (!line.G.Image.empty() && !HostsImages()) {
    try {
      return HandImageRunOn(Argc, Argv);
    } catch (const UsageError& e) {
      return Error(e.what(), kExitUsage, line.Json);
    }
  }

  try {
    const BuildApi& build = BuildFor(line);
    const DeviceOptions devices = CheckRun(line, Program);
    std::unique_ptr<Session> session = MakeSession(line, build, devices, Program);
    CheckArguments(*line.Row, line.A);
    for (const std::string* output : {&line.G.TraceFile, &line.G.TimelineFile}) {
      if (!output->empty()) CheckWritable(*output);
    }

    Context c{*session, line.A};
    c.Json = line.G.Json;
    c.Progress = line.G.Progress || (!line.G.Quiet && !line.G.Json && isatty(STDERR_FILENO));
    c.Out["build"] = build.Name;
    c.Out["library"] = build.Library;
    c.Out["device"] = DeviceKindName(devices.Kind);
    c.Out["command"] = line.Row->Name;
    const int rc = RunCommand(line, *session, c, Program);
    WriteTraceFiles(line.G, *session);
    c.Out["exit_status"] = rc;
    Render(*line.Row, c.Out, line.G.Json);
    return rc;
  } catch (const UsageError& e) {
    return Error(e.what(), kExitUsage, line.Json);
  } catch (const std::exception& e) {
    // A simulator component refused (a read-only medium written, ...): the run failed.
    return Error(e.what(), kExitFailed, line.Json);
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
