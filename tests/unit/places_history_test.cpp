// Firefox's places database rebuilt without its history, on databases made
// from the layout a real Firefox creates.
#include "places/places_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vardle::places {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as stored, with no line ends translated on Windows. A file that
// can't be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

// The raw bytes are searched, not the rows, so text left behind in free pages or in unused parts
// of a page is found where a query would show nothing. The text should be plain ASCII: where char
// is signed, a letter above 0x7F would be compared as a negative number and never match.
bool Holds(const Bytes& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

struct Closer {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

// The check returns from this function only, not from the test that called it. After a failed
// statement the test runs on, with the failure and its SQL reported.
void Execute(sqlite3* database, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "") << "\n"
      << sql;
}

// Each value is followed by '|' and each row by a line break, so a single count of zero reads
// "0|\n". The result code is not looked at: a query that fails outright gives an empty string,
// which differs from the texts expected below.
std::string Rows(sqlite3* database, const std::string& sql) {
  std::string rows;
  sqlite3_exec(
      database, sql.c_str(),
      [](void* into, int columns, char** values, char**) {
        // SQLite's C callback can't capture, so the string comes in through the void pointer.
        // Returning 0 asks for the next row; another value would end the query early.
        auto& text = *static_cast<std::string*>(into);
        for (int i = 0; i < columns; ++i) text += std::string(values[i] ? values[i] : "NULL") + "|";
        text += "\n";
        return 0;
      },
      &rows, nullptr);
  return rows;
}

// A database of the rebuilt bytes, opened from a file of its own.
Database OpenRebuilt(const fs::path& folder, const Bytes& bytes) {
  const fs::path path = folder / "rebuilt.sqlite";
  // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
  // flushed and the file closed before SQLite opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  sqlite3* opened = nullptr;
  // Read-only, so that the checks can't alter what they look at.
  sqlite3_open_v2(path.string().c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  return Database(opened);
}

// History whose every byte can be looked for: pages, titles, hosts, typed
// input, a download. Bookmarks: one page also visited, one never visited,
// and a keyword's page.
constexpr std::string_view kHistory = R"SQL(
INSERT INTO moz_origins (id, prefix, host, frecency) VALUES
  (1, 'https://', 'history-host.example', 100),
  (2, 'https://', 'bookmark.example', 100),
  (3, 'https://', 'keyword.example', 10);
INSERT INTO moz_places (id, url, title, rev_host, visit_count, typed, frecency, last_visit_date,
                        guid, foreign_count, url_hash, origin_id) VALUES
  (1, 'https://history-host.example/visited-secret-1', 'history title one', 'elpmaxe.tsoh-yrotsih.', 2, 1, 200, 1700000000000000, 'guidhist0001', 0, 11, 1),
  (2, 'https://history-host.example/visited-secret-2', 'history title two', 'elpmaxe.tsoh-yrotsih.', 1, 0, 100, 1700000001000000, 'guidhist0002', 0, 12, 1),
  (3, 'https://bookmark.example/kept-and-visited', 'kept visited title', 'elpmaxe.kramkoob.', 3, 1, 300, 1700000002000000, 'guidbook0003', 1, 13, 2),
  (4, 'https://bookmark.example/kept-never-visited', 'kept unvisited title', 'elpmaxe.kramkoob.', 0, 0, 50, NULL, 'guidbook0004', 1, 14, 2),
  (5, 'https://keyword.example/search?q=%s', 'keyword page', 'elpmaxe.drowyek.', 0, 0, 10, NULL, 'guidkeyw0005', 1, 15, 3);
INSERT INTO moz_historyvisits (id, from_visit, place_id, visit_date, visit_type, session) VALUES
  (1, 0, 1, 1700000000000000, 1, 0), (2, 1, 1, 1700000000500000, 1, 0),
  (3, 0, 2, 1700000001000000, 2, 0), (4, 0, 3, 1700000002000000, 1, 0),
  (5, 4, 3, 1700000002100000, 1, 0), (6, 0, 3, 1700000002200000, 1, 0);
INSERT INTO moz_inputhistory (place_id, input, use_count) VALUES (1, 'typed-secret-input', 1.0);
INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, lastModified, guid) VALUES
  (100, 1, 3, 3, 0, 'Bookmark Visited', 1, 1, 'bmguid000100'),
  (101, 1, 4, 3, 1, 'Bookmark Unvisited', 1, 1, 'bmguid000101');
INSERT INTO moz_keywords (id, keyword, place_id) VALUES (1, 'kw', 5);
INSERT INTO moz_anno_attributes (id, name) VALUES (1, 'downloads/destinationFileURI'),
                                                  (2, 'some/page-annotation');
INSERT INTO moz_annos (place_id, anno_attribute_id, content) VALUES
  (2, 1, 'file:///home/user/Downloads/downloaded-secret.pdf'),
  (3, 1, 'file:///home/user/Downloads/bookmarked-download-secret.pdf'),
  (4, 2, 'kept page annotation');
INSERT INTO moz_places_metadata (place_id, created_at, updated_at, total_view_time)
  VALUES (1, 1, 1, 5000);
INSERT INTO moz_places_metadata_search_queries (id, terms) VALUES (1, 'searched-secret-terms');
ANALYZE;
)SQL";

