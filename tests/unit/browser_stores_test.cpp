// The "/RUN" mode: the store search over in-memory folder trees (a fixed
// enumeration order, links anywhere, a tree deeper than any path limit), the
// store folders from scripted special folders and registry values, and whole
// runs over real files for the order of the work and every "only when" rule.
#include "cleaning/browser_stores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cleaning_test_platform.h"
#include "run_sandbox.h"

namespace vardle::cleaning {
namespace {

using test_doubles::FakeValue;
using test_doubles::FolderTree;
using test_doubles::ScriptedPlatform;
using test_doubles::Text;
using Values = std::map<std::string, FakeValue>;
using platform::PathStyle;
namespace fs = std::filesystem;

// --- the search

std::vector<std::string> Search(const std::shared_ptr<FolderTree>& tree,
                                const std::string& rootPath = "R",
                                PathStyle style = PathStyle::Windows) {
  StoreSearchResult result;
  EXPECT_TRUE(FindStoreIndexFiles(tree->Open(FolderTree::kRoot), rootPath, result));
  std::vector<std::string> paths;
  // The paths keep the order in which the search found the files, so the comparisons below check
  // that order too. The separator is chosen here, when a path is rendered, and not by the search.
  for (const FoundFile& file : result.found) paths.push_back(file.Path(style));
  return paths;
}

TEST(FindStoreIndexFiles, OwnFileFirstThenSubfoldersDepthFirstInEnumerationOrder) {
  const auto tree = std::make_shared<FolderTree>();
  // zeta is added before alpha, so a search in alphabetical order would fail the comparison.
  const int zeta = tree->AddFolder(FolderTree::kRoot, "zeta");
  tree->AddFile(FolderTree::kRoot, "index.dat");
  const int alpha = tree->AddFolder(FolderTree::kRoot, "alpha");
  tree->AddFile(FolderTree::kRoot, "INDEX.DAT");
  tree->AddFile(FolderTree::kRoot, "Index.dat");
  tree->AddFile(FolderTree::kRoot, "index.dat.bak");
  // A folder may bear the store file's name: it is entered like any other and its own index.dat is
  // found, but the folder is not reported as a file.
  const int namedLikeStore = tree->AddFolder(FolderTree::kRoot, "index.dat");
  tree->AddFile(zeta, "index.dat");
  const int inner = tree->AddFolder(zeta, "inner");
  tree->AddFile(inner, "index.dat");
  tree->AddFile(alpha, "index.dat");
  tree->AddFile(namedLikeStore, "index.dat");

  // The root gives one entry in spite of the other spellings and the .bak file. zeta\inner before
  // alpha shows that a subtree is finished before its next sibling starts.
  const std::vector<std::string> expected = {
      "R\\index.dat",        "R\\zeta\\index.dat",      "R\\zeta\\inner\\index.dat",
      "R\\alpha\\index.dat", "R\\index.dat\\index.dat",
  };
  EXPECT_EQ(Search(tree), expected);
  EXPECT_EQ(Search(tree, "R\\"), expected);
  EXPECT_EQ(Search(tree, "/r", PathStyle::Posix)[2], "/r/zeta/inner/index.dat");
}

TEST(FindStoreIndexFiles, LinksLeadOnlyIntoTheStoreTreeAndNeverBackUpThePath) {
  const auto tree = std::make_shared<FolderTree>();
  const int outside = tree->AddTop();
  tree->AddFile(outside, "index.dat");
  tree->AddFile(FolderTree::kRoot, "index.dat");
  // This link and "up" lead back onto the path being searched, "self" to its own holder; a search
  // that followed them blindly would go round without end.
  tree->AddLink(FolderTree::kRoot, "loop", FolderTree::kRoot);
  tree->AddLink(FolderTree::kRoot, "elsewhere", outside);
  const int a = tree->AddFolder(FolderTree::kRoot, "a");
  const int c = tree->AddFolder(FolderTree::kRoot, "c");
  tree->AddFile(a, "index.dat");
  tree->AddLink(a, "up", FolderTree::kRoot);
  tree->AddLink(a, "self", a);
  tree->AddLink(a, "sibling", c);  // inside the store tree: searched like any folder
  tree->AddFile(c, "index.dat");

  // "c" was searched through the link already: once is enough.
  EXPECT_EQ(Search(tree), (std::vector<std::string>{"R\\index.dat", "R\\a\\index.dat",
                                                    "R\\a\\sibling\\index.dat"}));
  // A missing result alone would not show whether the folder was read, so the listing record is
  // checked as well.
  EXPECT_EQ(std::ranges::count(tree->listed, outside), 0);
}

TEST(FindStoreIndexFiles, LinksThatMultiplyPathsReachEachFolderOnce) {
  // Each level holds the next and links twice to it: 3^24 paths, 25 folders.
  constexpr int kLevels = 24;
  const auto tree = std::make_shared<FolderTree>();
  int folder = FolderTree::kRoot;
  std::vector<int> levels = {folder};
  for (int level = 0; level < kLevels; ++level) {
    levels.push_back(folder = tree->AddFolder(folder, "next"));
  }
  for (int level = 0; level < kLevels; ++level) {
    tree->AddFile(levels[level + 1], "index.dat");
    // With "next", both links make three ways down per step. The root has no index.dat, so 24
    // files are expected.
    tree->AddLink(levels[level], "left", levels[level + 1]);
    tree->AddLink(levels[level], "right", levels[level + 1]);
  }
  EXPECT_EQ(Search(tree).size(), static_cast<std::size_t>(kLevels));
  // At most one listing per folder: 24 levels and the root. A search that did not remember its
  // folders would have over 282 billion paths to go through.
  EXPECT_LE(tree->listed.size(), static_cast<std::size_t>(kLevels + 1));
}

TEST(FindStoreIndexFiles, SearchesATreeTenThousandFoldersDeep) {
  constexpr int kDepth = 10'000;
  const auto tree = std::make_shared<FolderTree>();
  tree->AddFile(FolderTree::kRoot, "index.dat");
  int folder = FolderTree::kRoot;
  // Every level adds "\d", so the deepest path has 1 + 20,000 + 10 = 20,011 characters. A search
  // that called itself once per level would also risk running out of stack.
  for (int level = 0; level < kDepth; ++level) folder = tree->AddFolder(folder, "d");
  tree->AddFile(folder, "index.dat");

  const std::vector<std::string> found = Search(tree);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "R\\index.dat");
  std::string deepest = "R";
  for (int level = 0; level < kDepth; ++level) deepest += "\\d";
  EXPECT_EQ(found[1], deepest + "\\index.dat");
}

TEST(FindStoreIndexFiles, EachFolderIsSearchedOnceWhicheverWayReachesItFirst) {
  struct Case {
    const char* what;
    const char* linkIn;  // "" for the store folder itself
    bool folderLast;     // "sub" is listed after the link's folder
    std::vector<std::string> expected;
  };
  // The whole subtree belongs to whichever name comes first: with the link listed first, both
  // files appear below "twin" and none below "sub". In the third case the link sits in "a", which
  // is searched before "sub" only because "sub" is moved to the end.
  const std::vector<Case> cases = {
      {"link listed first", "", true, {"R\\twin\\index.dat", "R\\twin\\deeper\\index.dat"}},
      {"folder listed first", "", false, {"R\\sub\\index.dat", "R\\sub\\deeper\\index.dat"}},
      {"link in an earlier sibling",
       "a",
       true,
       {"R\\a\\twin\\index.dat", "R\\a\\twin\\deeper\\index.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto tree = std::make_shared<FolderTree>();
    const int sub = tree->AddFolder(FolderTree::kRoot, "sub");
    tree->AddFile(sub, "index.dat");
    tree->AddFile(tree->AddFolder(sub, "deeper"), "index.dat");
    const std::string linkIn = c.linkIn;
    const int holder =
        linkIn.empty() ? FolderTree::kRoot : tree->AddFolder(FolderTree::kRoot, linkIn);
    tree->AddLink(holder, "twin", sub);
    // Folders are listed in the order they were added, so without this "sub", made first, would
    // come before the link.
    if (c.folderLast) tree->ListLast(FolderTree::kRoot, "sub");
    EXPECT_EQ(Search(tree), c.expected);
  }
}

// The search and the walks after it hold a bounded number of folders open,
// whatever the tree's shape: never one per folder found, nor one per level.
TEST(FindStoreIndexFiles, HoldsAFewFoldersOpenWhateverTheTreesShape) {
  struct Case {
    const char* what;
    int folders;
    bool nested;   // each folder inside the last one, not beside it
    bool sibling;  // each level also holds a leaf folder, listed after the deeper one
  };
  const std::vector<Case> cases = {
      {"wide", 5'000, false, false},
      {"a chain", 10'000, true, false},
      {"a comb", 2'000, true, true},
  };
  // The bound does not grow with the case, so 5,000 siblings and 10,000 levels must keep to the
  // same few open folders.
  constexpr auto kMostOpen = static_cast<int>(FolderWalk::kHeldFolders) + 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto tree = std::make_shared<FolderTree>();
    int folder = FolderTree::kRoot;
    for (int made = 0; made < c.folders; ++made) {
      const int next =
          tree->AddFolder(c.nested ? folder : FolderTree::kRoot, "d" + std::to_string(made));
      tree->AddFile(next, "index.dat");
      // The leaf goes into the parent of "next" and is added after it, so the deeper branch is
      // listed first and a leaf is still waiting on each level when the search comes back up.
      // "folder" may move on only after this.
      if (c.sibling) tree->AddFile(tree->AddFolder(folder, "leaf"), "index.dat");
      folder = next;
    }
    const std::size_t expected = static_cast<std::size_t>(c.folders) * (c.sibling ? 2 : 1);

    std::shared_ptr<platform::Folder> root = tree->Open(FolderTree::kRoot);
    StoreSearchResult result;
    FindStoreIndexFiles(root, "R", result);
    EXPECT_EQ(result.found.size(), expected);
    EXPECT_TRUE(result.unsearchable.empty());
    // This is the peak of the search alone; it is reset to the number open now, so the walk's own
    // peak can be checked afterwards.
    EXPECT_LE(tree->mostOpen, kMostOpen);

    // The run's walk: every folder reached again is the one the search saw.
    tree->mostOpen = tree->openNow;
    FolderWalk walk;
    std::size_t reached = 0;
    for (const FoundFile& file : result.found) {
      // Reach can give null. A folder that is reached must also have the identity noted by the
      // search, as the same name could lead to another folder.
      const platform::Folder* reachedFolder = walk.Reach(file.store, file.folderName);
      if (reachedFolder != nullptr && reachedFolder->Identity() == file.folderName->identity) {
        ++reached;
      }
    }
    EXPECT_EQ(reached, expected);
    EXPECT_LE(tree->mostOpen, kMostOpen);
  }
}

// A folder that cannot be opened is named with the reason; the search goes
// on around it.
TEST(FindStoreIndexFiles, AFolderThatCannotBeOpenedIsNamedWithTheReason) {
  const auto tree = std::make_shared<FolderTree>();
  const int a = tree->AddFolder(FolderTree::kRoot, "a");
  const int locked = tree->AddFolder(a, "locked");
  tree->AddFile(locked, "index.dat");
  tree->AddFile(tree->AddFolder(a, "open"), "index.dat");
  tree->unopenable.insert(locked);

  StoreSearchResult result;
  FindStoreIndexFiles(tree->Open(FolderTree::kRoot), "R", result);
  ASSERT_EQ(result.found.size(), 1u);
  // "open" is added after "locked", so finding its file shows that the failure did not end the
  // search of "a".
  EXPECT_EQ(result.found[0].Path(PathStyle::Windows), "R\\a\\open\\index.dat");
  ASSERT_EQ(result.unsearchable.size(), 1u);
  EXPECT_EQ(result.unsearchable[0].Path(PathStyle::Windows), "R\\a\\locked");
  EXPECT_EQ(result.unsearchable[0].reason, "Permission denied");
  EXPECT_EQ(UnsearchableLine(result.unsearchable[0], PathStyle::Posix),
            "Cannot search folder (Permission denied): R/a/locked\n");
}

TEST(FindStoreIndexFiles, AFolderThatCannotBeOpenedContributesNothing) {
  test::RunSandbox sandbox;
  StoreSearchResult result;
  // This form takes the folder by path. A missing store folder counts as success with no files,
  // not as an error.
  EXPECT_TRUE(FindStoreIndexFiles(sandbox.platform, sandbox.PathOf("missing"), result));
  EXPECT_TRUE(result.found.empty());
}

// --- the store folders

std::string Absolute(const ScriptedPlatform& platform, const std::string& name) {
  return platform.Style() == PathStyle::Windows ? "C:\\" + name : "/" + name;
}

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(ResolveStoreFolders, SpecialFoldersFirstAndShellFoldersOnlyWhenEveryLookupFails) {
  test::RunSandbox sandbox;
  ScriptedPlatform& platform = sandbox.platform;
  // One lookup that succeeds is enough to rule out the registry for all three. So the Cache value
  // below is not used and the cache folder stays empty, and openedKeys shows the key was not even
  // opened.
  platform.specialFolders = {{platform::kCsidlHistory, Absolute(platform, "H")}};
  platform.keys[kShellFoldersKey] = Values{{"Cache", Text(platform::kRegSz, "C")}};
  StoreFolders folders;
  EXPECT_TRUE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache, "");
  EXPECT_EQ(folders.cookies, "");
  EXPECT_EQ(folders.history, Absolute(platform, "H"));
  EXPECT_TRUE(platform.openedKeys.empty());
}

TEST(ResolveStoreFolders, ShellFoldersValuesAsStoredAbsoluteOnly) {
  test::RunSandbox sandbox;
  ScriptedPlatform& platform = sandbox.platform;
  // A relative special folder is a failed lookup: all three fail here.
  platform.specialFolders = {{platform::kCsidlInternetCache, "Cache"}};
  FakeValue cache = Text(platform::kRegSz, Absolute(platform, "Cache"));
  cache.data.insert(cache.data.end(), {'x', 'y', 0});  // ends at the first zero byte
  // Each value takes another way: text cut at its first zero byte, an expandable string left as it
  // is and so refused as not absolute, and text with no data, which gives an empty folder.
  platform.keys[kShellFoldersKey] =
      Values{{"Cache", cache},
             {"Cookies", Text(platform::kRegExpandSz, "%USERPROFILE%\\Cookies")},
             {"History", FakeValue{platform::kRegSz, {}}}};
  StoreFolders folders;
  EXPECT_TRUE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache, Absolute(platform, "Cache"));
  EXPECT_EQ(folders.cookies, "") << "not expanded, so not absolute";
  EXPECT_EQ(folders.history, "");
  EXPECT_EQ(platform.openedKeys, std::vector<std::string>{kShellFoldersKey});
}

TEST(ResolveStoreFolders, RelativeValuesAndAMissingKeyGiveNothing) {
  test::RunSandbox sandbox;
  ScriptedPlatform& platform = sandbox.platform;
  // The old content must be cleared even when nothing is found, or a caller that reuses the struct
  // would go on with outdated folders.
  StoreFolders folders{"stale", "stale", "stale"};
  EXPECT_FALSE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache + folders.cookies + folders.history, "");

  platform.keys[kShellFoldersKey] = Values{{"Cache", Text(platform::kRegSz, "Cache")},
                                           {"History", Text(platform::kRegSz, "..\\History")}};
  EXPECT_FALSE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache + folders.cookies + folders.history, "");
}

TEST(ResolveStoreFolders, AShellFoldersValueThatIsNotTextIsARegistryError) {
  struct Case {
    const char* name;
    FakeValue value;
    std::string text;
  };
  // Its type is right but reading the data fails, which has a message of its own apart from the
  // wrong-type one.
  FakeValue unfetchable = Text(platform::kRegSz, "C:\\Cookies");
  unfetchable.fetchable = false;
  const std::vector<Case> cases = {
      {"Cache", FakeValue{platform::kRegDword, {1, 0, 0, 0}}, "Invalid data type for 'Cache'"},
      {"History", FakeValue{platform::kRegBinary, {'C', 0}}, "Invalid data type for 'History'"},
      {"Cookies", unfetchable, "Failed to get data for 'Cookies'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSandbox sandbox;
    sandbox.platform.keys[kShellFoldersKey] = Values{{c.name, c.value}};
    StoreFolders folders;
    try {
      ResolveStoreFolders(sandbox.platform, folders);
      ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.kind(), platform::ErrorKind::Registry);
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// --- whole runs

TEST(CleanBrowserStores, ShredsTheCookieTextFilesBetweenHeaderAndFirstFileLine) {
  test::RunSandbox sandbox;
  const std::string cookies = sandbox.MakeFolder("Cookies");
  const std::string history = sandbox.MakeFolder("History");
  // The two spellings show that the .txt ending is matched without regard to case, while c.txt.bak
  // has another ending and stays.
  sandbox.MakeFile("Cookies/a.txt", test::DistinctiveBytes(10));
  sandbox.MakeFile("Cookies/B.TXT", test::DistinctiveBytes(10));
  sandbox.MakeFile("Cookies/c.txt.bak", test::DistinctiveBytes(10));
  const std::string cookieStore = sandbox.MakeFile("Cookies/index.dat", {});
  const std::string historyStore = sandbox.MakeFile("History/index.dat", {});
  sandbox.PointStore(platform::kCsidlCookies, "Cookies");
  sandbox.PointStore(platform::kCsidlHistory, "History");
  sandbox.Select(0, false, true, true);

  EXPECT_EQ(sandbox.Run("/RUN"), 0);

  // The order of the work: lines, deletions and their lines.
  std::vector<std::string> events;
  for (const std::string& operation : sandbox.platform.Operations()) {
    if (operation.starts_with("LogLine ") || operation.starts_with("Delete ")) {
      events.push_back(operation);
    }
  }
  // Four header lines, two cookie text files without a line of their own, then a deletion and its
  // line for each of the two index.dat files: 4 + 2 + 2 * 2 = 10.
  ASSERT_EQ(events.size(), 10u);
  // The cache has no folder here, yet its header line is written, with nothing after the colon.
  EXPECT_EQ(events[0], "LogLine CSIDL_INTERNET_CACHE: ");
  EXPECT_EQ(events[1], "LogLine CSIDL_COOKIES: " + cookies);
  EXPECT_EQ(events[2], "LogLine CSIDL_HISTORY: " + history);
  EXPECT_EQ(events[3], "LogLine SecureDeleteAlgorithm: 0");
  std::vector<std::string> cookieDeletes(events.begin() + 4, events.begin() + 6);
  // Which cookie file goes first is not fixed, so the pair is sorted; 'B' comes before 'a' in byte
  // order.
  std::ranges::sort(cookieDeletes);
  EXPECT_EQ(cookieDeletes, (std::vector<std::string>{"Delete B.TXT", "Delete a.txt"}));
  EXPECT_EQ(events[6], "Delete index.dat");
  EXPECT_TRUE(events[7].ends_with(test::RunSandbox::Line(kLabelDeleted, cookieStore)));
  EXPECT_EQ(events[8], "Delete index.dat");
  EXPECT_TRUE(events[9].ends_with(test::RunSandbox::Line(kLabelDeleted, historyStore)));
  EXPECT_TRUE(fs::exists(sandbox.PathOf("Cookies/c.txt.bak")));
}

// Each rule that says "only when": its condition off, and what must stay.
TEST(CleanBrowserStores, NothingHappensWhereItsConditionIsOff) {
  struct Case {
    const char* what;
    bool cache, cookies, history;
    bool storeFiles;  // index.dat files in the store folders
    bool cookieFolderFound;
    std::size_t logLines;
    bool cookiesShredded;
  };
  // logLines is the four header lines plus one per index.dat deleted, or 0 when no index.dat was
  // found in a selected store and so no header is written. Cache and history give 4 + 2 = 6; with
  // the cookie folder not found only history is left, giving 4 + 1 = 5.
  const std::vector<Case> cases = {
      {"every store off", false, false, false, true, true, 0, false},
      {"cookie store off, the others found files", true, false, true, true, true, 6, false},
      {"cookie store on, no index.dat anywhere", true, true, true, false, true, 0, false},
      {"cookie store on, its folder not found", false, true, true, true, false, 5, false},
      {"cookie store on and files found", false, true, false, true, true, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RunSandbox sandbox;
    const test::Bytes content = test::DistinctiveBytes(100);
    for (const char* store : {"Cache", "Cookies", "History"}) {
      sandbox.MakeFolder(store);
      if (c.storeFiles) sandbox.MakeFile(std::string(store) + "/index.dat", content);
    }
    const std::string cookie = sandbox.MakeFile("Cookies/site.txt", content);
    sandbox.PointStore(platform::kCsidlInternetCache, "Cache");
    // site.txt exists in every case. With "NoCookies" the lookup leads elsewhere, so the cookie
    // file must stay although its store is selected.
    sandbox.PointStore(platform::kCsidlCookies, c.cookieFolderFound ? "Cookies" : "NoCookies");
    sandbox.PointStore(platform::kCsidlHistory, "History");
    sandbox.Select(1, c.cache, c.cookies, c.history);
    // The plan agrees. The run and the preview also stop early when nothing
    // was found, so only the plan itself shows a cookies folder offered
    // regardless.
    EXPECT_EQ(PlanBrowserStores(sandbox.platform, {1, c.cache, c.cookies, c.history})
                      .CookieTextFolder() != nullptr,
              c.cookiesShredded);

    EXPECT_EQ(sandbox.Run("/RUN"), 0);

    EXPECT_EQ(sandbox.LogLines().size(), c.logLines);
    EXPECT_EQ(!fs::exists(cookie), c.cookiesShredded);
    if (c.logLines == 0) {
      EXPECT_TRUE(test::ReadBytes(sandbox.dir.File(kRunLogName)).empty());
    }
    for (const char* store : {"Cache", "Cookies", "History"}) {
      // A store's index.dat goes only if the store is selected; for cookies its folder must have
      // been found as well.
      const bool selected = std::string(store) == "Cache"     ? c.cache
                            : std::string(store) == "Cookies" ? c.cookies && c.cookieFolderFound
                                                              : c.history;
      if (c.storeFiles) {
        EXPECT_EQ(fs::exists(sandbox.PathOf(std::string(store) + "/index.dat")), !selected)
            << store;
      }
    }
    // Covers both the plan made above and the run: one key is opened between them, and it is not
    // Shell Folders.
    EXPECT_EQ(sandbox.platform.openedKeys, std::vector<std::string>{"Software\\Kelvane\\Trosset"})
        << "the Shell Folders fallback is for when every lookup fails";
  }
}

TEST(CleanBrowserStores, AStoreInsideAnotherIsListedTwiceAndTheSecondFindsItGone) {
  test::RunSandbox sandbox;
  // The one file is found from both stores: as History\index.dat below the cache folder and as the
  // history folder's own file. The search visits a folder once per store, not once per run.
  const std::string inner = sandbox.MakeFile("Cache/History/index.dat", test::DistinctiveBytes(9));
  sandbox.PointStore(platform::kCsidlInternetCache, "Cache");
  sandbox.PointStore(platform::kCsidlHistory, "Cache/History");
  sandbox.Select(1, true, false, true);

  EXPECT_EQ(sandbox.Run("/RUN"), 0);

  // The first four lines are the header. The first pass deletes the file; the second finds nothing
  // at that path and logs the in-use label, yet the run still returns 0.
  EXPECT_EQ(sandbox.LogLinesAfter(4),
            (std::vector<std::string>{test::RunSandbox::Line(kLabelDeleted, inner),
                                      test::RunSandbox::Line(kLabelInUse, inner)}));
}

}  // namespace
}  // namespace vardle::cleaning
