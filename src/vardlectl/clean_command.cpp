// "vardlectl clean": the chosen categories of every browser profile found
// (or of the named browsers). Each file goes through the shredder as a
// cleaning run's store files do: reached through its folder held open,
// claimed, checked by identity, and a link removed, never followed. A
// profile whose browser runs is left alone whole.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsers/catalogue.h"
#include "browsers/places_rebuild.h"
#include "browsers/profile_files.h"
#include "browsers/profiles.h"
#include "cleaning/settings.h"
#include "medium/verdict.h"
#include "platform/browser_profile_access.h"
#include "platform/platform_error.h"
#include "platform/text_encoding.h"
#include "shredder/shred.h"
#include "vardlectl/browser_profiles_view.h"
#include "vardlectl/command.h"
#include "vardlectl/progress_display.h"

namespace vardle::ctl {
namespace {

using browsers::Category;

// Merges the command line with the saved settings, then has one ProfileCleaner work through the
// matching profiles. An ordinary file goes from ForEachProfileFile through CleanFile to the
// shredder; a partial database goes to RebuildPlaces, which hands claimed files back to CleanFile
// through a callback. The cleaner adds up files, bytes and whether something was left over all
// profiles, so Finish belongs after the last Clean. ScheduledCleanPreview drives the same cleaner
// as a dry run into a string, so the preview follows the same choices as a real run.
constexpr std::string_view kCommand = "clean";
constexpr std::string_view kUsage =
    "Usage: vardlectl clean [--cache] [--cookies] [--history] [--sessions]\n"
    "                       [--browser NAME]... [-m N] [--verify] [--dry-run]\n"
    "Cleans the chosen categories of every Firefox and Chromium-family profile\n"
    "found for the current user ('vardlectl browsers' lists them). Each file is\n"
    "overwritten by the wipe method and deleted; the browser makes it anew.\n"
    "Bookmarks, saved passwords and keys, certificates, preferences and\n"
    "extensions are never touched. A profile whose browser is running is left\n"
    "alone.\n"
    "\n"
    "      --cache      the cache (Firefox cache2, startupCache, thumbnails;\n"
    "                   Chromium Cache, Code Cache, GPUCache)\n"
    "      --cookies    the cookies\n"
    "      --history    the history, form history and favicons (Firefox's\n"
    "                   places.sqlite is rebuilt without its history: the\n"
    "                   bookmarks stay)\n"
    "      --sessions   the saved sessions and tabs\n"
    "                   (none of the four: the saved selection, see\n"
    "                   'vardlectl settings')\n"
    "      --browser NAME  only this browser's profiles: firefox, chromium,\n"
    "                   chrome, edge, brave or vivaldi (may be repeated)\n"
    "  -m, --method N   the wipe method, 0 to 10 (default: the saved one)\n"
    "      --verify     read each file's last pass back and compare it; a file\n"
    "                   that differs is kept (also when the VerifyLastPass\n"
    "                   setting is on)\n"
    "      --dry-run    list each file that would be shredded, with sizes and\n"
    "                   totals, and change nothing\n"
    "      --help       show this help\n"
    "\n"
    "Exit status: 0 when everything chosen was cleaned, 1 when something was left\n"
    "(a browser running, a file in use), 2 for a usage error.\n";

struct CleanOptions {
  // Empty means the saved selection.
  std::vector<Category> categories;
  // Empty means every browser.
  std::vector<browsers::Browser> browsers;
  // Unset means the saved method; 0 is a real choice, hence the optional.
  std::optional<std::uint8_t> method;
  bool dryRun = false;
  bool verify = false;
  bool help = false;
};

// Either `options` is set, or `error` says why not; the error text has no meaning otherwise.
struct ParsedArguments {
  std::optional<CleanOptions> options;
  std::string error;
};

ParsedArguments Failed(std::string message) { return {std::nullopt, std::move(message)}; }

// Keeps the order of first mention, so "--cache --cookies --cache" yields two categories and
// nothing is cleaned twice.
template <typename T>
void AddOnce(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Stops at the first bad argument. Help does not end the scan, so a bad option after --help is
// still an error; when -m is given more than once, the last one wins.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  CleanOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::optional<std::string> methodText;
    std::optional<std::string> browserText;
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--verify") {
      options.verify = true;
    } else if (argument.starts_with("--") && browsers::CategoryNamed(argument.substr(2))) {
      // The lookup takes the name without its dashes, "cache" for "--cache". It comes before the
      // --browser and --method branches, so a category of either name would hide that option.
      AddOnce(options.categories, *browsers::CategoryNamed(argument.substr(2)));
    } else if (argument == "--browser") {
      if (i + 1 == arguments.size()) return Failed("option '--browser' needs a browser's name");
      // Steps over the value so that the loop does not read it as an argument of its own; a value
      // that begins with a dash is taken as a name too.
      browserText = arguments[++i];
    } else if (argument.starts_with("--browser=")) {
      // Ten is the length of "--browser=", as nine is that of "--method=" below.
      browserText = argument.substr(10);
    } else if (argument == "-m" || argument == "--method") {
      if (i + 1 == arguments.size()) {
        return Failed("option '" + argument + "' needs a method number");
      }
      methodText = arguments[++i];
    } else if (argument.starts_with("--method=")) {
      methodText = argument.substr(9);
    } else if (argument.starts_with("-m") && argument.size() > 2) {
      // The joined form: "-m3" gives "3". A bare "-m" was handled above.
      methodText = argument.substr(2);
    } else if (argument.starts_with('-')) {
      return Failed("unknown option '" + argument + "'");
    } else {
      return Failed("unexpected argument '" + argument + "'");
    }
    // Tests whether the option was given, not whether it has text, so "--method=" with nothing
    // after it is still checked.
    if (methodText) {
      options.method = ParseMethodNumber(*methodText);
      if (!options.method)
        return Failed("invalid method '" + *methodText + "' (a number from 0 to 10)");
    }
    if (browserText) {
      const std::optional<browsers::Browser> browser = browsers::BrowserNamed(*browserText);
      if (!browser) {
        return Failed("unknown browser '" + *browserText +
                      "' (firefox, chromium, chrome, edge, brave or vivaldi)");
      }
      AddOnce(options.browsers, *browser);
    }
  }
  return {std::move(options), {}};
}