// These texts stand in the rows above and must be gone from the bytes.
// "bookmarked-download-secret" belongs to a page that stays because of its bookmark, so dropping
// history pages alone would not remove it.
constexpr std::array<std::string_view, 8> kHistoryMarkers = {
    "visited-secret-1",     "visited-secret-2",      "history title one",
    "typed-secret-input",   "downloaded-secret.pdf", "bookmarked-download-secret",
    "history-host.example", "searched-secret-terms"};

// Create() fills a database and keeps its connection open, Checkpoint() decides whether the rows
// lie in the database file or in the log, and Files() copies both as bytes. The rebuild gets those
// bytes only, never the connection.
class PlacesHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so different tests don't meet in one folder. It is
    // emptied first, as a broken-off run may have left files there.
    folder_ = fs::temp_directory_path() /
              ("vardle-places-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The connection has to be closed before its files are removed, or Windows would refuse to
    // delete them.
    database_.reset();
    fs::remove_all(folder_);
  }

  fs::path Main() const { return folder_ / "places.sqlite"; }

  // A new places.sqlite with Firefox's layout, open in WAL mode with the
  // automatic checkpoint off: what is written now stays in the log until
  // Checkpoint().
  sqlite3* Create(std::string_view rows = kHistory) {
    sqlite3* opened = nullptr;
    EXPECT_EQ(sqlite3_open(Main().string().c_str(), &opened), SQLITE_OK);
    database_.reset(opened);
    // The order matters: SQLite takes a new page size only before the database has content, and
    // not once it is in WAL mode. The damage test below counts on pages of 32768 bytes.
    Execute(opened,
            "PRAGMA page_size = 32768; PRAGMA journal_mode = WAL;"
            "PRAGMA wal_autocheckpoint = 0;");
    Execute(opened, ReadText(VARDLE_PLACES_SCHEMA));
    if (!rows.empty()) Execute(opened, std::string(rows));
    return opened;
  }

  // TRUNCATE copies the log into the database file and then cuts the log to zero bytes, but does
  // not delete it.
  void Checkpoint() { Execute(database_.get(), "PRAGMA wal_checkpoint(TRUNCATE);"); }

  // The files as they are now, the connection still open (as after a crash).
  PlacesFiles Files() const {
    PlacesFiles files{ReadBytes(Main()), std::nullopt, std::nullopt};
    // After Checkpoint() the log is still there with no content, so wal then holds an empty list
    // of bytes and not nullopt. Closing the connection first would fold the log into the database
    // and take away the case where rows are in the log only.
    if (fs::exists(folder_ / "places.sqlite-wal")) {
      files.wal = ReadBytes(folder_ / "places.sqlite-wal");
    }
    return files;
  }

  fs::path folder_;
  Database database_;
};

