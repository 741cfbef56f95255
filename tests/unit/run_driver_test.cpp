// Errors that end a run, injected where a real system cannot fail on demand:
// a full disk, a thread that cannot be created, an out-of-memory condition,
// settings that cannot be read, an executable whose folder the system cannot
// tell. Each must wind the run up (log released, nothing more touched)
// before the "Application Error" report, and end with exit code 1.
#include "cleaning/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_sandbox.h"

namespace vardle::cleaning {
namespace {

using test::RunSandbox;
namespace fs = std::filesystem;

// A "/RUN" with method 3 and the history store, whose folder holds two store
// files.
class DriverRun {
 public:
  // Only the history store is switched on. One file lies directly in its folder and one in a
  // subfolder, so a count of zero left shows that the run also went down a level.
  DriverRun() {
    first = sandbox.MakeFile("History/index.dat", test::DistinctiveBytes(100));
    second = sandbox.MakeFile("History/sub/index.dat", test::DistinctiveBytes(100));
    sandbox.PointStore(platform::kCsidlHistory, "History");
    sandbox.Select(3, false, false, true);
  }

  // Operations of one kind, in order: what a case checks the order of.
  std::vector<std::string> Events() const {
    // The whole operation text is kept, not just its kind, so a case can compare the reported
    // message as well as its place in the order.
    std::vector<std::string> events;
    for (const std::string& operation : sandbox.platform.Operations()) {
      for (const char* kind : {"CreateLog", "ReleaseLog", "ReportError", "ClaimFile"}) {
        if (operation.starts_with(kind)) events.push_back(operation);
      }
    }
    return events;
  }
  // Adds two booleans: 2 means that nothing was removed, 0 that the run got through the store.
  int StoreFilesLeft() const { return fs::exists(first) + fs::exists(second); }

  RunSandbox sandbox;
  std::string first;
  std::string second;
};

TEST(RunDriver, AnErrorWindsTheRunUpThenReportsAndExitsWithOne) {
  struct Case {
    const char* what;
    // Applied to a sandbox that is already set up, just before the run.
    std::function<void(RunSandbox&)> fault;
    std::string report;
    // Tells whether the fault strikes after the log was created; if so, its release must come
    // directly before the report.
    bool logCreated;
    int storeFilesLeft;
  };
  // The count of files left tells how far a run came. A failing close strikes after the store was
  // cleaned, hence 0; the other faults end the run with both files in place. A relative executable
  // path is treated like an unknown one, with the same message.
  const std::vector<Case> cases = {
      {"log cannot be created", [](RunSandbox& s) { s.platform.faults.logCreationFails = true; },
       "InOutError: File access denied", false, 2},
      {"disk full while writing", [](RunSandbox& s) { s.platform.faults.logLineFailsAt = 2; },
       "InOutError: Disk full", true, 2},
      {"disk full while closing", [](RunSandbox& s) { s.platform.faults.logCloseFails = true; },
       "InOutError: Disk full", true, 0},
      {"no worker thread", [](RunSandbox& s) { s.platform.faults.threadCreationFails = true; },
       "ThreadError: Thread creation error: Not enough memory resources", true, 2},
      {"out of memory", [](RunSandbox& s) { s.platform.faults.listThrows = true; },
       "Exception: std::bad_alloc", true, 2},
      {"own folder unknown", [](RunSandbox& s) { s.platform.executablePath.reset(); },
       "InOutError: The program's own folder cannot be told", false, 2},
      {"own path relative", [](RunSandbox& s) { s.platform.executablePath = "vardle"; },
       "InOutError: The program's own folder cannot be told", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case gives it fresh files and empty records. The fault has to follow
    // the construction, which sets executablePath and would otherwise undo a reset.
    DriverRun run;
    c.fault(run.sandbox);

    EXPECT_EQ(run.sandbox.Run("/RUN"), 1);

    const std::vector<std::string> events = run.Events();
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "ReportError " + c.report);
    EXPECT_EQ(run.sandbox.platform.reports.size(), 1u);
    if (c.logCreated) {
      // With fewer than two events the unsigned subtraction below would wrap round and index far
      // outside the vector.
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events[events.size() - 2], "ReleaseLog") << "released before the report";
    } else {
      // Nothing was read or touched once the log could not be created.
      EXPECT_EQ(run.sandbox.platform.openedKeys.size(), 0u);
      EXPECT_EQ(run.sandbox.platform.CallsOf("ClaimFile"), 0);
      EXPECT_FALSE(fs::exists(run.sandbox.dir.File(kRunLogName)));
    }
    EXPECT_EQ(run.StoreFilesLeft(), c.storeFilesLeft);
  }
}

// The counterpart to the faults above: the same setup removes both files and exits with 0, so the
// files left there are due to the fault and not to the setup.
TEST(RunDriver, WithoutFaultsTheSameRunEndsWithZero) {
  DriverRun run;
  EXPECT_EQ(run.sandbox.Run("/RUN"), 0);
  EXPECT_EQ(run.sandbox.platform.reports.size(), 0u);
  EXPECT_EQ(run.StoreFilesLeft(), 0);
  EXPECT_EQ(run.Events().back(), "ReleaseLog");
}

// The chosen log folder is all the run needs of a place to write: the
// program's own folder is not asked for.
TEST(RunDriver, AChosenLogFolderServesWhereTheProgramsOwnCannotBeTold) {
  DriverRun run;
  const std::string logs = run.sandbox.MakeFolder("state");
  run.sandbox.platform.environment[kLogFolderVariable] = logs;
  // Without the variable set above, this alone makes the run fail with exit code 1.
  run.sandbox.platform.executablePath.reset();

  EXPECT_EQ(run.sandbox.Run("/RUN"), 0);

  EXPECT_EQ(run.sandbox.platform.reports.size(), 0u);
  EXPECT_EQ(run.StoreFilesLeft(), 0);
  EXPECT_FALSE(fs::exists(run.sandbox.dir.File(kRunLogName)));
  EXPECT_FALSE(test::ReadBytes(fs::path(logs) / kRunLogName).empty());
}

// The argument after the program name must be exactly "/RUN": lower case, a trailing space, a
// missing slash or a later position all make the run end with 0 before a single operation, the
// creation of the log included.
TEST(RunDriver, ArgumentOneDecidesWhetherAnythingHappensAtAll) {
  // The first element spells out its type because the loop deduces the list's element type from
  // it; the bare braces after it could not supply one.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"vardle"},
                                                    {"vardle", "/run"},
                                                    {"vardle", "", "/RUN"},
                                                    {"vardle", "/RUN "},
                                                    {"vardle", "RUN"}}) {
    DriverRun run;
    // Set directly, because the sandbox's Run would replace the list with its own two arguments.
    run.sandbox.platform.arguments = arguments;
    EXPECT_EQ(RunDriver(run.sandbox.platform), 0);
    EXPECT_TRUE(run.sandbox.platform.Operations().empty());
    EXPECT_EQ(run.StoreFilesLeft(), 2);
  }
}

