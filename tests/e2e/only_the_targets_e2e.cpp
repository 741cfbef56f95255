// The program destroys exactly its targets: shown on a real file system that
// gives the fault on demand. Links to folders lead nowhere outside the store
// and are never removed, relative folders name nothing, settings that cannot
// be read stop the run, a second run leaves the first one's log alone, the
// program's folder comes from the kernel, a file the probe cannot see past is
// in use, a file mounted on a store file is never written, and a sparse file
// never grows. Races at a step of the run are in the unit tests, where the
// swap happens deterministically.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "harness.h"
#include "mounts.h"

namespace vardle::e2e {
namespace {

class OnlyTheTargetsE2e : public E2eTest {
 protected:
  // The time-stamped lines of the log with their stamps taken off.
  std::vector<std::string> FileLines() const {
    const std::regex stamp("^" + backend_.TimeStampPattern());
    std::vector<std::string> lines;
    for (const std::string& line : ReadLog().lines) {
      std::smatch match;
      if (std::regex_search(line, match, stamp)) lines.push_back(line.substr(match.length(0)));
    }
    return lines;
  }
};

// Cases that build Linux file system objects, or run the native program in
// surroundings of their own (another user, another mount namespace).
class NativeOnlyE2e : public OnlyTheTargetsE2e {
 protected:
  void SetUp() override {
    if (backend_.Name() != "native") GTEST_SKIP() << "builds Linux file system objects";
  }
};

class NativeRootE2e : public NativeOnlyE2e {
 protected:
  void SetUp() override {
    NativeOnlyE2e::SetUp();
    if (!IsSkipped() && geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

// --- links to folders

TEST_F(NativeOnlyE2e, ALinkToAFolderIsAFolderAndLeadsOnlyIntoTheStoreTree) {
  SetMethod(1);
  Select(Store::Cache);
  Select(Store::Cookies);
  PointStoreAt(Store::Cache, MakeFolder("Cache"));
  PointStoreAt(Store::Cookies, MakeFolder("Cookies"));
  const fs::path store = MakeFile("Cache/index.dat");
  const fs::path cookieStore = MakeFile("Cookies/index.dat");
  const std::string victim = "another program's store";
  const fs::path outside = MakeFile("Outside/index.dat", victim);
  const fs::path outsideNote = MakeFile("Outside/notes.txt", victim);
  fs::create_directory_symlink(Path("Outside"), Path("Cache/elsewhere"));
  fs::create_directory_symlink(Path("Outside"), Path("Cookies/folder.txt"));
  fs::create_directory_symlink(Path("Outside"), Path("Cache/index.dat.d"));

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  EXPECT_EQ(FileLines(),
            (std::vector<std::string>{kDeleted + Spell(store), kDeleted + Spell(cookieStore)}));
  EXPECT_EQ(Contents(outside), victim);
  EXPECT_EQ(Contents(outsideNote), victim);
  for (const char* link : {"Cache/elsewhere", "Cookies/folder.txt", "Cache/index.dat.d"}) {
    EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
  }

  // A swap file that is a link to a folder is a folder: in use, never removed.
  fs::create_directories(WindowsFolder());
  fs::create_directory_symlink(Path("Outside"), WindowsFolder() / "WIN386.SWP");
  EXPECT_EQ(Run({"/DELETESWAP"}).exitCode, 0);
  ExpectLog({}, {{kInUse, WindowsFolder() / "WIN386.SWP"}});
  EXPECT_TRUE(fs::is_symlink(WindowsFolder() / "WIN386.SWP"));
}

// --- relative folders

TEST_F(NativeOnlyE2e, ARelativeStoreFolderNamesNothing) {
  SetMethod(1);
  Select(Store::Cache);
  const fs::path here = MakeFile("Cache/index.dat", "in the current folder");
  PointStoreAt(Store::Cache, "Cache");  // "Cache"="Cache"
  const fs::path before = fs::current_path();
  fs::current_path(sandbox_.Root());

  const RunResult result = Run({"/RUN"});
  fs::current_path(before);

  EXPECT_EQ(result.exitCode, 0);
  ExpectEmptyLog();
  EXPECT_EQ(Contents(here), "in the current folder");
}

// --- settings that cannot be read

TEST_F(NativeOnlyE2e, SettingsThatAreNotARegistryExportEndTheRunNamingTheFile) {
  const fs::path settings = sandbox_.BackendFolder() / "user.reg";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"text without a header", [&] { WriteWholeFile(settings, "SecureDeleteAlgorithm=3\n"); },
       "registry export"},
      {"a folder", [&] { fs::create_directory(settings); }, "not a regular file"},
      {"over the size limit",
       [&] {
         WriteWholeFile(settings, "REGEDIT4\r\n");
         fs::resize_file(settings, 65ull << 20);
       },
       "larger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path store = MakeFile("History/index.dat");
    c.make();

    const RunResult result = backend_.Run(sandbox_, {"/RUN"});

    EXPECT_EQ(result.exitCode, 1);
    const std::string report = result.errorReport.value_or("");
    EXPECT_NE(report.find("SettingsError: " + settings.string()), std::string::npos) << report;
    EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    EXPECT_TRUE(fs::exists(store));
    fs::remove_all(settings);
  }
}

// --- one run at a time

TEST_F(OnlyTheTargetsE2e, ASecondRunWhileTheLogIsHeldChangesNothing) {
  SetMethod(1);
  Select(Store::History);
  PointStoreAt(Store::History, MakeFolder("History"));
  const fs::path store = MakeFile("History/index.dat");
  const std::string firstRunsLines = "the first run's lines\r\n";
  MakeFile("bin/vardle.log", firstRunsLines);
  const auto held = HoldOpen(LogPath(), HoldMode::AsRunLog);

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errorReport.value_or("").find("File in use by another run"), std::string::npos)
      << result.errorReport.value_or("");
  EXPECT_EQ(Contents(LogPath()), firstRunsLines);
  EXPECT_TRUE(fs::exists(store));
}

// --- the program's own folder

TEST_F(NativeRootE2e, WithoutProcTheProgramsFolderComesFromTheKernelNeverTheCurrentFolder) {
  if (std::getenv("ASAN_OPTIONS") || std::getenv("TSAN_OPTIONS")) {
    GTEST_SKIP() << "a sanitizer's run-time reads its options and memory maps from /proc";
  }
  SetMethod(1);
  const fs::path elsewhere = MakeFolder("Elsewhere");
  const fs::path strayHere = MakeFile("Elsewhere/log.txt", "not the program's");
  const fs::path stray = MakeFile("bin/log.txt", "the program's stray log");
  fs::create_directories(WindowsFolder());
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);

