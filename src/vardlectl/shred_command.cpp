// "vardlectl shred": the shredder on files the user names. Each file is
// reached as a cleaning run reaches its targets, through its folder held
// open (shredder::Shred), so a folder swapped for a link meanwhile leads
// nowhere and a link is removed, never followed. The progress display watches
// the shredder's write batches and never touches the write path; an
// interrupt (Ctrl-C) stops the wipe after the write in flight and is told.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "medium/verdict.h"
#include "platform/console.h"
#include "platform/path_style.h"
#include "platform/platform_error.h"
#include "shredder/shred.h"
#include "vardlectl/command.h"
#include "vardlectl/progress_display.h"

namespace vardle::ctl {
namespace {

namespace console = platform::console;
using console::PathKind;

constexpr std::string_view kCommand = "shred";
// kUsage states this number as text too, so the two change together.
constexpr std::uint8_t kDefaultMethod = 3;

constexpr std::string_view kUsage =
    "Usage: vardlectl shred [-m N] [--rename] [--verify] [--trim] [-q] [--] FILE...\n"
    "Overwrites each FILE by a wipe method and deletes it, as vardle does with\n"
    "the browser's store files. A link is removed, never followed; folders are\n"
    "refused. A file another program holds open is left alone. Before the wipe,\n"
    "one line tells whether it reaches the data (see 'vardlectl medium').\n"
    "\n"
    "  -m, --method N  the wipe method, 0 to 10 (default 3; see 'vardlectl methods')\n"
    "      --rename    rename the file 26 times (AAA... to ZZZ...) before the wipe\n"
    "      --verify    read the last pass back past the cache; a file that differs\n"
    "                  is kept and reported\n"
    "      --trim      after the delete, tell the drive the file system's free\n"
    "                  blocks (FITRIM; needs root)\n"
    "  -q, --quiet     no progress, result or medium lines (but \"does not reach\");\n"
    "                  errors only\n"
    "      --help      show this help\n"
    "\n"
    "Ctrl-C stops after the write in flight: the file in hand is kept, partly\n"
    "overwritten, and its name and how far the wipe got are told.\n"
    "\n"
    "Exit status: 0 when every file is gone, 1 when any was not, 2 for a usage error,\n"
    "130 when interrupted.\n";

struct ShredOptions {
  std::uint8_t method = kDefaultMethod;
  bool rename = false;
  bool quiet = false;
  bool verify = false;
  bool trim = false;
  bool help = false;
  std::vector<std::string> files;
};

// The options, or the usage error's message.
struct ParsedArguments {
  // Empty exactly when `error` holds the message.
  std::optional<ShredOptions> options;
  std::string error;
};

ParsedArguments Failed(std::string message) { return {std::nullopt, std::move(message)}; }

// One pass from left to right that stops at the first mistake. A repeated -m overwrites the
// earlier one, and --help does not end the pass, so an unknown option after it is still an error.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ShredOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is a file name here, not standard input. After "--" everything is a file, which
    // is how a name with a leading dash is given.
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      options.files.push_back(argument);
      continue;
    }
    std::optional<std::string> methodText;
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--rename") {
      options.rename = true;
    } else if (argument == "--verify") {
      options.verify = true;
    } else if (argument == "--trim") {
      options.trim = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "-m" || argument == "--method") {
      // Without this check ++i below would step past the end of the arguments.
      if (i + 1 == arguments.size())
        return Failed("option '" + argument + "' needs a method number");
      methodText = arguments[++i];
    } else if (argument.starts_with("--method=")) {
      methodText = argument.substr(9);
    } else if (argument.starts_with("-m")) {
      // Must follow the exact "-m" test, which would otherwise land here with an empty number.
      // "-m7" gives "7".
      methodText = argument.substr(2);
    } else {
      return Failed("unknown option '" + argument + "'");
    }
    // All spellings of the option meet here. "--method=" yields an empty text rather than nullopt,
    // so it is still checked as a number.
    if (methodText) {
      const std::optional<std::uint8_t> method = ParseMethodNumber(*methodText);
      if (!method) return Failed("invalid method '" + *methodText + "' (a number from 0 to 10)");
      options.method = *method;
    }
  }
  if (!options.help && options.files.empty()) return Failed("a FILE is missing");
  return {std::move(options), {}};
}

