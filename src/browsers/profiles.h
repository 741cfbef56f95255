// The profiles of today's browsers: Firefox (and Firefox ESR) and the
// Chromium family, where each keeps them on Linux (native, snap, flatpak)
// and on Windows. Everything but FindProfiles is pure code, so both path
// styles are tested on one machine.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_style.h"
#include "platform/platform.h"

namespace vardle::browsers {

enum class Family { Firefox, Chromium };

enum class Browser { Firefox, Chromium, Chrome, Edge, Brave, Vivaldi };
inline constexpr std::array<Browser, 6> kBrowsers = {Browser::Firefox, Browser::Chromium,
                                                     Browser::Chrome,  Browser::Edge,
                                                     Browser::Brave,   Browser::Vivaldi};

Family FamilyOf(Browser browser);
// The name `--browser` takes: "firefox", "chromium", "chrome", "edge", "brave", "vivaldi".
std::string_view BrowserName(Browser browser);
// For people: "Firefox", "Chromium", "Google Chrome", "Microsoft Edge", "Brave", "Vivaldi".
std::string_view BrowserTitle(Browser browser);
std::optional<Browser> BrowserNamed(std::string_view name);

// One place where a browser keeps profiles.
struct BrowserPlace {
  Browser browser;
  // Firefox: the folder of profiles.ini; Chromium: the user-data folder.
  std::string root;
  // Where the profiles' caches are kept apart from the profiles (Linux:
  // below XDG_CACHE_HOME; Windows: Firefox below %LOCALAPPDATA%); empty
  // when the caches are inside the profiles.
  std::string cacheRoot;
};

// The environment, as Platform::EnvironmentValue answers.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// Every place the browsers may use, whether or not it exists. A variable
// that is unset, empty or not an absolute path is not used (XDG_* then
// falls back to its default below HOME; without HOME, or %APPDATA% and
// %LOCALAPPDATA% on Windows, their places are left out).
std::vector<BrowserPlace> BrowserPlaces(const EnvironmentLookup& environment,
                                        platform::PathStyle style);

// One [ProfileN] section of Firefox's profiles.ini.
struct ProfilesIniEntry {
  std::string name;
  std::string path;  // as written
  bool relative = false;
};

// The profile sections of a profiles.ini (a UTF-8 BOM, CR LF and comments
// allowed), in order; a section without Path= is left out.
std::vector<ProfilesIniEntry> ParseProfilesIni(std::string_view text);

// A profile found.
struct Profile {
  Browser browser;
  std::string name;         // Firefox: Name= of profiles.ini; Chromium: its folder's name
  std::string folder;       // absolute
  std::string cacheFolder;  // absolute; the profile's own folder when its cache is kept there
  std::string lockFolder;  // where the running browser's lock lies (Chromium: the user-data folder)
};

// The profiles a profiles.ini of `place` names. A relative Path= is taken
// below the place (its cache below the cache root); one that climbs out
// ("..") or is empty is left out. An absolute Path= is taken as it stands,
// its cache inside it (as Firefox does).
std::vector<Profile> FirefoxProfilesOf(const BrowserPlace& place, std::string_view iniText,
                                       platform::PathStyle style);

// A profile folder of a Chromium user-data folder: "Default", "Profile N"
// (N a number) or "Guest Profile".
bool IsChromiumProfileFolderName(std::string_view name);
Profile ChromiumProfileOf(const BrowserPlace& place, const std::string& folderName,
                          platform::PathStyle style);

// Whether the profile's browser runs with it now (its lock, held by a live
// process; a lock left by a browser that is gone does not count). Checked
// through the backend's lock test, never by a process name.
bool BrowserHolds(const Profile& profile);

// Every profile on this system whose folder exists, each folder once
// (by identity: a place reached through a link to another is not counted
// twice). Environment and folders come through `platform`.
std::vector<Profile> FindProfiles(platform::Platform& platform);

}  // namespace vardle::browsers