// Lists the categories in a fixed order, which is also the order the preview names them in. The
// result is empty when no category is saved, and the callers then do nothing.
std::vector<Category> SavedSelection(const cleaning::Settings& settings) {
  std::vector<Category> categories;
  if (settings.browserCache) categories.push_back(Category::Cache);
  if (settings.browserCookies) categories.push_back(Category::Cookies);
  if (settings.browserHistory) categories.push_back(Category::History);
  if (settings.browserSessions) categories.push_back(Category::Sessions);
  return categories;
}

// One object serves a whole run. It keeps references to the platform, the options and the output,
// so these must outlive it. The categories and the method come in separately because the options
// may leave them unset; code in here must read categories_ and method_, not the fields of
// options_.
class ProfileCleaner {
 public:
  ProfileCleaner(platform::Platform& platform, const CleanOptions& options,
                 std::vector<Category> categories, std::uint8_t method, Output& io)
      : platform_(platform),
        options_(options),
        categories_(std::move(categories)),
        method_(method),
        io_(io) {}

  void Clean(const browsers::Profile& profile) {
    io_.Out(ProfileTitle(profile) + "\n");
    const std::string browser(browsers::BrowserTitle(profile.browser));
    // Asked in a dry run too, so the forecast leaves out the same profiles a real run would.
    if (browsers::BrowserHolds(profile)) {
      return LeftWhole(browser + " is running with this profile");
    }
    // Firefox's own lock, taken for the whole clean: no Firefox starts with
    // the profile while its database is rebuilt.
    std::unique_ptr<platform::browser_access::ProfileLock> lock;
    // The lock variable stands outside this block so that the lock is held until Clean returns,
    // past the last file. A dry run changes nothing and takes none.
    if (!options_.dryRun && browsers::FamilyOf(profile.browser) == browsers::Family::Firefox) {
      lock = platform::browser_access::LockFirefoxProfile(profile.lockFolder);
      if (!lock) return LeftWhole(browser + "'s lock on this profile cannot be taken");
    }
    if (options_.dryRun) TellMedium(profile);
    browsers::ForEachProfileFile(
        platform_, profile, categories_,
        [&](const browsers::FoundFile& file) {
          // Bookmarks share this file with the history, so it must not reach CleanFile directly,
          // which would shred it whole.
          if (file.kind == browsers::ItemKind::PartialDatabase) return RebuildDatabase(file);
          // The result can be dropped: CleanFile has already counted the file or reported it as
          // left.
          CleanFile(file.folder, file.path, file.name, file.identity, file.isLink);
        },
        [this](const std::string& path) { Left(path, "cannot be read (left as it is)"); });
  }

