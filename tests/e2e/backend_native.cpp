// The native backend: the Linux program, run by posix_spawn in an
// environment that points every place it reads (settings file, home, XDG
// folders, Windows folder) into the sandbox, under the C locale.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "backend.h"
#include "process.h"

extern char** environ;

namespace vardle::e2e {
namespace {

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
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  return environment;
}

// vardle_hold_file, its standard input a pipe: closing the pipe ends it.
class NativeHeldFile : public HeldFile {
 public:
  NativeHeldFile(const fs::path& file, const fs::path& marker) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    writeEnd_ = ends[1];
    FileActions actions;
    actions.Duplicate(ends[0], STDIN_FILENO);
    actions.Open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    try {
      pid_ = Spawn(VARDLE_NATIVE_HOLDER, {file.string(), marker.string()}, {"PATH=/usr/bin:/bin"},
                   actions);
    } catch (...) {
      close(ends[0]);
      close(writeEnd_);
      throw;
    }
    close(ends[0]);
    WaitUntilReady(marker);
  }
  ~NativeHeldFile() override {
    close(writeEnd_);
    WaitForExit(pid_);
  }

 private:
  void WaitUntilReady(const fs::path& marker) {
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
      if (fs::exists(marker)) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        close(writeEnd_);
        throw std::runtime_error("the holder ended before it held the file");
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the holder did not open the file in time");
  }

  int writeEnd_ = -1;
  pid_t pid_ = -1;
};

class NativeBackend : public Backend {
 public:
  std::string Name() const override { return "native"; }
  std::string ProgramFileName() const override { return "vardle"; }

  void InstallProgram(const Sandbox& sandbox) override {
    const fs::path program = sandbox.ProgramFolder() / ProgramFileName();
    fs::copy_file(VARDLE_NATIVE_PROGRAM, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  }

  std::string Spell(const fs::path& path) const override { return path.string(); }
  char Separator() const override { return '/'; }
  fs::path WindowsFolder(const Sandbox& sandbox) const override {
    return sandbox.Root() / "Windows";
  }

  void InstallSettings(const Sandbox& sandbox, const RegistryContent& content,
                       RegFileFormat format) override {
    WriteWholeFile(sandbox.BackendFolder() / "user.reg", RenderRegFile(content, format));
  }

  RunResult Run(const Sandbox& sandbox, const std::vector<std::string>& arguments) override {
    const fs::path errors = sandbox.BackendFolder() / "stderr.txt";
    FileActions actions;
    actions.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.Open(STDOUT_FILENO, sandbox.BackendFolder() / "stdout.txt",
                 O_WRONLY | O_CREAT | O_TRUNC);
    actions.Open(STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = Spawn(sandbox.ProgramFolder() / ProgramFileName(), arguments,
                            RunEnvironment(sandbox), actions);
    RunResult result;
    result.exitCode = WaitForExitWithin(pid, std::chrono::seconds(60));
    result.errorReport = ReadWholeFile(errors);
    return result;
  }

  std::unique_ptr<HeldFile> HoldOpen(const Sandbox& sandbox, const fs::path& file) override {
    const fs::path marker =
        sandbox.BackendFolder() / ("held-" + std::to_string(++holders_) + ".ready");
    return std::make_unique<NativeHeldFile>(file, marker);
  }

  // Under LC_ALL=C: "MM/dd/yy", "/", ":", 24-hour with a leading zero.
  std::string TimeStampPattern() const override {
    return R"(\d{2}/\d{2}/\d{2}( \d{2}:\d{2}:\d{2})?)";
  }

 private:
  int holders_ = 0;
};

const bool registered = RegisterBackend("native", [] { return std::make_unique<NativeBackend>(); });

}  // namespace
}  // namespace vardle::e2e
