// Firefox's places.sqlite rebuilt on disk: the files read through claims,
// the new file written beside them, the old ones shredded in an order that
// leaves the most complete database when one cannot be, and the new one
// taking the old one's name, owner and mode.
#include "browsers/places_rebuild.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shredder/shred.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vardle::browsers {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Closer {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};

// Every file of the folder with its content.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadText(entry.path());
  }
  return files;
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class PlacesRebuildTest : public testing::Test {
 protected:
  // places.sqlite with a visit in the database file and another in its log,
  // as a Firefox that ended without closing it leaves them.
  void MakeDatabase() {
    const fs::path work = scratch_.Path() / "places.sqlite";
    sqlite3* opened = nullptr;
    ASSERT_EQ(sqlite3_open(work.string().c_str(), &opened), SQLITE_OK);
    const std::unique_ptr<sqlite3, Closer> database(opened);
    const std::string sql = ReadText(VARDLE_PLACES_SCHEMA) + R"SQL(
      PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;
      INSERT INTO moz_origins (id, prefix, host, frecency) VALUES (1, 'https://', 'a.example', 1);
      INSERT INTO moz_places (id, url, title, origin_id, foreign_count)
        VALUES (1, 'https://a.example/visited-in-file', 'kept page', 1, 1),
               (2, 'https://a.example/only-visited', 'gone page', 1, 0);
      INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid)
        VALUES (100, 1, 1, 3, 0, 'Kept Bookmark', 'bmguid000100');
      PRAGMA wal_checkpoint(TRUNCATE);
      INSERT INTO moz_historyvisits (place_id, visit_date) VALUES (2, 1), (1, 2);)SQL";
    ASSERT_EQ(sqlite3_exec(opened, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(opened);
    for (const char* name : {"places.sqlite", "places.sqlite-wal"}) {
      fs::copy_file(scratch_.Path() / name, profile_.Path() / name);
    }
    ASSERT_GT(fs::file_size(profile_.Path() / "places.sqlite-wal"), 0u);
  }

  // Rebuilds the profile's places.sqlite as the walk would find it; `shred`
  // shreds for real unless it says otherwise.
  PlacesOutcome Rebuild(const std::function<bool(const std::string&)>& shredFails = {},
                        bool dryRun = false) {
    const std::unique_ptr<platform::Folder> folder =
        native_->OpenFolder(test::PlatformPathOf(profile_.Path()));
    std::map<std::string, platform::FolderEntry> entries;
    folder->List([&](const platform::FolderEntry& entry) { entries[entry.name] = entry; });
    const platform::FolderEntry& main = entries.at("places.sqlite");
    FoundFile found{Category::History,
                    ItemKind::PartialDatabase,
                    test::PlatformPathOf(profile_.Path() / "places.sqlite"),
                    *folder,
                    main.name,
                    main.identity,
                    main.isLink,
                    {}};
    for (const char* sidecar :
         {"places.sqlite-wal", "places.sqlite-shm", "places.sqlite-journal"}) {
      if (entries.contains(sidecar)) found.sidecars.push_back(entries.at(sidecar));
    }
    return RebuildPlaces(
        found, dryRun, [&](std::unique_ptr<platform::ClaimedFile> held, const std::string& name) {
          shredded_.push_back(name);
          if (shredFails && shredFails(name)) return false;
          return shredder::ShredClaimed(*native_, std::move(held), name, 1, false, {}, {})
                     .outcome == shredder::ShredOutcome::Deleted;
        });
  }

  std::string Rows(const std::string& sql) const {
    sqlite3* opened = nullptr;
    sqlite3_open_v2((profile_.Path() / "places.sqlite").string().c_str(), &opened,
                    SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, Closer> database(opened);
    std::string rows;
    sqlite3_exec(
        opened, sql.c_str(),
        [](void* into, int columns, char** values, char**) {
          for (int i = 0; i < columns; ++i) *static_cast<std::string*>(into) += values[i];
          *static_cast<std::string*>(into) += "\n";
          return 0;
        },
        &rows, nullptr);
    return rows;
  }

  std::unique_ptr<platform::Platform> native_ = platform::CreateNativePlatform(0, nullptr);
  test::TempDir scratch_;
  test::TempDir profile_;
  std::vector<std::string> shredded_;
};

TEST_F(PlacesRebuildTest, TheLogGoesFirstTheFileLastAndTheRebuiltFileTakesItsPlace) {
  MakeDatabase();
  const PlacesOutcome outcome = Rebuild();
  ASSERT_TRUE(outcome.rebuilt) << outcome.problem;
  EXPECT_EQ(shredded_, (std::vector<std::string>{"places.sqlite-wal", "places.sqlite"}));
  EXPECT_EQ(outcome.visitsRemoved, 2u);
  EXPECT_EQ(outcome.pagesRemoved, 1u);
  EXPECT_EQ(NamesIn(profile_.Path()), std::set<std::string>{"places.sqlite"});
  EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows("SELECT b.title || ' ' || p.url FROM moz_bookmarks b JOIN moz_places p"
                 " ON p.id = b.fk"),
            "Kept Bookmark https://a.example/visited-in-file\n");
  EXPECT_EQ(ReadText(profile_.Path() / "places.sqlite").find("only-visited"), std::string::npos);
}

