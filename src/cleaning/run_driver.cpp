#include "cleaning/run_driver.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/browser_stores.h"
#include "shredder/shred.h"

namespace vardle::cleaning {
namespace {

enum class Mode { BrowserStores, DeleteSwap };

constexpr const char* kStrayLogName = "log.txt";
constexpr const char* kSwapFileName = "WIN386.SWP";

// Argument 1, compared byte for byte: the switches are upper case only.
std::optional<Mode> ModeFrom(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  if (arguments[1] == "/RUN") return Mode::BrowserStores;
  if (arguments[1] == "/DELETESWAP") return Mode::DeleteSwap;
  return std::nullopt;
}

// The folder the log goes in. Without it the run cannot log, so it does not
// start: a folder guessed from the command line or the current folder could
// be anybody's.
std::unique_ptr<platform::Folder> OpenProgramFolder(platform::Platform& platform) {
  const std::optional<std::string> path = FolderOfExecutable(platform);
  if (!path) {
    throw platform::PlatformError(platform::ErrorKind::InOut,
                                  "The program's own folder cannot be told");
  }
  std::unique_ptr<platform::Folder> folder = platform.OpenFolder(*path);
  if (!folder) {
    throw platform::PlatformError(platform::ErrorKind::InOut, "Cannot open folder " + *path);
  }
  return folder;
}

// The folder VARDLE_LOG_DIR names, for an install whose own folder is not
// the user's to write. Only an absolute path: a relative one would be taken
// from the current folder, which could be anybody's.
std::unique_ptr<platform::Folder> OpenChosenLogFolder(platform::Platform& platform,
                                                      const std::string& path) {
  if (!platform::IsAbsolutePath(path, platform.Style())) {
    throw platform::PlatformError(
        platform::ErrorKind::InOut,
        std::string(kLogFolderVariable) + " is not an absolute path: " + path);
  }
  std::unique_ptr<platform::Folder> folder = platform.OpenFolder(path);
  if (!folder) {
    throw platform::PlatformError(platform::ErrorKind::InOut, "Cannot open folder " + path);
  }
  return folder;
}

// VARDLE_LOG_DIR when it is set and not empty, else the program's folder.
std::optional<std::string> ChosenLogFolder(platform::Platform& platform) {
  std::optional<std::string> chosen = platform.EnvironmentValue(kLogFolderVariable);
  if (chosen && chosen->empty()) return std::nullopt;
  return chosen;
}

std::unique_ptr<platform::Folder> OpenLogFolder(platform::Platform& platform) {
  if (const auto chosen = ChosenLogFolder(platform)) return OpenChosenLogFolder(platform, *chosen);
  return OpenProgramFolder(platform);
}

// The folder's name and the way to another, for an error that names neither
// ("File access denied"); not for a log another run holds.
std::string LogFolderHint(platform::Platform& platform) {
  const std::optional<std::string> chosen = ChosenLogFolder(platform);
  std::string folder = chosen ? *chosen : FolderOfExecutable(platform).value_or("?");
  // "/x/bin/" named as "/x/bin"; a root ("/", "C:\\") stays as it is.
  const platform::PathStyle style = platform.Style();
  if (folder.size() > 3 && platform::IsSeparator(folder.back(), style)) folder.pop_back();
  std::string hint = std::string("vardle: the log \"") + kRunLogName +
                     "\" cannot be created in the folder " + folder;
  if (chosen) return hint + " (chosen by " + kLogFolderVariable + ")";
  return hint + "; the environment variable " + kLogFolderVariable + " chooses another folder";
}

RunLog CreateRunLog(platform::Platform& platform, platform::Folder& folder) {
  try {
    return RunLog(platform, folder, TimeFormatFrom(platform.ReadLocaleValues()));
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::ErrorKind::InOut || error.what() == platform::kLogInUseText) {
      throw;
    }
    throw platform::PlatformError(error.kind(), error.what(), LogFolderHint(platform));
  }
}

// The log is created before anything else is read or touched, so a run that
// cannot log changes nothing. On an error the log is closed by unwinding.
void RunMode(platform::Platform& platform, Mode mode) {
  const std::unique_ptr<platform::Folder> logFolder = OpenLogFolder(platform);
  RunLog log = CreateRunLog(platform, *logFolder);
  RunContext run{platform, log, ReadSettings(platform)};
  if (mode == Mode::DeleteSwap) {
    CleanSwapFile(run);
  } else {
    CleanBrowserStores(run);
  }
  log.Close();
}

// The report must not end the process some other way: exit code 1 follows.
void Report(platform::Platform& platform, platform::ErrorKind kind, const std::string& text,
            const std::string& hint = {}) {
  try {
    platform.ReportError(kind, text);
    if (!hint.empty()) platform.ReportHint(hint);
  } catch (...) {
  }
}

}  // namespace

// A plain delete whose outcome does not matter: a read-only file, a folder (a
// link to one included) or a file another process holds stays.
void RemoveStrayLogTxt(platform::Platform& platform) {
  const std::optional<std::string> path = FolderOfExecutable(platform);
  const std::unique_ptr<platform::Folder> folder = path ? platform.OpenFolder(*path) : nullptr;
  if (!folder) return;
  platform::Claim claim = folder->ClaimFile(kStrayLogName, std::nullopt);
  if (claim.status == platform::ClaimStatus::Link) {
    folder->RemoveLink(kStrayLogName);
  } else if (claim.status == platform::ClaimStatus::Claimed) {
    claim.file->Delete();
  }
}

std::string SwapFilePath(const std::string& windowsFolder, platform::PathStyle style) {
  if (windowsFolder.empty()) return kSwapFileName;
  return platform::WithTrailingSeparator(windowsFolder, style) + kSwapFileName;
}

// A Windows folder that is not an absolute path is a failed lookup: taken
// from the current folder, it would name somebody else's file.
SwapFilePlan PlanSwapFile(platform::Platform& platform) {
  const platform::PathStyle style = platform.Style();
  const std::string windowsFolder = platform.WindowsFolder().value_or(std::string{});
  SwapFilePlan plan{SwapFilePath(windowsFolder, style), nullptr, kSwapFileName};
  if (platform::IsAbsolutePath(windowsFolder, style))
    plan.folder = platform.OpenFolder(windowsFolder);
  return plan;
}

void CleanSwapFile(RunContext& run) {
  const SwapFilePlan plan = PlanSwapFile(run.platform);
  if (!plan.folder) {
    LogUnreachableFile(run, plan.path);
    return;
  }
  CleanAndLogFile(run, {*plan.folder, plan.name, std::nullopt}, plan.path);
}

int RunDriver(platform::Platform& platform) {
  const auto mode = ModeFrom(platform.Arguments());
  if (!mode) return 0;
  try {
    RunMode(platform, *mode);
    return 0;
  } catch (const platform::PlatformError& error) {
    Report(platform, error.kind(), error.what(), error.hint());
  } catch (const std::exception& error) {
    Report(platform, platform::ErrorKind::Unexpected, error.what());
  } catch (...) {
    Report(platform, platform::ErrorKind::Unexpected, "Unknown error");
  }
  return 1;
}

}  // namespace vardle::cleaning
