// "/RUN" from the outside: which store folders are searched, which files are
// collected and in what order, the cookie text files, the "Shell Folders"
// fallback, and folders that lie inside or link back to each other.
#include <algorithm>

#include "harness.h"

namespace vardle::e2e {
namespace {

// Pointing a store at a folder only tells the special folder lookup where to lead. Whether the
// program searches that store is a separate setting, so each test also calls Select for the stores
// it wants.
class BrowserStoresE2e : public E2eTest {
 protected:
  // The three store folders exist and are what the special folders resolve to.
  void PointAllStores() {
    PointStoreAt(Store::Cache, MakeFolder("Cache"));
    PointStoreAt(Store::Cookies, MakeFolder("Cookies"));
    PointStoreAt(Store::History, MakeFolder("History"));
  }
};

TEST_F(BrowserStoresE2e, NothingFoundMeansAnEmptyLogAndNoCookieTouched) {
  struct Case {
    const char* what;
    bool cache, cookies, history;
    bool cookieStoreFile, otherStoreFiles;
  };
  // Each row gives the run a different reason to find nothing. In the first all three index.dat
  // files exist but no store is selected, in the second only the unselected stores hold one, and
  // in the third every store is selected but there is none.
  const std::vector<Case> cases = {
      {"all three stores off", false, false, false, true, true},
      {"cookies only, no index.dat below them", false, true, false, false, true},
      {"every store on, no index.dat anywhere", true, true, true, false, false},
  };
  PointAllStores();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one sandbox, so the cookie files are written anew each round. The second has
    // an upper-case extension, which the program also takes for a cookie file.
    std::vector<fs::path> files = {MakeFile("Cookies/user@example.txt"),
                                   MakeFile("Cookies/other.TXT")};
    // Clears what the round before left: row one makes Cookies/index.dat, which row two must not
    // have, and row two makes the Cache and History files, which row three must not have. Removing
    // a missing file is no error.
    for (const char* store : {"Cache/index.dat", "History/Today/index.dat", "Cookies/index.dat"}) {
      fs::remove(Path(store));
    }
    if (c.otherStoreFiles) {
      files.push_back(MakeFile("Cache/index.dat"));
      files.push_back(MakeFile("History/Today/index.dat"));
    }
    if (c.cookieStoreFile) MakeFile("Cookies/index.dat");
    // The flag becomes 1 or 0 and replaces the value of the round before, so all three stores have
    // to be set every time.
    Select(Store::Cache, c.cache);
    Select(Store::Cookies, c.cookies);
    Select(Store::History, c.history);
    EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
    ExpectEmptyLog();
    for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  }
}

// True when `found` lists `own` first, then the files of each group in a row,
// the groups in some order (the folder's enumeration order).
bool IsDepthFirst(const std::vector<fs::path>& found, const fs::path& own,
                  std::vector<std::vector<fs::path>> groups) {
  // next_permutation visits every order only when it starts from the sorted one, and the do-while
  // tests that first order before stepping on. With groups {a, aDeep} and {b} the accepted lists
  // are own, a, aDeep, b and own, b, a, aDeep; own, a, b, aDeep is refused because it splits a
  // group.
  std::sort(groups.begin(), groups.end());
  do {
    std::vector<fs::path> expected = {own};
    for (const auto& group : groups) expected.insert(expected.end(), group.begin(), group.end());
    if (expected == found) return true;
  } while (std::next_permutation(groups.begin(), groups.end()));
  return false;
}

TEST_F(BrowserStoresE2e, CacheFolderOwnFileFirstThenSubfoldersDepthFirst) {
  PointAllStores();
  SetMethod(1);
  Select(Store::Cache);
  const fs::path own = MakeFile("Cache/index.dat");
  const fs::path a = MakeFile("Cache/A1B2/index.dat");
  const fs::path aDeep = MakeFile("Cache/A1B2/Deep/index.dat");
  const fs::path b = MakeFile("Cache/Content.IE5/index.dat");
  // These names need a case-sensitive file system, where they are files of their own beside the
  // lower-case ones. Elsewhere MakeFile would just write the same file again.
  const std::vector<fs::path> otherCase = {MakeFile("Cache/INDEX.DAT"),
                                           MakeFile("Cache/Content.IE5/Index.dat")};
  const fs::path lookalike = MakeFile("Cache/index.dat.old");

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  const RunLogContent log = ReadLog();
  // Four header lines plus one line each for own, a, aDeep and b. The iterator arithmetic and the
  // found[0] to found[3] below rely on this count, hence ASSERT.
  ASSERT_EQ(log.lines.size(), 8u) << log.bytes;
  EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + 4),
            Headers(Path("Cache"), Path("Cookies"), Path("History"), 1));
  std::vector<fs::path> found;
  // The order of the two subfolders is up to the file system, so the paths are read out of the log
  // and judged by IsDepthFirst instead of being compared with one fixed list.
  for (auto line = log.lines.begin() + 4; line != log.lines.end(); ++line) {
    const std::size_t label = line->find(kDeleted);
    ASSERT_NE(label, std::string::npos) << *line;
    found.push_back(line->substr(label + std::string(kDeleted).size()));
  }
  // The log holds paths as the program spells them, so the expected ones go through Spell before
  // they are compared.
  const auto spelled = [this](const std::vector<fs::path>& files) {
    std::vector<fs::path> out;
    for (const fs::path& file : files) out.push_back(Spell(file));
    return out;
  };
  EXPECT_TRUE(IsDepthFirst(found, Spell(own), {spelled({a, aDeep}), spelled({b})})) << log.bytes;
  // The order comes from the log itself here, so this call proves nothing about it. It adds the
  // check that each line is a time stamp directly followed by the label and the path.
  ExpectLog(
      Headers(Path("Cache"), Path("Cookies"), Path("History"), 1),
      {{kDeleted, found[0]}, {kDeleted, found[1]}, {kDeleted, found[2]}, {kDeleted, found[3]}});
  for (const fs::path& file : {own, a, aDeep, b}) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : otherCase) EXPECT_TRUE(fs::exists(file)) << "case differs: " << file;
  EXPECT_TRUE(fs::exists(lookalike));
}

