#include "cleaning/run_log.h"

#include <string>
#include <string_view>
#include <utility>

namespace vardle::cleaning {
namespace {

// Each record stays one line: a control character (which a POSIX name may
// hold, a Windows one never) is written as \xHH, so that no path can end a
// line early or forge one.
std::string OneLine(std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else {
      line += "\\x";
      line += kHexDigits[byte >> 4];
      line += kHexDigits[byte & 0x0F];
    }
  }
  return line;
}

}  // namespace

RunLog::RunLog(platform::Platform& platform, const std::string& path, TimeFormat format)
    : platform_(platform), file_(platform.CreateLogFile(path)), format_(std::move(format)) {
  if (!file_) throw platform::PlatformError("InOutError", "Cannot create file " + path);
}

void RunLog::WriteHeaderLine(std::string_view text) { file_->WriteLine(OneLine(text)); }

void RunLog::WriteFileLine(std::string_view label, std::string_view path) {
  std::string line = FormatTimeStamp(format_, platform_.Now());
  line += label;
  line += path;
  file_->WriteLine(OneLine(line));
}

void RunLog::Close() { file_->Close(); }

std::string RunLogPath(platform::Platform& platform) {
  return FolderOfExecutable(platform) + "vardle.log";
}

std::string FolderOfExecutable(platform::Platform& platform) {
  const std::string executable = platform.ExecutablePath();
  const auto end = executable.find_last_of(platform.FolderPartEnds());
  return end == std::string::npos ? std::string{} : executable.substr(0, end + 1);
}

}  // namespace vardle::cleaning
