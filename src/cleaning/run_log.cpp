/*
 * Builds the lines of the run's log and passes them to a log file that the object owns from
 * construction on. Both writers send their finished text through the same escaping step, so stamp,
 * label and path are treated alike. A separate lookup derives the program's folder from the
 * executable's path.
 */
#include "cleaning/run_log.h"

#include <string>
#include <string_view>
#include <utility>

namespace vardle::cleaning {

std::string OneLine(std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and look like control characters;
    // as unsigned they pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else {
      line += "\\x";
      // High half first: a newline, 0x0A, is written as \x0A.
      line += kHexDigits[byte >> 4];
      line += kHexDigits[byte & 0x0F];
    }
  }
  return line;
}

RunLog::RunLog(platform::Platform& platform, platform::Folder& folder, TimeFormat format)
    : platform_(platform), file_(folder.CreateLog(kRunLogName)), format_(std::move(format)) {
  // Throwing here lets the other methods use file_ without a null check.
  if (!file_) {
    throw platform::PlatformError(platform::ErrorKind::InOut,
                                  std::string("Cannot create file ") + kRunLogName);
  }
}

void RunLog::WriteHeaderLine(std::string_view text) { file_->WriteLine(OneLine(text)); }

void RunLog::WriteFileLine(std::string_view label, std::string_view path) {
  std::string line = FormatTimeStamp(format_, platform_.Now());
  line += label;
  line += path;
  file_->WriteLine(OneLine(line));
}

void RunLog::Close() { file_->Close(); }

// Only an absolute path tells a folder: a relative one would be taken from
// the current folder, which is not the program's.
std::optional<std::string> FolderOfExecutable(platform::Platform& platform) {
  const std::optional<std::string> executable = platform.ExecutablePath();
  const platform::PathStyle style = platform.Style();
  if (!executable || !platform::IsAbsolutePath(*executable, style)) return std::nullopt;
  return platform::FolderPart(*executable, style);
}

}  // namespace vardle::cleaning
