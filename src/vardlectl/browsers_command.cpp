// "vardlectl browsers": each browser profile found, its folders, whether its
// browser runs with it, and per category the files and bytes there are.
// Reads only: nothing is opened for writing.
#include <array>
#include <string>
#include <vector>

#include "browsers/catalogue.h"
#include "browsers/profile_files.h"
#include "browsers/profiles.h"
#include "vardlectl/browser_profiles_view.h"
#include "vardlectl/command.h"
#include "vardlectl/progress_display.h"

namespace vardle::ctl {
namespace {

// Prints one section per profile found, with a blank line between them, and takes no argument but
// the help option. ProfileSection walks a profile's files once, gathering counts and unreadable
// paths through two callbacks, and composes its text only after the walk. Nothing carries over
// from one profile to the next, and finding no profile counts as success.
constexpr std::string_view kCommand = "browsers";
constexpr std::string_view kUsage =
    "Usage: vardlectl browsers\n"
    "Lists the profiles of Firefox and of the Chromium family (Chromium, Google\n"
    "Chrome, Microsoft Edge, Brave, Vivaldi) found for the current user: their\n"
    "folders, whether the browser is running with them, and per category (cache,\n"
    "cookies, history, sessions) the files and bytes 'vardlectl clean' would take.\n"
    "\n"
    "  --help   show this help\n";

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Text already as wide as the column comes back uncut: "3 files" padded to 12 gains five spaces, a
// 14-letter text none.
std::string PaddedTo(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string ProfileSection(platform::Platform& platform, const browsers::Profile& profile) {
  // One slot per category, indexed by the enumerator's numeric value, so those values must stay
  // below kCategories.size().
  std::array<Tally, browsers::kCategories.size()> tallies{};
  std::vector<std::string> unreadable;
  browsers::ForEachProfileFile(
      platform, profile, browsers::kCategories,
      [&tallies](const browsers::FoundFile& file) {
        Tally& tally = tallies[static_cast<std::size_t>(file.category)];
        ++tally.files;
        // A link counts as a file but adds no bytes, because cleaning removes the link and leaves
        // its target.
        if (!file.isLink) tally.bytes += FileSizeOf(file.path);
        for (const platform::FolderEntry& sidecar : file.sidecars) {
          // Sidecars are counted under the category of the file they belong to.
          ++tally.files;
          if (!sidecar.isLink) tally.bytes += FileSizeOf(file.PathBeside(sidecar.name));
        }
      },
      [&unreadable](const std::string& path) { unreadable.push_back(path); });
  std::string text = ProfileTitle(profile) + "\n";
  // Named only when the cache lives apart from the profile folder.
  if (profile.cacheFolder != profile.folder) {
    text += "  cache folder: " + PrintableName(profile.cacheFolder) + "\n";
  }
  text += browsers::BrowserHolds(profile) ? "  running: yes (left alone by 'vardlectl clean')\n"
                                          : "  running: no\n";
  for (const browsers::Category category : browsers::kCategories) {
    const Tally& tally = tallies[static_cast<std::size_t>(category)];
    text += "  " + PaddedTo(std::string(browsers::CategoryName(category)), 10) +
            PaddedTo(std::to_string(tally.files) + (tally.files == 1 ? " file" : " files"), 12) +
            ByteCount(tally.bytes) + "\n";
  }
  for (const std::string& path : unreadable) {
    text += "  cannot be read: " + PrintableName(path) + "\n";
  }
  return text;
}

}  // namespace

int RunBrowsersCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                       Output& io) {
  if (!arguments.empty()) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
      io.Out(kUsage);
      return kExitOk;
    }
    const std::string_view kind =
        arguments[0].starts_with('-') ? "unknown option" : "unexpected argument";
    return UsageError(io, kCommand, std::string(kind) + " '" + arguments[0] + "'");
  }
  const std::vector<browsers::Profile> profiles = browsers::FindProfiles(platform);
  if (profiles.empty()) {
    io.Out("No browser profile found.\n");
    return kExitOk;
  }
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // The blank line goes before each section but the first, so the output does not end in one.
    io.Out((i == 0 ? "" : "\n") + ProfileSection(platform, profiles[i]));
  }
  return kExitOk;
}

}  // namespace vardle::ctl