TEST_F(PlacesRebuildTest, ADryRunTellsAndChangesNothing) {
  MakeDatabase();
  const auto before = FilesIn(profile_.Path());
  const PlacesOutcome outcome = Rebuild({}, /*dryRun=*/true);
  EXPECT_TRUE(outcome.rebuilt) << outcome.problem;
  EXPECT_EQ(outcome.filesShredded, 2u);
  EXPECT_TRUE(shredded_.empty());
  EXPECT_EQ(FilesIn(profile_.Path()), before);
}

// The log holds rows the file does not: once it is gone, the rebuilt copy is
// the only complete one and is kept; before that, nothing has changed.
TEST_F(PlacesRebuildTest, AFileThatCannotBeShreddedLeavesTheMostCompleteDatabase) {
  MakeDatabase();
  const auto before = FilesIn(profile_.Path());
  const PlacesOutcome logKept =
      Rebuild([](const std::string& name) { return name.ends_with("-wal"); });
  EXPECT_FALSE(logKept.rebuilt);
  EXPECT_NE(logKept.problem.find("left as it was"), std::string::npos) << logKept.problem;
  EXPECT_EQ(FilesIn(profile_.Path()), before);

  shredded_.clear();
  const PlacesOutcome fileKept =
      Rebuild([](const std::string& name) { return name == "places.sqlite"; });
  EXPECT_FALSE(fileKept.rebuilt);
  EXPECT_NE(fileKept.problem.find("kept as places.sqlite.vardle-new"), std::string::npos)
      << fileKept.problem;
  EXPECT_EQ(NamesIn(profile_.Path()),
            (std::set<std::string>{"places.sqlite", "places.sqlite.vardle-new"}));
}

// A name already taken beside it is never written over.
TEST_F(PlacesRebuildTest, TheNewFileNeverTakesAnExistingName) {
  MakeDatabase();
  test::WriteBytes(profile_.Path() / "places.sqlite.vardle-new", {'x'});
  const PlacesOutcome outcome = Rebuild();
  ASSERT_TRUE(outcome.rebuilt) << outcome.problem;
  EXPECT_EQ(ReadText(profile_.Path() / "places.sqlite.vardle-new"), "x");
  EXPECT_EQ(NamesIn(profile_.Path()),
            (std::set<std::string>{"places.sqlite", "places.sqlite.vardle-new"}));
}

#ifndef _WIN32
// Held from the read to the shred: another process that opens the database
// meanwhile (and may have written it) keeps it from being overwritten.
// The other process's open waits for the claim's lease to go: its break is
// pending once /proc/locks says so of this process's lease on `file`.
bool LeaseBreakPending(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  const std::string mine = " " + std::to_string(::getpid()) + " ";
  for (int tries = 0; tries < 500; ++tries) {
    std::istringstream locks(ReadText("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
      if (line.find("LEASE  BREAKING") != std::string::npos &&
          line.find(mine) != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    ::usleep(10'000);
  }
  return false;
}

TEST_F(PlacesRebuildTest, AnOpenByAnotherProcessAfterTheReadKeepsTheFile) {
  MakeDatabase();
  const std::string command =
      "cat '" + (profile_.Path() / "places.sqlite").string() + "' >/dev/null";
  FILE* reader = nullptr;
  const PlacesOutcome outcome = Rebuild([&](const std::string& name) {
    if (name == "places.sqlite") {
      reader = ::popen(command.c_str(), "r");
      EXPECT_TRUE(LeaseBreakPending(profile_.Path() / name));
    }
    return false;
  });
  ASSERT_NE(reader, nullptr);
  ::pclose(reader);
  EXPECT_FALSE(outcome.rebuilt);
  EXPECT_TRUE(fs::exists(profile_.Path() / "places.sqlite"));
  EXPECT_NE(outcome.problem.find("kept as places.sqlite.vardle-new"), std::string::npos)
      << outcome.problem;
}

TEST_F(PlacesRebuildTest, TheRebuiltFileHasTheOldOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  MakeDatabase();
  const fs::path main = profile_.Path() / "places.sqlite";
  ASSERT_EQ(::chown(main.c_str(), 65534, 65533), 0);
  ASSERT_EQ(::chmod(main.c_str(), 0640), 0);
  ASSERT_TRUE(Rebuild().rebuilt);
  struct stat status {};
  ASSERT_EQ(::stat(main.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65533u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A link among its files: nothing is read through it, nothing changes.
TEST_F(PlacesRebuildTest, ALinkForALogIsLeftAloneWithTheWholeDatabase) {
  MakeDatabase();
  const fs::path elsewhere = scratch_.Path() / "elsewhere-wal";
  fs::rename(profile_.Path() / "places.sqlite-wal", elsewhere);
  fs::create_symlink(elsewhere, profile_.Path() / "places.sqlite-wal");
  const auto before = FilesIn(profile_.Path());
  const std::string target = ReadText(elsewhere);
  const PlacesOutcome outcome = Rebuild();
  EXPECT_FALSE(outcome.rebuilt);
  EXPECT_NE(outcome.problem.find("a link"), std::string::npos) << outcome.problem;
  EXPECT_EQ(FilesIn(profile_.Path()), before);
  EXPECT_EQ(ReadText(elsewhere), target);
}
#endif

}  // namespace
}  // namespace vardle::browsers