// What the name stood for before the wipe, for the messages only: the wipe
// itself goes through the folder and judges the file anew.
console::PathFacts FactsBefore(const std::string& absolutePath) {
  // When the look fails, the name counts as a plain file with one name, so Shred goes on and the
  // claim finds the real reason.
  return console::InspectPath(absolutePath).value_or(console::PathFacts{PathKind::File, 0, 1});
}

// Why a claim found nothing to wipe: the claim's own reason where it gave
// one, else (another file than the one looked at) what stands there now.
std::string ReasonNotClaimed(const std::optional<platform::ClaimFailure>& failure,
                             const console::PathFacts& before, const std::string& absolutePath,
                             platform::PathStyle style) {
  if (failure) {
    switch (*failure) {
      case platform::ClaimFailure::Held:
        return "in use by another process (left alone)";
      case platform::ClaimFailure::Unchecked:
        return "could not be checked (another user's file): left alone";
      case platform::ClaimFailure::Missing:
        return "no such file";
      case platform::ClaimFailure::Folder:
        return "is a folder";
      case platform::ClaimFailure::NotRegular:
        return "not a regular file";
      case platform::ClaimFailure::PermissionDenied:
        return "permission denied (left as it is)";
      case platform::ClaimFailure::Unreachable:
        // Windows path handling drops a trailing dot or space, so "a.txt." would reach "a.txt";
        // such a name gets its own message.
        if (style == platform::PathStyle::Windows &&
            (absolutePath.ends_with('.') || absolutePath.ends_with(' '))) {
          return "a name ending in a dot or a space cannot be reached exactly here (left as it is)";
        }
        return "cannot be reached (left as it is)";
    }
  }
  // Looked at again because the name may stand for something else than it did before the claim. If
  // it is still a file, the answer left is that it was replaced.
  const console::PathFacts now = FactsBefore(absolutePath);
  if (now.kind == PathKind::Missing) return "no such file";
  if (now.kind == PathKind::Folder || now.kind == PathKind::LinkToFolder) return "is a folder";
  if (before.kind == PathKind::Other || now.kind == PathKind::Other) return "not a regular file";
  return "replaced by another file meanwhile (left alone)";
}

std::string ReasonNotDeleted(const console::PathFacts& before) {
  // Hard links share one set of data, so overwriting through this name would destroy what the
  // other names show. The count comes from the look before the wipe.
  if (before.names > 1) return "has other names (hard links): not written";
  return "could not be written or deleted";
}

// Wipes one file per call of Shred. failure_ and whyInUse_ belong to the file in hand and are
// reset by WipeThrough; trimmedVolumes_ lasts across files. The platform, options, output and
// interrupt catcher are held by reference and must outlive the object.
class FileShredder {
 public:
  FileShredder(platform::Platform& platform, const ShredOptions& options, Output& io,
               const console::InterruptCatcher& interrupt)
      : platform_(platform), options_(options), io_(io), interrupt_(interrupt) {}

