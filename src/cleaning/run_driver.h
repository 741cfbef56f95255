// The program's entry: the switch, the run log, the settings, and one of the
// two modes ("/RUN", "/DELETESWAP").
#pragma once

#include <memory>
#include <string>

#include "cleaning/file_cleaning.h"
#include "platform/platform.h"

namespace vardle::cleaning {

// The environment variable that moves the run log out of the program's
// folder (an install the user cannot write to): an absolute folder path.
inline constexpr const char* kLogFolderVariable = "VARDLE_LOG_DIR";

// Deletes a stray "log.txt" beside the executable, at every start. Nothing
// happens when the system cannot tell where the executable is.
void RemoveStrayLogTxt(platform::Platform& platform);

// The Windows folder followed by "WIN386.SWP".
std::string SwapFilePath(const std::string& windowsFolder, platform::PathStyle style);

// What a "/DELETESWAP" acts on: the swap file's path as the log spells it,
// and the Windows folder held open (null when the Windows folder is not an
// absolute path or cannot be opened: the file is then logged as in use).
struct SwapFilePlan {
  std::string path;
  std::unique_ptr<platform::Folder> folder;
  std::string name;  // the swap file's name in `folder`
};
SwapFilePlan PlanSwapFile(platform::Platform& platform);

// The "/DELETESWAP" mode: probes, shreds and logs the swap file, reached
// through the Windows folder held open.
void CleanSwapFile(RunContext& run);

// The whole run after start-up; answers the exit code (0, or 1 after the
// "Application Error" report).
int RunDriver(platform::Platform& platform);

}  // namespace vardle::cleaning
