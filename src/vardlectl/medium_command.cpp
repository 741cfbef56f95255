// "vardlectl medium PATH...": whether overwriting each file in place would
// reach the bytes it holds, as the system tells it (medium/verdict.h). A
// file is looked at through its folder held open, as the shredder reaches
// it; a folder is judged by its own file system and drives.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "medium/verdict.h"
#include "platform/console.h"
#include "platform/path_style.h"
#include "vardlectl/command.h"
#include "vardlectl/progress_display.h"

namespace vardle::ctl {
namespace {

namespace console = platform::console;
using console::PathKind;

constexpr std::string_view kCommand = "medium";
constexpr std::string_view kUsage =
    "Usage: vardlectl medium [--] PATH...\n"
    "Tells, for each file (or folder), whether overwriting it in place reaches\n"
    "the bytes it holds, from what the system says about its file system, its\n"
    "blocks and the drive below. One line each: the path, then one of\n"
    "  reaches the data\n"
    "  reaches the file's blocks, the drive may keep old copies\n"
    "  does not reach the old data\n"
    "  unknown\n"
    "with the reason in brackets, and \", encrypted below\" where the drive only\n"
    "ever held the bytes encrypted. Nothing is changed.\n"
    "\n"
    "  --help   show this help\n"
    "\n"
    "Exit status: 0 when every PATH was looked at, 1 when one is missing or not a\n"
    "file or folder, 2 for a usage error.\n";

}  // namespace

// Both branches hold the folder open in a unique_ptr until JudgeFile has answered, and close it on
// return. An empty name passed to JudgeFile stands for the folder itself.
std::optional<medium::Verdict> MediumVerdictOf(platform::Platform& platform,
                                               const std::string& absolutePath, bool folderItself) {
  const platform::PathStyle style = platform.Style();
  if (folderItself) {
    const std::unique_ptr<platform::Folder> folder = platform.OpenFolder(absolutePath);
    if (!folder) return std::nullopt;
    return medium::JudgeFile(platform, *folder, "");
  }
  const std::unique_ptr<platform::Folder> folder =
      platform.OpenFolder(platform::FolderPart(absolutePath, style));
  const std::string name = platform::NamePart(absolutePath, style);
  // An empty name must stop here: passed on, it would ask for a verdict on the containing folder
  // instead of the file.
  if (!folder || name.empty()) return std::nullopt;
  return medium::JudgeFile(platform, *folder, name);
}

int RunMediumCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                     Output& io) {
  std::vector<std::string> paths;
  bool optionsEnded = false;
  // All arguments are sorted before any path is looked at, so a wrong option ends the run before
  // the first verdict is printed. The first --help or unknown option met from the left decides.
  for (const std::string& argument : arguments) {
    // Only the first "--" is swallowed. Later arguments are paths even with a leading dash, so "--
    // -x" looks at a file named "-x", and a second "--" is a path too.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      io.Out(kUsage);
      // Ends the command at once; paths typed before --help are not looked at.
      return kExitOk;
    } else if (!optionsEnded && argument.size() > 1 && argument.starts_with('-')) {
      // A lone "-" is too short for this branch and is taken as a path.
      return UsageError(io, kCommand, "unknown option '" + argument + "'");
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.empty()) return UsageError(io, kCommand, "a PATH is missing");
  bool allLooked = true;
  for (const std::string& typed : paths) {
    // For messages only; the lookups below use the path as typed.
    const std::string shown = PrintableName(typed);
    const std::optional<std::string> absolute = console::AbsolutePathOf(typed);
    // A path that cannot be made absolute has no facts either and is reported as missing.
    const std::optional<console::PathFacts> facts =
        absolute ? console::InspectPath(*absolute) : std::nullopt;
    const PathKind kind = facts ? facts->kind : PathKind::Missing;
    // A link to a folder is judged like a folder, while a link to a file gets no verdict and is
    // reported below.
    const bool folder = kind == PathKind::Folder || kind == PathKind::LinkToFolder;
    std::optional<medium::Verdict> verdict;
    // Dereferencing absolute relies on the kind: File or a folder kind comes only from facts, and
    // facts exist only when absolute has a value.
    if (kind == PathKind::File || folder) verdict = MediumVerdictOf(platform, *absolute, folder);
    if (!verdict) {
      const char* why = kind == PathKind::Missing      ? "no such file"
                        : kind == PathKind::LinkToFile ? "a link to a file (never followed)"
                                                       : "not a regular file or folder";
      io.Err("vardlectl: medium: " + shown + ": " + why + "\n");
      // One bad path does not stop the others: for "a missing b" the verdicts of a and b are still
      // printed, and the exit code is 1.
      allLooked = false;
      continue;
    }
    io.Out(shown + ": " + medium::VerdictLine(*verdict) + "\n");
  }
  return allLooked ? kExitOk : kExitFailed;
}

}  // namespace vardle::ctl
