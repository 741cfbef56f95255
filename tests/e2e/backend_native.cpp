// The native backend: the Linux program, run by posix_spawn in an
// environment that points every place it reads (settings file, home, XDG
// folders, Windows folder) into the sandbox, under the C locale.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "backend.h"
#include "process.h"

// Installs copies of two programs in a sandbox and runs them there with an environment built from
// scratch. InstallProgram and InstallSettings put the files in place, so they come before the Run
// methods, which start those copies and capture their output. RunEnvironment names the same
// settings file and Windows folder that SettingsFile and WindowsFolder return, so each pair has to
// change together. The last statement makes the backend available under the name "native".
extern char** environ;

namespace vardle::e2e {
namespace {

// Nothing is inherited from the caller except the sanitizer options below, so any further variable
// the program needs has to be added here by name.
std::vector<std::string> RunEnvironment(const Sandbox& sandbox) {
  const std::string home = sandbox.HomeFolder().string();
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + home,
      "XDG_CONFIG_HOME=" + home + "/.config",
      "XDG_DATA_HOME=" + home + "/.local/share",
      "XDG_CACHE_HOME=" + home + "/.cache",
      "VARDLE_REGISTRY=" + (sandbox.BackendFolder() / "user.reg").string(),
      "WINDIR=" + (sandbox.Root() / "Windows").string(),
      "LC_ALL=C",
      "LANG=C",
  };
  // A sanitizer build of the program reports (and exits) as the test run
  // was told to (scripts/sanitizers.sh).
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // An unset variable is left out altogether, while one set to an empty string is still passed
    // on, as "NAME=".
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  return environment;
}

class NativeBackend : public Backend {
 public:
  std::string Name() const override { return "native"; }
  std::string ProgramFileName() const override { return "vardle"; }

  void InstallProgram(const Sandbox& sandbox) override {
    const fs::path program = sandbox.ProgramFolder() / ProgramFileName();
    fs::copy_file(VARDLE_NATIVE_PROGRAM, program, fs::copy_options::overwrite_existing);
    // Adding keeps the permission bits already there and guarantees the owner can execute the
    // copy: mode 0644 becomes 0744.
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    const fs::path companion = sandbox.ProgramFolder() / CompanionFileName();
    fs::copy_file(VARDLE_NATIVE_COMPANION, companion, fs::copy_options::overwrite_existing);
    fs::permissions(companion, fs::perms::owner_all, fs::perm_options::add);
  }
  std::string CompanionFileName() const override { return "vardlectl"; }

  std::string Spell(const fs::path& path) const override { return path.string(); }
  char Separator() const override { return '/'; }
  fs::path WindowsFolder(const Sandbox& sandbox) const override {
    return sandbox.Root() / "Windows";
  }

  void InstallSettings(const Sandbox& sandbox, const RegistryContent& content,
                       RegFileFormat format) override {
    // Dereferencing without a check holds because SettingsFile below returns a path for every
    // sandbox.
    WriteWholeFile(*SettingsFile(sandbox), RenderRegFile(content, format));
  }
  std::optional<fs::path> SettingsFile(const Sandbox& sandbox) const override {
    return sandbox.BackendFolder() / "user.reg";
  }

  RunResult Run(const Sandbox& sandbox, const std::vector<std::string>& arguments) override {
    return RunCapturingOutput(sandbox, sandbox.ProgramFolder() / ProgramFileName(), arguments,
                              RunEnvironment(sandbox), std::chrono::seconds(60));
  }

  RunResult RunWithEnvironment(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& extraEnvironment) override {
    std::vector<std::string> environment = RunEnvironment(sandbox);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return RunCapturingOutput(sandbox, sandbox.ProgramFolder() / ProgramFileName(), arguments,
                              std::move(environment), std::chrono::seconds(60));
  }

  RunResult RunCompanion(const Sandbox& sandbox,
                         const std::vector<std::string>& arguments) override {
    return RunCapturingOutput(sandbox, sandbox.ProgramFolder() / CompanionFileName(), arguments,
                              RunEnvironment(sandbox), std::chrono::seconds(60));
  }
  // Starts nothing: the caller gets the executable, arguments and environment that RunCompanion
  // would use, and launches them itself.
  CommandLine CompanionCommandLine(const Sandbox& sandbox,
                                   const std::vector<std::string>& arguments) override {
    return {sandbox.ProgramFolder() / CompanionFileName(), arguments, RunEnvironment(sandbox)};
  }
  std::optional<RunResult> RunThrough(const Sandbox& sandbox,
                                      const std::vector<std::string>& wrapper,
                                      const std::vector<std::string>& arguments) override {
    // The wrapper's first element is the executable and the rest are its leading arguments, so the
    // wrapper must not be empty. With wrapper {"w", "-x"} and arguments {"/RUN"}, "w" receives
    // "-x", the program's path and "/RUN".
    std::vector<std::string> command(wrapper.begin() + 1, wrapper.end());
    command.push_back((sandbox.ProgramFolder() / ProgramFileName()).string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCapturingOutput(sandbox, wrapper.front(), command, RunEnvironment(sandbox),
                              std::chrono::seconds(60));
  }

  std::unique_ptr<HeldFile> HoldOpen(const Sandbox& sandbox, const fs::path& file,
                                     HoldMode mode) override {
    // Incrementing first gives held-1.ready, then held-2.ready, so two holders in one sandbox
    // never share a marker.
    const fs::path marker =
        sandbox.BackendFolder() / ("held-" + std::to_string(++holders_) + ".ready");
    return std::make_unique<HeldFile>(
        VARDLE_NATIVE_HOLDER, HolderArguments(file.string(), marker.string(), mode),
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, marker, std::chrono::seconds(10));
  }

  // Under LC_ALL=C: "MM/dd/yy", "/", ":", 24-hour with a leading zero.
  std::string TimeStampPattern() const override {
    // The time part is optional: both "03/09/24" and "03/09/24 07:05:00" match. The pattern
    // depends on the locale set in RunEnvironment.
    return R"(\d{2}/\d{2}/\d{2}( \d{2}:\d{2}:\d{2})?)";
  }

 private:
  // Counts over the backend object's lifetime, not per sandbox, so numbering does not restart with
  // a new sandbox.
  int holders_ = 0;
};

// Initialising this constant is what performs the registration; the lambda delays constructing a
// backend until it is called.
const bool registered = RegisterBackend("native", [] { return std::make_unique<NativeBackend>(); });

}  // namespace
}  // namespace vardle::e2e
