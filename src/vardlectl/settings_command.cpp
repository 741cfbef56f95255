// vardlectl settings: the settings and the store folders, as the run
// would read and resolve them now; "settings set ..." changes one.
#include <exception>
#include <string>

#include "vardlectl/command.h"
#include "vardlectl/settings_view.h"

namespace vardle::ctl {
namespace {

constexpr std::string_view kCommand = "settings";
constexpr std::string_view kUsage =
    "Usage: vardlectl settings\n"
    "       vardlectl settings set method N\n"
    "       vardlectl settings set cache|cookies|history on|off\n"
    "       vardlectl settings set browser-cache|browser-cookies|browser-history|\n"
    "                              browser-sessions on|off\n"
    "\n"
    "Shows the settings vardle reads (where from, the wipe method by number and\n"
    "name, each store on or off) and each store folder with where it came from;\n"
    "'set' changes one setting.\n"
    "\n"
    "  --help   show this help\n";

// The last argument is nullopt because this command resolves the folders without trying to open
// them, so it has no outcome to report.
std::string StoreFoldersSection(const cleaning::StoreFolders& folders) {
  return "Store folders:\n" +
         StoreFolderLine("cache", folders.cache, folders.SourceOf(folders.cache), std::nullopt) +
         StoreFolderLine("cookies", folders.cookies, folders.SourceOf(folders.cookies),
                         std::nullopt) +
         StoreFolderLine("history", folders.history, folders.SourceOf(folders.history),
                         std::nullopt);
}

int ShowSettings(platform::Platform& platform, Output& io) {
  try {
    const cleaning::Settings settings = cleaning::ReadSettings(platform);
    cleaning::StoreFolders folders;
    cleaning::ResolveStoreFolders(platform, folders);
    // Everything is read and resolved before this single write, so a failure above leaves only the
    // error line and no half report.
    io.Out(SettingsSection(platform.SettingsLocation(), settings) + StoreFoldersSection(folders));
    return kExitOk;
  } catch (const std::exception& error) {
    io.Err("vardlectl: settings: " + std::string(error.what()) + "\n");
    return kExitFailed;
  }
}

}  // namespace

int RunSettingsCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                       Output& io) {
  // No arguments means show; otherwise the first one alone decides what happens.
  if (arguments.empty()) return ShowSettings(platform, io);
  const std::string& first = arguments.front();
  if (first == "set") {
    // The word "set" is dropped and the rest handed on unchecked; "settings set" alone arrives
    // there as an empty list.
    return RunSettingsSetCommand(platform, {arguments.begin() + 1, arguments.end()}, io);
  }
  // This comes after the "set" branch, so a --help that follows "set" goes to that command
  // instead.
  if ((first == "--help" || first == "-h") && arguments.size() == 1) {
    io.Out(kUsage);
    return kExitOk;
  }
  // Only the first argument is named in the error, with a leading dash deciding whether it is
  // called an option or a subcommand.
  const std::string_view kind = first.starts_with('-') ? "unknown option" : "unknown subcommand";
  return UsageError(io, kCommand, std::string(kind) + " '" + first + "'");
}

}  // namespace vardle::ctl