  const std::optional<RunResult> result = backend_.RunThrough(
      sandbox_,
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
       R"(mount -t tmpfs none /proc && test ! -e /proc/self/exe && exec "$0" "$@")"},
      {"/DELETESWAP"});
  fs::current_path(before);

  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitCode, 0) << result->errorReport.value_or("");
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_EQ(Contents(strayHere), "not the program's");
  EXPECT_FALSE(fs::exists(elsewhere / "vardle.log"));
  ExpectLog({}, {{kInUse, WindowsFolder() / "WIN386.SWP"}});
}

// --- in use when unsure

TEST_F(NativeRootE2e, AFileHeldByAProcessTheProbeCannotSeeIntoIsInUse) {
  SetMethod(1);
  Select(Store::History);
  PointStoreAt(Store::History, MakeFolder("History"));
  const fs::path store = MakeFile("History/index.dat", "held by another user's process");
  // The run, as user nobody, may read its settings and write its log and the
  // store folder; the store file is root's, held open by a root process.
  for (const fs::path& folder :
       {sandbox_.Root(), ProgramFolder(), Path("History"), sandbox_.BackendFolder()}) {
    fs::permissions(folder, fs::perms::all);
  }
  fs::permissions(store, fs::perms::all);
  const auto held = HoldOpen(store);
  Run({"/nothing"});  // writes the settings file
  fs::permissions(sandbox_.BackendFolder() / "user.reg", fs::perms::all);

  const std::optional<RunResult> result = backend_.RunThrough(
      sandbox_, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, {"/RUN"});

  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitCode, 0) << result->errorReport.value_or("");
  EXPECT_EQ(FileLines(), std::vector<std::string>{kInUse + Spell(store)});
  EXPECT_EQ(Contents(store), "held by another user's process");
}

// --- other names

TEST_F(NativeOnlyE2e, AFileMountedOnAStoreFileOrTheLogIsNeverWritten) {
  if (const auto why = WhyNoPrivateMounts()) GTEST_SKIP() << *why;
  SetMethod(1);
  Select(Store::Cache);
  PointStoreAt(Store::Cache, MakeFolder("Cache"));
  const fs::path store = MakeFile("Cache/index.dat", "covered");
  const std::string victim = "the file behind the mount";
  const fs::path behind = MakeFile("Outside/victim", victim);
  {
    const auto mounted = Mounted::Bind(behind, store);
    EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
    EXPECT_EQ(FileLines(), std::vector<std::string>{kCannotDelete + Spell(store)});
    EXPECT_EQ(Contents(behind), victim);
  }
  {
    MakeFile("bin/vardle.log");
    const auto mounted = Mounted::Bind(behind, LogPath());
    const RunResult result = Run({"/RUN"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errorReport.value_or("").find("File access denied"), std::string::npos);
    EXPECT_EQ(Contents(behind), victim);
    EXPECT_EQ(Contents(store), "covered");
  }
}

// --- truthful lines

// A folder whose entries cannot be removed (immutable, which even root
// cannot change without lifting it): the wipe happens, the delete does not,
// and the line says so. Wine's delete answers success there; the program
// checks that the file is gone.
TEST_F(OnlyTheTargetsE2e, ADeleteThatDidNotHappenIsNeverLoggedAsOne) {
  SetMethod(1);
  Select(Store::History);
  PointStoreAt(Store::History, MakeFolder("History"));
  const fs::path store = MakeFile("History/sub/index.dat", "kept by its folder");
  const std::string folder = Path("History/sub").string();
  if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no immutable folders here (needs root and a file system that has them)";
  }

  const RunResult result = Run({"/RUN"});
  std::system(("chattr -i '" + folder + "'").c_str());

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(FileLines(), std::vector<std::string>{kCannotDelete + Spell(store)});
  EXPECT_TRUE(fs::exists(store));
}

