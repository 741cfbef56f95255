// "vardlectl settings set" from the outside: a value it sets is what the next
// "vardle /RUN" does; a usage error writes nothing; on Linux the settings
// file keeps every other byte.
#include <algorithm>

#include "harness.h"

namespace vardle::e2e {
namespace {

// Standard output as text: a Windows console program may end its lines in
// CR LF.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// UTF-8 (ASCII here) as UTF-16LE, as the test's version 5.00 files are written.
std::string Utf16Le(std::string_view ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

class SettingsSetE2e : public E2eTest {
 protected:
  RunResult Set(const std::vector<std::string>& arguments, bool keepingSettings = true) {
    std::vector<std::string> command = {"settings", "set"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return keepingSettings ? RunCompanionKeepingSettings(command) : RunCompanion(command);
  }
};

TEST_F(SettingsSetE2e, TheNextRunDoesWhatWasSet) {
  const fs::path history = MakeFolder("History");
  PointStoreAt(Store::History, history);
  const fs::path store = MakeFile("History/index.dat");
  SetMethod(3);
  Select(Store::History, 0);

  const RunResult historyOn = Set({"history", "on"}, /*keepingSettings=*/false);
  EXPECT_EQ(historyOn.exitCode, 0) << historyOn.errorReport.value_or("");
  EXPECT_EQ(WithoutCarriageReturns(historyOn.output), "history set to on\n");
  const RunResult methodZero = Set({"method", "0"});
  EXPECT_EQ(methodZero.exitCode, 0) << methodZero.errorReport.value_or("");
  EXPECT_EQ(WithoutCarriageReturns(methodZero.output), "method set to 0 (Do Not Wipe)\n");

  EXPECT_EQ(RunKeepingSettings({"/RUN"}).exitCode, 0);
  ExpectLog(Headers(std::nullopt, std::nullopt, history, 0), {{kDeleted, store}});
  EXPECT_FALSE(fs::exists(store));

  // And back: history off, method 3; a new store file stays.
  const fs::path again = MakeFile("History/index.dat");
  EXPECT_EQ(Set({"history", "off"}).exitCode, 0);
  const RunResult methodThree = Set({"method", "3"});
  EXPECT_EQ(WithoutCarriageReturns(methodThree.output),
            "method set to 3 (U.S. Standard, DoD 5220.22-M (7 passes))\n");
  EXPECT_EQ(RunKeepingSettings({"/RUN"}).exitCode, 0);
  ExpectEmptyLog();
  EXPECT_TRUE(fs::exists(again));
}

// VerifyLastPass: for the scheduled clean; "settings" shows what was set.
TEST_F(SettingsSetE2e, VerifyIsSetAndShown) {
  const RunResult on = Set({"verify", "on"}, /*keepingSettings=*/false);
  EXPECT_EQ(on.exitCode, 0) << on.errorReport.value_or("");
  EXPECT_EQ(WithoutCarriageReturns(on.output), "verify set to on\n");
  const RunResult shown = RunCompanionKeepingSettings({"settings"});
  EXPECT_NE(WithoutCarriageReturns(shown.output).find("\n  verify: on\n"), std::string::npos)
      << shown.output;
}

// Every usage error: exit 2, the bad argument named on standard error,
// nothing on standard output, and the settings as they were (the run's
// method header tells).
TEST_F(SettingsSetE2e, UsageErrorsNameTheArgumentAndWriteNothing) {
  const fs::path history = MakeFolder("History");
  PointStoreAt(Store::History, history);
  const fs::path store = MakeFile("History/index.dat");
  SetMethod(5);
  Select(Store::History);
  ASSERT_EQ(Set({"--help"}, /*keepingSettings=*/false).exitCode, 0);
  const std::optional<std::string> settingsBefore =
      SettingsFile() ? std::optional(Contents(*SettingsFile())) : std::nullopt;
  struct Case {
    std::vector<std::string> arguments;
    std::string named;  // what standard error must name
  };
  const std::vector<Case> cases = {
      {{"method", "11"}, "'11'"},
      {{"method", "-1"}, "'-1'"},
      {{"method", "3x"}, "'3x'"},
      {{"method", ""}, "''"},
      {{"method", "007"}, "'007'"},
      {{"cache", "maybe"}, "'maybe'"},
      {{"cookies", "ON"}, "'ON'"},
      {{"colour", "on"}, "'colour'"},
      {{"history"}, "'history'"},
      {{}, "missing"},
      {{"cache", "on", "extra"}, "'extra'"},
      {{"--force", "cache", "on"}, "'--force'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) joined += "[" + argument + "]";
    SCOPED_TRACE(joined);
    const RunResult result = Set(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    const std::string error = result.errorReport.value_or("");
    EXPECT_TRUE(error.starts_with("vardlectl: settings set: ")) << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
  if (settingsBefore) {
    EXPECT_EQ(Contents(*SettingsFile()), *settingsBefore);
  }
  EXPECT_EQ(RunKeepingSettings({"/RUN"}).exitCode, 0);
  ExpectLog(Headers(std::nullopt, std::nullopt, history, 5), {{kDeleted, store}});
}

TEST_F(SettingsSetE2e, HelpGoesToStandardOutput) {
  const RunResult help = Set({"--help"}, /*keepingSettings=*/false);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: vardlectl settings set")) << help.output;
  EXPECT_EQ(help.errorReport.value_or(""), "");
}

// The settings file the harness writes (version 5.00, UTF-16LE with its
// mark, CR LF) changes in the one line and nowhere else.
TEST_F(SettingsSetE2e, TheSettingsFileKeepsEveryOtherByte) {
  if (!SettingsFile()) GTEST_SKIP() << "the settings live in the registry of the Wine prefix";
  SetMethod(3);
  Select(Store::Cache, 1);
  SetShellFolder(TextValue("Cache", "C:\\Somewhere"));
  ASSERT_EQ(Set({"--help"}, /*keepingSettings=*/false).exitCode, 0);  // installs the settings
  const std::string before = Contents(*SettingsFile());
  const std::string oldLine = Utf16Le("\"SecureDeleteAlgorithm\"=dword:00000003\r\n");
  const std::size_t at = before.find(oldLine);
  ASSERT_NE(at, std::string::npos);

  EXPECT_EQ(Set({"method", "10"}).exitCode, 0);
  EXPECT_EQ(Contents(*SettingsFile()), before.substr(0, at) +
                                           Utf16Le("\"SecureDeleteAlgorithm\"=dword:0000000a\r\n") +
                                           before.substr(at + oldLine.size()));
}

// A write that fails is told on standard error with its reason, exit 1, and
// the settings stay. Natively: a settings file that is a symbolic link.
TEST_F(SettingsSetE2e, AWriteThatFailsIsReported) {
  if (!SettingsFile()) {
    GTEST_SKIP() << "a registry write under Wine cannot be made to fail on demand";
  }
  SetMethod(3);
  ASSERT_EQ(Set({"--help"}, /*keepingSettings=*/false).exitCode, 0);
  const fs::path real = Path("real.reg");
  fs::rename(*SettingsFile(), real);
  fs::create_symlink(real, *SettingsFile());
  const std::string before = Contents(real);

  const RunResult result = Set({"cache", "on"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errorReport.value_or(""),
            "vardlectl: settings set: " + SettingsFile()->string() +
                ": is a symbolic link; it is left alone\n");
  EXPECT_EQ(Contents(real), before);
  EXPECT_TRUE(fs::is_symlink(*SettingsFile()));
}

}  // namespace
}  // namespace vardle::e2e
