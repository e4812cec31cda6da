// Installs an INF's sections through setupapi, as Windows setup does, so that the registry and the
// files can be read back afterwards; runs under Wine.
//
//   inf_install INF SECTION [KEY]
//   inf_install --text-mode TXTSETUP.OEM
//
// Opens INF (a syntax error fails, with its line), checks that every file of the section's
// CopyFiles has its source disk in [SourceDisksNames] and [SourceDisksFiles], then installs the
// section's registry and file operations with KEY (under HKLM, created) as HKR, the files taken
// from the INF's directory. A SECTION.Services section installs its services, and each service
// section's AddReg with the service's key as HKR, as device installation does for a driver.
// The second form reads text-mode setup's file as setupapi parses it (CheckTextModeSetup). Prints
// a line per step; exit status 0 when every step succeeds.
#include <windows.h>
//
#include <setupapi.h>

#include <cstdio>
#include <string>

namespace {

std::string ErrorText(DWORD error) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  char code[32];
  std::snprintf(code, sizeof code, "error 0x%lx", error);
  return message.empty() ? code : std::string(code) + " (" + message + ")";
}

int Fail(const std::string& what, DWORD error) {
  std::printf("FAIL: %s: %s\n", what.c_str(), ErrorText(error).c_str());
  return 1;
}
int Fail(const std::string& what) {
  return Fail(what, GetLastError());
}

std::string Field(INFCONTEXT* line, DWORD index) {
  char text[MAX_INF_STRING_LENGTH] = "";
  if (!SetupGetStringFieldA(line, index, text, sizeof text, nullptr)) return "";
  return text;
}

// Every field of every line of KEY= in SECTION: the names of the sections it refers to.
template <typename Visit>
void ForEachReferenced(HINF inf, const std::string& section, const char* key, Visit visit) {
  INFCONTEXT line;
  if (!SetupFindFirstLineA(inf, section.c_str(), key, &line)) return;
  do {
    for (DWORD i = 1; i <= SetupGetFieldCount(&line); ++i) visit(Field(&line, i));
  } while (SetupFindNextMatchLineA(&line, key, &line));
}

// A file named in a copy section that the INF gives no source disk for would not be found on
// the installation disk.
int CheckSources(HINF inf, const std::string& section) {
  int failures = 0;
  ForEachReferenced(inf, section, "CopyFiles", [&](const std::string& copySection) {
    INFCONTEXT file;
    if (!SetupFindFirstLineA(inf, copySection.c_str(), nullptr, &file)) {
      failures += Fail("CopyFiles section [" + copySection + "]");
      return;
    }
    do {
      const std::string name = Field(&file, 1);
      UINT disk = 0;
      DWORD needed = 0;
      if (!SetupGetSourceFileLocationA(inf, nullptr, name.c_str(), &disk, nullptr, 0, &needed)) {
        failures += Fail(name + ": no source disk ([SourceDisksFiles], [SourceDisksNames])");
      } else {
        std::printf("source: %s on disk %u\n", name.c_str(), disk);
      }
    } while (SetupFindNextLine(&file, &file));
  });
  return failures;
}

// The default queue callback, except that nothing waits for the user: a source file that is not on
// the disk, or a file that cannot be copied, aborts the queue; each copy is printed.
UINT CALLBACK UnattendedCallback(PVOID context, UINT notification, UINT_PTR param1,
                                 UINT_PTR param2) {
  switch (notification) {
    case SPFILENOTIFY_NEEDMEDIA: {
      // Sent for every source disk; only a disk without the file would need the user.
      const auto* media = reinterpret_cast<const SOURCE_MEDIA_A*>(param1);
      std::string source = media->SourcePath;
      if (!source.empty() && source.back() != '\\') source += '\\';
      source += media->SourceFile;
      if (GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES) break;
      std::printf("FAIL: %s not found\n", source.c_str());
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FILEOP_ABORT;
    }
    case SPFILENOTIFY_COPYERROR: {
      const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
      std::printf("FAIL: copying %s: %s\n", paths->Source, ErrorText(paths->Win32Error).c_str());
      SetLastError(paths->Win32Error);
      return FILEOP_ABORT;
    }
    case SPFILENOTIFY_ENDCOPY: {
      const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
      if (paths->Win32Error == NO_ERROR)
        std::printf("copied %s to %s\n", paths->Source, paths->Target);
      break;
    }
  }
  return SetupDefaultQueueCallbackA(context, notification, param1, param2);
}

int InstallSection(HINF inf, const std::string& section, HKEY relativeKey,
                   const std::string& sourceRoot) {
  HWND noProgress = static_cast<HWND>(INVALID_HANDLE_VALUE);
  PVOID context = SetupInitDefaultQueueCallbackEx(nullptr, noProgress, 0, 0, nullptr);
  const BOOL done = SetupInstallFromInfSectionA(
      nullptr, inf, section.c_str(), SPINST_REGISTRY | SPINST_FILES, relativeKey,
      sourceRoot.c_str(), SP_COPY_NOSKIP, UnattendedCallback, context, nullptr, nullptr);
  SetupTermDefaultQueueCallback(context);
  if (!done) return Fail("[" + section + "]");
  std::printf("installed [%s]\n", section.c_str());
  return 0;
}