  // True when the file is gone.
  bool Shred(const std::string& typed) {
    const std::string shown = PrintableName(typed);
    const std::optional<std::string> absolute = console::AbsolutePathOf(typed);
    if (!absolute) return Fail(shown, "the current folder cannot be told");
    const console::PathFacts before = FactsBefore(*absolute);
    if (before.kind == PathKind::Missing) return Fail(shown, "no such file");
    // A link to a folder is refused with the folders, while a link to a file goes on and is itself
    // removed.
    if (before.kind == PathKind::Folder || before.kind == PathKind::LinkToFolder) {
      return Fail(shown, "is a folder (refused, left as it is)");
    }
    if (before.kind == PathKind::Other) return Fail(shown, "not a regular file (left as it is)");
    const platform::PathStyle style = platform_.Style();
    const std::string name = platform::NamePart(*absolute, style);
    // Held until Shred returns: the medium check, the wipe and the trim all go through this one
    // open folder, not through the path again.
    const std::unique_ptr<platform::Folder> folder =
        platform_.OpenFolder(platform::FolderPart(*absolute, style));
    if (!folder || name.empty()) return Fail(shown, "its folder cannot be opened");

    // A link is skipped here, since the wipe does not reach its target's data.
    if (before.kind == PathKind::File) ReportMedium(*folder, name, shown);
    // The lambda lets the display see Ctrl-C while a wipe runs. It captures `this`, so the display
    // must not outlive this object.
    WipeDisplay display(io_, DisplayModeOf(options_, io_), shown,
                        [this] { return interrupt_.Interrupted(); });
    display.Begin(PassCountOf(options_.method), before.size);
    const shredder::ShredOutcome outcome = WipeThrough(*folder, name, display);
    display.End();
    // Asked before the switch because NotDeleted also covers ordinary failures. An interrupt that
    // comes too late to keep the file leaves Deleted, which is reported as success.
    if (outcome == shredder::ShredOutcome::NotDeleted && display.Stopped()) {
      return Fail(shown, WhereInterrupted(display, *absolute));
    }
    switch (outcome) {
      case shredder::ShredOutcome::Deleted:
        if (!options_.quiet) io_.Out(ResultLine(before, shown));
        // With --trim, Trim's answer becomes the result, so a failed trim also leads to
        // kExitFailed.
        return !options_.trim || Trim(*folder, shown);
      case shredder::ShredOutcome::InUse:
        return Fail(shown, ReasonNotClaimed(whyInUse_, before, *absolute, style));
      case shredder::ShredOutcome::NotDeleted:
        break;
    }
    // A reason WipeThrough recorded comes first; ReasonNotDeleted only infers one from the earlier
    // look.
    return Fail(shown, failure_.empty() ? ReasonNotDeleted(before) : failure_);
  }

 private:
  static DisplayMode DisplayModeOf(const ShredOptions& options, const Output& io) {
    if (options.quiet) return DisplayMode::Quiet;
    return io.OutIsTerminal() ? DisplayMode::Terminal : DisplayMode::Lines;
  }

  static int PassCountOf(std::uint8_t method) {
    const std::optional<shredder::PassList> passes = shredder::PassListOf(method);
    return passes ? passes->Count : 0;
  }

  // How far an interrupted wipe got, and the name the file was left under.
  std::string WhereInterrupted(const WipeDisplay& display, const std::string& absolute) const {
    std::string where = "interrupted ";
    if (const std::optional<PassProgress>& last = display.Last()) {
      // A pass that has ended counts as fully written. With 4096 of 8192 bytes done in pass 2 of
      // 3, `written` is 4096 and the text says "in pass 2 of 3".
      const std::uint64_t written = last->passEnded ? last->passBytes : last->passBytesWritten;
      where += "in pass " + std::to_string(last->pass) + " of " + std::to_string(last->passCount) +
               " (" + FormatAmount(written, last->passBytes) +
               " of it written); the file is left, partly overwritten,";
    } else {
      where += "before its first pass; the file is left, not overwritten,";
    }
    // The display gives the bare new name only, so the folder of the original path is put before
    // it.
    if (const std::optional<std::string>& renamed = display.RenamedTo()) {
      const platform::PathStyle style = platform_.Style();
      const std::string folder = platform::FolderPart(absolute, style);
      return where + " under the name " +
             PrintableName(platform::WithTrailingSeparator(folder, style) + *renamed) +
             " (--rename)";
    }
    return where + " under its own name";
  }

