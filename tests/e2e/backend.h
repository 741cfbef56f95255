// How the end-to-end tests reach one build of the program. The cases are
// written once against Backend; the environment variable VARDLE_E2E_BACKEND
// picks the implementation: "native" (the default, backend_native.cpp: the
// Linux program) or "wine" (backend_wine.cpp: vardle.exe under Wine).
//
// A case builds a Sandbox (a fresh temporary folder), has the backend install
// the program into Sandbox::ProgramFolder(), creates store folders and files
// natively, describes the current user's registry as RegistryContent, and runs
// the program. Paths the program prints are compared through Backend::Spell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace vardle::e2e {

namespace fs = std::filesystem;

// --- sandbox

// A fresh temporary folder, removed again (read-only parts included) by the
// destructor. Root() is canonical, so it is also what the program sees as the
// folder of its own executable.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& Root() const { return root_; }
  // Where the program is installed; its log "vardle.log" appears here.
  fs::path ProgramFolder() const { return root_ / "bin"; }
  // The user's home folder for the run (HOME, USERPROFILE).
  fs::path HomeFolder() const { return root_ / "home"; }
  // The backend's own files (settings file, captured output); tests keep out.
  fs::path BackendFolder() const { return root_ / "backend"; }

 private:
  fs::path root_;
};

// --- registry content

// Registry value types, as in winnt.h.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// One value as a .reg file states it: "name"=dword:..., "name"="text" or
// "name"=hex(N):...
struct RegValue {
  enum class Form { Dword, Text, Hex };
  std::string name;
  Form form = Form::Dword;
  std::uint32_t dword = 0;          // Form::Dword
  std::string text;                 // Form::Text: REG_SZ, UTF-8 (ASCII in practice)
  std::uint32_t hexType = 0;        // Form::Hex: the N of hex(N)
  std::vector<std::uint8_t> bytes;  // Form::Hex: the data exactly
};

RegValue DwordValue(std::string name, std::uint32_t value);
RegValue TextValue(std::string name, std::string text);
RegValue HexValue(std::string name, std::uint32_t type, std::vector<std::uint8_t> bytes);

// A key below HKEY_CURRENT_USER, e.g. "Software\\Kelvane\\Trosset".
struct RegKey {
  std::string path;
  std::vector<RegValue> values;
};

// The current user's registry as far as a case cares about it.
struct RegistryContent {
  std::vector<RegKey> keys;
  // The key of that path, added when missing.
  RegKey& Key(const std::string& path);
};

inline constexpr const char* kTrossetKey = "Software\\Kelvane\\Trosset";
inline constexpr const char* kUserShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
inline constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

enum class RegFileFormat {
  Regedit4,       // "REGEDIT4", 8-bit text
  Version5Utf16,  // "Windows Registry Editor Version 5.00", UTF-16LE with BOM (as regedit writes)
};

// The bytes of a registry export file holding `content`, CR LF line ends.
std::string RenderRegFile(const RegistryContent& content, RegFileFormat format);

// --- backend

struct RunResult {
  int exitCode = -1;
  // The text of the "Application Error" report when the backend can see it
  // (the native program writes it to its standard error); nullopt otherwise.
  // For vardlectl: its standard error.
  std::optional<std::string> errorReport;
  std::string output;  // what it wrote to its standard output
};

// Runs `program` with `arguments` and exactly `environment`, its input from
// /dev/null and its output into files of the sandbox's backend folder, for at
// most `limit`; the error report is what it wrote to its standard error.
RunResult RunCapturingOutput(const Sandbox& sandbox, const fs::path& program,
                             std::vector<std::string> arguments,
                             std::vector<std::string> environment, std::chrono::milliseconds limit);

