// POSIX backend: the registry stand-in (a settings file in the registry's
// export format), the special folders it names, and the Windows folder. Only
// generic POSIX code lives here; the file format is reg_file's.
//
// The settings file is $VARDLE_REGISTRY, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/vardle/user.reg. No file: no keys, as a
// user who never set anything has none. A file that is there but cannot be
// used is an error the user must hear of, not an empty registry.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/environment_references.h"
#include "platform/posix/posix_internal.h"
#include "platform/reg_file.h"
#include "platform/reg_file_edit.h"

namespace vardle::platform::posix {
namespace {

constexpr std::uint64_t kLargestSettingsFile = 64 * 1024 * 1024;

constexpr std::string_view kSettingsKey = "Software\\Kelvane\\Trosset";
constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::string_view kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// What the program reads; the rest of a settings file is dropped as it is
// parsed, so that a large file costs little memory.
std::array<RegFileKeptKey, 3> KeptKeys() {
  return {RegFileKeptKey{std::string(kSettingsKey),
                         {"SecureDeleteAlgorithm", "DelVARDLECache", "DelVARDLECookies",
                          "DelVARDLEHistory", "VerifyLastPass", "CleanBrowserCache",
                          "CleanBrowserCookies", "CleanBrowserHistory", "CleanBrowserSessions"}},
          RegFileKeptKey{std::string(kUserShellFolders), {"Cache", "Cookies", "History"}},
          RegFileKeptKey{std::string(kShellFolders), {"Cache", "Cookies", "History"}}};
}

// --- environment

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string HomeFolder() {
  if (auto home = Environment("HOME")) return *home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below the home folder.
std::string XdgFolder(const char* variable, const char* belowHome) {
  if (auto folder = Environment(variable); folder && folder->front() == '/') return *folder;
  return HomeFolder() + "/" + belowHome;
}

std::optional<std::string> ShellEnvironment(const std::string& name) {
  if (auto value = Environment(name.c_str())) return value;
  if (name == "USERPROFILE") return HomeFolder();
  return std::nullopt;
}

// --- the settings file

// The whole file; nullopt when there is none. A name that is there (a link
// leading nowhere included) but cannot be read throws.
std::optional<std::string> ReadSettingsFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    struct stat own {};
    if ((error == ENOENT || error == ENOTDIR) && ::lstat(path.c_str(), &own) != 0) {
      return std::nullopt;
    }
    throw SettingsError(path,
                        error == ENOENT ? "is a link that leads nowhere" : CannotBeRead(error));
  }
  const auto status = StatOf(fd.Get());
  if (!status) throw SettingsError(path, CannotBeRead(errno));
  return ReadSettingsBytes(fd.Get(), *status, path);
}

class FileRegistryKey final : public RegistryKey {
 public:
  FileRegistryKey(std::shared_ptr<const RegFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::optional<RegistryValueInfo> QueryValueInfo(const std::string& name) override {
    const auto value = file_->Value(path_, name);
    if (!value) return std::nullopt;
    return RegistryValueInfo{value->type, static_cast<std::uint32_t>(value->data.size())};
  }

  std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) override {
    auto value = file_->Value(path_, name);
    if (!value) return std::nullopt;
    return std::move(value->data);
  }

 private:
  std::shared_ptr<const RegFile> file_;
  std::string path_;
};

const char* ShellFolderValueName(int csidl) {
  switch (csidl) {
    case kCsidlInternetCache:
      return "Cache";
    case kCsidlCookies:
      return "Cookies";
    case kCsidlHistory:
      return "History";
    default:
      return nullptr;
  }
}

// A path of PATH_MAX bytes or more is opened in pieces, as the run opens it.
bool IsExistingFolder(const std::string& path) {
  if (path.starts_with('/')) return OpenFolderByPath(path) != nullptr;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string SettingsFilePath() {
  if (auto path = Environment("VARDLE_REGISTRY")) return *path;
  return XdgFolder("XDG_CONFIG_HOME", ".config") + "/vardle/user.reg";
}

PlatformError SettingsError(const std::string& path, std::string_view reason) {
  return PlatformError(ErrorKind::Settings, path + ": " + std::string(reason));
}

std::string CannotBeRead(int error) { return "cannot be read (" + SystemErrorText(error) + ")"; }

std::string ReadSettingsBytes(int fd, const struct stat& status, const std::string& path) {
  if (!S_ISREG(status.st_mode)) throw SettingsError(path, "is not a regular file");
  const auto tooLarge = [&] { return SettingsError(path, "is larger than 64 MiB"); };
  if (static_cast<std::uint64_t>(status.st_size) > kLargestSettingsFile) throw tooLarge();

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SettingsError(path, CannotBeRead(errno));
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > kLargestSettingsFile) throw tooLarge();
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// The settings as first read: the file (null when there is none), or the
// error that the file gave, thrown again at every use.
struct Settings::Loaded {
  std::shared_ptr<const RegFile> file;
  std::optional<PlatformError> error;
};

Settings::Settings() = default;
Settings::~Settings() = default;

const Settings::Loaded& Settings::Load() {
  if (!loaded_) {
    loaded_ = std::make_unique<Loaded>();
    const std::string path = SettingsFilePath();
    try {
      if (const auto bytes = ReadSettingsFile(path)) {
        const auto kept = KeptKeys();
        auto file = std::make_shared<const RegFile>(RegFile::Parse(*bytes, kept));
        if (!file->IsRegistryExport()) throw SettingsError(path, kNotRegistryExportText);
        loaded_->file = std::move(file);
      }
    } catch (const PlatformError& error) {
      loaded_->error = error;
    }
  }
  if (loaded_->error) throw *loaded_->error;
  return *loaded_;
}

void Settings::WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                                     std::uint32_t value) {
  loaded_.reset();  // read again at the next use, whatever the write's outcome
  WriteSettingsDword(SettingsFilePath(), subKey, name, value);
}

std::unique_ptr<RegistryKey> Settings::OpenCurrentUserKey(const std::string& subKey) {
  const auto& file = Load().file;
  if (!file || !file->HasKey(subKey)) return nullptr;
  return std::make_unique<FileRegistryKey>(file, subKey);
}

// The User Shell Folders value, its %NAME% references expanded; a missing or
// empty value, one that is not text, or one that names no folder is a failed
// lookup, as Windows fails the lookup of a missing folder.
std::optional<std::string> Settings::SpecialFolder(int csidl) {
  const auto& file = Load().file;
  const char* valueName = ShellFolderValueName(csidl);
  if (valueName == nullptr || !file) return std::nullopt;
  const auto value = file->Value(kUserShellFolders, valueName);
  if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return std::nullopt;
  const auto end = std::find(value->data.begin(), value->data.end(), std::uint8_t{0});
  const std::string stored(value->data.begin(), end);
  if (stored.empty()) return std::nullopt;
  std::string folder = ExpandEnvironmentReferences(stored, ShellEnvironment);
  if (!IsExistingFolder(folder)) return std::nullopt;
  return folder;
}

std::string WindowsFolderPath() {
  if (auto folder = Environment("WINDIR")) return *folder;
  return XdgFolder("XDG_DATA_HOME", ".local/share") + "/vardle/Windows";
}

}  // namespace vardle::platform::posix