// Each AddService line's service section: its AddReg goes under the service's own key.
int InstallServices(HINF inf, const std::string& section, const std::string& sourceRoot) {
  const std::string services = section + ".Services";
  INFCONTEXT line;
  if (!SetupFindFirstLineA(inf, services.c_str(), "AddService", &line)) return 0;
  if (!SetupInstallServicesFromInfSectionA(inf, services.c_str(), 0)) {
    return Fail("[" + services + "]");
  }
  int failures = 0;
  do {
    const std::string name = Field(&line, 1);
    const std::string serviceSection = Field(&line, 3);
    const std::string key = "System\\CurrentControlSet\\Services\\" + name;
    HKEY serviceKey;
    const LONG opened =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &serviceKey);
    if (opened != ERROR_SUCCESS) {
      failures += Fail("service " + name + ": key", static_cast<DWORD>(opened));
      continue;
    }
    std::printf("installed service %s from [%s]\n", name.c_str(), serviceSection.c_str());
    ForEachReferenced(inf, serviceSection, "AddReg", [&](const std::string& addReg) {
      failures += InstallSection(inf, addReg, serviceKey, sourceRoot);
    });
    RegCloseKey(serviceKey);
  } while (SetupFindNextMatchLineA(&line, "AddService", &line));
  return failures;
}

// Text-mode setup's file (no [Version]): the default scsi entry must have its description, its
// files on a disk that [Disks] names and beside the file, and its registry values; prints the
// driver's service name and each value as "value: SUBKEY NAME TYPE DATA".
int CheckTextModeSetup(const std::string& path, const std::string& sourceRoot) {
  UINT errorLine = 0;
  HINF oem = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_OLDNT, &errorLine);
  if (oem == INVALID_HANDLE_VALUE) return Fail(path + " line " + std::to_string(errorLine));
  INFCONTEXT line;
  if (!SetupFindFirstLineA(oem, "Defaults", "scsi", &line)) return Fail("[Defaults] scsi");
  const std::string key = Field(&line, 1);
  if (!SetupFindFirstLineA(oem, "scsi", key.c_str(), &line)) return Fail("[scsi] " + key);
  std::printf("txtsetup.oem: scsi %s \"%s\"\n", key.c_str(), Field(&line, 1).c_str());

  int failures = 0;
  std::string configKey;
  const std::string files = "Files.scsi." + key;
  if (!SetupFindFirstLineA(oem, files.c_str(), nullptr, &line)) return Fail("[" + files + "]");
  do {
    char kind[64] = "";
    SetupGetStringFieldA(&line, 0, kind, sizeof kind, nullptr);
    const std::string disk = Field(&line, 1), file = Field(&line, 2);
    INFCONTEXT diskLine;
    if (!SetupFindFirstLineA(oem, "Disks", disk.c_str(), &diskLine)) {
      failures += Fail(files + ": " + file + " on disk " + disk + ", not in [Disks]");
    } else if (GetFileAttributesA((sourceRoot + file).c_str()) == INVALID_FILE_ATTRIBUTES) {
      failures += Fail(files + ": " + file + " not on the disk");
    } else {
      std::printf("txtsetup.oem: %s %s\n", kind, file.c_str());
    }
    if (std::string(kind) == "driver") {
      configKey = Field(&line, 3);
      std::printf("txtsetup.oem: service %s\n", configKey.c_str());
    }
  } while (SetupFindNextLine(&line, &line));

  const std::string config = "Config." + configKey;
  if (SetupFindFirstLineA(oem, config.c_str(), "value", &line)) {
    do {
      std::printf("txtsetup.oem: value: %s %s %s \"%s\"\n", Field(&line, 1).c_str(),
                  Field(&line, 2).c_str(), Field(&line, 3).c_str(), Field(&line, 4).c_str());
    } while (SetupFindNextMatchLineA(&line, "value", &line));
  }
  SetupCloseInfFile(oem);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const bool textMode = argc == 3 && std::string(argv[1]) == "--text-mode";
  if (!textMode && (argc < 3 || argc > 4)) {
    std::printf("usage: inf_install INF SECTION [KEY] | inf_install --text-mode TXTSETUP.OEM\n");
    return 2;
  }
  const std::string path = argv[textMode ? 2 : 1];
  char full[MAX_PATH];
  char* namePart = nullptr;
  if (!GetFullPathNameA(path.c_str(), MAX_PATH, full, &namePart)) return Fail(path);
  const std::string sourceRoot(full, namePart - full);
  if (textMode) return CheckTextModeSetup(full, sourceRoot) ? 1 : 0;
  const std::string section = argv[2];

  UINT errorLine = 0;
  HINF inf = SetupOpenInfFileA(full, nullptr, INF_STYLE_WIN4, &errorLine);
  if (inf == INVALID_HANDLE_VALUE) return Fail(path + " line " + std::to_string(errorLine));
  INFCONTEXT first;
  if (!SetupFindFirstLineA(inf, section.c_str(), nullptr, &first)) {
    return Fail(path + ": section [" + section + "]");
  }

  HKEY relativeKey = nullptr;
  if (argc == 4) {
    const LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[3], 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &relativeKey, nullptr);
    if (created != ERROR_SUCCESS) return Fail(std::string("key ") + argv[3], DWORD(created));
  }
  int failures = CheckSources(inf, section);
  failures += InstallSection(inf, section, relativeKey, sourceRoot);
  failures += InstallServices(inf, section, sourceRoot);
  if (relativeKey) RegCloseKey(relativeKey);
  SetupCloseInfFile(inf);
  return failures ? 1 : 0;
}