// How to start a program: what to execute, its arguments (argv[0] aside) and
// its whole environment.
struct CommandLine {
  fs::path program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

// Another process holding a file open; destroying it releases the file.
using HeldFile = HolderProcess;

// AsProfileLock: as a running Firefox holds its profile's lock file (POSIX:
// a write lock, fcntl; Windows: held open).
enum class HoldMode { Reading, AsRunLog, AsProfileLock };

// The holder's arguments for `file`, its ready marker and `mode`.
std::vector<std::string> HolderArguments(const std::string& file, const std::string& marker,
                                         HoldMode mode);

class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::string Name() const = 0;
  // The program's file name inside ProgramFolder() ("vardle", "vardle.exe").
  virtual std::string ProgramFileName() const = 0;
  // The companion command's file name ("vardlectl", "vardlectl.exe"); it is
  // installed beside the program.
  virtual std::string CompanionFileName() const = 0;
  // Copies the program, the companion command (and whatever they need) into
  // sandbox.ProgramFolder(), which exists.
  virtual void InstallProgram(const Sandbox& sandbox) = 0;

  // The program's spelling of a native path (a sandbox path, or one below
  // WindowsFolder()): "/tmp/x/History" natively, "Z:\\tmp\\x\\History" under Wine.
  virtual std::string Spell(const fs::path& path) const = 0;
  // The program's path separator.
  virtual char Separator() const = 0;
  // The native path of the program's Windows folder for runs in `sandbox`.
  virtual fs::path WindowsFolder(const Sandbox& sandbox) const = 0;

  // Makes `content` the whole current-user registry the next runs in
  // `sandbox` see (for these keys, replacing what an earlier install left).
  virtual void InstallSettings(const Sandbox& sandbox, const RegistryContent& content,
                               RegFileFormat format) = 0;
  // The settings file InstallSettings writes and the runs read; nullopt where
  // the settings live in a registry.
  virtual std::optional<fs::path> SettingsFile(const Sandbox& /*sandbox*/) const {
    return std::nullopt;
  }
  // Runs the installed program with `arguments` (argument 1 first) and waits
  // for it to end.
  virtual RunResult Run(const Sandbox& sandbox, const std::vector<std::string>& arguments) = 0;
  // The same with `extraEnvironment` ("NAME=value", spelled for the program)
  // added to the program's environment.
  virtual RunResult RunWithEnvironment(const Sandbox& sandbox,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extraEnvironment) = 0;
  // Runs the installed companion command with `arguments` (the subcommand
  // first), in the same environment as the program, and waits for it.
  virtual RunResult RunCompanion(const Sandbox& sandbox,
                                 const std::vector<std::string>& arguments) = 0;
  // What RunCompanion starts, for a case that starts it itself (on a
  // pseudo-terminal, from another current folder).
  virtual CommandLine CompanionCommandLine(const Sandbox& sandbox,
                                           const std::vector<std::string>& arguments) = 0;
  // The same through `wrapper`, a command that ends by running the program
  // (its path and `arguments` are appended): another user, another mount
  // namespace. Nullopt where the backend cannot (Wine).
  virtual std::optional<RunResult> RunThrough(const Sandbox& /*sandbox*/,
                                              const std::vector<std::string>& /*wrapper*/,
                                              const std::vector<std::string>& /*arguments*/) {
    return std::nullopt;
  }
  // Another process opens `file` and keeps it open until the result is
  // destroyed. Returns once the file is open. AsRunLog holds it as a run of
  // the program holds its log (for writing, and locked where runs lock it).
  virtual std::unique_ptr<HeldFile> HoldOpen(const Sandbox& sandbox, const fs::path& file,
                                             HoldMode mode = HoldMode::Reading) = 0;

  // ECMAScript regular expression for the run log's time stamp in the
  // locale the backend runs the program with (date, optionally the time).
  virtual std::string TimeStampPattern() const = 0;
  // True when the special folders still resolve (to built-in places) while
  // the "User Shell Folders" values are absent, as under Wine.
  virtual bool HasDefaultSpecialFolders() const { return false; }
};

using BackendFactory = std::function<std::unique_ptr<Backend>()>;

// Each backend file registers itself at static initialisation:
//   const bool registered = RegisterBackend("native", [] { return ...; });
bool RegisterBackend(const std::string& name, BackendFactory factory);

// The backend VARDLE_E2E_BACKEND names ("native" when unset), made on first
// use. Throws std::runtime_error when no such backend is registered.
Backend& SelectedBackend();

}  // namespace vardle::e2e