TEST(RunDriver, SettingsThatCannotBeReadEndTheRunWithTheLogEmpty) {
  class BrokenSettings : public test_doubles::ScriptedPlatform {
   public:
    using ScriptedPlatform::ScriptedPlatform;
    // Throws instead of returning null: a null key means that there are no settings and gives the
    // defaults, while an exception ends the run.
    std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string&) override {
      throw platform::PlatformError(platform::ErrorKind::Settings,
                                    "/home/ann/.config/vardle/user.reg: not a registry export");
    }
  };
  DriverRun run;
  BrokenSettings platform(run.sandbox.platform);
  // The wrapper has an executable path and arguments of its own, so they are set here; the path
  // leads to the sandbox's folder, where the log is looked for below.
  platform.executablePath = run.sandbox.platform.executablePath;
  platform.arguments = {"vardle", "/RUN"};

  EXPECT_EQ(RunDriver(platform), 1);

  // The error's kind becomes the prefix and its text follows unchanged.
  EXPECT_EQ(platform.reports,
            std::vector<std::string>{"SettingsError: /home/ann/.config/vardle/user.reg: not a "
                                     "registry export"});
  // The log is created before the settings are read, so the failure comes before its first line.
  EXPECT_TRUE(test::ReadBytes(run.sandbox.dir.File(kRunLogName)).empty());
  EXPECT_EQ(run.StoreFilesLeft(), 2);
}

TEST(RemoveStrayLogTxt, RemovesAPlainFileOnlyAndNothingWithoutItsOwnFolder) {
  RunSandbox sandbox;
  const std::string stray = sandbox.MakeFile("log.txt", test::DistinctiveBytes(5));
  RemoveStrayLogTxt(sandbox.platform);
  EXPECT_FALSE(fs::exists(stray));

  const std::string readOnly = sandbox.MakeFile("log.txt", test::DistinctiveBytes(5));
  test::SetReadOnly(readOnly, true);
  RemoveStrayLogTxt(sandbox.platform);
  EXPECT_TRUE(fs::exists(readOnly));
  // Made writable again so that the flag can't be what saves the file in the two checks below;
  // only the missing or relative program path is left as the reason.
  test::SetReadOnly(readOnly, false);

  sandbox.platform.executablePath.reset();
  RemoveStrayLogTxt(sandbox.platform);
  EXPECT_TRUE(fs::exists(readOnly)) << "no folder of its own: nothing is deleted";
  sandbox.platform.executablePath = "log.txt";  // relative: not a folder of its own
  RemoveStrayLogTxt(sandbox.platform);
  EXPECT_TRUE(fs::exists(readOnly));
}

TEST(CleanSwapFile, AWindowsFolderThatIsNotAbsoluteIsAFailedLookup) {
  RunSandbox sandbox;
  const std::string swapFile = sandbox.MakeFile("Windows/WIN386.SWP", test::DistinctiveBytes(50));
  // From here the relative "Windows" does lead to the real swap file. It would be found if the
  // path were used, so its survival shows that the path was refused.
  fs::current_path(sandbox.dir.Path());
  sandbox.platform.windowsFolder = "Windows";
  // All three stores are off, so any line in the log comes from the swap file.
  sandbox.Select(1, false, false, false);

  EXPECT_EQ(sandbox.Run("/DELETESWAP"), 0);

  // The path is logged as it was given, joined with the separator of the platform's own path
  // style.
  const std::string shown = std::string("Windows") +
                            platform::PreferredSeparator(sandbox.platform.Style()) + "WIN386.SWP";
  EXPECT_EQ(sandbox.LogLines(), std::vector<std::string>{RunSandbox::Line(kLabelInUse, shown)});
  EXPECT_TRUE(fs::exists(swapFile));
  EXPECT_EQ(sandbox.platform.CallsOf("ClaimFile"), 0);
  // The sandbox's folder is removed when the test ends; Windows refuses to remove a current
  // directory, and elsewhere later tests would be left in a folder that is gone.
  fs::current_path(fs::temp_directory_path());
}

}  // namespace
}  // namespace vardle::cleaning
