// Today's browsers: where their profiles are (both path styles, as pure
// code), profiles.ini, and the walk over a real profile's category files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "browsers/catalogue.h"
#include "browsers/profile_files.h"
#include "browsers/profiles.h"
#include "forwarding_platform.h"
#include "test_support.h"

namespace vardle::browsers {
namespace {

using platform::PathStyle;
namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup outlives the argument, often a temporary
// here. An absent name gives nullopt while a name set to "" gives an empty string, so tests can
// feed both.
EnvironmentLookup LookupIn(const Environment& environment) {
  return [environment](const std::string& name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// Flattens each place to "name root | cacheRoot" in the order BrowserPlaces returns them, so one
// vector comparison checks browsers, paths and order together. A place without a cache root ends
// in "| " with nothing behind it.
std::vector<std::string> PlaceLines(const Environment& environment, PathStyle style) {
  std::vector<std::string> lines;
  for (const BrowserPlace& place : BrowserPlaces(LookupIn(environment), style)) {
    lines.push_back(std::string(BrowserName(place.browser)) + " " + place.root + " | " +
                    place.cacheRoot);
  }
  return lines;
}

TEST(BrowserPlaces, LinuxPlacesFollowHomeAndTheXdgFolders) {
  // Firefox takes the first three entries: the plain folder, the snap one and the Flatpak one,
  // whose cache folder is "cache" without a leading dot. The indexes used further down rely on
  // this order.
  const std::vector<std::string> defaults = {
      "firefox /home/u/.mozilla/firefox | /home/u/.cache/mozilla/firefox",
      "firefox /home/u/snap/firefox/common/.mozilla/firefox | "
      "/home/u/snap/firefox/common/.cache/mozilla/firefox",
      "firefox /home/u/.var/app/org.mozilla.firefox/.mozilla/firefox | "
      "/home/u/.var/app/org.mozilla.firefox/cache/mozilla/firefox",
      "chromium /home/u/.config/chromium | /home/u/.cache/chromium",
      "chrome /home/u/.config/google-chrome | /home/u/.cache/google-chrome",
      "edge /home/u/.config/microsoft-edge | /home/u/.cache/microsoft-edge",
      "brave /home/u/.config/BraveSoftware/Brave-Browser | "
      "/home/u/.cache/BraveSoftware/Brave-Browser",
      "vivaldi /home/u/.config/vivaldi | /home/u/.cache/vivaldi",
  };
  EXPECT_EQ(PlaceLines({{"HOME", "/home/u"}}, PathStyle::Posix), defaults);
  // Empty or relative XDG values count as unset, as the XDG rules say.
  EXPECT_EQ(PlaceLines({{"HOME", "/home/u/"}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", "cfg"}},
                       PathStyle::Posix),
            defaults);

  const std::vector<std::string> moved = PlaceLines(
      {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/k"}}, PathStyle::Posix);
  // Only the cache half moves for Firefox, because its root hangs off HOME rather than
  // XDG_CONFIG_HOME.
  EXPECT_EQ(moved[0], "firefox /home/u/.mozilla/firefox | /c/mozilla/firefox");
  EXPECT_EQ(moved[3], "chromium /k/chromium | /c/chromium");

  // Without HOME there is no base for any path, so the list is empty. A relative HOME counts the
  // same, which keeps the search from depending on the working directory.
  EXPECT_TRUE(PlaceLines({}, PathStyle::Posix).empty());
  EXPECT_TRUE(PlaceLines({{"HOME", "relative"}}, PathStyle::Posix).empty());
}

TEST(BrowserPlaces, WindowsPlacesFollowAppDataAndLocalAppData) {
  const Environment both = {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                            {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
  // The Chromium family keeps profile and cache in one tree below LOCALAPPDATA, so its cache root
  // is empty. Firefox splits them: profiles below APPDATA, cache below LOCALAPPDATA.
  const std::vector<std::string> expected = {
      "firefox C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox | "
      "C:\\Users\\u\\AppData\\Local\\Mozilla\\Firefox",
      "chromium C:\\Users\\u\\AppData\\Local\\Chromium\\User Data | ",
      "chrome C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data | ",
      "edge C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\User Data | ",
      "brave C:\\Users\\u\\AppData\\Local\\BraveSoftware\\Brave-Browser\\User Data | ",
      "vivaldi C:\\Users\\u\\AppData\\Local\\Vivaldi\\User Data | ",
  };
  EXPECT_EQ(PlaceLines(both, PathStyle::Windows), expected);
  // With APPDATA alone Firefox stays, with an empty cache root, while the others drop out because
  // their profile root needs LOCALAPPDATA.
  EXPECT_EQ(PlaceLines({{"APPDATA", "C:\\R"}}, PathStyle::Windows),
            std::vector<std::string>{"firefox C:\\R\\Mozilla\\Firefox | "});
  EXPECT_TRUE(PlaceLines({{"APPDATA", "R"}, {"LOCALAPPDATA", ""}}, PathStyle::Windows).empty());
}

// The text starts with a UTF-8 byte order mark and uses CRLF, so a parser must cope with both. The
// '[' ends the last hex escape, as it is no hex digit. Profile1 stands before Profile0, and the
// expected lists follow the file's order, not the numbers. Profile2 climbs out, Profile3 has no
// path, and Install and General are no profile sections, so none of these gives a profile.
constexpr std::string_view kProfilesIni =
    "\xEF\xBB\xBF[Install4F96D1932A9F858E]\r\n"
    "Default=elsewhere.default\r\n"
    "\r\n"
    "[Profile1]\r\n"
    "Name=default-release\r\n"
    "IsRelative=1\r\n"
    "Path=Profiles/abcd.default-release\r\n"
    "Default=1\r\n"
    "\r\n"
    "; a comment\r\n"
    "[Profile0]\r\n"
    "Name=work\r\n"
    "IsRelative=0\r\n"
    "Path=ABSOLUTE\r\n"
    "\r\n"
    "[Profile2]\r\n"
    "Name=climbs out\r\n"
    "IsRelative=1\r\n"
    "Path=../../elsewhere\r\n"
    "\r\n"
    "[Profile3]\r\n"
    "Name=no path\r\n"
    "\r\n"
    "[General]\r\n"
    "StartWithLastProfile=1\r\n"
    "Path=not a profile\r\n";

std::string ProfileLine(const Profile& profile) {
  return profile.name + ": " + profile.folder + " | " + profile.cacheFolder + " | " +
         profile.lockFolder;
}

TEST(FirefoxProfilesOf, RelativePathsBelowThePlaceAbsoluteOnesAsTheyStandClimbersLeftOut) {
  struct Case {
    PathStyle style;
    BrowserPlace place;
    std::string absolute;
    std::vector<std::string> expected;
  };
  // With IsRelative=1 the path is joined to both roots: "Profiles/abcd.default-release" lands
  // below the place's root for the profile and lock folders and below its cache root for the
  // cache, with '/' turned into '\' in the Windows style. With IsRelative=0 the one path serves as
  // all three folders. In the last case "relative\work" is not absolute although the ini says so,
  // and that profile is left out.
  const std::vector<Case> cases = {
      {PathStyle::Posix,
       {Browser::Firefox, "/h/.mozilla/firefox", "/h/.cache/mozilla/firefox"},
       "/data/work",
       {"default-release: /h/.mozilla/firefox/Profiles/abcd.default-release | "
        "/h/.cache/mozilla/firefox/Profiles/abcd.default-release | "
        "/h/.mozilla/firefox/Profiles/abcd.default-release",
        "work: /data/work | /data/work | /data/work"}},
      {PathStyle::Windows,
       {Browser::Firefox, "C:\\R\\Mozilla\\Firefox", "C:\\L\\Mozilla\\Firefox"},
       "D:\\work",
       {"default-release: C:\\R\\Mozilla\\Firefox\\Profiles\\abcd.default-release | "
        "C:\\L\\Mozilla\\Firefox\\Profiles\\abcd.default-release | "
        "C:\\R\\Mozilla\\Firefox\\Profiles\\abcd.default-release",
        "work: D:\\work | D:\\work | D:\\work"}},
      // No cache root (no %LOCALAPPDATA%): the cache is looked for in the profile.
      {PathStyle::Windows,
       {Browser::Firefox, "C:\\R", ""},
       "relative\\work",
       {"default-release: C:\\R\\Profiles\\abcd.default-release | "
        "C:\\R\\Profiles\\abcd.default-release | C:\\R\\Profiles\\abcd.default-release"}},
  };
  for (const Case& c : cases) {
    std::string ini(kProfilesIni);
    // The 8 is the length of "ABSOLUTE". If the marker were missing from the text, find would give
    // npos and replace would throw std::out_of_range.
    ini.replace(ini.find("ABSOLUTE"), 8, c.absolute);
    std::vector<std::string> lines;
    for (const Profile& profile : FirefoxProfilesOf(c.place, ini, c.style)) {
      lines.push_back(ProfileLine(profile));
    }
    EXPECT_EQ(lines, c.expected) << c.place.root;
  }
}

TEST(IsChromiumProfileFolderName, DefaultNumberedProfilesAndTheGuestOnly) {
  for (const char* name : {"Default", "Profile 1", "Profile 27", "Guest Profile"}) {
    EXPECT_TRUE(IsChromiumProfileFolderName(name)) << name;
  }
  // The match is exact in case and length: a number must follow "Profile " and nothing may follow
  // the number. The last name has eleven digits, so the number's length is limited as well.
  for (const char* name : {"System Profile", "Profile ", "Profile x", "Profile 1x", "default",
                           "Crashpad", "Local State", "Profile 12345678901"}) {
    EXPECT_FALSE(IsChromiumProfileFolderName(name)) << name;
  }
}

// --- on real folders

// The native backend with a made-up environment.
class EnvironmentPlatform : public test::ForwardingPlatform {
 public:
  EnvironmentPlatform(platform::Platform& inner, Environment environment)
      : ForwardingPlatform(inner), environment_(std::move(environment)) {}
  // Answers from the map alone and does not fall back to the inner platform, so a name missing
  // there reads as unset. That keeps the real HOME or APPDATA of the machine, and with it real
  // browser profiles, out of the tests.
  std::optional<std::string> EnvironmentValue(const std::string& name) override {
    return LookupIn(environment_)(name);
  }

 private:
  Environment environment_;
};

void Touch(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  test::WriteBytes(path, test::Bytes(content.begin(), content.end()));
}

// The folder helpers must agree with what BrowserPlaces derives from Home(), because the tests
// create files through the helpers while FindProfiles looks them up through the environment. A
// layout changed on one side only would make the profiles seem absent.
class BrowserProfilesOnDisk : public ::testing::Test {
 protected:
  bool Windows() const { return native_->Style() == PathStyle::Windows; }
  // Where the environment points: HOME on Linux, %APPDATA% and
  // %LOCALAPPDATA% on Windows.
  Environment Home() const {
    if (Windows()) {
      return {{"APPDATA", test::PlatformPathOf(dir_.Path() / "Roaming")},
              {"LOCALAPPDATA", test::PlatformPathOf(dir_.Path() / "Local")}};
    }
    return {{"HOME", test::PlatformPathOf(dir_.Path())}};
  }
  fs::path FirefoxRoot() const {
    return Windows() ? dir_.Path() / "Roaming/Mozilla/Firefox" : dir_.Path() / ".mozilla/firefox";
  }
  fs::path FirefoxCacheRoot() const {
    return Windows() ? dir_.Path() / "Local/Mozilla/Firefox"
                     : dir_.Path() / ".cache/mozilla/firefox";
  }
  fs::path ChromiumRoot() const {
    return Windows() ? dir_.Path() / "Local/Chromium/User Data" : dir_.Path() / ".config/chromium";
  }
  fs::path ChromiumCacheRoot() const {
    return Windows() ? ChromiumRoot() : dir_.Path() / ".cache/chromium";
  }

  std::unique_ptr<platform::Platform> native_ = platform::CreateNativePlatform(0, nullptr);
  test::TempDir dir_;
};

TEST_F(BrowserProfilesOnDisk, FindsEachExistingProfileOnce) {
  // Of the three sections, "gone" has no folder on disk, and "again" names main.default a second
  // time with a trailing slash. The first entry wins, so only "main" is expected.
  Touch(FirefoxRoot() / "profiles.ini",
        "[Profile0]\nName=main\nIsRelative=1\nPath=main.default\n"
        "[Profile1]\nName=gone\nIsRelative=1\nPath=gone.default\n"
        "[Profile2]\nName=again\nIsRelative=1\nPath=main.default/\n");
  fs::create_directories(FirefoxRoot() / "main.default");
  for (const char* name : {"Default", "Profile 3", "System Profile", "Crashpad"}) {
    fs::create_directories(ChromiumRoot() / name);
  }
  EnvironmentPlatform platform(*native_, Home());
  std::vector<std::string> found;
  for (const Profile& profile : FindProfiles(platform)) {
    found.push_back(std::string(BrowserName(profile.browser)) + " " + profile.name);
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{"firefox main", "chromium Default", "chromium Profile 3"}));
}

struct Found {
  std::string category;
  std::string path;  // below the temporary folder, '/' between parts
  bool operator==(const Found&) const = default;
};

class ProfileFilesOnDisk : public BrowserProfilesOnDisk {
 protected:
  // Runs ForEachProfileFile and returns one "category path" line per file and sidecar. Duplicates
  // are kept, so a file reported twice would fail the comparison.
  std::vector<std::string> Walk(const Profile& profile, std::vector<Category> categories) {
    EnvironmentPlatform platform(*native_, Home());
    std::vector<std::string> found;
    const std::string base = test::PlatformPathOf(dir_.Path());
    const auto add = [&](Category category, const std::string& path) {
      // Each path must lie below the temporary folder. With base "/tmp/t" (6 characters),
      // "/tmp/t/a/b" is cut at 7 and leaves "a/b", the extra one being the separator.
      std::string relative = path.substr(base.size() + 1);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      found.push_back(std::string(CategoryName(category)) + " " + relative);
    };
    // A database to rebuild carries its sidecars.
    ForEachProfileFile(platform, profile, categories, [&](const FoundFile& file) {
      add(file.category, file.path);
      for (const platform::FolderEntry& sidecar : file.sidecars) {
        add(file.category, file.PathBeside(sidecar.name));
      }
    });
    // Folder enumeration has no fixed order on a real file system, so the lines are sorted before
    // comparing.
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string Relative(const fs::path& path) const {
    return fs::relative(path, dir_.Path()).generic_string();
  }
};

TEST_F(ProfileFilesOnDisk, FirefoxCategoriesFindTheirFilesAndSidecarsAndNothingKept) {
  const fs::path profile = FirefoxRoot() / "p.default";
  const fs::path cache = FirefoxCacheRoot() / "p.default";
  // The list mixes wanted files with ones to keep: logins, keys, preferences, bookmark backups and
  // a .bak copy. formhistory.sqlite-journal has no database beside it and must still be found.
  for (const char* name :
       {"cookies.sqlite", "cookies.sqlite-wal", "places.sqlite", "places.sqlite-wal",
        "favicons.sqlite", "formhistory.sqlite-journal", "sessionstore.jsonlz4",
        "sessionstore-backups/recovery.jsonlz4", "logins.json", "key4.db", "prefs.js",
        "bookmarkbackups/bookmarks-2026-12-01.jsonlz4", "cookies.sqlite.bak"}) {
    Touch(profile / name);
  }
  Touch(cache / "cache2/entries/0A1B");
  Touch(cache / "cache2/doomed/x");
  Touch(cache / "startupCache/startupCache.8.little");
  Touch(cache / "thumbnails/t.png");
  const Profile p{Browser::Firefox, "p", test::PlatformPathOf(profile), test::PlatformPathOf(cache),
                  test::PlatformPathOf(profile)};
  const std::string at = Relative(profile) + "/";
  const std::string cacheAt = Relative(cache) + "/";

  EXPECT_EQ(Walk(p, {Category::History, Category::Cookies, Category::Sessions}),
            (std::vector<std::string>{
                "cookies " + at + "cookies.sqlite",
                "cookies " + at + "cookies.sqlite-wal",
                "history " + at + "favicons.sqlite",
                "history " + at + "formhistory.sqlite-journal",
                "history " + at + "places.sqlite",
                "history " + at + "places.sqlite-wal",
                "sessions " + at + "sessionstore-backups/recovery.jsonlz4",
                "sessions " + at + "sessionstore.jsonlz4",
            }));
  // Asking for the cache alone must give nothing from the profile folder itself, only the files
  // below the cache folder.
  EXPECT_EQ(Walk(p, {Category::Cache}),
            (std::vector<std::string>{
                "cache " + cacheAt + "cache2/doomed/x",
                "cache " + cacheAt + "cache2/entries/0A1B",
                "cache " + cacheAt + "startupCache/startupCache.8.little",
                "cache " + cacheAt + "thumbnails/t.png",
            }));
}

TEST_F(ProfileFilesOnDisk, ChromiumCachesInBothFoldersNestedCookiesAndKeptFilesLeftOut) {
  const fs::path profile = ChromiumRoot() / "Default";
  const fs::path cache = ChromiumCacheRoot() / "Default";
  // Bookmarks, Login Data, Preferences and Network/TransportSecurity are the files to keep; the
  // last lies beside the cookies, so the Network folder cannot be taken as a whole.
  for (const char* name :
       {"Network/Cookies", "Network/Cookies-journal", "History", "History-journal", "Visited Links",
        "Sessions/Session_1", "Current Tabs", "Bookmarks", "Login Data", "Preferences",
        "GPUCache/data_0", "Network/TransportSecurity"}) {
    Touch(profile / name);
  }
  Touch(cache / "Cache/Cache_Data/f_000001");
  Touch(cache / "Code Cache/js/index");
  Touch(ChromiumRoot() / "Local State");
  // An empty cache root is passed on Windows, as BrowserPlaces gives there, and the cache is then
  // expected in the profile folder. On Linux the two folders differ, so GPUCache and Code Cache
  // come from separate trees.
  const Profile p =
      ChromiumProfileOf({Browser::Chromium, test::PlatformPathOf(ChromiumRoot()),
                         Windows() ? std::string() : test::PlatformPathOf(ChromiumCacheRoot())},
                        "Default", native_->Style());
  const std::string at = Relative(profile) + "/";
  const std::string cacheAt = Relative(cache) + "/";

  std::vector<std::string> expected = {
      "cache " + at + "GPUCache/data_0",           "cache " + cacheAt + "Cache/Cache_Data/f_000001",
      "cache " + cacheAt + "Code Cache/js/index",  "cookies " + at + "Network/Cookies",
      "cookies " + at + "Network/Cookies-journal", "history " + at + "History",
      "history " + at + "History-journal",         "history " + at + "Visited Links",
      "sessions " + at + "Current Tabs",           "sessions " + at + "Sessions/Session_1",
  };
  // The prefixes depend on the platform, so the order is settled at run time: on Linux
  // ".cache/chromium" sorts ahead of ".config/chromium", which puts GPUCache behind the other
  // cache lines.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Walk(p, {kCategories.begin(), kCategories.end()}), expected);
}

#ifndef _WIN32
// A link inside a category folder leads out of the profile: the walk never
// enters it (a link to a folder), and reports a link to a file as a link,
// for the shredder to remove the link alone.
TEST_F(ProfileFilesOnDisk, LinksAreNeverFollowedOutOfTheProfile) {
  const fs::path profile = FirefoxRoot() / "p.default";
  Touch(dir_.Path() / "outside/secret");
  Touch(profile / "cache2/entries/real");
  fs::create_directory_symlink(dir_.Path() / "outside", profile / "cache2/entries/out");
  // Here the category folder itself is the link, not something inside it; it is not entered and
  // gives no entry either.
  fs::create_directory_symlink(dir_.Path() / "outside", profile / "sessionstore-backups");
  fs::create_symlink(dir_.Path() / "outside/secret", profile / "cookies.sqlite");
  const std::string path = test::PlatformPathOf(profile);
  const Profile p{Browser::Firefox, "p", path, path, path};

  EnvironmentPlatform platform(*native_, Home());
  std::vector<std::string> found;
  ForEachProfileFile(
      platform, p, std::vector<Category>(kCategories.begin(), kCategories.end()),
      [&](const FoundFile& file) { found.push_back(file.name + (file.isLink ? " (link)" : "")); });
  std::sort(found.begin(), found.end());
  // If a folder link were followed, "secret" would appear in the list. The link to the file shows
  // up under its own name, not its target's.
  EXPECT_EQ(found, (std::vector<std::string>{"cookies.sqlite (link)", "real"}));
}
#endif

}  // namespace
}  // namespace vardle::browsers
