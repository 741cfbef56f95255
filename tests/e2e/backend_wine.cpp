// The Wine backend: the Windows build (vardle.exe) run under Wine in one test
// prefix. The program reaches the sandbox through the drive Z:, which maps the
// Unix root; its settings go into the prefix's real registry; the store
// folders are special folders redirected through "User Shell Folders".
//
// Environment: VARDLE_E2E_PROGRAM (vardle.exe), VARDLE_E2E_HOLDER
// (vardle_hold_file.exe), WINEPREFIX (an existing prefix, ideally with a
// running `wineserver -p`), WINE (optional: the wine binary).
//
// The cases share the prefix's registry and Windows folder, so they must run
// one after the other (one test process, as scripts/test-windows.sh does).
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "backend.h"
#include "harness.h"
#include "process.h"

extern char** environ;

namespace vardle::e2e {
namespace {

using namespace std::chrono_literals;

// A program under Wine starts in well under a second with a persistent
// wineserver, in a few seconds without one.
constexpr auto kRunTimeLimit = 120s;
constexpr auto kHolderStartLimit = 60s;

constexpr std::uint32_t kRegMultiSz = 7;

std::string RequiredVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string("the Wine backend needs ") + name +
                             " (see scripts/test-windows.sh)");
  }
  return value;
}

fs::path WineBinary() {
  if (const char* chosen = std::getenv("WINE"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  // Debian's wine64 keeps its binary off PATH.
  for (const fs::path candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
    if (fs::exists(candidate)) return candidate;
  }
  throw std::runtime_error("no Wine found: set WINE or install wine64");
}

// Canonical, so that paths below drive_c are recognised however they come.
fs::path ExistingPrefix(const fs::path& prefix) {
  if (!fs::exists(prefix / "system.reg")) {
    throw std::runtime_error("no Wine prefix at " + prefix.string() +
                             " (scripts/wine-env.sh start PREFIX makes one)");
  }
  return fs::canonical(prefix);
}

// --- processes

// The caller's environment made headless and quiet, pointed at the prefix,
// in a locale whose time stamp TimeStampPattern() knows (Wine's en-US), and
// with the log beside the program unless a case says otherwise.
std::vector<std::string> WineEnvironment(const fs::path& prefix) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "WINEPREFIX" ||
        name == "VARDLE_LOG_DIR" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES" ||
        name == "LANG" || name.starts_with("LC_")) {
      continue;
    }
    environment.emplace_back(variable);
  }
  environment.push_back("WINEPREFIX=" + prefix.string());
  environment.push_back("WINEDEBUG=-all");
  environment.push_back("WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree=d;mshtml=d");
  environment.push_back("LC_ALL=C.UTF-8");
  environment.push_back("LANG=C.UTF-8");
  return environment;
}

pid_t SpawnUnderWine(const fs::path& wine, const fs::path& prefix,
                     std::vector<std::string> arguments, const FileActions& actions) {
  return Spawn(wine, std::move(arguments), WineEnvironment(prefix), actions);
}

// --- the backend

class WineBackend : public Backend {
 public:
  WineBackend()
      : wine_(WineBinary()),
        prefix_(ExistingPrefix(RequiredVariable("WINEPREFIX"))),
        program_(RequiredVariable("VARDLE_E2E_PROGRAM")),
        companion_(RequiredVariable("VARDLE_E2E_COMPANION")),
        holder_(RequiredVariable("VARDLE_E2E_HOLDER")) {}

  std::string Name() const override { return "wine"; }
  std::string ProgramFileName() const override { return "vardle.exe"; }
  std::string CompanionFileName() const override { return "vardlectl.exe"; }

