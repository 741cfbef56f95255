// POSIX backend: the process (own path, arguments, error report, time and
// seeds) and the backend itself, CreateNativePlatform. Only Linux code lives
// here (/proc/self/exe, getauxval).
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::optional<std::string> ReadLink(const char* path) {
  std::string target(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The path the kernel executed, made absolute and resolved.
std::optional<std::string> ExecutedPath() {
  const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (executed == nullptr) return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(executed, nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The search holds one descriptor per folder level of a store tree.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) {
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
      arguments_.emplace_back(argv[i]);
    }
    RaiseOpenFileLimit();
  }

  PathStyle Style() const override { return PathStyle::Posix; }

  std::unique_ptr<Folder> OpenFolder(const std::string& absolutePath) override {
    return OpenFolderByPath(absolutePath);
  }

  std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey) override {
    return settings_.OpenCurrentUserKey(subKey);
  }

  // A name that is there counts, whatever it is: the reader reports what is
  // wrong with it.
  SettingsPlace SettingsLocation() override {
    std::string path = SettingsFilePath();
    struct stat own {};
    const bool exists = ::lstat(path.c_str(), &own) == 0;
    return SettingsPlace{std::move(path), exists};
  }

  void WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                             std::uint32_t value) override {
    settings_.WriteCurrentUserDword(subKey, name, value);
  }

  std::optional<std::string> SpecialFolder(int csidl) override {
    return settings_.SpecialFolder(csidl);
  }

  std::optional<std::string> WindowsFolder() override { return WindowsFolderPath(); }

  std::unique_ptr<WorkerThread> CreateSuspendedThread(std::function<void()> body) override {
    return CreateWorker(parkedThread_, std::move(body));
  }

  std::optional<std::uint32_t> PerformanceCounterLow() override {
    return static_cast<std::uint32_t>(MonotonicNanoseconds());
  }

  std::uint32_t TickCount() override {
    return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1'000'000u);
  }

  LocalTime Now() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1'000'000)};
  }

  LocaleValues ReadLocaleValues() override { return UserLocaleValues(); }

  // Never argv[0] or the current folder: either can be made to name any
  // folder, and the log and the start-up deletion go beside this path.
  std::optional<std::string> ExecutablePath() override {
    if (auto path = ReadLink("/proc/self/exe")) return path;
    return ExecutedPath();
  }

  std::vector<std::string> Arguments() override { return arguments_; }

  std::optional<std::string> EnvironmentValue(const std::string& name) override {
    const char* value = ::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::unique_ptr<DeviceTree> OpenDeviceTree() override {
    return OpenDeviceTreeAt("/sys/dev/block");
  }

  void ReportError(ErrorKind kind, const std::string& text) override {
    const std::string line =
        "Application Error: " + std::string(ErrorKindName(kind)) + ": " + text + "\n";
    WriteAll(STDERR_FILENO, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  }

  void ReportHint(const std::string& hint) override {
    const std::string line = hint + "\n";
    WriteAll(STDERR_FILENO, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  }

 private:
  std::vector<std::string> arguments_;
  Settings settings_;
  // Shared with the workers, so that it outlives any of them.
  const std::shared_ptr<ParkedThread> parkedThread_ = std::make_shared<ParkedThread>();
};

}  // namespace
}  // namespace vardle::platform::posix

namespace vardle::platform {

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  return std::make_unique<posix::PosixPlatform>(argc, argv);
}

}  // namespace vardle::platform
