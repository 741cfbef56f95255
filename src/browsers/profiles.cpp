// Where today's browsers keep their profiles, and profiles.ini.
#include "browsers/profiles.h"

#include <algorithm>
#include <unordered_set>

#include "platform/browser_profile_access.h"

namespace vardle::browsers {
namespace {

using platform::PathStyle;

// Finds the browser profiles of the current user and tells whether a browser holds one. The
// environment gives the places where each browser may keep profiles. A Firefox place is read
// through its profiles.ini, a Chromium one by the names of its subfolders, and both ways yield the
// same Profile record with its data, cache and lock folders. FindProfiles runs these steps in turn
// and keeps each real folder once. The steps before it work on text alone and touch no file, so a
// path they return need not exist.
struct BrowserFacts {
  Browser browser;
  std::string_view name;
  std::string_view title;
  std::string_view linuxFolder;    // below XDG_CONFIG_HOME and XDG_CACHE_HOME (Chromium family)
  std::string_view windowsFolder;  // below %LOCALAPPDATA%, without "User Data" (Chromium family)
};

// The row order is also the order in which the Chromium places are searched. Firefox leaves both
// folders empty because its places are added by hand below.
constexpr std::array<BrowserFacts, 6> kFacts = {{
    {Browser::Firefox, "firefox", "Firefox", "", ""},
    {Browser::Chromium, "chromium", "Chromium", "chromium", "Chromium"},
    {Browser::Chrome, "chrome", "Google Chrome", "google-chrome", "Google\\Chrome"},
    {Browser::Edge, "edge", "Microsoft Edge", "microsoft-edge", "Microsoft\\Edge"},
    {Browser::Brave, "brave", "Brave", "BraveSoftware/Brave-Browser",
     "BraveSoftware\\Brave-Browser"},
    {Browser::Vivaldi, "vivaldi", "Vivaldi", "vivaldi", "Vivaldi"},
}};

// Each Browser value needs a row in kFacts: the search result is dereferenced without a test for
// the end.
const BrowserFacts& FactsOf(Browser browser) {
  return *std::find_if(kFacts.begin(), kFacts.end(),
                       [browser](const BrowserFacts& facts) { return facts.browser == browser; });
}

// An empty `relative` returns the folder unchanged, with no separator added.
std::string Joined(std::string folder, std::string_view relative, PathStyle style) {
  if (relative.empty()) return folder;
  std::string result = platform::WithTrailingSeparator(std::move(folder), style);
  for (const char c : relative) {
    // A backslash is a separator only in the Windows style; in a POSIX name it is an ordinary
    // character and must stay.
    result.push_back(c == '/' || (style == PathStyle::Windows && c == '\\')
                         ? platform::PreferredSeparator(style)
                         : c);
  }
  return result;
}

// The variable's value when set to an absolute path.
std::optional<std::string> AbsoluteVariable(const EnvironmentLookup& environment,
                                            const std::string& name, PathStyle style) {
  std::optional<std::string> value = environment(name);
  // An empty or relative value counts as unset, so the caller's default applies.
  if (!value || value->empty() || !platform::IsAbsolutePath(*value, style)) return std::nullopt;
  return value;
}

// Without an absolute HOME nothing is added, even if both XDG variables are set.
void AddLinuxPlaces(const EnvironmentLookup& environment, std::vector<BrowserPlace>& places) {
  constexpr PathStyle style = PathStyle::Posix;
  const std::optional<std::string> home = AbsoluteVariable(environment, "HOME", style);
  if (!home) return;
  const std::string config = AbsoluteVariable(environment, "XDG_CONFIG_HOME", style)
                                 .value_or(Joined(*home, ".config", style));
  const std::string cache = AbsoluteVariable(environment, "XDG_CACHE_HOME", style)
                                .value_or(Joined(*home, ".cache", style));
  // The profile root lies below HOME whatever XDG_CONFIG_HOME says; only the cache root follows
  // its XDG variable.
  places.push_back({Browser::Firefox, Joined(*home, ".mozilla/firefox", style),
                    Joined(cache, "mozilla/firefox", style)});
  // The Snap package keeps profiles and cache below its own folder, so the XDG variables play no
  // part.
  places.push_back({Browser::Firefox, Joined(*home, "snap/firefox/common/.mozilla/firefox", style),
                    Joined(*home, "snap/firefox/common/.cache/mozilla/firefox", style)});
  // The Flatpak package likewise has its own tree, with the cache in "cache", not ".cache".
  places.push_back({Browser::Firefox,
                    Joined(*home, ".var/app/org.mozilla.firefox/.mozilla/firefox", style),
                    Joined(*home, ".var/app/org.mozilla.firefox/cache/mozilla/firefox", style)});
  for (const BrowserFacts& facts : kFacts) {
    if (facts.linuxFolder.empty()) continue;
    places.push_back({facts.browser, Joined(config, facts.linuxFolder, style),
                      Joined(cache, facts.linuxFolder, style)});
  }
}

void AddWindowsPlaces(const EnvironmentLookup& environment, std::vector<BrowserPlace>& places) {
  constexpr PathStyle style = PathStyle::Windows;
  const std::optional<std::string> roaming = AbsoluteVariable(environment, "APPDATA", style);
  const std::optional<std::string> local = AbsoluteVariable(environment, "LOCALAPPDATA", style);
  if (roaming) {
    // Without LOCALAPPDATA the cache root stays empty, and FirefoxProfilesOf then takes the
    // profile folder as the cache folder.
    places.push_back({Browser::Firefox, Joined(*roaming, "Mozilla\\Firefox", style),
                      local ? Joined(*local, "Mozilla\\Firefox", style) : std::string()});
  }
  if (!local) return;
  for (const BrowserFacts& facts : kFacts) {
    if (facts.windowsFolder.empty()) continue;
    // The empty cache root says that the cache lies inside each profile folder.
    places.push_back({facts.browser,
                      Joined(Joined(*local, facts.windowsFolder, style), "User Data", style), ""});
  }
}

// '\r' is cut only at the end, where a line of a CRLF file leaves it once split at '\n'.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// A relative Path= that stays below its place: not empty, no ".." part, not
// absolute in either spelling.
bool StaysBelow(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return false;
  // Refuses a drive prefix such as "C:x", which has no leading slash and would pass the test
  // above.
  if (relative.size() >= 2 && relative[1] == ':') return false;
  std::size_t start = 0;
  // Tests whole parts, split at either slash: "Profiles/../x" is refused at its second part, while
  // "a..b" passes. A trailing slash gives one last empty part, which is harmless; `start` then
  // moves past the size and ends the loop.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Family FamilyOf(Browser browser) {
  return browser == Browser::Firefox ? Family::Firefox : Family::Chromium;
}
std::string_view BrowserName(Browser browser) { return FactsOf(browser).name; }
std::string_view BrowserTitle(Browser browser) { return FactsOf(browser).title; }

// Matches the short name exactly: "chrome" is found, "Google Chrome" is not.
std::optional<Browser> BrowserNamed(std::string_view name) {
  for (const BrowserFacts& facts : kFacts) {
    if (facts.name == name) return facts.browser;
  }
  return std::nullopt;
}

// Every style other than Windows gets the Linux places.
std::vector<BrowserPlace> BrowserPlaces(const EnvironmentLookup& environment, PathStyle style) {
  std::vector<BrowserPlace> places;
  if (style == PathStyle::Windows) {
    AddWindowsPlaces(environment, places);
  } else {
    AddLinuxPlaces(environment, places);
  }
  return places;
}

// Reads line by line and collects one entry at a time. Only sections that begin with "[Profile"
// and contain a Path key yield an entry; within a section, the last of several equal keys counts.
std::vector<ProfilesIniEntry> ParseProfilesIni(std::string_view text) {
  // A UTF-8 byte order mark would otherwise stick to the first line and hide its '['.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<ProfilesIniEntry> entries;
  ProfilesIniEntry current;
  bool inProfile = false;
  bool hasPath = false;
  // Closes the section read so far. The reset runs even when nothing is kept, so that no name or
  // path leaks into the next section.
  const auto finish = [&] {
    if (inProfile && hasPath) entries.push_back(current);
    current = {};
    inProfile = hasPath = false;
  };
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    // The last line may lack its '\n'; `end` is then the whole size, and end + 1 would cut more
    // than is there.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      finish();
      // "[Profile0]" passes; "[General]" does not, and its keys are skipped until the next header.
      inProfile = line.starts_with("[Profile") && line.ends_with(']');
      continue;
    }
    // Splits at the first '=', so a value may contain further ones.
    const std::size_t equals = line.find('=');
    if (!inProfile || equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (key == "Name") current.name = value;
    if (key == "IsRelative") current.relative = value == "1";
    if (key == "Path") {
      current.path = value;
      hasPath = true;
    }
  }
  // No header follows the last section, so it must be closed here or its profile would be lost.
  finish();
  return entries;
}

std::vector<Profile> FirefoxProfilesOf(const BrowserPlace& place, std::string_view iniText,
                                       PathStyle style) {
  std::vector<Profile> profiles;
  for (const ProfilesIniEntry& entry : ParseProfilesIni(iniText)) {
    Profile profile{place.browser, entry.name, "", "", ""};
    if (entry.relative) {
      // A path that could lead out of the place drops this entry only; the others are still taken.
      if (!StaysBelow(entry.path)) continue;
      profile.folder = Joined(place.root, entry.path, style);
      // The same relative path is used below both roots: "Profiles/x" names the data folder under
      // one and the cache folder under the other.
      profile.cacheFolder =
          place.cacheRoot.empty() ? profile.folder : Joined(place.cacheRoot, entry.path, style);
    } else {
      if (!platform::IsAbsolutePath(entry.path, style)) continue;
      profile.folder = entry.path;
      // An absolute path has no counterpart below the cache root, so the cache is looked for in
      // the profile itself.
      profile.cacheFolder = entry.path;
    }
    // Firefox locks each profile on its own, unlike the Chromium family.
    profile.lockFolder = profile.folder;
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

// Accepts "Profile 12" but not "Profile ", "Profile 1a" or a number of more than nine digits. The
// comparison is case-sensitive.
bool IsChromiumProfileFolderName(std::string_view name) {
  if (name == "Default" || name == "Guest Profile") return true;
  if (!name.starts_with("Profile ")) return false;
  const std::string_view number = name.substr(8);
  return !number.empty() && number.size() <= 9 &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Profile ChromiumProfileOf(const BrowserPlace& place, const std::string& folderName,
                          PathStyle style) {
  const std::string folder = Joined(place.root, folderName, style);
  const std::string cache =
      place.cacheRoot.empty() ? folder : Joined(place.cacheRoot, folderName, style);
  // The lock folder is the root shared by the browser's profiles, so BrowserHolds gives one answer
  // for all of them at this place.
  return {place.browser, folderName, folder, cache, place.root};
}

bool BrowserHolds(const Profile& profile) {
  if (FamilyOf(profile.browser) == Family::Firefox) {
    return platform::browser_access::FirefoxProfileHeld(profile.lockFolder);
  }
  return platform::browser_access::ChromiumUserDataHeld(profile.lockFolder);
}

std::vector<Profile> FindProfiles(platform::Platform& platform) {
  constexpr std::size_t kIniLimit = 1 << 20;
  const PathStyle style = platform.Style();
  const EnvironmentLookup environment = [&platform](const std::string& name) {
    return platform.EnvironmentValue(name);
  };
  std::vector<Profile> found;
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> seen;
  // Keeps a profile only if its folder opens and its identity is new. Of two entries for the same
  // folder the first one stays, so the order of the places decides which name and cache folder it
  // has.
  const auto keep = [&](Profile profile) {
    const std::unique_ptr<platform::Folder> folder = platform.OpenFolder(profile.folder);
    if (folder && seen.insert(folder->Identity()).second) found.push_back(std::move(profile));
  };
  for (const BrowserPlace& place : BrowserPlaces(environment, style)) {
    if (FamilyOf(place.browser) == Family::Firefox) {
      const std::optional<std::string> ini = platform::browser_access::ReadSmallFile(
          Joined(place.root, "profiles.ini", style), kIniLimit);
      // No profiles.ini that can be read means no Firefox profile here; the search goes on with
      // the next place.
      if (!ini) continue;
      for (Profile& profile : FirefoxProfilesOf(place, *ini, style)) keep(std::move(profile));
      continue;
    }
    const std::unique_ptr<platform::Folder> root = platform.OpenFolder(place.root);
    if (!root) continue;
    std::vector<std::string> names;
    root->List([&names](const platform::FolderEntry& entry) {
      // Links are left out, so a profile folder that is a link is not followed.
      if (entry.isFolder && !entry.isLink && IsChromiumProfileFolderName(entry.name)) {
        names.push_back(entry.name);
      }
    });
    // Makes the result independent of the listing order. The order is by characters, so "Profile
    // 10" comes before "Profile 2".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) keep(ChromiumProfileOf(place, name, style));
  }
  return found;
}

}  // namespace vardle::browsers
