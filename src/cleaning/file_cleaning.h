// The per-file step both modes share: probe, shred and log one file, and the
// state of the run it works in.
#pragma once

#include <string>
#include <string_view>

#include "cleaning/run_log.h"
#include "cleaning/settings.h"
#include "platform/platform.h"
#include "shredder/shred.h"

namespace vardle::cleaning {

struct RunContext {
  platform::Platform& platform;
  RunLog& log;
  Settings settings;
};

// The label the run log gives a file with this outcome.
std::string_view LabelOf(shredder::ShredOutcome outcome);

// Probes, shreds and logs the file `target` names; `path` is how the log
// names it. A file put in the place of the one found is left alone and
// logged "File in Use: ".
void CleanAndLogFile(RunContext& run, const shredder::ShredTarget& target, const std::string& path);

// The line of a file whose folder could not be reached: nothing was touched.
void LogUnreachableFile(RunContext& run, const std::string& path);

}  // namespace vardle::cleaning