  // The same counters serve both wordings: in a dry run they hold what would be shredded,
  // otherwise what was.
  void Finish() {
    if (options_.dryRun) {
      io_.Out("Would shred " + Files(files_) + ", " + ByteCount(bytes_) +
              "; nothing was changed.\n");
    } else {
      io_.Out("Shredded " + Files(files_) + ", " + ByteCount(bytes_) + ".\n");
    }
  }

  bool SomethingLeft() const { return somethingLeft_; }

 private:
  // Whether overwriting reaches the data, for the profile's folder and a
  // cache kept elsewhere: the dry run foretells what the wipe can promise.
  void TellMedium(const browsers::Profile& profile) {
    std::vector<std::string> folders = {profile.folder};
    // Without the comparison, a cache inside the profile folder's own path would have the same
    // folder judged twice.
    if (profile.cacheFolder != profile.folder) folders.push_back(profile.cacheFolder);
    for (const std::string& path : folders) {
      const std::unique_ptr<platform::Folder> folder = platform_.OpenFolder(path);
      // A folder that cannot be opened gets no medium line, and the dry run goes on.
      if (!folder) continue;
      io_.Out("  medium of " + PrintableName(path) + ": " +
              medium::VerdictLine(medium::JudgeFile(platform_, *folder, "")) + "\n");
    }
  }

  // Method 0 has no pass list and gives 0, the count CleanFile then hands to the display.
  static int PassCountOf(std::uint8_t method) {
    const std::optional<shredder::PassList> passes = shredder::PassListOf(method);
    return passes ? passes->Count : 0;
  }

