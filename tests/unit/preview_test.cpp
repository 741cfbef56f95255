// The preview against the run on real files: for each tree and settings, the
// files the preview lists (path and label, in order) are the run's log lines,
// its cookie text files go exactly when it says they would, and the preview
// itself makes no call that changes anything.
#include "cleaning/preview.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run_sandbox.h"

namespace vardle::cleaning {
namespace {

using test::RunSandbox;
namespace fs = std::filesystem;

// Every operation that changes a file, a name or the log.
bool Changes(const std::string& operation) {
  // The comparison is by prefix because an operation's text goes on after its name. The space in
  // "Delete " keeps it from matching longer names that begin the same way.
  for (const char* changing : {"RemoveLink", "ResetAttributes", "Rename", "OpenForWriting",
                               "Delete ", "CreateLog", "LogLine", "CreateSuspendedThread"}) {
    if (operation.starts_with(changing)) return true;
  }
  return false;
}

// Returns the operations themselves and not a yes or no, so a comparison with an empty list prints
// the offending ones when it fails.
std::vector<std::string> ChangingOperations(const RunSandbox& sandbox) {
  std::vector<std::string> changing;
  for (const std::string& operation : sandbox.platform.Operations()) {
    if (Changes(operation)) changing.push_back(operation);
  }
  return changing;
}

// The cookie files are kept apart from the logged ones because the run writes no log line for
// them. They can be checked only by whether they still exist.
struct Expected {
  std::vector<std::string> logged;       // label and path, the run's order
  std::vector<std::string> cookiesGone;  // cookie text files the run deletes
  std::vector<std::string> cookiesKept;
};

// What the preview says, in the terms the run's results are checked in.
Expected Foreseen(const std::vector<PlannedFile>& files) {
  Expected foreseen;
  for (const PlannedFile& file : files) {
    // Splits the plan in three: an index file becomes the log line the run should write, while a
    // cookie text file goes by its forecast, and an outcome other than Deleted means it stays.
    if (!file.cookieTextFile) {
      foreseen.logged.push_back(RunSandbox::Line(file.Label(), file.path));
    } else if (file.forecast.Outcome() == shredder::ShredOutcome::Deleted) {
      foreseen.cookiesGone.push_back(file.path);
    } else {
      foreseen.cookiesKept.push_back(file.path);
    }
  }
  return foreseen;
}

class PreviewAgainstRun : public ::testing::Test {
 public:  // the cases of the table below build their trees through it
  // Points the three stores into the sandbox and creates their folders, so a test adds only files
  // and settings. A case may point a store elsewhere afterwards.
  PreviewAgainstRun() {
    sandbox.PointStore(platform::kCsidlInternetCache, "cache");
    sandbox.PointStore(platform::kCsidlCookies, "cookies");
    sandbox.PointStore(platform::kCsidlHistory, "history");
    for (const char* store : {"cache", "cookies", "history"}) sandbox.MakeFolder(store);
  }

  // The content is never empty, which matters because the hard link case treats an empty file
  // differently.
  std::string File(const std::string& relative) {
    return sandbox.MakeFile(relative, test::DistinctiveBytes(5000));
  }

  // Previews (checking that nothing changed), runs, and holds the two side by
  // side; answers what the preview foresaw.
  Expected PreviewThenRun() {
    // Declared outside the block so that the list outlives the preview, which has to be gone
    // before the run starts.
    std::vector<PlannedFile> files;
    {
      const BrowserStorePreview preview =
          PreviewBrowserStores(sandbox.platform, ReadSettings(sandbox.platform));
      files = preview.files;
    }  // the plan lets go of its folders
    // Must come before the run, whose own changes are recorded in the same sandbox.
    EXPECT_EQ(ChangingOperations(sandbox), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(sandbox.dir.File(kRunLogName)));

    const Expected foreseen = Foreseen(files);
    EXPECT_EQ(sandbox.Run("/RUN"), 0);
    // With nothing foreseen no line is skipped, so the whole log has to be empty. Otherwise the
    // first four lines stay out of the comparison.
    EXPECT_EQ(sandbox.LogLinesAfter(foreseen.logged.empty() ? 0 : 4), foreseen.logged);
    for (const std::string& cookie : foreseen.cookiesGone) EXPECT_FALSE(fs::exists(cookie));
    for (const std::string& cookie : foreseen.cookiesKept) EXPECT_TRUE(fs::exists(cookie));
    return foreseen;
  }

