// vardlectl preview [--swap]: what "vardle /RUN" (or "/DELETESWAP") would do
// now, touching nothing. The plan and each file's fate come from the cleaning
// code the run itself walks (cleaning/preview.h); this file only words them.
//
// A file line reads "  <what would happen> [<log label>]: <path>", the path
// last, so that the first "]: " ends what comes before it.
#include <exception>
#include <string>

#include "cleaning/preview.h"
#include "vardlectl/command.h"
#include "vardlectl/settings_view.h"

namespace vardle::ctl {
namespace {

constexpr std::string_view kCommand = "preview";
constexpr std::string_view kUsage =
    "Usage: vardlectl preview [--swap]\n"
    "\n"
    "Shows what 'vardle /RUN' would do now, without changing anything: the\n"
    "settings in effect, each store folder and where it came from, then every\n"
    "file the run would act on, in the run's order, with what would happen to\n"
    "it, the label of its log line and its path; then what the scheduled\n"
    "'vardlectl clean' would do to today's browsers (its dry run).\n"
    "\n"
    "  --swap   what 'vardle /DELETESWAP' would do to the swap file instead\n"
    "  --help   show this help\n";

struct Options {
  bool swap = false;
  bool help = false;
};

std::string RefusalText(const std::optional<platform::Refusal>& refusal, std::uint8_t method) {
  if (!refusal) return "method " + std::to_string(method) + " is unknown";
  switch (*refusal) {
    case platform::Refusal::MountPoint:
      return "a mount point";
    case platform::Refusal::OtherNames:
      return "a file with other names (hard links)";
    case platform::Refusal::ReparsePoint:
      return "a reparse point other than a link";
    case platform::Refusal::ReadOnly:
      break;
  }
  return "read-only";
}

std::string PassesText(int passes) {
  return std::to_string(passes) + (passes == 1 ? " pass" : " passes");
}

std::string ActionText(const shredder::ShredForecast& forecast, std::uint8_t method) {
  switch (forecast.action) {
    case shredder::ForecastAction::WipeAndDelete:
      return "would be wiped by " + PassesText(forecast.passes) + " and deleted";
    case shredder::ForecastAction::Delete:
      return "would be deleted";
    case shredder::ForecastAction::RemoveLink:
      return "a link: would be removed, its target left alone";
    case shredder::ForecastAction::LeaveAlone:
      return forecast.claim == platform::ClaimStatus::Replaced
                 ? "would be left alone: not the file found"
                 : "would be left alone: in use, missing or not a regular file";
    case shredder::ForecastAction::Refuse:
      break;
  }
  return "would be refused: " + RefusalText(forecast.refusal, method);
}

// The label as the log writes it, without its ": ".
std::string LabelText(const cleaning::PlannedFile& file) {
  if (file.cookieTextFile) return "no log line";
  std::string_view label = file.Label();
  if (label.ends_with(": ")) label.remove_suffix(2);
  return std::string(label);
}

std::string FileLine(const cleaning::PlannedFile& file, std::uint8_t method) {
  const std::string what = ActionText(file.forecast, method);
  return "  " + std::string(file.cookieTextFile ? "cookie text file, " : "") + what + " [" +
         LabelText(file) + "]: " + file.path + "\n";
}

std::string Count(std::size_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what);
}

std::string SummaryLine(const std::vector<cleaning::PlannedFile>& files) {
  std::size_t deleted = 0;
  std::size_t leftAlone = 0;
  std::size_t refused = 0;
  for (const cleaning::PlannedFile& file : files) {
    switch (file.forecast.Outcome()) {
      case shredder::ShredOutcome::Deleted:
        ++deleted;
        break;
      case shredder::ShredOutcome::InUse:
        ++leftAlone;
        break;
      case shredder::ShredOutcome::NotDeleted:
        ++refused;
        break;
    }
  }
  return Count(deleted, deleted == 1 ? "file would be deleted, " : "files would be deleted, ") +
         Count(leftAlone, "left alone, ") + Count(refused, "refused.\n");
}

std::string FilesSection(const std::vector<cleaning::PlannedFile>& files, std::uint8_t method) {
  std::string text = "Files, in the order the run takes them:\n";
  for (const cleaning::PlannedFile& file : files) text += FileLine(file, method);
  return text + SummaryLine(files);
}

// Why a run would do nothing; the run's own rule: it acts only once an
// "index.dat" was found.
std::string NothingToDo(const cleaning::BrowserStorePlan& plan) {
  bool anySelected = false;
  bool anyOpened = false;
  for (const cleaning::StorePlan& store : plan.stores) {
    anySelected = anySelected || store.selected;
    anyOpened = anyOpened || store.opened != nullptr;
  }
  std::string why = "Nothing would be done: ";
  if (!anySelected) return why + "no store is selected.\n";
  if (!anyOpened) return why + "no selected store folder was found.\n";
  return why +
         "no \"index.dat\" was found in the selected store folders, so the cookie text files "
         "are left alone too.\n";
}

std::string StoreFoldersSection(const cleaning::BrowserStorePlan& plan) {
  std::string text = "Store folders:\n";
  for (const cleaning::StorePlan& store : plan.stores) {
    const std::optional<bool> opened =
        store.selected ? std::optional<bool>(store.opened != nullptr) : std::nullopt;
    text += StoreFolderLine(store.name, store.folder, store.source, opened);
  }
  return text;
}

std::string BrowserStoresReport(platform::Platform& platform, const cleaning::Settings& settings) {
  const cleaning::BrowserStorePreview preview = cleaning::PreviewBrowserStores(platform, settings);
  std::string text = StoreFoldersSection(preview.plan);
  if (preview.files.empty()) return text + NothingToDo(preview.plan);
  return text + FilesSection(preview.files, settings.method);
}

std::string SwapFileReport(platform::Platform& platform, const cleaning::Settings& settings) {
  return FilesSection({cleaning::PreviewSwapFile(platform, settings)}, settings.method);
}

// nullopt after a usage error, which it reports.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, Output& io) {
  Options options;
  for (const std::string& argument : arguments) {
    if (argument == "--swap") {
      options.swap = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else {
      const std::string_view kind =
          argument.starts_with('-') ? "unknown option" : "unexpected argument";
      UsageError(io, kCommand, std::string(kind) + " '" + argument + "'");
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int RunPreviewCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                      Output& io) {
  const std::optional<Options> options = ParseOptions(arguments, io);
  if (!options) return kExitUsage;
  if (options->help) {
    io.Out(kUsage);
    return kExitOk;
  }
  try {
    const cleaning::Settings settings = cleaning::ReadSettings(platform);
    std::string text = SettingsSection(platform.SettingsLocation(), settings);
    text += options->swap ? SwapFileReport(platform, settings)
                          : BrowserStoresReport(platform, settings) +
                                ScheduledCleanPreview(platform, settings);
    io.Out(text);
    return kExitOk;
  } catch (const std::exception& error) {
    io.Err("vardlectl: preview: " + std::string(error.what()) + "\n");
    return kExitFailed;
  }
}

}  // namespace vardle::ctl