  // The plural only adds an "s": 0 visits, 1 visit, 2 visits. A word with another plural would
  // need its own handling.
  static std::string Counted(std::uint64_t count, std::string_view thing) {
    return std::to_string(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
  }

  static std::string Files(std::uint64_t count) { return Counted(count, "file"); }

  // Tells of the skipped profile in the ordinary output, under its title, whereas Left writes to
  // the error stream. Both make the command end with kExitFailed.
  void LeftWhole(const std::string& why) {
    io_.Out("  left alone: " + why + "\n");
    somethingLeft_ = true;
  }

  // Firefox's places.sqlite: the history rows go, the bookmarks stay.
  void RebuildDatabase(const browsers::FoundFile& file) {
    const browsers::PlacesOutcome outcome = browsers::RebuildPlaces(
        file, options_.dryRun,
        [&](std::unique_ptr<platform::ClaimedFile> held, const std::string& name) {
          // The callback supplies only a name, so the path to show is built beside the database.
          // The identity can be nullopt because only ShredChecked reads it, and a file already
          // held goes to ShredClaimed.
          return CleanFile(file.folder, file.PathBeside(name), name, std::nullopt, false,
                           std::move(held));
        });
    // The reason may name the database's own tables and columns: text from
    // the file, escaped as the log escapes names.
    if (!outcome.rebuilt)
      return Left(file.path, platform::EscapeControlCharacters(outcome.problem));
    const std::string counts = Counted(outcome.visitsRemoved, "visit") + " and " +
                               Counted(outcome.pagesRemoved, "page") + " removed, " +
                               Counted(outcome.bookmarksKept, "bookmark") + " kept";
    if (options_.dryRun) {
      io_.Out("  would rebuild " + PrintableName(file.path) + " without its history: " + counts +
              "; the old file and its sidecars shredded (" + Files(outcome.filesShredded) + ", " +
              ByteCount(outcome.bytesShredded) + ")\n");
      // In a real run CleanFile counts the files the callback hands it, so the outcome's totals
      // are added only here; adding them below as well would count those files twice.
      files_ += outcome.filesShredded;
      bytes_ += outcome.bytesShredded;
      return;
    }
    io_.Out("  rebuilt " + PrintableName(file.path) + " without its history: " + counts + "\n");
  }

  // True when the file is gone.
  // `held`: the file, already claimed by the caller.
  bool CleanFile(platform::Folder& folder, const std::string& path, const std::string& name,
                 const std::optional<platform::FileIdentity>& identity, bool isLink,
                 std::unique_ptr<platform::ClaimedFile> held = nullptr) {
    const std::string shown = PrintableName(path);
    // Measured before the wipe, since nothing is left to measure afterwards. A link counts as 0
    // bytes because its target stays.
    const std::uint64_t size = isLink ? 0 : FileSizeOf(path);
    const std::string what = isLink ? "the link " + shown + " (its target is left alone)"
                                    : shown + " (" + ByteCount(size) + ")";
    // Returns false although the file is counted, because the result tells whether the file is
    // gone.
    if (options_.dryRun) {
      io_.Out(std::string(isLink ? "  would remove " : "  would shred ") + what + "\n");
      Count(size);
      return false;
    }
    // Starting from NotDeleted means that an exception below ends in the same branch as a failed
    // wipe, with the exception's text as the reason.
    shredder::ShredOutcome outcome = shredder::ShredOutcome::NotDeleted;
    std::string failure;
    {
      WipeDisplay display(io_, io_.OutIsTerminal() ? DisplayMode::Terminal : DisplayMode::Quiet,
                          shown, [] { return false; });
      display.Begin(PassCountOf(method_), size);
      try {
        // `held` picks the call: a claimed file moves into ShredClaimed, which lets it go whatever
        // the outcome, and any other is claimed by ShredChecked against the expected identity. The
        // empty progress callback is enough, as the display follows the wipe as its watcher.
        const shredder::ShredResult result =
            held ? shredder::ShredClaimed(platform_, std::move(held), name, method_,
                                          /*rename=*/false, {}, {options_.verify}, &display)
                 : shredder::ShredChecked(platform_, {folder, name, identity}, method_,
                                          /*rename=*/false, {}, {options_.verify}, &display);
        outcome = result.outcome;
        // ShredResult pairs verifyFailed with NotDeleted, the one case below that reads `failure`.
        if (result.verifyFailed) failure = "the last pass did not read back as written (kept)";
      } catch (const platform::PlatformError& error) {
        failure = error.what();
      }
      // Reached after a PlatformError as well, so the display is closed before the result line is
      // printed.
      display.End();
    }
    switch (outcome) {
      case shredder::ShredOutcome::Deleted:
        io_.Out(std::string(isLink ? "  removed " : "  shredded ") + what + "\n");
        // Only files that are gone enter the totals of a real run; those kept show up through Left
        // alone.
        Count(size);
        return true;
      case shredder::ShredOutcome::InUse:
        Left(path, "in use by another process, or changed meanwhile (left alone)");
        return false;
      case shredder::ShredOutcome::NotDeleted:
        Left(path, failure.empty() ? "could not be written or deleted" : failure);
        return false;
    }
    // An enum can hold a value outside its enumerators, so the function needs a return after the
    // switch.
    return false;
  }

  void Count(std::uint64_t size) {
    // A removed link raises the file count and adds no bytes.
    ++files_;
    bytes_ += size;
  }

  // Reports and carries on: one file left behind does not stop the rest of the profile or the
  // profiles after it.
  void Left(const std::string& path, const std::string& reason) {
    io_.Err("vardlectl: clean: " + PrintableName(path) + ": " + reason + "\n");
    somethingLeft_ = true;
  }

  platform::Platform& platform_;
  const CleanOptions& options_;
  const std::vector<Category> categories_;
  const std::uint8_t method_;
  Output& io_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  // Set by Left and LeftWhole and never cleared, so one trouble in an early profile still decides
  // the exit status.
  bool somethingLeft_ = false;
};

// Both streams into one text, in order: the preview shows the dry run whole.
class TextOutput final : public Output {
 public:
  void Out(std::string_view text) override { text_.append(text); }
  void Err(std::string_view text) override { text_.append(text); }
  // Captured text is no terminal, so a cleaner writing here would pick the quiet display.
  bool OutIsTerminal() const override { return false; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// An empty `only` lets every profile through. Finish is part of this call, so the totals line is
// already written when it returns.
void CleanProfiles(platform::Platform& platform, const std::vector<browsers::Browser>& only,
                   ProfileCleaner& cleaner) {
  for (const browsers::Profile& profile : browsers::FindProfiles(platform)) {
    if (!only.empty() && std::find(only.begin(), only.end(), profile.browser) == only.end()) {
      continue;
    }
    cleaner.Clean(profile);
  }
  cleaner.Finish();
}

std::string CategoryList(const std::vector<Category>& categories) {
  std::string list;
  for (const Category category : categories) {
    if (!list.empty()) list += ", ";
    list += browsers::CategoryName(category);
  }
  return list;
}

}  // namespace

std::string ScheduledCleanPreview(platform::Platform& platform,
                                  const cleaning::Settings& settings) {
  const std::vector<Category> categories = SavedSelection(settings);
  // Returns before any profile is looked for, so the caller gets no heading either.
  if (categories.empty()) return "";  // the scheduled clean does nothing
  CleanOptions options;
  options.dryRun = true;
  TextOutput text;
  // The cleaner refers to `options` and `text`, which is why both are declared before it. The
  // categories are passed by value and remain usable for the heading below.
  ProfileCleaner cleaner(platform, options, categories, settings.method, text);
  CleanProfiles(platform, {}, cleaner);
  // Text() is read after CleanProfiles, once the totals line has been added.
  return "Then 'vardlectl clean' (saved: " + CategoryList(categories) + "):\n" + text.Text();
}

int RunCleanCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                    Output& io) {
  const ParsedArguments parsed = ParseArguments(arguments);
  if (!parsed.options) return UsageError(io, kCommand, parsed.error);
  // Copied because the saved verify setting is merged into it further down.
  CleanOptions options = *parsed.options;
  // Answered before the settings are read, so help still works when they cannot be.
  if (options.help) {
    io.Out(kUsage);
    return kExitOk;
  }
  cleaning::Settings settings;
  try {
    // Read even when the command line names both categories and method, since the verify setting
    // may still come from here. A failure ends the command before any profile is touched.
    settings = cleaning::ReadSettings(platform);
  } catch (const platform::PlatformError& error) {
    io.Err("vardlectl: clean: " + std::string(error.what()) + "\n");
    return kExitFailed;
  }
  // Categories on the command line replace the saved ones and are not added to them: --cache with
  // cookies saved cleans the cache alone.
  const std::vector<Category> categories =
      options.categories.empty() ? SavedSelection(settings) : options.categories;
  // The command line can switch verifying on but not off. This comes before the first Clean,
  // because the cleaner reads the flag through its reference to `options`.
  options.verify = options.verify || settings.verifyLastPass;
  if (categories.empty()) {
    io.Out("Nothing to clean: no category chosen and none saved (see 'vardlectl clean --help').\n");
    return kExitOk;
  }
  // An explicit "-m 0" is a set value, so it wins over a saved method 3.
  ProfileCleaner cleaner(platform, options, categories, options.method.value_or(settings.method),
                         io);
  for (const browsers::Profile& profile : browsers::FindProfiles(platform)) {
    if (!options.browsers.empty() && std::find(options.browsers.begin(), options.browsers.end(),
                                               profile.browser) == options.browsers.end()) {
      continue;
    }
    cleaner.Clean(profile);
  }
  cleaner.Finish();
  // A dry run ends with kExitFailed too when it met a running browser or an unreadable path.
  return cleaner.SomethingLeft() ? kExitFailed : kExitOk;
}

}  // namespace vardle::ctl
