// The program's entry: the switch, the run log, the settings, and one of the
// two modes ("/RUN", "/DELETESWAP").
#pragma once

#include <string>

#include "cleaning/run_log.h"
#include "cleaning/settings.h"
#include "platform/platform.h"

namespace vardle::cleaning {

struct RunContext {
  platform::Platform& platform;
  RunLog& log;
  Settings settings;
};

// `folder` with the platform's path separator appended unless it already
// ends with one.
std::string WithTrailingSeparator(const platform::Platform& platform, std::string folder);

// Deletes a stray "log.txt" beside the executable, at every start.
void RemoveStrayLogTxt(platform::Platform& platform);

// The Windows folder followed by "WIN386.SWP".
std::string SwapFilePath(platform::Platform& platform);

// Probes, shreds and logs one file.
void CleanAndLogFile(RunContext& run, const std::string& path);

// The whole run after start-up; answers the exit code (0, or 1 after the
// "Application Error" report).
int RunDriver(platform::Platform& platform);

}  // namespace vardle::cleaning