TEST_F(PlacesHistoryTest, HistoryGoesAndBookmarksStayWhereverTheRowsWere) {
  struct Case {
    const char* where;
    bool checkpointed;  // else the rows are in the log only
  };
  for (const Case& c : {Case{"in the database file", true}, Case{"in the log", false}}) {
    SCOPED_TRACE(c.where);
    Create();
    if (c.checkpointed) Checkpoint();
    PlacesFiles files = Files();
    // Makes sure the rows lie where the case says. An emptied log still has a value, so its size
    // has to be asked as well.
    ASSERT_EQ(files.wal.has_value() && files.wal->size() > 0, !c.checkpointed);
    // The marker must be seen before the rebuild, or its absence afterwards would prove nothing.
    ASSERT_TRUE(Holds(c.checkpointed ? files.database : *files.wal, "visited-secret-1"));

    const RebuildOutcome outcome = RebuildWithoutHistory(std::move(files));
    ASSERT_TRUE(outcome.rebuilt) << outcome.refusal;
    const Rebuilt& rebuilt = *outcome.rebuilt;
    // The six visits are two of page 1, one of page 2 and three of the bookmarked page 3, whose
    // visits go although the page stays. Pages 1 and 2 are removed, while 3 and 4 are held by
    // bookmarks and 5 by its keyword.
    EXPECT_EQ(rebuilt.visitsRemoved, 6u);
    EXPECT_EQ(rebuilt.pagesRemoved, 2u);
    EXPECT_EQ(rebuilt.bookmarksKept, 2u);
    for (const std::string_view marker : kHistoryMarkers) {
      EXPECT_FALSE(Holds(rebuilt.database, marker)) << marker;
    }

    Database kept = OpenRebuilt(folder_, rebuilt.database);
    EXPECT_EQ(Rows(kept.get(), "PRAGMA integrity_check"), "ok|\n");
    // A kept page must look as if it had never been visited: page 3 goes from three visits, typed
    // 1 and frecency 300 to 0, 0 and -1, and recalc_frecency is 1. IFNULL turns the missing date
    // into the word 'none'.
    EXPECT_EQ(
        Rows(kept.get(),
             "SELECT b.title, p.url, p.title, p.visit_count, IFNULL(p.last_visit_date, 'none'),"
             " p.typed, p.frecency, p.recalc_frecency FROM moz_bookmarks b"
             " JOIN moz_places p ON p.id = b.fk ORDER BY b.id"),
        "Bookmark Visited|https://bookmark.example/kept-and-visited|kept visited title|0|"
        "none|0|-1|1|\n"
        "Bookmark Unvisited|https://bookmark.example/kept-never-visited|kept unvisited "
        "title|0|none|0|-1|1|\n");
    EXPECT_EQ(Rows(kept.get(),
                   "SELECT k.keyword, p.url FROM moz_keywords k"
                   " JOIN moz_places p ON p.id = k.place_id"),
              "kw|https://keyword.example/search?q=%s|\n");
    // Origin 1 goes with its last pages, 1 and 2. Origins 2 and 3 still have pages that were kept.
    EXPECT_EQ(Rows(kept.get(), "SELECT host FROM moz_origins ORDER BY id"),
              "bookmark.example|\nkeyword.example|\n");
    // The kind of annotation decides, not only its page: the download note on page 3 goes although
    // the page stays, while the other kind of note on page 4 is kept.
    EXPECT_EQ(Rows(kept.get(), "SELECT place_id, content FROM moz_annos"),
              "4|kept page annotation|\n");
    // The tables must be empty but still exist. A query on a dropped table would give "" and not
    // "0|\n".
    for (const char* table : {"moz_historyvisits", "moz_inputhistory", "moz_places_metadata",
                              "moz_places_metadata_search_queries"}) {
      EXPECT_EQ(Rows(kept.get(), std::string("SELECT count(*) FROM ") + table), "0|\n") << table;
    }
    kept.reset();  // Windows removes no file held open
    // Called by hand to give the next case a new folder without the old database and log. After
    // the last case the framework's own TearDown() finds just an empty folder.
    TearDown();
    SetUp();
  }
}

