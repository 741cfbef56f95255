// vardlectl preview [--swap]: what "vardle /RUN" (or "/DELETESWAP") would do
// now, touching nothing. The plan and each file's fate come from the cleaning
// code the run itself walks (cleaning/preview.h); this file only words them.
//
// A file line reads "  <what would happen> [<log label>]: <path>", the path
// last, so that the first "]: " ends what comes before it.
#include <exception>
#include <string>

#include "cleaning/preview.h"
#include "platform/claim_texts.h"
#include "platform/text_encoding.h"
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

// The method number is used only when there is no refusal value; the text then blames the method
// itself.
std::string RefusalText(const std::optional<platform::Refusal>& refusal, std::uint8_t method) {
  if (!refusal) return "method " + std::to_string(method) + " is unknown";
  return std::string(platform::RefusalText(*refusal));
}

// Why the claim found nothing to act on; the run logs "File in Use" for each.
std::string LeftAloneText(const shredder::ShredForecast& forecast) {
  // A replaced file is settled first, since the failure value is read only for the other claims.
  if (forecast.claim == platform::ClaimStatus::Replaced) return "not the file found";
  return std::string(platform::ClaimFailureText(forecast.failure));
}

std::string PassesText(int passes) {
  return std::to_string(passes) + (passes == 1 ? " pass" : " passes");
}

// Refuse leaves the switch for the last return, so the function gives a text on every path. The
// method is passed along only for RefusalText.
std::string ActionText(const shredder::ShredForecast& forecast, std::uint8_t method) {
  switch (forecast.action) {
    case shredder::ForecastAction::WipeAndDelete:
      return "would be wiped by " + PassesText(forecast.passes) + " and deleted";
    // Here the contents are overwritten but the file stays, so the line gives both the pass count
    // and the reason it is not deleted.
    case shredder::ForecastAction::WipeAndKeep:
      return "would be wiped by " + PassesText(forecast.passes) +
             ", then not deleted: " + RefusalText(forecast.refusal, method);
    case shredder::ForecastAction::Delete:
      return "would be deleted";
    case shredder::ForecastAction::RemoveLink:
      return "a link: would be removed, its target left alone";
    case shredder::ForecastAction::LeaveAlone:
      return "would be left alone: " + LeftAloneText(forecast);
    case shredder::ForecastAction::Refuse:
      break;
  }
  return "would be refused: " + RefusalText(forecast.refusal, method);
}

// The label as the log writes it, without its ": ".
std::string LabelText(const cleaning::PlannedFile& file) {
  // Cookie text files are answered before Label() is asked, so their lines show "no log line" in
  // the brackets.
  if (file.cookieTextFile) return "no log line";
  std::string_view label = file.Label();
  // FileLine writes its own "]: " after the label, so a trailing ": " has to go; a label without
  // one is kept whole.
  if (label.ends_with(": ")) label.remove_suffix(2);
  return std::string(label);
}

// The path escaped as the log escapes it: one line per file, whatever its
// name holds.
std::string FileLine(const cleaning::PlannedFile& file, std::uint8_t method) {
  const std::string what = ActionText(file.forecast, method);
  // With three passes a line starts "  would be wiped by 3 passes and deleted [" and goes on with
  // the label, "]: " and the path. The line break is added after escaping, so it is the one that
  // ends the line.
  return "  " + std::string(file.cookieTextFile ? "cookie text file, " : "") + what + " [" +
         LabelText(file) + "]: " + platform::EscapeControlCharacters(file.path) + "\n";
}

std::string Count(std::size_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what);
}

// Counts by Outcome() rather than by action, which folds the different wordings of the file lines
// into three totals. One deleted file alone gives "1 file would be deleted, 0 left alone, 0
// refused."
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

// The files keep the order of the vector, which is what the heading promises; sorting them here
// would make it untrue.
std::string FilesSection(const std::vector<cleaning::PlannedFile>& files, std::uint8_t method) {
  std::string text = "Files, in the order the run takes them:\n";
  for (const cleaning::PlannedFile& file : files) text += FileLine(file, method);
  return text + SummaryLine(files);
}

