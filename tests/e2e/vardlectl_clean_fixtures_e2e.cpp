// "vardlectl clean" on real browser profiles (tests/fixtures/browsers: made
// by Firefox ESR and Chromium themselves, see the README there), laid out in
// the sandbox's home (Linux) or the Wine prefix user's AppData (Windows):
// the traces of each category gone from every byte, bookmarks and passwords
// kept, the rebuilt places.sqlite sound, a running browser's profile left
// alone, stale locks not counted, and a dry run that changes nothing.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include "browser_profiles_sandbox.h"

namespace vardle::e2e {
namespace {

const fs::path kFixtures = VARDLE_BROWSER_FIXTURES;

// The markers the fixtures' pages left (see the fixtures' README).
constexpr const char* kHistoryMarker = "VARDLEHISTORY";
constexpr const char* kCookieMarker = "VARDLECOOKIE";

const std::vector<std::string> kAllCategories = {"--cache", "--cookies", "--history", "--sessions"};

void Extract(const fs::path& archive, const fs::path& folder) {
  fs::create_directories(folder);
  const std::string command = "tar -xJf '" + archive.string() + "' -C '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("cannot extract " + archive.string());
}

// Moves what `from` holds into `to` (made when missing), merging folders.
void MoveInto(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_directory() && !entry.is_symlink() && fs::exists(target)) {
      MoveInto(entry.path(), target);
    } else {
      fs::rename(entry.path(), target);
    }
  }
}

// A database opened read-only, closed on destruction.
class Database {
 public:
  explicit Database(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Every row of `query`, its columns joined by '|' (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& query) const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      throw std::runtime_error(query + ": " + sqlite3_errmsg(db_));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    std::vector<std::string> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(raw); ++column) {
        if (column > 0) row += '|';
        const unsigned char* text = sqlite3_column_text(raw, column);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    if (step != SQLITE_DONE) throw std::runtime_error(query + ": " + sqlite3_errmsg(db_));
    return rows;
  }
  std::string Value(const std::string& query) const {
    const std::vector<std::string> rows = Rows(query);
    return rows.empty() ? "" : rows.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Titles, URLs and keywords of every bookmark, in order.
constexpr const char* kBookmarksQuery =
    "SELECT b.title, p.url, k.keyword FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk "
    "LEFT JOIN moz_keywords k ON k.place_id = p.id WHERE b.type = 1 ORDER BY b.id";

enum class Firefox { Quit, Killed };

class FixturesE2e : public BrowserProfilesE2e {
 protected:
  void SetUp() override {
    BrowserProfilesE2e::SetUp();
    // The fixtures as packed, for what must stay as it was.
    for (const char* name : {"firefox-clean", "firefox-killed", "chromium"}) {
      Extract(kFixtures / (std::string(name) + ".tar.xz"), Pristine(name));
    }
  }

  fs::path Pristine(const std::string& name) const { return sandbox_.Root() / "pristine" / name; }
  static std::string FixtureName(Firefox which) {
    return which == Firefox::Quit ? "firefox-clean" : "firefox-killed";
  }
  fs::path FirefoxRoot() const {
    return Windows() ? Home() / "Roaming/Mozilla/Firefox" : Home() / ".mozilla/firefox";
  }
  fs::path FirefoxProfile(Firefox which) const {
    return FirefoxRoot() / (Windows() ? "Profiles" : "") / (FixtureName(which) + ".default");
  }
  fs::path FirefoxCache(Firefox which) const {
    return (Windows() ? Home() / "Local/Mozilla/Firefox/Profiles"
                      : Home() / ".cache/mozilla/firefox") /
           (FixtureName(which) + ".default");
  }
  fs::path ChromiumCache() const {
    return Windows() ? ChromiumUserData() : Home() / ".cache/chromium";
  }

  // Both Firefox fixtures (one profiles.ini) and the Chromium one, where
  // each browser keeps them on this system.
  void LayOutFixtures() {
    const fs::path unpacked = sandbox_.Root() / "unpacked";
    fs::remove_all(unpacked);
    std::string ini;
    for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
      const std::string name = FixtureName(which);
      Extract(kFixtures / (name + ".tar.xz"), unpacked / name);
      MoveInto(unpacked / name / "profile", FirefoxProfile(which));
      MoveInto(unpacked / name / "cache", FirefoxCache(which));
      if (Windows()) {  // Firefox on Windows: parent.lock, no "lock" link
        fs::rename(FirefoxProfile(which) / ".parentlock", FirefoxProfile(which) / "parent.lock");
        fs::remove(FirefoxProfile(which) / "lock");
      }
      const std::string index = std::to_string(ini.empty() ? 0 : 1);
      ini += "[Profile" + index + "]\nName=" + name +
             "\nIsRelative=1\nPath=" + (Windows() ? "Profiles/" : "") + name + ".default\n\n";
    }
    WriteWholeFile(FirefoxRoot() / "profiles.ini", ini);
    Extract(kFixtures / "chromium.tar.xz", unpacked / "chromium");
    MoveInto(unpacked / "chromium/user-data", ChromiumUserData());
    MoveInto(unpacked / "chromium/cache", ChromiumCache());
    fs::remove_all(unpacked);
  }

  RunResult Clean(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "clean");
    const CommandLine line = backend_.CompanionCommandLine(sandbox_, arguments);
    RunResult result = RunCapturingOutput(sandbox_, line.program, line.arguments, line.environment,
                                          std::chrono::seconds(120));
    result.output = WithoutCarriageReturns(result.output);
    return result;
  }
  static std::vector<std::string> WithFastestMethod(std::vector<std::string> options) {
    options.insert(options.end(), {"-m", "1"});
    return options;
  }
  static std::string Joined(const std::vector<std::string>& options) {
    std::string joined;
    for (const std::string& option : options) joined += option + " ";
    return joined;
  }
};

