// "vardlectl clean" and "vardlectl browsers" on profiles in the sandbox's
// home (Linux: HOME and the XDG folders; Windows: %APPDATA% and
// %LOCALAPPDATA%): what each category takes, what is always kept byte for
// byte, a running browser's profile left alone, a stale lock not counted,
// and a dry run that changes nothing.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "browser_profiles_sandbox.h"

namespace vardle::e2e {
namespace {

class CleanE2e : public BrowserProfilesE2e {
 protected:
  fs::path FirefoxProfile() const {
    return Windows() ? Home() / "Roaming/Mozilla/Firefox/Profiles/t.default"
                     : Home() / ".mozilla/firefox/t.default";
  }
  fs::path FirefoxCache() const {
    return Windows() ? Home() / "Local/Mozilla/Firefox/Profiles/t.default"
                     : Home() / ".cache/mozilla/firefox/t.default";
  }
  fs::path ChromiumCache() const {
    return Windows() ? ChromiumUserData() / "Default" : Home() / ".cache/chromium/Default";
  }

  // A Firefox profile and a Chromium one, each file holding its own name.
  void MakeProfiles() {
    const fs::path ini = Windows() ? FirefoxProfile().parent_path().parent_path() / "profiles.ini"
                                   : FirefoxProfile().parent_path() / "profiles.ini";
    const std::string relative = Windows() ? "Profiles/t.default" : "t.default";
    Make(ini, "[Profile0]\nName=test\nIsRelative=1\nPath=" + relative + "\nDefault=1\n");
    for (const char* name :
         {"cookies.sqlite", "cookies.sqlite-wal", "formhistory.sqlite", "sessionstore.jsonlz4",
          "sessionstore-backups/recovery.jsonlz4", "logins.json", "key4.db", "cert9.db", "prefs.js",
          "bookmarkbackups/bookmarks-2026-12-01.jsonlz4", "extensions/a.xpi"}) {
      Make(FirefoxProfile() / name);
    }
    Make(FirefoxProfile() / FirefoxLock(), "");
    Make(FirefoxCache() / "cache2/entries/0A1B2C");
    Make(FirefoxCache() / "startupCache/startupCache.8.little");
    for (const char* name : {"Network/Cookies", "Network/Cookies-journal", "History",
                             "Visited Links", "Sessions/Session_13", "Current Tabs", "Bookmarks",
                             "Login Data", "Preferences", "Extensions/x/manifest.json"}) {
      Make(ChromiumUserData() / "Default" / name);
    }
    Make(ChromiumUserData() / "Local State");
    Make(ChromiumCache() / "Cache/Cache_Data/f_000001");
  }

  void Make(const fs::path& file, const std::string& content = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << (content.empty() && file.filename() != FirefoxLock()
                                                  ? "trace of " + file.filename().string()
                                                  : content);
  }

  RunResult Clean(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"clean"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Companion(command);
  }

  // vardlectl as the user runs it.
  RunResult Companion(const std::vector<std::string>& arguments) {
    const CommandLine line = backend_.CompanionCommandLine(sandbox_, arguments);
    RunResult result = RunCapturingOutput(sandbox_, line.program, line.arguments, line.environment,
                                          std::chrono::seconds(120));
    result.output = WithoutCarriageReturns(result.output);
    return result;
  }

  std::vector<std::string> Gone(const std::map<std::string, std::string>& before) const {
    std::vector<std::string> gone;
    const auto now = Trees();
    for (const auto& [name, content] : before) {
      if (!now.contains(name)) gone.push_back(fs::path(name).filename().string());
    }
    std::sort(gone.begin(), gone.end());
    return gone;
  }
};

// One case per category (and all at once): exactly its files go, every
// other file of the home stays byte for byte.
TEST_F(CleanE2e, EachCategoryTakesItsFilesAndLeavesEveryOtherByteAsItWas) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> gone;  // file names, sorted
  };
  const std::vector<Case> cases = {
      {{"--cookies"}, {"Cookies", "Cookies-journal", "cookies.sqlite", "cookies.sqlite-wal"}},
      {{"--cache"}, {"0A1B2C", "f_000001", "startupCache.8.little"}},
      {{"--sessions"}, {"Current Tabs", "Session_13", "recovery.jsonlz4", "sessionstore.jsonlz4"}},
      {{"--history", "--browser", "chromium"}, {"History", "Visited Links"}},
  };
  for (const Case& c : cases) {
    RemoveProfiles();
    MakeProfiles();
    const auto before = Trees();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-m", "1"});
    const RunResult result = Clean(options);
    EXPECT_EQ(result.exitCode, 0) << c.options[0] << "\n"
                                  << result.output << result.errorReport.value_or("");
    EXPECT_EQ(Gone(before), c.gone) << c.options[0];
    const auto after = Trees();
    for (const auto& [name, content] : after) {
      EXPECT_EQ(content, before.at(name)) << name;
    }
  }
}

