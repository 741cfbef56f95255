// The program's entry from the outside: the switch, the stray "log.txt", the
// run log, the settings, the swap-file mode and the runs that end in an
// error report.
#include <unistd.h>

#include <functional>
#include <optional>

#include "harness.h"

namespace vardle::e2e {
namespace {

// Each test arranges settings and files in the sandbox, starts the program through Run, and judges
// it by what remains: the exit code, the run log and the files on disk. Apart from
// EachRunReplacesTheLog, the tests loop over cases inside one fixture, so a case inherits what the
// one before left. The loops therefore recreate the files a run may have deleted and set again the
// settings or permissions that a case changes; a new case has to keep to that.
class RunDriverE2e : public E2eTest {};

TEST_F(RunDriverE2e, AnythingButTheTwoSwitchesEndsAtOnceWithoutLog) {
  // Near misses of the switch: wrong case, no slash, a letter or blank too many. The last list
  // shows that "/RUN" counts only as the first argument.
  const std::vector<std::vector<std::string>> argumentLists = {
      {}, {"/run"}, {"/deleteswap"}, {"/Run"}, {"RUN"}, {"/RUNX"}, {"/RUN "}, {""}, {"x", "/RUN"},
  };
  // Made once for all the lists, so a single run that wrongly starts cleaning fails the check in
  // its own round.
  const fs::path store = SelectHistoryWithOneFile();
  for (const auto& arguments : argumentLists) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : "\"" + arguments.front() + "\"");
    MakeFile("bin/log.txt");
    const RunResult result = Run(arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(fs::exists(LogPath()));
    EXPECT_TRUE(fs::exists(store));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "log.txt")) << "removed at every start";
  }
}

TEST_F(RunDriverE2e, StrayLogTxtBesideTheProgramIsRemovedAtEveryStart) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool readOnly;
    bool folder;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"plain file, no arguments", {}, false, false, true},
      {"plain file, /RUN", {"/RUN"}, false, false, true},
      {"plain file, /DELETESWAP", {"/DELETESWAP"}, false, false, true},
      {"read-only file", {"/RUN"}, true, false, false},
      {"folder", {}, false, true, false},
  };
  const fs::path strayLog = ProgramFolder() / "log.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The read-only file and the folder outlive their runs, so they are cleared here. Linux asks
    // for write permission on the containing folder, not on the file, so the read-only file goes
    // too.
    fs::remove_all(strayLog);
    if (c.folder) {
      MakeFile("bin/log.txt/inside.txt");
    } else {
      MakeFile("bin/log.txt", "old log");
      // Together the two calls leave only the owner's read bit; without it the content check at
      // the end could not read the file.
      if (c.readOnly) fs::permissions(strayLog, fs::perms::all, fs::perm_options::remove);
      if (c.readOnly) fs::permissions(strayLog, fs::perms::owner_read, fs::perm_options::add);
    }
    // A stray log that cannot be removed must not fail the run: the exit code is 0 in those cases
    // too.
    EXPECT_EQ(Run(c.arguments).exitCode, 0);
    EXPECT_EQ(fs::exists(strayLog), !c.removed);
    if (c.folder) {
      EXPECT_TRUE(fs::exists(strayLog / "inside.txt"));
    }
    if (c.readOnly) {
      EXPECT_EQ(Contents(strayLog), "old log");
    }
  }
}