  // Each case starts, as a native sandbox does, with a Windows folder that
  // holds no swap file; the prefix's Windows folder outlives the cases.
  void InstallProgram(const Sandbox& sandbox) override {
    fs::copy_file(program_, sandbox.ProgramFolder() / ProgramFileName(),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(companion_, sandbox.ProgramFolder() / CompanionFileName(),
                  fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::remove(WindowsFolder(sandbox) / "WIN386.SWP", ignored);
  }

  // Wine's drive C: is the prefix's drive_c, Z: the Unix root. A path taken
  // back from the program's log is spelled already and stays as it is.
  std::string Spell(const fs::path& path) const override {
    if (IsSpelled(path.string())) return path.string();
    const fs::path native = path.lexically_normal();
    const fs::path onDriveC = native.lexically_relative(prefix_ / "drive_c");
    const bool belowDriveC = !onDriveC.empty() && *onDriveC.begin() != "..";
    std::string spelled = belowDriveC ? "C:/" + onDriveC.string() : "Z:" + native.string();
    for (char& c : spelled) {
      if (c == '/') c = '\\';
    }
    return spelled;
  }
  char Separator() const override { return '\\'; }
  // GetWindowsDirectoryA is C:\windows whatever the environment says.
  fs::path WindowsFolder(const Sandbox&) const override { return prefix_ / "drive_c/windows"; }

  // Replaces what an earlier case left (the keys it names, "Shell Folders",
  // and the three "User Shell Folders" values: the key's other values are
  // Wine's own) by `content`, in one regedit import in the case's format.
  void InstallSettings(const Sandbox& sandbox, const RegistryContent& content,
                       RegFileFormat format) override {
    RemoveDefaultStoreFolders();
    const RegistryContent imported = AsWineImportsIt(content, format);
    const fs::path settings = sandbox.BackendFolder() / "settings.reg";
    WriteWholeFile(settings, WithRemovalsFirst(RenderRegFile(imported, format),
                                               RemovalLines(imported), format));
    ImportRegFile(sandbox, settings);
  }

  // The program is a GUI one, yet Wine hands it the standard handles it was
  // started with: its error report's text arrives on standard error.
  RunResult Run(const Sandbox& sandbox, const std::vector<std::string>& arguments) override {
    std::vector<std::string> command = {Spell(sandbox.ProgramFolder() / ProgramFileName())};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCapturingOutput(sandbox, wine_, std::move(command), WineEnvironment(prefix_),
                              kRunTimeLimit);
  }

  // Wine hands the Unix environment on to the Windows program.
  RunResult RunWithEnvironment(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& extraEnvironment) override {
    std::vector<std::string> command = {Spell(sandbox.ProgramFolder() / ProgramFileName())};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = WineEnvironment(prefix_);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return RunCapturingOutput(sandbox, wine_, std::move(command), std::move(environment),
                              kRunTimeLimit);
  }

  RunResult RunCompanion(const Sandbox& sandbox,
                         const std::vector<std::string>& arguments) override {
    std::vector<std::string> command = {Spell(sandbox.ProgramFolder() / CompanionFileName())};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCapturingOutput(sandbox, wine_, std::move(command), WineEnvironment(prefix_),
                              kRunTimeLimit);
  }

  CommandLine CompanionCommandLine(const Sandbox& sandbox,
                                   const std::vector<std::string>& arguments) override {
    return {wine_,
            WithProgramFirst(Spell(sandbox.ProgramFolder() / CompanionFileName()), arguments),
            WineEnvironment(prefix_)};
  }

  static std::vector<std::string> WithProgramFirst(std::string program,
                                                   std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), std::move(program));
    return arguments;
  }

  std::unique_ptr<HeldFile> HoldOpen(const Sandbox& sandbox, const fs::path& file,
                                     HoldMode mode) override {
    const fs::path marker =
        sandbox.BackendFolder() / ("held-" + std::to_string(++holders_) + ".ready");
    // vardle_hold_file.exe under Wine in the same prefix: Wine enforces share
    // modes only among its own processes, so a native holder would go unseen.
    return std::make_unique<HeldFile>(
        wine_, WithProgramFirst(Spell(holder_), HolderArguments(Spell(file), Spell(marker), mode)),
        WineEnvironment(prefix_), marker, kHolderStartLimit);
  }

  // Wine's en-US: "M/d/yyyy", "/", ":", 12-hour without a leading zero, AM/PM.
  std::string TimeStampPattern() const override {
    return R"(\d{1,2}/\d{1,2}/\d{4}( \d{1,2}:\d{2}:\d{2} [AP]M)?)";
  }

 private:
  static bool IsSpelled(const std::string& path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && path[2] == '\\';
  }