  shredder::ShredOutcome WipeThrough(platform::Folder& folder, const std::string& name,
                                     WipeDisplay& display) {
    // Cleared for each file, or Shred would report the previous file's reason for this one.
    failure_.clear();
    whyInUse_.reset();
    try {
      // The display is passed in as the watcher, and whyInUse_ is filled for Shred to read when
      // the outcome is InUse.
      const shredder::ShredResult result =
          shredder::ShredChecked(platform_, {folder, name, std::nullopt}, options_.method,
                                 options_.rename, {}, {options_.verify}, &display, &whyInUse_);
      if (result.verifyFailed) failure_ = "the last pass did not read back as written (kept)";
      return result.outcome;
    } catch (const platform::PlatformError& error) {
      failure_ = error.what();  // the worker could not start: the file is untouched
      return shredder::ShredOutcome::NotDeleted;
    }
  }

  // One line before the wipe; quiet keeps only the warning.
  void ReportMedium(platform::Folder& folder, const std::string& name, const std::string& shown) {
    const medium::Verdict verdict = medium::JudgeFile(platform_, folder, name);
    if (options_.quiet && verdict.reach != medium::Reach::DoesNotReach) return;
    io_.Out(shown + ": " + medium::VerdictLine(verdict) + "\n");
  }

  // Once per file system; true when trimmed.
  bool Trim(platform::Folder& folder, const std::string& shown) {
    const std::uint64_t volume = folder.Identity().volume;
    if (trimmedVolumes_.contains(volume)) return true;
    using Result = platform::Folder::TrimResult;
    switch (folder.TrimFreeSpace()) {
      case Result::Trimmed:
        // Only a success is remembered, so after a refusal the next file on the same volume tries
        // and reports again.
        trimmedVolumes_.insert(volume);
        if (!options_.quiet) io_.Out("trimmed the free space of " + shown + "'s file system\n");
        return true;
      case Result::NotPermitted:
        return Fail(shown, "--trim refused: trimming needs CAP_SYS_ADMIN (run as root)");
      case Result::NotSupported:
        return Fail(shown, "--trim: its file system or drive cannot trim");
      case Result::Failed:
        break;
    }
    return Fail(shown, "--trim: the trim failed");
  }

  // Works from the look before the wipe, since the name is gone by now.
  static std::string ResultLine(const console::PathFacts& before, const std::string& shown) {
    if (before.kind == PathKind::LinkToFile) {
      return "removed the link " + shown + " (its target is left alone)\n";
    }
    return "shredded " + shown + "\n";
  }

  bool Fail(const std::string& shown, const std::string& reason) {
    io_.Err("vardlectl: shred: " + shown + ": " + reason + "\n");
    return false;
  }

  platform::Platform& platform_;
  const ShredOptions& options_;
  Output& io_;
  const console::InterruptCatcher& interrupt_;
  std::string failure_;
  std::optional<platform::ClaimFailure> whyInUse_;
  std::set<std::uint64_t> trimmedVolumes_;
};

}  // namespace

int RunShredCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                    Output& io) {
  // Must live to the end of the function: `options`, and through it the shredder, refer into it.
  const ParsedArguments parsed = ParseArguments(arguments);
  if (!parsed.options) return UsageError(io, kCommand, parsed.error);
  const ShredOptions& options = *parsed.options;
  if (options.help) {
    io.Out(kUsage);
    return kExitOk;
  }
  // Made after the usage errors and the help are dealt with, and before the first file; it stays
  // until the function returns.
  const console::InterruptCatcher interrupt;
  FileShredder shredder(platform, options, io, interrupt);
  bool allGone = true;
  for (const std::string& file : options.files) {
    // Asked before each file, so none is started once an interrupt has been seen; the message
    // names the first one left out.
    if (interrupt.Interrupted()) {
      io.Err("vardlectl: shred: interrupted; " + PrintableName(file) +
             " and the files after it are left as they are\n");
      return kExitInterrupted;
    }
    // Shred stands on the left so that it runs for each file; the other way round, one failure
    // would skip the rest.
    allGone = shredder.Shred(file) && allGone;
  }
  // Catches an interrupt during the last file, after which the loop does not ask again. It
  // outranks allGone, even when every file is gone.
  if (interrupt.Interrupted()) return kExitInterrupted;
  return allGone ? kExitOk : kExitFailed;
}

}  // namespace vardle::ctl