// Why a run would do nothing; the run's own rule: it acts only once an
// "index.dat" was found.
std::string NothingToDo(const cleaning::BrowserStorePlan& plan) {
  // The causes are tested from the earliest to the latest: nothing selected, then nothing opened,
  // then no "index.dat". The last text is right only because the caller comes here when the list
  // of files is empty.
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

// Each store folder opened, then the medium its files would be wiped on.
std::string StoreFoldersSection(platform::Platform& platform,
                                const cleaning::BrowserStorePlan& plan) {
  std::string text = "Store folders:\n";
  for (const cleaning::StorePlan& store : plan.stores) {
    // Three states are passed on: nullopt for a store that is not selected, false for a selected
    // one whose folder did not open, true for an opened one. Passing plain false for an unselected
    // store would make it look like a failed open.
    const std::optional<bool> opened =
        store.selected ? std::optional<bool>(store.opened != nullptr) : std::nullopt;
    text += StoreFolderLine(store.name, store.folder, store.source, opened);
    // The medium is judged through the opened folder, which is dereferenced here, so a store
    // without one gets no medium line.
    if (store.opened) {
      text += "    medium: " + medium::VerdictLine(medium::JudgeFile(platform, *store.opened, "")) +
              "\n";
    }
  }
  return text;
}

// Folders the run cannot search: their files are missing from the list
// below, and the run says so on standard error only.
std::string UnsearchableSection(const cleaning::BrowserStorePlan& plan, platform::PathStyle style) {
  // Without such folders the whole section vanishes, heading included.
  if (plan.unsearchable.empty()) return {};
  std::string text = "Folders that cannot be searched (no file below them is in the list):\n";
  for (const cleaning::UnsearchableFolder& folder : plan.unsearchable) {
    // The reason is escaped as well as the path, so that neither can break the line in two.
    text += "  cannot be searched (" + platform::EscapeControlCharacters(folder.reason) +
            "): " + platform::EscapeControlCharacters(folder.Path(style)) + "\n";
  }
  return text;
}

// One preview feeds every section, so the folders and the files come from the same look at the
// disk. The unsearchable folders are shown even when no file was found, as they may be why the
// list is empty.
std::string BrowserStoresReport(platform::Platform& platform, const cleaning::Settings& settings) {
  const cleaning::BrowserStorePreview preview = cleaning::PreviewBrowserStores(platform, settings);
  std::string text = StoreFoldersSection(platform, preview.plan) +
                     UnsearchableSection(preview.plan, platform.Style());
  if (preview.files.empty()) return text + NothingToDo(preview.plan);
  return text + FilesSection(preview.files, settings.method);
}

std::string WindowsFolderLine(const cleaning::SwapFilePreview& preview) {
  // A missing value and an empty path are treated alike, and this test must come before the
  // dereference below.
  if (!preview.windowsFolder || preview.windowsFolder->empty()) {
    return "Windows folder: not found\n";
  }
  return std::string("Windows folder") + (preview.opened ? "" : " (cannot be opened)") + ": " +
         platform::EscapeControlCharacters(*preview.windowsFolder) + "\n";
}

// The swap file goes through the same section as the browser files, as a list of one, so it gets a
// file line and a summary too.
std::string SwapFileReport(platform::Platform& platform, const cleaning::Settings& settings) {
  const cleaning::SwapFilePreview preview = cleaning::PreviewSwapFile(platform, settings);
  return WindowsFolderLine(preview) + FilesSection({preview.file}, settings.method);
}

// nullopt after a usage error, which it reports.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, Output& io) {
  Options options;
  // Options may come in any order and may be repeated. The first argument that is not known ends
  // the parsing, so only that one is reported.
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
  // Help is answered before the platform is asked for anything, so it works even when the settings
  // cannot be read. It also wins over --swap, but not over a bad argument, which has already ended
  // the command.
  if (options->help) {
    io.Out(kUsage);
    return kExitOk;
  }
  try {
    const cleaning::Settings settings = cleaning::ReadSettings(platform);
    // The report is gathered in one string and written at the end. If any step throws, standard
    // output gets nothing and the error line stands alone.
    std::string text = SettingsSection(platform.SettingsLocation(), settings);
    // The scheduled clean's preview belongs to the second branch only, so with --swap it is left
    // out.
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
