// VARDLE_LOG_DIR: the run log in a folder of the user's choosing, for an
// install whose own folder the user cannot write to; unset or empty, the log
// stays beside the program.
#include "harness.h"

namespace vardle::e2e {
namespace {

class LogFolderE2e : public E2eTest {
 protected:
  LogFolderE2e() { SetMethod(3); }
};

TEST_F(LogFolderE2e, TheLogGoesWhereTheVariableSaysAndNowhereElse) {
  const fs::path store = SelectHistoryWithOneFile();
  const fs::path logs = MakeFolder("state/vardle");
  MakeFile("bin/log.txt");

  const RunResult result = RunWithEnvironment({"/RUN"}, {"VARDLE_LOG_DIR=" + Spell(logs)});

  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  EXPECT_FALSE(fs::exists(store));
  EXPECT_FALSE(fs::exists(LogPath())) << "nothing written beside the program";
  EXPECT_FALSE(fs::exists(ProgramFolder() / "log.txt")) << "still removed beside the program";
  ASSERT_TRUE(fs::exists(logs / "vardle.log"));
  fs::rename(logs / "vardle.log", LogPath());  // where ExpectLog reads it
  ExpectLog(Headers(std::nullopt, std::nullopt, Path("History"), 3), {{kDeleted, store}});
}

TEST_F(LogFolderE2e, AnEmptyValueKeepsTheLogBesideTheProgram) {
  const fs::path store = SelectHistoryWithOneFile();

  EXPECT_EQ(RunWithEnvironment({"/RUN"}, {"VARDLE_LOG_DIR="}).exitCode, 0);

  EXPECT_FALSE(fs::exists(store));
  ExpectLog(Headers(std::nullopt, std::nullopt, Path("History"), 3), {{kDeleted, store}});
}

TEST_F(LogFolderE2e, AFolderThatCannotBeUsedEndsTheRunBeforeAnythingIsTouched) {
  struct Case {
    const char* what;
    std::string value;
    std::string report;
  };
  const fs::path missing = Path("no such folder");
  const std::vector<Case> cases = {
      {"relative path", "state", "VARDLE_LOG_DIR is not an absolute path: state"},
      {"missing folder", Spell(missing), "Cannot open folder " + Spell(missing)},
  };
  const fs::path store = SelectHistoryWithOneFile();
  MakeFolder("bin/state");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = RunWithEnvironment({"/RUN"}, {"VARDLE_LOG_DIR=" + c.value});
    EXPECT_EQ(result.exitCode, 1);
    if (result.errorReport) {
      EXPECT_NE(result.errorReport->find("Application Error: InOutError: " + c.report),
                std::string::npos)
          << *result.errorReport;
    }
    EXPECT_EQ(Contents(store), "browsing trace");
    EXPECT_FALSE(fs::exists(LogPath()));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "state" / "vardle.log"));
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A log that cannot be created (here a folder stands under its name) is
// reported as always, then, on the standard error only, the folder is named
// with the way to another.
TEST_F(LogFolderE2e, ALogThatCannotBeCreatedNamesItsFolderAndTheWayToAnother) {
  struct Case {
    const char* what;
    fs::path folder;
    std::vector<std::string> environment;
    std::string ending;
  };
  const fs::path chosen = MakeFolder("state");
  const std::vector<Case> cases = {
      {"beside the program",
       ProgramFolder(),
       {},
       "; the environment variable VARDLE_LOG_DIR chooses another folder\n"},
      {"chosen", chosen, {"VARDLE_LOG_DIR=" + Spell(chosen)}, " (chosen by VARDLE_LOG_DIR)\n"},
  };
  const fs::path store = SelectHistoryWithOneFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFolder(fs::relative(c.folder / "vardle.log", sandbox_.Root()).string());

    const RunResult result = RunWithEnvironment({"/RUN"}, c.environment);

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Contents(store), "browsing trace");
    ASSERT_TRUE(result.errorReport);
    std::string report = *result.errorReport;
    std::erase(report, '\r');  // Windows ends its lines with CR LF
    const std::string hint = "vardle: the log \"vardle.log\" cannot be created in the folder " +
                             Spell(c.folder) + c.ending;
    EXPECT_TRUE(report.starts_with("Application Error: InOutError: ")) << report;
    EXPECT_TRUE(report.ends_with(hint)) << report;
  }
}

}  // namespace
}  // namespace vardle::e2e
