#include "cleaning/run_log.h"

#include <string>
#include <utility>

namespace vardle::cleaning {

RunLog::RunLog(platform::Platform& platform, const std::string& path, TimeFormat format)
    : platform_(platform), file_(platform.CreateLogFile(path)), format_(std::move(format)) {
  if (!file_) throw platform::PlatformError("InOutError", "Cannot create file " + path);
}

void RunLog::WriteHeaderLine(std::string_view text) { file_->WriteLine(text); }

void RunLog::WriteFileLine(std::string_view label, std::string_view path) {
  std::string line = FormatTimeStamp(format_, platform_.Now());
  line += label;
  line += path;
  file_->WriteLine(line);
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