// The files (by their path below Home()) in which a marker must be gone.
using Scope = std::function<bool(const std::string&)>;

bool NamedLike(const std::string& path, std::initializer_list<const char*> prefixes) {
  const std::string name = fs::path(path).filename().string();
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const char* prefix) { return name.starts_with(prefix); });
}

// After a category is cleaned, its traces are in no byte of the files left
// (the killed Firefox's WAL included): all four at once leave none anywhere
// in the profiles and their caches.
TEST_F(FixturesE2e, TheCategoriesTracesAreInNoByteOfWhatIsLeft) {
  struct Case {
    std::vector<std::string> options;
    std::vector<const char*> markers;
    Scope scope;
  };
  const std::vector<Case> cases = {
      {kAllCategories, {kHistoryMarker, kCookieMarker}, [](const std::string&) { return true; }},
      {{"--history"},
       {kHistoryMarker},
       [](const std::string& path) {
         return NamedLike(
             path, {"places.sqlite", "favicons.sqlite", "formhistory.sqlite", "History", "Favicons",
                    "Top Sites", "Shortcuts", "Visited Links", "Network Action Predictor"});
       }},
      {{"--cookies"},
       {kCookieMarker},
       [](const std::string& path) {
         return NamedLike(path, {"cookies.sqlite", "Cookies"});
       }},
  };
  for (const Case& c : cases) {
    RemoveProfiles();
    LayOutFixtures();
    const auto before = Trees();
    const RunResult result = Clean(WithFastestMethod(c.options));
    EXPECT_EQ(result.exitCode, 0) << Joined(c.options) << "\n"
                                  << result.output << result.errorReport.value_or("");
    for (const char* marker : c.markers) {
      // The fixture holds it to begin with, where the case looks.
      EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const auto& file) {
        return c.scope(file.first) && file.second.find(marker) != std::string::npos;
      })) << marker;
      for (const auto& [path, content] : Trees()) {
        if (!c.scope(path)) continue;
        EXPECT_EQ(content.find(marker), std::string::npos)
            << Joined(c.options) << ": " << marker << " in " << path;
      }
    }
  }
}