// Firefox's history lives partly in places.sqlite with the bookmarks: one
// that is no database cannot be rebuilt, so it stays and the run says so,
// while the history's whole files go.
TEST_F(CleanE2e, APlacesFileThatIsNoDatabaseIsLeftAndSaidSo) {
  MakeProfiles();
  Make(FirefoxProfile() / "places.sqlite");
  const RunResult result = Clean({"--history", "--browser", "firefox"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(fs::exists(FirefoxProfile() / "formhistory.sqlite"));
  EXPECT_TRUE(fs::exists(FirefoxProfile() / "places.sqlite"));
  EXPECT_NE(result.errorReport.value_or("").find("places.sqlite"), std::string::npos);
}

// A refusal names what the database holds: a table's name is text from the
// file, and reaches the terminal escaped.
TEST_F(CleanE2e, ARefusalNamesTheDatabasesOwnTablesEscaped) {
  MakeProfiles();
  const fs::path places = FirefoxProfile() / "places.sqlite";
  const std::string sql = "PRAGMA user_version = 86; CREATE TABLE \"moz_x\x1b[2J\" (a);";
  ASSERT_EQ(std::system(("sqlite3 '" + places.string() + "' '" + sql + "'").c_str()), 0);
  const RunResult result = Clean({"--history", "--browser", "firefox"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string report = result.errorReport.value_or("");
  EXPECT_NE(report.find("table 'moz_x\\x1B[2J'"), std::string::npos) << report;
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
  EXPECT_TRUE(fs::exists(places));
}

// A running browser holds its lock: its profile is left whole, the other
// browser's cleaned, exit 1. A lock file nobody holds is no running browser.
TEST_F(CleanE2e, ARunningBrowsersProfileIsLeftAloneAStaleLockIsNot) {
  MakeProfiles();
  const auto before = Trees();
  {
    const auto firefox = HoldOpen(FirefoxProfile() / FirefoxLock(), HoldMode::AsProfileLock);
    const RunResult result = Clean({"--cookies", "--sessions"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("left alone: Firefox is running"), std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::exists(FirefoxProfile() / "cookies.sqlite"));
    EXPECT_TRUE(fs::exists(FirefoxProfile() / "sessionstore.jsonlz4"));
    EXPECT_FALSE(fs::exists(ChromiumUserData() / "Default/Network/Cookies"));
  }
  const RunResult stale = Clean({"--cookies"});
  EXPECT_EQ(stale.exitCode, 0) << stale.output << stale.errorReport.value_or("");
  EXPECT_FALSE(fs::exists(FirefoxProfile() / "cookies.sqlite"));
  EXPECT_EQ(TreeOf(FirefoxProfile()).at("logins.json"),
            before.at(fs::relative(FirefoxProfile() / "logins.json", Home()).generic_string()));
}

TEST_F(CleanE2e, DryRunListsEachFileWithItsSizeAndTotalsAndChangesNothing) {
  MakeProfiles();
  const auto before = Trees();
  const RunResult result = Clean({"--cookies", "--dry-run"});
  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  EXPECT_EQ(Trees(), before);
  const std::string cookies = Spell(FirefoxProfile() / "cookies.sqlite");
  EXPECT_NE(result.output.find("  would shred " + cookies + " (23 bytes)\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Would shred 4 files, 90 bytes; nothing was changed.\n"),
            std::string::npos)
      << result.output;
  // What the wipe can promise there, per profile folder.
  EXPECT_NE(result.output.find("  medium of " + Spell(FirefoxProfile()) + ": "), std::string::npos)
      << result.output;
}

TEST_F(CleanE2e, BrowsersListsProfilesFoldersRunningStateAndCategoryTotals) {
  MakeProfiles();
  const RunResult result = Companion({"browsers"});
  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  const std::string firefox = "Firefox profile 'test' in " + Spell(FirefoxProfile()) + "\n";
  const std::size_t at = result.output.find(firefox);
  ASSERT_NE(at, std::string::npos) << result.output;
  const std::string section = result.output.substr(at);
  EXPECT_NE(section.find("  running: no\n"), std::string::npos) << section;
  EXPECT_NE(section.find("  cookies   2 files     50 bytes\n"), std::string::npos) << section;
  EXPECT_NE(result.output.find("Chromium profile 'Default' in " +
                               Spell(ChromiumUserData() / "Default") + "\n"),
            std::string::npos)
      << result.output;
}

// Without a category, clean takes the saved selection, which "settings set
// browser-..." changes; the preview shows the same dry run.
TEST_F(CleanE2e, WithoutCategoriesTheSavedSelectionIsCleanedAndPreviewed) {
  MakeProfiles();
  const RunResult nothing = Clean({});
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(nothing.output,
            "Nothing to clean: no category chosen and none saved (see 'vardlectl clean "
            "--help').\n");

  const RunResult set = Companion({"settings", "set", "browser-sessions", "on"});
  EXPECT_EQ(set.exitCode, 0) << set.errorReport.value_or("");
  EXPECT_EQ(set.output, "browser-sessions set to on\n");
  const RunResult preview = Companion({"preview"});
  EXPECT_NE(preview.output.find("Then 'vardlectl clean' (saved: sessions):\n"), std::string::npos)
      << preview.output;
  EXPECT_NE(
      preview.output.find("  would shred " + Spell(FirefoxProfile() / "sessionstore.jsonlz4")),
      std::string::npos)
      << preview.output;
  EXPECT_TRUE(fs::exists(FirefoxProfile() / "sessionstore.jsonlz4"));

  const RunResult saved = Clean({"-m", "0"});
  EXPECT_EQ(saved.exitCode, 0) << saved.errorReport.value_or("");
  EXPECT_FALSE(fs::exists(FirefoxProfile() / "sessionstore.jsonlz4"));
  EXPECT_FALSE(fs::exists(ChromiumUserData() / "Default/Current Tabs"));
  EXPECT_TRUE(fs::exists(FirefoxProfile() / "cookies.sqlite"));
}

TEST_F(CleanE2e, UsageErrorsExitTwoAndTouchNothing) {
  MakeProfiles();
  const auto before = Trees();
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--browser", "netscape"}, {"--browser"}, {"-m", "11"}, {"--cookie"}, {"cookies"}}) {
    const RunResult result = Clean(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments[0];
    EXPECT_EQ(result.output, "") << arguments[0];
  }
  EXPECT_EQ(Trees(), before);
}

}  // namespace
}  // namespace vardle::e2e
