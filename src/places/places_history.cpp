// Firefox's places database rebuilt without its history (see places_history.h).
#include "places/places_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "places/memory_vfs.h"

namespace vardle::places {
namespace {

constexpr std::string_view kRebuiltName = "rebuilt.sqlite";

// Older layouts kept history in tables this version does not clean.
constexpr int kOldestLayout = 52;

// --- SQLite, with RAII and errors as exceptions

struct DatabaseCloser {
  void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Ends the rebuild: `what` is told to the user as the reason.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(sqlite3* database, std::string_view doing) {
  throw Refused("could not be rebuilt (" + std::string(doing) + ": " + sqlite3_errmsg(database) +
                ")");
}

Database Open(const MemoryVfs& vfs, std::string_view name, int flags) {
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(std::string(name).c_str(), &opened, flags, vfs.Name().c_str());
  Database database(opened);
  if (result != SQLITE_OK) Fail(database.get(), "opening it");
  // The file came from a folder of the user's: it may be written by anyone
  // who could write there. SQL stored in it runs with no extra powers.
  sqlite3_db_config(database.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(database.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A double-quoted string is a name, never a literal, on both builds alike
  // (the Windows one is compiled so).
  sqlite3_db_config(database.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(database.get(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  return database;
}

void Execute(sqlite3* database, const std::string& sql) {
  if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(database, sql.substr(0, sql.find_first_of(" ;")));
  }
}

Statement Prepare(sqlite3* database, const std::string& sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    Fail(database, "reading it");
  }
  return Statement(prepared);
}

// The first column of every row of `sql`, as text.
std::vector<std::string> Column(sqlite3* database, const std::string& sql,
                                const std::string& parameter = {}) {
  const Statement statement = Prepare(database, sql);
  if (!parameter.empty()) {
    sqlite3_bind_text(statement.get(), 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
  }
  std::vector<std::string> values;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement.get(), 0);
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  if (step != SQLITE_DONE) Fail(database, "reading it");
  return values;
}

std::int64_t Number(sqlite3* database, const std::string& sql) {
  const Statement statement = Prepare(database, sql);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) Fail(database, "reading it");
  return sqlite3_column_int64(statement.get(), 0);
}

std::string Checked(sqlite3* database, std::string_view pragma) {
  const std::vector<std::string> rows = Column(database, "PRAGMA " + std::string(pragma));
  std::string text;
  for (const std::string& row : rows) text += (text.empty() ? "" : "; ") + row;
  return text;
}

// --- the layout

enum class Treatment {
  Keep,    // bookmarks and what belongs to them
  Filter,  // rows of kept pages stay
  Empty,   // history only
};

struct KnownTable {
  std::string_view name;
  Treatment treatment;
};

constexpr std::array<KnownTable, 22> kKnownTables = {{
    {"moz_places", Treatment::Filter},
    {"moz_origins", Treatment::Filter},
    {"moz_annos", Treatment::Filter},
    {"moz_places_extra", Treatment::Filter},
    {"moz_historyvisits", Treatment::Empty},
    {"moz_historyvisits_extra", Treatment::Empty},
    {"moz_inputhistory", Treatment::Empty},
    {"moz_places_metadata", Treatment::Empty},
    {"moz_places_metadata_search_queries", Treatment::Empty},
    {"moz_previews_tombstones", Treatment::Empty},
    {"moz_newtab_story_click", Treatment::Empty},
    {"moz_newtab_story_impression", Treatment::Empty},
    {"moz_newtab_shortcuts_interaction", Treatment::Empty},
    {"moz_bookmarks", Treatment::Keep},
    {"moz_bookmarks_deleted", Treatment::Keep},
    {"moz_keywords", Treatment::Keep},
    {"moz_anno_attributes", Treatment::Keep},
    {"moz_items_annos", Treatment::Keep},
    {"moz_meta", Treatment::Keep},
    {"sqlite_sequence", Treatment::Keep},
    {"sqlite_stat1", Treatment::Keep},  // row counts, made anew below
    // Sample rows of the indexes (addresses among them); a library without
    // it would not make it anew.
    {"sqlite_stat4", Treatment::Empty},
}};

// The columns the cleaning names, per table; a missing one is a layout this
// version does not know.
struct RequiredColumns {
  std::string_view table;
  std::array<std::string_view, 6> columns;  // empty names unused
};

constexpr std::array<RequiredColumns, 8> kRequired = {{
    {"moz_places", {"id", "url", "visit_count", "last_visit_date", "frecency", "origin_id"}},
    {"moz_historyvisits", {"place_id"}},
    {"moz_bookmarks", {"fk"}},
    {"moz_origins", {"id", "frecency"}},
    {"moz_keywords", {"place_id"}},
    {"moz_annos", {"place_id", "anno_attribute_id"}},
    {"moz_anno_attributes", {"id", "name"}},
    {"moz_places_extra", {"place_id"}},
}};

// A kept page or origin keeps its row, so every column of it is looked at:
// one this version has not met may hold history.
struct ResetColumn {
  std::string_view column;
  std::string_view value;  // what a page or origin never visited holds
};

constexpr std::array<std::string_view, 19> kPageColumns = {"id",
                                                           "url",
                                                           "title",
                                                           "rev_host",
                                                           "visit_count",
                                                           "hidden",
                                                           "typed",
                                                           "frecency",
                                                           "last_visit_date",
                                                           "guid",
                                                           "foreign_count",
                                                           "url_hash",
                                                           "description",
                                                           "preview_image_url",
                                                           "site_name",
                                                           "origin_id",
                                                           "recalc_frecency",
                                                           "alt_frecency",
                                                           "recalc_alt_frecency"};
constexpr std::array<ResetColumn, 7> kPageResets = {{{"visit_count", "0"},
                                                     {"last_visit_date", "NULL"},
                                                     {"typed", "0"},
                                                     {"frecency", "-1"},
                                                     {"recalc_frecency", "1"},
                                                     {"alt_frecency", "NULL"},
                                                     {"recalc_alt_frecency", "1"}}};

constexpr std::array<std::string_view, 9> kOriginColumns = {"id",
                                                            "prefix",
                                                            "host",
                                                            "frecency",
                                                            "recalc_frecency",
                                                            "alt_frecency",
                                                            "recalc_alt_frecency",
                                                            "block_until_ms",
                                                            "block_pages_until_ms"};
constexpr std::array<ResetColumn, 4> kOriginResets = {{{"frecency", "0"},
                                                       {"recalc_frecency", "1"},
                                                       {"alt_frecency", "NULL"},
                                                       {"recalc_alt_frecency", "1"}}};

class Layout {
 public:
  explicit Layout(sqlite3* database) : database_(database) {
    for (std::string& table :
         Column(database, "SELECT name FROM sqlite_schema WHERE type = 'table'")) {
      tables_.insert(std::move(table));
    }
  }

  bool Has(std::string_view table) const { return tables_.contains(std::string(table)); }

  std::set<std::string> ColumnsOf(std::string_view table) const {
    const std::vector<std::string> names =
        Column(database_, "SELECT name FROM pragma_table_info(?1)", std::string(table));
    return {names.begin(), names.end()};
  }

  // Throws Refused naming what is not known.
  void Check() const {
    const std::int64_t version = Number(database_, "PRAGMA user_version");
    if (version < kOldestLayout) {
      throw Refused("its layout (version " + std::to_string(version) +
                    ") is older than this version can clean");
    }
    for (const std::string& table : tables_) {
      if (!KnownTreatment(table)) Unknown("table '" + table + "'");
    }
    for (const std::string_view table :
         {"moz_places", "moz_historyvisits", "moz_bookmarks", "moz_origins"}) {
      if (!Has(table)) Unknown("no table '" + std::string(table) + "'");
    }
    for (const RequiredColumns& required : kRequired) {
      if (!Has(required.table)) continue;
      const std::set<std::string> columns = ColumnsOf(required.table);
      for (const std::string_view column : required.columns) {
        if (!column.empty() && !columns.contains(std::string(column))) {
          Unknown("no column '" + std::string(column) + "' in '" + std::string(required.table) +
                  "'");
        }
      }
    }
    OnlyKnownColumns("moz_places", kPageColumns);
    OnlyKnownColumns("moz_origins", kOriginColumns);
    const std::vector<std::string> triggers =
        Column(database_, "SELECT name FROM sqlite_schema WHERE type = 'trigger'");
    if (!triggers.empty()) Unknown("trigger '" + triggers.front() + "'");
  }

  static std::optional<Treatment> KnownTreatment(std::string_view table) {
    for (const KnownTable& known : kKnownTables) {
      if (known.name == table) return known.treatment;
    }
    return std::nullopt;
  }

 private:
  [[noreturn]] static void Unknown(const std::string& what) {
    throw Refused("its layout is not one this version knows (" + what + ")");
  }

  template <std::size_t N>
  void OnlyKnownColumns(std::string_view table,
                        const std::array<std::string_view, N>& known) const {
    for (const std::string& column : ColumnsOf(table)) {
      if (std::find(known.begin(), known.end(), column) == known.end()) {
        Unknown("column '" + column + "' in '" + std::string(table) + "'");
      }
    }
  }

  sqlite3* database_;
  std::set<std::string> tables_;
};

// --- the cleaning

constexpr std::string_view kKeptPages =
    "(SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL"
    " UNION SELECT place_id FROM moz_keywords WHERE place_id IS NOT NULL)";

std::string KeptPages(const Layout& layout) {
  if (layout.Has("moz_keywords")) return std::string(kKeptPages);
  return "(SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL)";
}

template <std::size_t N>
std::string ResetStatement(const Layout& layout, std::string_view table,
                           const std::array<ResetColumn, N>& resets) {
  const std::set<std::string> columns = layout.ColumnsOf(table);
  std::string assignments;
  for (const ResetColumn& reset : resets) {
    if (!columns.contains(std::string(reset.column))) continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += std::string(reset.column) + " = " + std::string(reset.value);
  }
  return "UPDATE " + std::string(table) + " SET " + assignments + ";";
}

std::string CleaningStatements(const Layout& layout) {
  std::string sql = "BEGIN;";
  for (const KnownTable& known : kKnownTables) {
    if (known.treatment == Treatment::Empty && layout.Has(known.name)) {
      sql += "DELETE FROM " + std::string(known.name) + ";";
    }
  }
  sql += "DELETE FROM moz_places WHERE id NOT IN " + KeptPages(layout) + ";";
  if (layout.Has("moz_places_extra")) {
    sql += "DELETE FROM moz_places_extra WHERE place_id NOT IN (SELECT id FROM moz_places);";
  }
  if (layout.Has("moz_annos")) {
    sql += "DELETE FROM moz_annos WHERE place_id NOT IN (SELECT id FROM moz_places)";
    // Downloads are history kept as annotations of the downloaded page.
    if (layout.Has("moz_anno_attributes")) {
      sql +=
          " OR anno_attribute_id IN"
          " (SELECT id FROM moz_anno_attributes WHERE name LIKE 'downloads/%')";
    }
    sql += ";";
  }
  sql +=
      "DELETE FROM moz_origins WHERE id NOT IN"
      " (SELECT origin_id FROM moz_places WHERE origin_id IS NOT NULL);";
  sql += ResetStatement(layout, "moz_places", kPageResets);
  sql += ResetStatement(layout, "moz_origins", kOriginResets);
  sql += "COMMIT;";
  // The planner's statistics count the rows that were there.
  if (layout.Has("sqlite_stat1")) sql += "ANALYZE;";
  return sql;
}

struct Census {
  std::int64_t visits = 0;
  std::int64_t pages = 0;
  std::int64_t bookmarks = 0;  // entries with a page: not folders or separators
  std::int64_t bookmarkEntries = 0;
  std::int64_t bookmarkedPagesMissing = 0;
};

Census Count(sqlite3* database) {
  return {Number(database, "SELECT count(*) FROM moz_historyvisits"),
          Number(database, "SELECT count(*) FROM moz_places"),
          Number(database, "SELECT count(*) FROM moz_bookmarks WHERE fk IS NOT NULL"),
          Number(database, "SELECT count(*) FROM moz_bookmarks"),
          Number(database,
                 "SELECT count(*) FROM moz_bookmarks WHERE fk IS NOT NULL"
                 " AND fk NOT IN (SELECT id FROM moz_places)")};
}

// The new file on its own: sound, every bookmark there with its page, no
// visit left.
void CheckRebuilt(const MemoryVfs& vfs, const Census& before) {
  const Database rebuilt = Open(vfs, kRebuiltName, SQLITE_OPEN_READONLY);
  const std::string integrity = Checked(rebuilt.get(), "integrity_check");
  if (integrity != "ok") throw Refused("the rebuilt copy failed its check (" + integrity + ")");
  const Census after = Count(rebuilt.get());
  if (after.visits != 0 || after.bookmarks != before.bookmarks ||
      after.bookmarkEntries != before.bookmarkEntries ||
      after.bookmarkedPagesMissing != before.bookmarkedPagesMissing) {
    throw Refused("the rebuilt copy does not hold what was to be kept");
  }
}

Rebuilt Rebuild(PlacesFiles files) {
  MemoryVfs vfs;
  const std::string name(kPlacesName);
  vfs.Put(name, std::move(files.database));
  if (files.wal) vfs.Put(name + "-wal", std::move(*files.wal));
  if (files.journal) vfs.Put(name + "-journal", std::move(*files.journal));

  Census before;
  Rebuilt rebuilt;
  {
    const Database database = Open(vfs, name, SQLITE_OPEN_READWRITE);
    sqlite3* db = database.get();
    // Exclusive before the first read: a log is then indexed on the heap,
    // with no shared memory (the VFS has none).
    Execute(db, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA temp_store = MEMORY;");
    const Layout layout(db);
    layout.Check();
    before = Count(db);
    const std::int64_t pagesKept =
        Number(db, "SELECT count(*) FROM moz_places WHERE id IN " + KeptPages(layout));
    // This copy is thrown away: no log to write and nothing to zero as rows
    // go. The new file is built row by row by VACUUM INTO, which takes
    // secure_delete over: no byte of its pages held a removed row. A damaged
    // page fails the deletes or the vacuum (SQLITE_CORRUPT).
    Execute(db, "PRAGMA journal_mode = OFF; PRAGMA secure_delete = OFF;");
    Execute(db, CleaningStatements(layout));
    Execute(db, "PRAGMA secure_delete = ON; VACUUM INTO '" + std::string(kRebuiltName) + "'");
    rebuilt.visitsRemoved = static_cast<std::uint64_t>(before.visits);
    rebuilt.pagesRemoved = static_cast<std::uint64_t>(before.pages - pagesKept);
    rebuilt.bookmarksKept = static_cast<std::uint64_t>(before.bookmarks);
  }
  CheckRebuilt(vfs, before);
  rebuilt.database = *vfs.Take(std::string(kRebuiltName));
  return rebuilt;
}

}  // namespace

RebuildOutcome RebuildWithoutHistory(PlacesFiles files) {
  try {
    return {Rebuild(std::move(files)), {}};
  } catch (const Refused& refused) {
    return {std::nullopt, refused.what()};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "could not be rebuilt (out of memory)"};
  }
}

}  // namespace vardle::places