TEST_F(BrowserStoresE2e, CookieTextFilesAreShreddedWithoutLinesOfTheirOwn) {
  PointAllStores();
  SetMethod(3);
  Select(Store::Cookies);
  const fs::path store = MakeFile("Cookies/index.dat");
  // Covers a bracketed name, an upper-case name with no content, and a name that is nothing but
  // the extension.
  const std::vector<fs::path> cookies = {MakeFile("Cookies/user@example[1].txt", "id=42"),
                                         MakeFile("Cookies/USER@SHOP[2].TXT", ""),
                                         MakeFile("Cookies/.txt", "no name")};
  // Near misses: a name where .txt is not the end, a text file in a subfolder of Cookies, and text
  // files in the other two stores.
  const std::vector<fs::path> kept = {MakeFile("Cookies/notes.txt.bak"),
                                      MakeFile("Cookies/Low/inner.txt"),
                                      MakeFile("Cache/cache.txt"), MakeFile("History/history.txt")};

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  ExpectLog(Headers(Path("Cache"), Path("Cookies"), Path("History"), 3), {{kDeleted, store}});
  for (const fs::path& file : cookies) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(BrowserStoresE2e, ShellFoldersValuesStandInWhenEverySpecialFolderLookupFails) {
  struct Case {
    const char* what;
    bool omitUserShellFolders;  // else they name folders that do not exist
  };
  for (const Case& c :
       {Case{"User Shell Folders absent", true}, Case{"User Shell Folders lead nowhere", false}}) {
    SCOPED_TRACE(c.what);
    // This case needs every lookup to fail. A backend with default special folders can still
    // resolve them when the values are absent, so the fallback would not be reached.
    if (c.omitUserShellFolders && backend_.HasDefaultSpecialFolders()) continue;
    OmitUserShellFolders(c.omitUserShellFolders);
    const fs::path cache = MakeFolder("Old/Temporary Internet Files");
    const fs::path history = MakeFolder("Old/History");
    SetShellFolder(TextValue("Cache", Spell(cache)));
    SetShellFolder(HexValue("Cookies", kRegSz, {0}));  // empty text: no folder
    SetShellFolder(TextValue("History", Spell(history)));
    // Cookies is selected although its value is empty: the run has to pass over it and still
    // search History.
    Select(Store::Cookies);
    Select(Store::History);
    // Made inside the loop because the run of the round before has deleted it.
    const fs::path store = MakeFile("Old/History/History.IE5/index.dat");

    EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
    ExpectLog(Headers(cache, std::nullopt, history, 0), {{kDeleted, store}});
  }
}

TEST_F(BrowserStoresE2e, AShellFoldersValueThatIsNotTextEndsTheRunWithAnErrorReport) {
  // No store is pointed anywhere, so the lookups fail and the fallback values are read. The bad
  // value belongs to Cache while only History is selected, and it still ends the run.
  SetShellFolder(DwordValue("Cache", 1));
  SetShellFolder(TextValue("History", Spell(MakeFolder("Old/History"))));
  Select(Store::History);
  const fs::path store = MakeFile("Old/History/index.dat");

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 1);
  // The report is optional, so its text is checked only when the run result carries one; the exit
  // code is checked regardless.
  if (result.errorReport) {
    EXPECT_NE(result.errorReport->find("Application Error"), std::string::npos);
    EXPECT_NE(result.errorReport->find("Invalid data type for 'Cache'"), std::string::npos)
        << *result.errorReport;
  }
  // The log exists but lacks even the headers, so the run ended before writing them and before
  // touching the store file.
  ExpectEmptyLog();
  EXPECT_TRUE(fs::exists(store));
}

