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

}  // namespace
}  // namespace vardle::e2e
