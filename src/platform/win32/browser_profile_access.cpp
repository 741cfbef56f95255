//===- browser_profile_access.cpp - Browser files and profile locks ------===//
//
// Windows backend: reading a browser's small files, and whether a browser
// holds its profile: Firefox keeps "parent.lock" and the Chromium family
// "lockfile" open without sharing while they run, so an open of ours without
// sharing fails then (a sharing violation), and succeeds on a lock file left
// by a browser that is gone. Wide-character calls and \\?\ paths only.
//
//===----------------------------------------------------------------------===//
#include "platform/browser_profile_access.h"

#include <algorithm>

#include "platform/win32/win32_internal.h"

namespace vardle::platform::browser_access {
namespace {

using win32::UniqueHandle;

std::optional<std::wstring> LongPathIn(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.ends_with('\\') && !path.ends_with('/')) path.push_back('\\');
  path.append(name);
  const std::optional<std::wstring> wide = win32::WideOf(path);
  if (!wide) return std::nullopt;
  return win32::LongPathOf(*wide);
}

// Whether another process holds the file open: our open without sharing is
// refused. Missing: not held. Any other failure: unsure, held.
bool HeldOpenElsewhere(const std::string& folder, std::string_view name) {
  const std::optional<std::wstring> path = LongPathIn(folder, name);
  if (!path) return true;
  const UniqueHandle file(CreateFileW(path->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.Valid()) return false;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& absolutePath, std::size_t limit) {
  const std::optional<std::wstring> wide = win32::WideOf(absolutePath);
  const std::optional<std::wstring> path = wide ? win32::LongPathOf(*wide) : std::nullopt;
  if (!path) return std::nullopt;
  const UniqueHandle file(CreateFileW(path->c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    if (!ReadFile(file.Get(), text.data() + done, want, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    done += got;
  }
  text.resize(done);
  return text;
}

bool FirefoxProfileHeld(const std::string& profileFolder) {
  return HeldOpenElsewhere(profileFolder, "parent.lock");
}

namespace {

class ParentLock final : public ProfileLock {
 public:
  explicit ParentLock(UniqueHandle file) : file_(std::move(file)) {}

 private:
  UniqueHandle file_;
};

}  // namespace

// As Firefox holds it: open without sharing, and deleted when closed if it
// was made here (Firefox's own goes with its last handle too).
std::unique_ptr<ProfileLock> LockFirefoxProfile(const std::string& profileFolder) {
  const std::optional<std::wstring> path = LongPathIn(profileFolder, "parent.lock");
  if (!path) return nullptr;
  UniqueHandle file(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file = UniqueHandle(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  }
  if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK) return nullptr;
  return std::make_unique<ParentLock>(std::move(file));
}

bool ChromiumUserDataHeld(const std::string& userDataFolder) {
  return HeldOpenElsewhere(userDataFolder, "lockfile");
}

}  // namespace vardle::platform::browser_access
