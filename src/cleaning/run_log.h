// The run log "vardle.log" beside the executable: header lines, and one
// time-stamped line per handled file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cleaning/timestamp.h"
#include "platform/platform.h"

namespace vardle::cleaning {

inline constexpr std::string_view kLabelInUse = "File in Use: ";
inline constexpr std::string_view kLabelDeleted = "Deleted File: ";
inline constexpr std::string_view kLabelCannotDelete = "Cannot Delete: ";

class RunLog {
 public:
  // Creates (replaces) the log; throws platform::PlatformError when it cannot.
  RunLog(platform::Platform& platform, const std::string& path, TimeFormat format);

  // A line without a time stamp.
  void WriteHeaderLine(std::string_view text);
  // Time stamp (taken now), label, path.
  void WriteFileLine(std::string_view label, std::string_view path);
  void Close();

 private:
  platform::Platform& platform_;
  std::unique_ptr<platform::LogFile> file_;
  TimeFormat format_;
};

// The folder part of the executable's path, its final separator included.
std::string FolderOfExecutable(platform::Platform& platform);

// The log's path: "vardle.log" in the executable's folder.
std::string RunLogPath(platform::Platform& platform);

}  // namespace vardle::cleaning
