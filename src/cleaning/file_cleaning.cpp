/*
 * Gives each file handed to it one log line, whether it was shredded, could not be deleted or was
 * left alone.
 */
#include "cleaning/file_cleaning.h"

namespace vardle::cleaning {

std::string_view LabelOf(shredder::ShredOutcome outcome) {
  switch (outcome) {
    case shredder::ShredOutcome::Deleted:
      return kLabelDeleted;
    // Shares the return below, which also catches a value outside the enumeration.
    case shredder::ShredOutcome::InUse:
      break;
    case shredder::ShredOutcome::NotDeleted:
      return kLabelCannotDelete;
  }
  return kLabelInUse;
}

void CleanAndLogFile(RunContext& run, const shredder::ShredTarget& target,
                     const std::string& path) {
  // Probed first: a file already in use is logged without Shred being called.
  if (shredder::IsFileInUse(target)) {
    run.log.WriteFileLine(kLabelInUse, path);
    return;
  }
  run.log.WriteFileLine(LabelOf(shredder::Shred(run.platform, target, run.settings.method)), path);
}

void LogUnreachableFile(RunContext& run, const std::string& path) {
  // Same label as a busy file, so the log does not tell them apart.
  run.log.WriteFileLine(kLabelInUse, path);
}

}  // namespace vardle::cleaning