// Whatever is cleaned, the bookmarks (Firefox's rows, read with SQLite: titles,
// URLs, keywords) and the passwords, keys, certificates and preferences stay.
TEST_F(FixturesE2e, BookmarksPasswordsAndPreferencesAreKept) {
  struct Kept {
    fs::path file;      // in the home, after the run
    fs::path pristine;  // the same as packed
  };
  std::vector<Kept> kept;
  for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
    for (const char* name : {"key4.db", "cert9.db", "prefs.js"}) {
      kept.push_back(
          {FirefoxProfile(which) / name, Pristine(FixtureName(which)) / "profile" / name});
    }
  }
  for (const char* name :
       {"Default/Bookmarks", "Default/Login Data", "Default/Preferences", "Local State"}) {
    kept.push_back({ChromiumUserData() / name, Pristine("chromium") / "user-data" / name});
  }
  std::map<Firefox, std::vector<std::string>> bookmarks;
  for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
    bookmarks[which] =
        Database(Pristine(FixtureName(which)) / "profile/places.sqlite").Rows(kBookmarksQuery);
    ASSERT_EQ(bookmarks[which].size(), 2u) << FixtureName(which);
    EXPECT_NE(bookmarks[which][0].find("|vardlekeyword"), std::string::npos) << bookmarks[which][0];
  }

  std::vector<std::vector<std::string>> optionSets = {kAllCategories};
  for (const std::string& category : kAllCategories) optionSets.push_back({category});
  for (const std::vector<std::string>& options : optionSets) {
    RemoveProfiles();
    LayOutFixtures();
    const RunResult result = Clean(WithFastestMethod(options));
    EXPECT_EQ(result.exitCode, 0) << Joined(options) << "\n"
                                  << result.output << result.errorReport.value_or("");
    for (const Kept& k : kept) {
      ASSERT_TRUE(fs::exists(k.file)) << Joined(options) << k.file;
      EXPECT_TRUE(ReadWholeFile(k.file) == ReadWholeFile(k.pristine)) << Joined(options) << k.file;
    }
    for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
      EXPECT_TRUE(fs::is_directory(FirefoxProfile(which) / "bookmarkbackups")) << Joined(options);
      EXPECT_EQ(Database(FirefoxProfile(which) / "places.sqlite").Rows(kBookmarksQuery),
                bookmarks[which])
          << Joined(options) << FixtureName(which);
    }
  }
}

// The rebuilt places.sqlite: sound, without a visit or an unbookmarked
// place, its bookmarked places kept with their counts reset, and with the
// old file's owner and mode.
TEST_F(FixturesE2e, RebuiltPlacesPassesTheIntegrityCheckAndHoldsOnlyTheBookmarks) {
  LayOutFixtures();
  const bool asRoot = !Windows() && ::geteuid() == 0;
  for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
    const fs::path places = FirefoxProfile(which) / "places.sqlite";
    fs::permissions(places, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (asRoot) {
      ASSERT_EQ(::chown(places.c_str(), 4321, 4321), 0);
    }
  }
  const RunResult result = Clean(WithFastestMethod({"--history", "--browser", "firefox"}));
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errorReport.value_or("");
  for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
    const std::string name = FixtureName(which);
    const fs::path places = FirefoxProfile(which) / "places.sqlite";
    struct stat status {};
    ASSERT_EQ(::stat(places.c_str(), &status), 0) << name;
    if (!Windows()) {
      EXPECT_EQ(status.st_mode & 07777, 0640u) << name;
    }
    if (asRoot) {
      EXPECT_EQ(status.st_uid, 4321u) << name;
    }
    const Database database(places);
    EXPECT_EQ(database.Value("PRAGMA integrity_check"), "ok") << name;
    EXPECT_EQ(database.Value("SELECT count(*) FROM moz_historyvisits"), "0") << name;
    EXPECT_EQ(database.Rows("SELECT url FROM moz_places WHERE id NOT IN (SELECT fk FROM "
                            "moz_bookmarks WHERE fk IS NOT NULL)"),
              std::vector<std::string>{})
        << name;
    EXPECT_EQ(database.Rows("SELECT title, visit_count FROM moz_places WHERE url LIKE "
                            "'%VARDLEBOOKMARK-VISITED'"),
              std::vector<std::string>{"VARDLEBOOKMARK visited page|0"})
        << name;
  }
}