  // The native path of a path the program spells, when it can be told.
  std::optional<fs::path> NativePath(const std::string& spelled) const {
    if (!IsSpelled(spelled)) return std::nullopt;
    std::string rest = spelled.substr(2);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(spelled[0])));
    if (drive == 'Z') return fs::path(rest);
    if (drive == 'C') return prefix_ / "drive_c" / fs::path(rest).relative_path();
    return std::nullopt;
  }

  // Two adjustments, each for a Wine behaviour a case does not mean to test:
  // - Wine (as Windows) copies every "User Shell Folders" value into "Shell
  //   Folders" when it looks the folder up, also one naming a missing folder,
  //   which would overwrite the "Shell Folders" values a case sets. Such a
  //   value is left out instead: the lookup fails all the same.
  // - Wine's regedit crashes on string data of odd length in a version 5.00
  //   file (UTF-16); the missing high byte is added as zero.
  RegistryContent AsWineImportsIt(const RegistryContent& content, RegFileFormat format) const {
    RegistryContent imported = content;
    for (RegKey& key : imported.keys) {
      if (key.path == kUserShellFoldersKey) {
        std::erase_if(key.values, [this](const RegValue& value) {
          if (value.form != RegValue::Form::Text) return false;
          const auto folder = NativePath(value.text);
          return folder && !fs::is_directory(*folder);
        });
      }
      if (format != RegFileFormat::Version5Utf16) continue;
      for (RegValue& value : key.values) {
        const bool text = value.hexType == kRegSz || value.hexType == kRegExpandSz ||
                          value.hexType == kRegMultiSz;
        if (value.form == RegValue::Form::Hex && text && value.bytes.size() % 2 != 0) {
          value.bytes.push_back(0);
        }
      }
    }
    return imported;
  }

  static std::string RemovalLines(const RegistryContent& content) {
    std::string text;
    const auto removeKey = [&text](const std::string& path) {
      text += "\r\n[-HKEY_CURRENT_USER\\" + path + "]\r\n";
    };
    removeKey(kTrossetKey);
    removeKey(kShellFoldersKey);
    for (const RegKey& key : content.keys) {
      if (key.path != kUserShellFoldersKey) removeKey(key.path);
    }
    text += std::string("\r\n[HKEY_CURRENT_USER\\") + kUserShellFoldersKey + "]\r\n";
    text += "\"Cache\"=-\r\n\"Cookies\"=-\r\n\"History\"=-\r\n";
    return text;
  }

  // `lines` (ASCII) inserted after the first line of a rendered .reg file.
  static std::string WithRemovalsFirst(const std::string& file, const std::string& lines,
                                       RegFileFormat format) {
    if (format == RegFileFormat::Regedit4) {
      const std::size_t firstLineEnd = file.find("\r\n") + 2;
      return file.substr(0, firstLineEnd) + lines + file.substr(firstLineEnd);
    }
    std::string wide;
    for (const char c : lines) {
      wide += c;
      wide += '\0';
    }
    const std::size_t firstLineEnd = file.find(std::string("\r\0\n\0", 4)) + 4;
    return file.substr(0, firstLineEnd) + wide + file.substr(firstLineEnd);
  }

  // Without a "User Shell Folders" value Wine falls back to the prefix's own
  // store folders; with those gone the lookup fails, as it does natively.
  void RemoveDefaultStoreFolders() const {
    std::error_code ignored;
    for (const auto& user : fs::directory_iterator(prefix_ / "drive_c/users", ignored)) {
      const fs::path windows = user.path() / "AppData/Local/Microsoft/Windows";
      for (const char* store : {"INetCache", "INetCookies", "History"}) {
        fs::remove_all(windows / store, ignored);
      }
    }
  }

  // An import can be repeated, so a rare failure of Wine to start regedit on a
  // busy machine ("Application could not be started") gets two more tries.
  void ImportRegFile(const Sandbox& sandbox, const fs::path& file) const {
    const fs::path output = sandbox.BackendFolder() / "regedit.txt";
    for (int attempt = 1;; ++attempt) {
      FileActions actions;
      actions.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
      actions.Open(STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC);
      actions.Duplicate(STDOUT_FILENO, STDERR_FILENO);
      const pid_t pid = SpawnUnderWine(wine_, prefix_, {"regedit.exe", "/S", Spell(file)}, actions);
      if (WaitForExitWithin(pid, kRunTimeLimit) == 0) return;
      if (attempt == 3) {
        throw std::runtime_error("regedit could not import " + file.string() + ": " +
                                 ReadWholeFile(output));
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  const fs::path wine_;
  const fs::path prefix_;
  const fs::path program_;
  const fs::path companion_;
  const fs::path holder_;
  int holders_ = 0;
};

const bool registered = RegisterBackend("wine", [] { return std::make_unique<WineBackend>(); });

// --- where Wine cannot behave as the POSIX stand-in does

class WineDifferencesE2e : public E2eTest {};

// Wine shows a link to a file as that file, and deleting, renaming or opening
// its path reaches the target: the Win32 backend leaves such a link alone,
// while natively the link itself is removed. The target survives on both.
TEST_F(WineDifferencesE2e, AStoreFileOrCookieThatIsALinkToAFileNeverReachesItsTarget) {
  const bool underWine = backend_.Name() == "wine";
  PointStoreAt(Store::Cookies, MakeFolder("Cookies"));
  PointStoreAt(Store::History, MakeFolder("History"));
  SetMethod(3);
  Select(Store::Cookies);
  Select(Store::History);
  const fs::path cookieStore = MakeFile("Cookies/index.dat");
  const fs::path storeTarget = MakeFile("Elsewhere/precious.dat", "keep me");
  const fs::path cookieTarget = MakeFile("Elsewhere/precious.txt", "keep me too");
  const fs::path storeLink = Path("History/index.dat");
  const fs::path cookieLink = Path("Cookies/user@link[1].txt");
  fs::create_symlink(storeTarget, storeLink);
  fs::create_symlink(cookieTarget, cookieLink);

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  ExpectLog(Headers(std::nullopt, Path("Cookies"), Path("History"), 3),
            {{kDeleted, cookieStore}, {underWine ? kCannotDelete : kDeleted, storeLink}});
  EXPECT_EQ(fs::is_symlink(storeLink), underWine);
  EXPECT_EQ(fs::is_symlink(cookieLink), underWine);
  EXPECT_EQ(Contents(storeTarget), "keep me");
  EXPECT_EQ(Contents(cookieTarget), "keep me too");
}

}  // namespace
}  // namespace vardle::e2e
