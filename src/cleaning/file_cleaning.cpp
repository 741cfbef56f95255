#include "cleaning/file_cleaning.h"

namespace vardle::cleaning {

void CleanAndLogFile(RunContext& run, const shredder::ShredTarget& target,
                     const std::string& path) {
  if (shredder::IsFileInUse(target)) {
    run.log.WriteFileLine(kLabelInUse, path);
    return;
  }
  switch (shredder::Shred(run.platform, target, run.settings.method)) {
    case shredder::ShredOutcome::Deleted:
      run.log.WriteFileLine(kLabelDeleted, path);
      return;
    case shredder::ShredOutcome::InUse:
      run.log.WriteFileLine(kLabelInUse, path);
      return;
    case shredder::ShredOutcome::NotDeleted:
      run.log.WriteFileLine(kLabelCannotDelete, path);
      return;
  }
}

void LogUnreachableFile(RunContext& run, const std::string& path) {
  run.log.WriteFileLine(kLabelInUse, path);
}

}  // namespace vardle::cleaning