// A running browser's profile (its lock held as the browser holds it) is
// left whole, the others are cleaned, exit 1.
TEST_F(FixturesE2e, ARunningBrowsersProfileIsLeftWhole) {
  struct Case {
    std::string browser;
    fs::path folder;   // all that must stay
    fs::path cleaned;  // a file another profile loses
  };
  const std::vector<Case> cases = {
      {"firefox", FirefoxProfile(Firefox::Quit), ChromiumUserData() / "Default/Cookies"},
      {"chromium", ChromiumUserData(), FirefoxProfile(Firefox::Quit) / "cookies.sqlite"},
  };
  for (const Case& c : cases) {
    RemoveProfiles();
    LayOutFixtures();
    std::unique_ptr<HeldFile> held;
    if (c.browser == "firefox") {
      held = HoldOpen(FirefoxProfile(Firefox::Quit) / FirefoxLock(), HoldMode::AsProfileLock);
    } else if (Windows()) {
      WriteWholeFile(ChromiumUserData() / "lockfile", "");
      held = HoldOpen(ChromiumUserData() / "lockfile", HoldMode::AsProfileLock);
    } else {  // this host, a process that lives: the test's own
      std::array<char, 256> host{};
      ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
      fs::create_symlink(std::string(host.data()) + "-" + std::to_string(::getpid()),
                         ChromiumUserData() / "SingletonLock");
    }
    const auto before = TreeOf(c.folder);
    const RunResult result = Clean(WithFastestMethod(kAllCategories));
    EXPECT_EQ(result.exitCode, 1) << c.browser << "\n" << result.output;
    EXPECT_TRUE(TreeOf(c.folder) == before) << c.browser;
    EXPECT_FALSE(fs::exists(c.cleaned)) << c.browser << "\n" << result.output;
  }
}

// Locks left by browsers that are gone: the killed Firefox's .parentlock and
// lock link, a SingletonLock naming a process that no longer exists
// (Windows: a lockfile nobody holds). Their profiles are cleaned.
TEST_F(FixturesE2e, LocksLeftByABrowserThatIsGoneDoNotCount) {
  LayOutFixtures();
  ASSERT_TRUE(fs::exists(FirefoxProfile(Firefox::Killed) / FirefoxLock()));
  ASSERT_GT(fs::file_size(FirefoxProfile(Firefox::Killed) / "cookies.sqlite-wal"), 0u);
  if (Windows()) {
    WriteWholeFile(ChromiumUserData() / "lockfile", "");
  } else {
    std::array<char, 256> host{};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    // Above the kernel's largest process number: no process has it.
    fs::create_symlink(std::string(host.data()) + "-4194305", ChromiumUserData() / "SingletonLock");
  }
  const RunResult result = Clean(WithFastestMethod({"--cookies", "--sessions"}));
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errorReport.value_or("");
  for (const fs::path& gone : {FirefoxProfile(Firefox::Killed) / "cookies.sqlite",
                               FirefoxProfile(Firefox::Killed) / "cookies.sqlite-wal",
                               ChromiumUserData() / "Default/Cookies",
                               FirefoxProfile(Firefox::Quit) / "sessionstore.jsonlz4"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(TreeOf(ChromiumUserData() / "Default/Sessions").empty());
}

// A dry run of every category changes no byte and names the database it
// would rebuild.
TEST_F(FixturesE2e, DryRunChangesNoByteAndNamesPlaces) {
  LayOutFixtures();
  const auto before = Trees();
  const RunResult result =
      Clean(WithFastestMethod({"--cache", "--cookies", "--history", "--sessions", "--dry-run"}));
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errorReport.value_or("");
  EXPECT_TRUE(Trees() == before);
  for (const Firefox which : {Firefox::Quit, Firefox::Killed}) {
    EXPECT_NE(result.output.find(Spell(FirefoxProfile(which) / "places.sqlite")), std::string::npos)
        << result.output;
  }
}

}  // namespace
}  // namespace vardle::e2e