TEST_F(PlacesHistoryTest, AnEmptyHistoryRebuildsToTheSameBookmarks) {
  // No rows are added to those the schema itself makes. Nothing to remove must still give a
  // rebuilt database with counts of zero, not a refusal.
  Create("");
  Checkpoint();
  const RebuildOutcome outcome = RebuildWithoutHistory(Files());
  ASSERT_TRUE(outcome.rebuilt) << outcome.refusal;
  EXPECT_EQ(outcome.rebuilt->visitsRemoved, 0u);
  EXPECT_EQ(outcome.rebuilt->pagesRemoved, 0u);
  // The temporary Database lives until the whole expression ends, so the pointer from get() stays
  // valid while Rows() uses it.
  EXPECT_EQ(Rows(OpenRebuilt(folder_, outcome.rebuilt->database).get(), "PRAGMA integrity_check"),
            "ok|\n");
}

// What this version does not know could hold history that would survive.
TEST_F(PlacesHistoryTest, ALayoutNotKnownIsRefusedNotGuessedAt) {
  struct Case {
    const char* change;
    const char* reason;
  };
  // The layout is checked in both directions: a table, column or trigger too many is refused, and
  // so is a table too few or a user_version that is too low. The expected text names the culprit,
  // so a refusal for some other cause does not pass.
  const Case cases[] = {
      {"CREATE TABLE moz_new_history (url TEXT);", "table 'moz_new_history'"},
      {"ALTER TABLE moz_places ADD COLUMN last_interaction INTEGER;",
       "column 'last_interaction' in 'moz_places'"},
      {"ALTER TABLE moz_origins ADD COLUMN visited_on INTEGER;",
       "column 'visited_on' in 'moz_origins'"},
      {"CREATE TRIGGER moz_keep AFTER DELETE ON moz_places BEGIN SELECT 1; END;",
       "trigger 'moz_keep'"},
      {"DROP TABLE moz_origins;", "no table 'moz_origins'"},
      {"PRAGMA user_version = 40;", "older than this version can clean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Create();
    Execute(database_.get(), c.change);
    // Brings the change into the database file itself, so the refusal does not depend on how the
    // log is read.
    Checkpoint();
    const RebuildOutcome outcome = RebuildWithoutHistory(Files());
    EXPECT_FALSE(outcome.rebuilt);
    EXPECT_NE(outcome.refusal.find(c.reason), std::string::npos) << outcome.refusal;
    TearDown();
    SetUp();
  }
}

TEST_F(PlacesHistoryTest, ADamagedFileOrNoDatabaseIsRefused) {
  Create();
  Checkpoint();
  // With 32768-byte pages the fill covers bytes 98404 up to 130972, inside the fourth page. The
  // first and last 100 bytes of that page stay, and so does the file's header on page one, so the
  // file still looks like a database from its start. The checkpoint matters too: a newer copy of
  // the page in the log would hide the damage.
  PlacesFiles damaged = Files();
  // A page of the table's tree overwritten in its middle.
  std::fill(damaged.database.begin() + 32768 * 3 + 100, damaged.database.begin() + 32768 * 4 - 100,
            std::uint8_t{0x5A});
  const RebuildOutcome fromDamaged = RebuildWithoutHistory(std::move(damaged));
  EXPECT_FALSE(fromDamaged.rebuilt);
  // Damage may show at more than one step, so only some reason is asked for here, not its words.
  EXPECT_FALSE(fromDamaged.refusal.empty());

  // This has no SQLite header at all, unlike the damaged file, and must come back as a refusal
  // with the general words looked for below.
  const std::string text = "this is not a database, only text that is long enough to be read";
  const RebuildOutcome fromText = RebuildWithoutHistory(
      PlacesFiles{Bytes(text.begin(), text.end()), std::nullopt, std::nullopt});
  EXPECT_FALSE(fromText.rebuilt);
  EXPECT_NE(fromText.refusal.find("could not be rebuilt"), std::string::npos) << fromText.refusal;
}

}  // namespace
}  // namespace vardle::places
