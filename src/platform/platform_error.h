// The errors the platform reports and the run does not catch: each ends the
// run with the "Application Error" report, which names the kind and the text.
// The texts both backends use for the same failure are spelled here once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vardle::platform {

enum class ErrorKind {
  InOut,       // the run log, or the folder it lives in
  Thread,      // a worker thread that cannot be created or started
  Registry,    // a "Shell Folders" value that is not text or cannot be fetched
  Settings,    // a settings store that exists but cannot be read
  Unexpected,  // anything else that reached the run driver
};

// "InOutError", "ThreadError", "RegistryError", "SettingsError", "Exception".
std::string_view ErrorKindName(ErrorKind kind);

class PlatformError : public std::runtime_error {
 public:
  // `hint`: what the user can do about it, for the standard error only.
  PlatformError(ErrorKind kind, const std::string& text, std::string hint = {})
      : std::runtime_error(text), kind_(kind), hint_(std::move(hint)) {}
  ErrorKind kind() const noexcept { return kind_; }
  const std::string& hint() const noexcept { return hint_; }

 private:
  ErrorKind kind_;
  std::string hint_;
};

// I/O error texts, as the program's users know them.
inline constexpr std::string_view kAccessDeniedText = "File access denied";
inline constexpr std::string_view kDiskFullText = "Disk full";
// A subfolder that is no longer the folder its parent's listing showed.
inline constexpr std::string_view kFolderChangedText = "not the folder listed";
// The run log is held by another run of the program.
inline constexpr std::string_view kLogInUseText = "File in use by another run";

}  // namespace vardle::platform
