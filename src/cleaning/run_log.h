// The run log "vardle.log" beside the executable: header lines, and one
// time-stamped line per handled file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cleaning/timestamp.h"
#include "platform/platform.h"

namespace vardle::cleaning {

inline constexpr std::string_view kLabelInUse = "File in Use: ";
inline constexpr std::string_view kLabelDeleted = "Deleted File: ";
inline constexpr std::string_view kLabelCannotDelete = "Cannot Delete: ";

inline constexpr const char* kRunLogName = "vardle.log";

// Each record stays one line: a control character (which a POSIX name may
// hold, a Windows one never) is written as \xHH, so that no path can end a
// line early or forge one.
std::string OneLine(std::string_view text);

class RunLog {
 public:
  // Creates (replaces) the log in `folder` and holds it for this run; throws
  // platform::PlatformError when it cannot, or when another run holds it.
  RunLog(platform::Platform& platform, platform::Folder& folder, TimeFormat format);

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

// The folder part of the executable's path, its final separator included;
// nullopt when the system cannot tell where the executable is.
std::optional<std::string> FolderOfExecutable(platform::Platform& platform);

}  // namespace vardle::cleaning
