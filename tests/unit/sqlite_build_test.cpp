// The SQLite each build links (the system's on Linux, the one compiled in on
// Windows) on real files of the backend's file system: a copy made with
// VACUUM INTO keeps every row and passes the integrity check, and a deleted
// row leaves none of its bytes in the file, as Debian builds it by default.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace vardle::test {
namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Database Open(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(PlatformPathOf(path).c_str(), &db, flags, nullptr);
  Database owned(db);
  if (rc != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path.string() << ": " << sqlite3_errstr(rc);
    return nullptr;
  }
  return owned;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::unique_ptr<char, decltype(&sqlite3_free)> owned(error, sqlite3_free);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : sqlite3_errstr(rc));
}

// The first column of every row the query gives, as text.
std::vector<std::string> Column(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return {};
  }
  const Statement statement(raw);
  std::vector<std::string> values;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement.get(), 0);
    values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  return values;
}

void VacuumInto(sqlite3* db, const fs::path& target) {
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &raw, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  const Statement statement(raw);
  const std::string name = PlatformPathOf(target);
  sqlite3_bind_text(statement.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement.get()), SQLITE_DONE) << sqlite3_errmsg(db);
}

// Row `row`'s text; every marker has the same length, so none holds another.
std::string Marker(int row) {
  const std::string digits = std::to_string(row);
  return "visited-page-marker-" + std::string(4 - digits.size(), '0') + digits;
}

bool FileHolds(const fs::path& path, const std::string& text) {
  const Bytes bytes = ReadBytes(path);
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

constexpr int kRows = 200;
constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Table visits with rows 0..kRows-1.
void CreateVisits(sqlite3* db) {
  Exec(db, "CREATE TABLE visits (id INTEGER PRIMARY KEY, url TEXT NOT NULL)");
  Exec(db, "BEGIN");
  for (int row = 0; row < kRows; ++row) {
    Exec(db, "INSERT INTO visits (id, url) VALUES (" + std::to_string(row) + ", '" + Marker(row) +
                 "')");
  }
  Exec(db, "COMMIT");
}

// Non-ASCII folder names: the backend's VFS must hand SQLite's UTF-8 names
// to the system intact (on Windows, as wide-character names).
TEST(SqliteBuild, VacuumIntoCopiesEveryRowIntoASoundFile) {
  const TempDir dir;
  const fs::path folder = dir.Path() / fs::path(u8"profil-\u00e9t\u00e9");
  fs::create_directory(folder);
  const fs::path original = folder / "places.sqlite";
  const fs::path copy = folder / "places.sqlite.new";
  {
    const Database db = Open(original, kReadWriteCreate);
    ASSERT_TRUE(db);
    // The browsers' databases are in WAL mode: the -wal and -shm files too.
    EXPECT_EQ(Column(db.get(), "PRAGMA journal_mode=WAL"), std::vector<std::string>{"wal"});
    CreateVisits(db.get());
    VacuumInto(db.get(), copy);
  }
  const Database db = Open(copy, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db);
  EXPECT_EQ(Column(db.get(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  std::vector<std::string> expected;
  for (int row = 0; row < kRows; ++row) expected.push_back(Marker(row));
  EXPECT_EQ(Column(db.get(), "SELECT url FROM visits ORDER BY id"), expected);
}

// Both builds zero what a delete frees (SQLITE_SECURE_DELETE, Debian's
// default and the Windows build's): the file keeps no byte of a deleted row.
TEST(SqliteBuild, DeletedRowsLeaveNothingInTheFile) {
  const TempDir dir;
  const fs::path path = dir.Path() / "history.sqlite";
  {
    const Database db = Open(path, kReadWriteCreate);
    ASSERT_TRUE(db);
    EXPECT_EQ(Column(db.get(), "PRAGMA secure_delete"), std::vector<std::string>{"1"});
    CreateVisits(db.get());
    ASSERT_TRUE(FileHolds(path, Marker(7)));
    // A few rows: their pages stay, with the freed space where they were
    // (deleting most rows would rebuild the pages and hide the difference).
    Exec(db.get(), "DELETE FROM visits WHERE id IN (7, " + std::to_string(kRows - 1) + ")");
  }
  EXPECT_FALSE(FileHolds(path, Marker(7)));
  EXPECT_FALSE(FileHolds(path, Marker(kRows - 1)));
  EXPECT_TRUE(FileHolds(path, Marker(8)));
}

}  // namespace
}  // namespace vardle::test