// --- the log

TEST_F(OnlyTheTargetsE2e, ALogThatIsADanglingLinkCreatesNothing) {
  Select(Store::History);
  PointStoreAt(Store::History, MakeFolder("History"));
  const fs::path store = MakeFile("History/index.dat");
  fs::create_symlink(Path("elsewhere/created-by-the-log"), LogPath());
  fs::create_directories(Path("elsewhere"));

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_TRUE(fs::is_symlink(LogPath()));
  EXPECT_TRUE(fs::exists(store));
}

// --- names exactly as the file system spells them

// Names the Windows ANSI calls would turn into others: a fullwidth reverse
// solidus (U+FF3C) best-fits to "\\", so "x＼..＼..＼Victim" would lead out
// of the store, and "AĀb" would be "AAb", another folder's name. Every store
// file is wiped once, nothing outside is touched, and the log names each
// file as it is (under Wine, in the ANSI code page, with <U+XXXX> escapes).
TEST_F(OnlyTheTargetsE2e, NamesAreTakenAsTheFileSystemSpellsThem) {
  SetMethod(1);
  Select(Store::History);
  Select(Store::Cookies);
  PointStoreAt(Store::History, MakeFolder("profile/History"));
  PointStoreAt(Store::Cookies, MakeFolder("profile/Cookies"));
  const std::string solidus = "\xEF\xBC\xBC";  // U+FF3C in UTF-8
  const std::string escapeForWine = "<U+FF3C>";
  const std::string outOfTheStore = "x" + solidus + ".." + solidus + ".." + solidus + "Victim";
  const std::string macron =
      "A\xC4\x80"
      "b";  // AĀb
  const std::vector<std::string> storeFolders = {outOfTheStore, macron, "AAb"};
  std::vector<std::string> expected;
  for (const std::string& folder : storeFolders) {
    const fs::path file = MakeFile("profile/History/" + folder + "/index.dat", folder);
    std::string logged = Spell(file);
    if (backend_.Name() == "wine") {
      for (std::size_t at; (at = logged.find(solidus)) != std::string::npos;) {
        logged.replace(at, solidus.size(), escapeForWine);
      }
      for (std::size_t at; (at = logged.find("\xC4\x80")) != std::string::npos;) {
        logged.replace(at, 2, "<U+0100>");
      }
    }
    expected.push_back(kDeleted + logged);
  }
  const std::string victimContent = "outside every store";
  const fs::path victim = MakeFile("profile/Victim/index.dat", victimContent);
  const fs::path important = MakeFile("important.txt", victimContent);
  const fs::path cookie =
      MakeFile("profile/Cookies/.." + solidus + ".." + solidus + "important.txt");
  const fs::path cookieStore = MakeFile("profile/Cookies/index.dat");
  expected.push_back(kDeleted + Spell(cookieStore));

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  std::vector<std::string> lines = FileLines();
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Contents(victim), victimContent);
  EXPECT_EQ(Contents(important), victimContent);
  EXPECT_FALSE(fs::exists(cookie));
  for (const std::string& folder : storeFolders) {
    EXPECT_FALSE(fs::exists(Path("profile/History/" + folder + "/index.dat"))) << folder;
  }
}

// Paths longer than the 260 characters of the Windows ANSI calls are
// handled like any other.
TEST_F(OnlyTheTargetsE2e, PathsOverTwoHundredSixtyCharactersAreWiped) {
  SetMethod(3);
  Select(Store::History);
  PointStoreAt(Store::History, MakeFolder("History"));
  std::string deep = "History";
  for (int level = 0; level < 12; ++level)
    deep += "/folder-with-a-long-name-" + std::to_string(level);
  const fs::path store = MakeFile(deep + "/index.dat");
  ASSERT_GT(Spell(store).size(), 300u);

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  EXPECT_EQ(FileLines(), std::vector<std::string>{kDeleted + Spell(store)});
  EXPECT_FALSE(fs::exists(store));
}

}  // namespace
}  // namespace vardle::e2e