TEST_F(RunDriverE2e, TypicalRunLogsTheFileInUseAndDeletesTheOther) {
  for (const RegFileFormat format : {RegFileFormat::Version5Utf16, RegFileFormat::Regedit4}) {
    SCOPED_TRACE(format == RegFileFormat::Regedit4 ? "REGEDIT4" : "version 5.00");
    UseRegFileFormat(format);
    SetMethod(3);
    const fs::path history = MakeFolder("History");
    PointStoreAt(Store::History, history);
    Select(Store::History);
    const fs::path held = MakeFile("History/index.dat", "held by the shell");
    const fs::path free = MakeFile("History/Low/index.dat", std::string(10000, 'x'));
    {
      // The holder needs a name and this block: the file must stay in use for the whole run, and
      // be released before the next round writes it again.
      const auto holder = HoldOpen(held);
      EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
    }
    ExpectLog(Headers(std::nullopt, std::nullopt, history, 3), {{kInUse, held}, {kDeleted, free}});
    EXPECT_EQ(Contents(held), "held by the shell");
    EXPECT_FALSE(fs::exists(free));
  }
}

TEST_F(RunDriverE2e, DeleteSwapHandlesTheSwapFileOfTheWindowsFolder) {
  struct Case {
    const char* what;
    bool swapFileExists;
    const char* label;
  };
  // The order matters: the first run deletes the swap file, so the second case starts without one.
  // A missing file is expected under the same label as a file in use.
  const std::vector<Case> cases = {
      {"with a swap file", true, kDeleted},
      {"without a swap file", false, kInUse},
  };
  SetMethod(1);
  SelectHistoryWithOneFile();  // not touched in this mode
  const fs::path swapFile = WindowsFolder() / "WIN386.SWP";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(WindowsFolder());
    // MakeFile takes paths from the sandbox's root, hence the conversion.
    if (c.swapFileExists) MakeFile(fs::relative(swapFile, sandbox_.Root()), std::string(9000, 's'));
    EXPECT_EQ(Run({"/DELETESWAP"}).exitCode, 0);
    // No header lines are expected in this mode, only the line for the swap file.
    ExpectLog({}, {{c.label, swapFile}});
    EXPECT_FALSE(fs::exists(swapFile));
    EXPECT_TRUE(fs::exists(Path("History/index.dat")));
  }
}

TEST_F(RunDriverE2e, SettingsCountOnlyAsDwordsAndByTheirLowByte) {
  struct Case {
    const char* what;
    std::vector<RegValue> values;
    int method;  // as the header line shows it
    bool cacheCleaned;
    const char* label;  // for each cleaned store file
  };
  // Only the low byte counts: 0x103 gives method 3, and 0x100 gives 0, which for the cache setting
  // means off. Method 10 still deletes, while 11 and 255 are logged as given and delete nothing. A
  // DWORD stored in one byte is read, but one of five bytes counts as 0 even though its first byte
  // is 3.
  const std::vector<Case> cases = {
      {"method 0x103", {DwordValue("SecureDeleteAlgorithm", 0x103)}, 3, true, kDeleted},
      {"method 0x100", {DwordValue("SecureDeleteAlgorithm", 0x100)}, 0, true, kDeleted},
      {"method 11", {DwordValue("SecureDeleteAlgorithm", 11)}, 11, true, kCannotDelete},
      {"method 255", {DwordValue("SecureDeleteAlgorithm", 0xFF)}, 255, true, kCannotDelete},
      {"method in one byte",
       {HexValue("SecureDeleteAlgorithm", kRegDword, {0x0A})},
       10,
       true,
       kDeleted},
      {"method in five bytes",
       {HexValue("SecureDeleteAlgorithm", kRegDword, {3, 0, 0, 0, 0})},
       0,
       true,
       kDeleted},
      {"method as text", {TextValue("SecureDeleteAlgorithm", "3")}, 0, true, kDeleted},
      {"cache 0x100", {DwordValue("DelVARDLECache", 0x100)}, 0, false, kDeleted},
      {"cache as text \"1\"", {TextValue("DelVARDLECache", "1")}, 0, false, kDeleted},
      {"cache as binary",
       {HexValue("DelVARDLECache", kRegBinary, {1, 0, 0, 0})},
       0,
       false,
       kDeleted},
  };
  const fs::path cache = MakeFolder("Cache");
  const fs::path history = MakeFolder("History");
  PointStoreAt(Store::Cache, cache);
  PointStoreAt(Store::History, history);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path cacheFile = MakeFile("Cache/index.dat");
    const fs::path historyFile = MakeFile("History/index.dat");
    // These defaults undo the previous case's values and must come before the case's own, which
    // override one of them.
    SetMethod(0);
    Select(Store::Cache);
    Select(Store::History);
    for (const RegValue& value : c.values) SetTrosset(value);

    EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

    std::vector<FileLine> lines;
    if (c.cacheCleaned) lines.push_back({c.label, cacheFile});
    lines.push_back({c.label, historyFile});
    // The cache folder is expected in the headers even when the cache is not cleaned; only its
    // file line is left out.
    ExpectLog(Headers(cache, std::nullopt, history, c.method), lines);
    const bool deleted = std::string(c.label) == kDeleted;
    // The cache file goes only if it is both selected and deletable. With method 11 it is tried
    // but stays; with cache 0x100 it stays while the history file goes.
    EXPECT_EQ(fs::exists(cacheFile), !(deleted && c.cacheCleaned));
    EXPECT_EQ(fs::exists(historyFile), !deleted);
  }
}

