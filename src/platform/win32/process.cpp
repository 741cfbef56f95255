//===- process.cpp - The platform, and what the process itself asks ------===//
//
// Windows backend: the Platform of platform.h, put together from the other
// files, and the process's own questions: its path and arguments (wide, as
// UTF-8), the error report, time and seeds. Win32 calls of Vista and later.
//
//===----------------------------------------------------------------------===//
#include "platform/command_line.h"
#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

constexpr std::string_view kReportCaption = "Application Error";

// Any length: a longer buffer until the path fits.
std::optional<std::string> ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return Wtf8Of(path);
    }
    path.resize(path.size() * 2);
  }
}

// For a run whose standard error the caller redirected: the box alone would
// leave no trace where nobody watches the screen. 8-bit, as the log.
void WriteToStandardError(const std::string& line) {
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
  const std::string bytes = AnsiEscapedOf(line);
  DWORD written = 0;
  WriteFile(standardError, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Any length: the call answers the size it needs when the buffer is short,
// and the variable may grow between two calls.
std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::optional<std::wstring> wideName = WideOf(name);
  if (!wideName) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return Wtf8Of(value);
    }
    value.resize(length);
  }
}

class Win32Platform final : public Platform {
 public:
  PathStyle Style() const override { return PathStyle::Windows; }

  std::unique_ptr<Folder> OpenFolder(const std::string& absolutePath) override {
    return OpenFolderAt(absolutePath);
  }

  std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey) override {
    return OpenCurrentUserKeyAt(subKey);
  }

  SettingsPlace SettingsLocation() override {
    return SettingsPlace{"HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset",
                         OpenCurrentUserKeyAt("Software\\Kelvane\\Trosset") != nullptr};
  }

  void WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                             std::uint32_t value) override {
    WriteCurrentUserDwordAt(subKey, name, value);
  }

  std::optional<std::string> SpecialFolder(int csidl) override { return SpecialFolderPath(csidl); }
  std::optional<std::string> WindowsFolder() override { return WindowsFolderPath(); }

  // The parked thread is shared with the workers, so that it outlives them.
  std::unique_ptr<WorkerThread> CreateSuspendedThread(std::function<void()> body) override {
    return CreateWorker(parkedThread_, std::move(body));
  }

  std::optional<std::uint32_t> PerformanceCounterLow() override {
    LARGE_INTEGER counter{};
    if (!QueryPerformanceCounter(&counter)) return std::nullopt;
    return static_cast<std::uint32_t>(counter.LowPart);
  }

  std::uint32_t TickCount() override { return GetTickCount(); }

  LocalTime Now() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  }

  LocaleValues ReadLocaleValues() override { return ReadThreadLocaleValues(); }

  std::optional<std::string> ExecutablePath() override { return ModulePath(); }

  std::vector<std::string> Arguments() override {
    return SplitCommandLine(Wtf8Of(GetCommandLineW()));
  }

  std::optional<std::string> EnvironmentValue(const std::string& name) override {
    return EnvironmentVariable(name);
  }

  void ReportError(ErrorKind kind, const std::string& text) override {
    const std::string message = std::string(ErrorKindName(kind)) + ": " + text;
    WriteToStandardError(std::string(kReportCaption) + ": " + message + "\r\n");
    // A text that is not WTF-8 (none comes from this backend) shows as its kind.
    const std::wstring box =
        WideOf(message).value_or(WideOf(ErrorKindName(kind)).value_or(std::wstring()));
    const std::wstring caption(kReportCaption.begin(), kReportCaption.end());  // ASCII
    MessageBoxW(nullptr, box.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  }

  void ReportHint(const std::string& hint) override { WriteToStandardError(hint + "\r\n"); }

 private:
  std::shared_ptr<ParkedThread> parkedThread_ = std::make_shared<ParkedThread>();
};

}  // namespace
}  // namespace vardle::platform::win32

namespace vardle::platform {

std::unique_ptr<Platform> CreateNativePlatform(int /*argc*/, char** /*argv*/) {
  return std::make_unique<win32::Win32Platform>();
}

}  // namespace vardle::platform