TEST_F(BrowserStoresE2e, HistoryInsideTheCacheIsListedTwice) {
  const fs::path cache = MakeFolder("Cache");
  const fs::path history = MakeFolder("Cache/History");
  PointStoreAt(Store::Cache, cache);
  PointStoreAt(Store::History, history);
  Select(Store::Cache);
  Select(Store::History);
  const fs::path store = MakeFile("Cache/History/index.dat");

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  // Both searches collect the same path before anything is wiped. The first entry deletes the file
  // and the second finds it gone, which is logged as in use. Cookies was never pointed anywhere,
  // so its header has no folder.
  ExpectLog(Headers(cache, std::nullopt, history, 0), {{kDeleted, store}, {kInUse, store}});
}

TEST_F(BrowserStoresE2e, LinksBackToAnAncestorOrOutOfTheStoreAreNotFollowed) {
  PointAllStores();
  Select(Store::History);
  const fs::path own = MakeFile("History/index.dat");
  const fs::path low = MakeFile("History/Low/index.dat");
  const fs::path elsewhere = MakeFile("Elsewhere/index.dat");
  // The first two links lead back to the store folder, from directly inside it and from one level
  // down; the third leads to a folder outside the store.
  fs::create_directory_symlink(Path("History"), Path("History/back"));
  fs::create_directory_symlink(Path("History"), Path("History/Low/up"));
  fs::create_directory_symlink(Path("Elsewhere"), Path("History/peer"));

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  // Following either link back would list own or low again, and following peer would add the file
  // in Elsewhere. Exactly two lines rule out both.
  ExpectLog(Headers(Path("Cache"), Path("Cookies"), Path("History"), 0),
            {{kDeleted, own}, {kDeleted, low}});
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(Path("History/peer")));
}

}  // namespace
}  // namespace vardle::e2e