TEST_F(RunDriverE2e, EachRunReplacesTheLog) {
  const fs::path store = SelectHistoryWithOneFile();
  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
  ExpectLog(Headers(std::nullopt, std::nullopt, Path("History"), 0), {{kDeleted, store}});
  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);  // nothing left to find
  // The first run's headers and file line must be gone, which a log opened for appending would
  // fail.
  ExpectEmptyLog();
  EXPECT_EQ(Run({"/DELETESWAP"}).exitCode, 0);
  ExpectLog({}, {{kInUse, WindowsFolder() / "WIN386.SWP"}});
}

TEST_F(RunDriverE2e, ALogThatCannotBeCreatedEndsTheRunBeforeAnythingIsTouched) {
  struct Case {
    const char* what;
    std::function<bool()> spoil;  // false: cannot be arranged here
    // Empty where there is no log text to compare afterwards; for the link it is the target's
    // text, read through the link.
    std::optional<std::string> logAfter;
  };
  const fs::path elsewhere = MakeFile("elsewhere.txt", "not a log");
  const std::vector<Case> cases = {
      {"vardle.log is a folder", [&] { return fs::create_directory(LogPath()); }, std::nullopt},
      {"vardle.log is a link to a file",
       [&] {
         fs::create_symlink(elsewhere, LogPath());
         return true;
       },
       "not a log"},
      {"vardle.log is read-only",
       [&] {
         MakeFile("bin/vardle.log", "previous run");
         fs::permissions(LogPath(), fs::perms::owner_read | fs::perms::group_read);
         return true;
       },
       "previous run"},
      {"the program's folder is read-only",
       [&] {
         if (geteuid() == 0) return false;  // root writes there all the same
         // Read and execute keep the folder usable, so the program can still start, but no new
         // file can be created in it.
         fs::permissions(ProgramFolder(), fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       },
       std::nullopt},
  };
  const fs::path store = SelectHistoryWithOneFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that returns false has changed nothing, so skipping the restoring steps below is
    // fine.
    if (!c.spoil()) continue;
    const RunResult result = Run({"/RUN"});
    EXPECT_EQ(result.exitCode, 1);
    if (result.errorReport) {
      EXPECT_NE(result.errorReport->find("Application Error"), std::string::npos)
          << *result.errorReport;
    }
    EXPECT_TRUE(fs::exists(store)) << "nothing may be touched";
    if (c.logAfter) {
      EXPECT_EQ(Contents(LogPath()), *c.logAfter);
    }
    EXPECT_EQ(Contents(elsewhere), "not a log");
    // Write permission comes back first, since removing an entry needs it on the folder.
    // remove_all then takes the folder, the file or the link itself, never the link's target.
    fs::permissions(ProgramFolder(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(LogPath());
  }
}

}  // namespace
}  // namespace vardle::e2e