  RunSandbox sandbox;
  // Declared after the sandbox and so destroyed before it: the file is released before its folder
  // goes.
  std::unique_ptr<test::HeldOpenFile> held;  // held while both run
  // Left empty by a case that has no such file, and then not checked.
  std::string kept;                          // a file that must survive both
};

TEST_F(PreviewAgainstRun, EveryStoreNestedFilesAndCookieTextFiles) {
  // The method comes first, then the switches for cache, cookies and history.
  sandbox.Select(3, true, true, true);
  File("cache/index.dat");
  File("cache/a/b/index.dat");
  File("cache/a/INDEX.DAT.old");
  File("cookies/index.dat");
  File("cookies/user@site.txt");
  File("cookies/OTHER.TXT");
  File("cookies/deeper/not-a-cookie.txt");
  File("history/h/index.dat");
  sandbox.MakeFile("history/empty/index.dat", {});
  // Method 3 still deletes a read-only file, unlike method 0 in the table below.
  test::SetReadOnly(File("history/index.dat"), true);

  const Expected foreseen = PreviewThenRun();
  // Two index files in the cache, one in cookies and three in history, the empty and the read-only
  // one among them. INDEX.DAT.old is not listed, since the whole name has to match.
  EXPECT_EQ(foreseen.logged.size(), 6u);
  for (const std::string& line : foreseen.logged) EXPECT_TRUE(line.starts_with(kLabelDeleted));
  // Only the text files directly in the cookies folder count. The one in deeper is left out, and
  // the next check sees it survive the run.
  EXPECT_EQ(foreseen.cookiesGone.size(), 2u);
  EXPECT_TRUE(fs::exists(sandbox.PathOf("cookies/deeper/not-a-cookie.txt")));
}

// Each case: the settings, the tree, and what the preview must say of it.
struct Case {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Called from the test body and not while the table is built, so it can use the sandbox and skip
  // the test.
  std::function<void(PreviewAgainstRun&)> build;
  std::vector<std::string> labels;  // of the logged files, in order
  std::size_t cookiesGone = 0;
  std::size_t cookiesKept = 0;
};

class PreviewCases : public PreviewAgainstRun, public ::testing::WithParamInterface<Case> {};

std::vector<std::string> Labels(const Expected& foreseen) {
  std::vector<std::string> labels;
  for (const std::string& line : foreseen.logged) {
    labels.push_back(line.substr(0, line.find(": ") + 2));
  }
  return labels;
}

TEST_P(PreviewCases, ListIsWhatTheRunThenDoes) {
  GetParam().build(*this);
  // A skip or fatal failure inside the build function returns only from that function. Without
  // this check the test would go on with a half-built tree.
  if (HasFatalFailure() || IsSkipped()) return;
  const Expected foreseen = PreviewThenRun();
  EXPECT_EQ(Labels(foreseen), GetParam().labels);
  EXPECT_EQ(foreseen.cookiesGone.size(), GetParam().cookiesGone);
  EXPECT_EQ(foreseen.cookiesKept.size(), GetParam().cookiesKept);
  if (!kept.empty()) {
    EXPECT_TRUE(fs::exists(kept));
  }
}

const std::string kDeleted(kLabelDeleted);
const std::string kInUse(kLabelInUse);
const std::string kCannot(kLabelCannotDelete);

INSTANTIATE_TEST_SUITE_P(
    Trees, PreviewCases,
    ::testing::Values(
        Case{"MethodZeroRefusesReadOnly",
             [](PreviewAgainstRun& t) {
               t.sandbox.Select(0, true, false, false);
               t.File("cache/index.dat");
               // Lies in a subfolder, so it comes second: a folder's own file is listed before
               // those further down.
               test::SetReadOnly(t.File("cache/ro/index.dat"), true);
             },
             {kDeleted, kCannot}},
        Case{"UnknownMethodRefusesEverything",
             [](PreviewAgainstRun& t) {
               // No method has this number, so nothing may be deleted. Both index files are
               // refused, and the cookie text file is listed as kept.
               t.sandbox.Select(11, true, true, false);
               t.File("cache/index.dat");
               t.File("cookies/index.dat");
               t.File("cookies/c.txt");
             },
             {kCannot, kCannot},
             0,
             1},
        Case{"AStoreOffIsNotSearched",
             [](PreviewAgainstRun& t) {
               // The cache is off, so its index file gets no line. The single label is the history
               // file's, and finding that one is enough for the cookie text file to go.
               t.sandbox.Select(1, false, true, true);
               t.File("cache/index.dat");
               t.File("history/index.dat");
               t.File("cookies/c.txt");
             },
             {kDeleted},
             1},
        Case{"NoIndexDatLeavesCookieTextFilesAlone",
             [](PreviewAgainstRun& t) {
               // The stores are searched, but index.dat.bak is not an index file. With none found,
               // the cookie text file does not even enter the plan, so both cookie counts stay
               // zero.
               t.sandbox.Select(1, true, true, true);
               t.File("cookies/c.txt");
               t.File("cache/index.dat.bak");
             },
             {}},
        Case{"OneFolderForTwoStoresIsWipedOnce",
             [](PreviewAgainstRun& t) {
               t.sandbox.Select(2, true, false, true);
               // Replaces the folder set by the fixture, so the same file is found twice. The
               // first time it is deleted. The second time it is gone, and a file that cannot be
               // opened is reported as in use.
               t.sandbox.PointStore(platform::kCsidlHistory, "cache");
               t.File("cache/index.dat");
             },
             {kDeleted, kInUse}},
        Case{"AFileHeldOpenIsLeftAlone",
             [](PreviewAgainstRun& t) {
               t.sandbox.Select(1, true, false, false);
               t.File("cache/index.dat");
               // Opened before the preview and held until the fixture ends, so preview and run
               // meet the same obstacle.
               t.held = std::make_unique<test::HeldOpenFile>(t.File("cache/held/index.dat"));
             },
             {kDeleted, kInUse}},
        Case{"HardLinksAreRefusedUnlessEmpty",
             [](PreviewAgainstRun& t) {
               t.sandbox.Select(3, true, false, false);
               t.File("cache/index.dat");
               // An empty file has no content to overwrite, so its other name loses nothing when
               // this one is deleted. The file with content is refused.
               const std::string empty = t.sandbox.MakeFile("cache/e/index.dat", {});
               std::error_code failed;
               fs::create_hard_link(t.sandbox.PathOf("cache/index.dat"),
                                    t.sandbox.PathOf("elsewhere"), failed);
               fs::create_hard_link(empty, t.sandbox.PathOf("elsewhere-empty"), failed);
               if (failed) GTEST_SKIP() << "no hard links here: " << failed.message();
             },
             {kCannot, kDeleted}},
        Case{"ALinkToAFileIsRemovedItsTargetKept",
             [](PreviewAgainstRun& t) {
               if (test::UnderWine()) GTEST_SKIP() << "Wine marks no link to a file";
               t.sandbox.Select(3, true, false, false);
               // Lies outside the three stores and is reached only through the link, so it must
               // survive while the link itself is deleted.
               const std::string target = t.File("target");
               fs::create_directories(t.sandbox.PathOf("cache/l"));
               if (!test::MakeSymlink(target, t.sandbox.PathOf("cache/l/index.dat"))) {
                 GTEST_SKIP() << "no links here";
               }
               t.kept = target;
             },
             {kDeleted}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PreviewSwapFile, IsWhatDeleteSwapThenDoes) {
  for (const bool present : {true, false}) {
    // A new sandbox for each round keeps the first round's log and operations out of the second.
    RunSandbox sandbox;
    // The three stores are off: the swap file does not depend on their switches.
    sandbox.Select(3, false, false, false);
    if (present) sandbox.MakeFile("WIN386.SWP", test::DistinctiveBytes(10000));
    const PlannedFile file = PreviewSwapFile(sandbox.platform, ReadSettings(sandbox.platform)).file;
    EXPECT_EQ(ChangingOperations(sandbox), std::vector<std::string>{});
    EXPECT_EQ(sandbox.Run("/DELETESWAP"), 0);
    // Compares the whole log, so the run writes exactly one line, even in the round where the file
    // is missing and the forecast is to leave it alone.
    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{RunSandbox::Line(file.Label(), file.path)});
    EXPECT_EQ(file.forecast.action, present ? shredder::ForecastAction::WipeAndDelete
                                            : shredder::ForecastAction::LeaveAlone);
  }
}

TEST(PlanBrowserStores, FoldersTellWhereTheyCameFrom) {
  RunSandbox sandbox;
  sandbox.Select(1, true, true, true);
  const std::string cache = sandbox.MakeFolder("cache");
  sandbox.PointStore(platform::kCsidlInternetCache, "cache");
  // Not an absolute path, so it is not accepted as a folder and history counts as not found.
  // Cookies has no entry at all and ends the same way.
  sandbox.platform.specialFolders[platform::kCsidlHistory] = "relative";
  const BrowserStorePlan special =
      PlanBrowserStores(sandbox.platform, ReadSettings(sandbox.platform));
  EXPECT_EQ(special.stores[kCacheStore].source, FolderSource::SpecialFolder);
  EXPECT_NE(special.stores[kCacheStore].opened, nullptr);
  EXPECT_EQ(special.stores[kCookiesStore].source, FolderSource::NotFound);
  EXPECT_EQ(special.stores[kHistoryStore].source, FolderSource::NotFound);

  // With no special folders left, the plan has to turn to the registry.
  sandbox.platform.specialFolders.clear();
  // Only cookies has a value under this key. It names the cache folder simply because that one
  // exists, and the cache store itself stays not found.
  sandbox.platform.keys["Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"] = {
      {"Cookies", test_doubles::Text(platform::kRegSz, cache)}};
  const BrowserStorePlan fallback =
      PlanBrowserStores(sandbox.platform, ReadSettings(sandbox.platform));
  EXPECT_EQ(fallback.stores[kCacheStore].source, FolderSource::NotFound);
  EXPECT_EQ(fallback.stores[kCookiesStore].source, FolderSource::ShellFolders);
  EXPECT_EQ(fallback.stores[kCookiesStore].folder, cache);
}

}  // namespace
}  // namespace vardle::cleaning
