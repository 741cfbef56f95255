#include "cleaning/run_driver.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/browser_stores.h"
#include "shredder/shred.h"

namespace vardle::cleaning {
namespace {

enum class Mode { BrowserStores, DeleteSwap };

// Argument 1, compared byte for byte: the switches are upper case only.
std::optional<Mode> ModeFrom(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  if (arguments[1] == "/RUN") return Mode::BrowserStores;
  if (arguments[1] == "/DELETESWAP") return Mode::DeleteSwap;
  return std::nullopt;
}

// The log is created before anything else is read or touched, so a run that
// cannot log changes nothing. On an error the log is closed by unwinding.
void RunMode(platform::Platform& platform, Mode mode) {
  RunLog log(platform, RunLogPath(platform), TimeFormatFrom(platform.ReadLocaleValues()));
  RunContext run{platform, log, ReadSettings(platform)};
  if (mode == Mode::DeleteSwap) {
    CleanAndLogFile(run, SwapFilePath(platform));
  } else {
    CleanBrowserStores(run);
  }
  log.Close();
}

// The report must not end the process some other way: exit code 1 follows.
void Report(platform::Platform& platform, const std::string& name, const std::string& text) {
  try {
    platform.ReportError(name, text);
  } catch (...) {
  }
}

}  // namespace

std::string WithTrailingSeparator(const platform::Platform& platform, std::string folder) {
  if (folder.empty() || folder.back() != platform.PathSeparator()) {
    folder += platform.PathSeparator();
  }
  return folder;
}

void RemoveStrayLogTxt(platform::Platform& platform) {
  const std::string path = FolderOfExecutable(platform) + "log.txt";
  const auto entry = platform.FindEntry(path);
  if (!entry || (entry->attributes & platform::kAttributeDirectory) != 0) return;
  platform.RemoveFile(path);
}

std::string SwapFilePath(platform::Platform& platform) {
  return WithTrailingSeparator(platform, platform.WindowsFolder()) + "WIN386.SWP";
}

void CleanAndLogFile(RunContext& run, const std::string& path) {
  if (shredder::IsFileInUse(run.platform, path)) {
    run.log.WriteFileLine(kLabelInUse, path);
    return;
  }
  const bool deleted = shredder::ShredFile(run.platform, path, run.settings.method);
  run.log.WriteFileLine(deleted ? kLabelDeleted : kLabelCannotDelete, path);
}

int RunDriver(platform::Platform& platform) {
  const auto mode = ModeFrom(platform.Arguments());
  if (!mode) return 0;
  try {
    RunMode(platform, *mode);
    return 0;
  } catch (const platform::PlatformError& error) {
    Report(platform, error.name(), error.what());
  } catch (const std::exception& error) {
    Report(platform, "Exception", error.what());
  } catch (...) {
    Report(platform, "Exception", "Unknown error");
  }
  return 1;
}

}  // namespace vardle::cleaning
