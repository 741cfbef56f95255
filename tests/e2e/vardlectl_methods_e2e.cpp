// "vardlectl methods", and what the command itself answers: its version, its
// help, and a command it does not know.
#include <algorithm>
#include <regex>

#include "harness.h"

namespace vardle::e2e {
namespace {

using MethodsE2e = E2eTest;

// Steps from one line start to the next. compare() stops at the end of the text, so a last line
// shorter than `start` just does not match, and an empty text gives 0.
std::size_t LinesStartingWith(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, start.size(), start) == 0) ++count;
    // Without this, npos + 1 in the loop's step would wrap to 0, and the count would start over
    // for a text whose last line has no break.
    if (text.find('\n', at) == std::string::npos) break;
  }
  return count;
}

// One line per method, fitting an 80-column terminal: passes that would run
// past it go on the next line, indented.
TEST_F(MethodsE2e, ListsTheElevenMethodsWithTheirPasses) {
  const RunResult result = RunCompanion({"methods"});

  EXPECT_EQ(result.exitCode, 0);
  // errorReport is an optional: comparing it with "" also fails when it holds no value.
  EXPECT_EQ(result.errorReport, "");
  // Methods 0 to 9 have their number padded with a space, as in " 3  ", and continued pass lists
  // start with six spaces. Taking the second count from the first leaves the 10 numbered lines;
  // method 10 starts with its digit and is counted below, which makes eleven.
  EXPECT_EQ(LinesStartingWith(result.output, " ") - LinesStartingWith(result.output, "      "), 10);
  EXPECT_EQ(LinesStartingWith(result.output, "10  "), 1u);
  for (std::size_t at = 0, end = 0; at < result.output.size(); at = end + 1) {
    end = result.output.find('\n', at);
    // end - at is the width without the line break: 79 keeps the last of the 80 columns free.
    EXPECT_LE(end - at, 79u) << result.output.substr(at, end - at);
  }
  EXPECT_NE(result.output.find(" 0  Do Not Wipe "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("delete only\n"), std::string::npos);
  EXPECT_NE(result.output.find(" 3  U.S. Standard, DoD 5220.22-M (7 passes) "), std::string::npos);
  // Too long for the method's own line: the break follows the pass count, and the list stands
  // alone below it.
  EXPECT_NE(result.output.find(" 7 passes\n      00, 01, 00, 01, 00, 01, R\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(" 1 pass    00\n"), std::string::npos) << result.output;
  EXPECT_NE(
      result.output.find("35 passes\n      4 x R, 55, AA, 3 patterns, 00..FF, 6 patterns, 4 x R\n"),
      std::string::npos);
  EXPECT_EQ(result.output.find("Gutmann (Department"), std::string::npos);  // no descriptions
}

TEST_F(MethodsE2e, LongAddsEachDescription) {
  const RunResult result = RunCompanion({"methods", "--long"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(LinesStartingWith(result.output, "10  Bruce Schneier"), 1u);
  // Descriptions are indented by four spaces, which tells them from the six of a continued pass
  // list.
  EXPECT_NE(result.output.find("    Peter Gutmann (Department of Computer Science"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("    NOTE: Although the 35-pass"), std::string::npos);
  EXPECT_EQ(result.output.find('\r'), std::string::npos);  // the text's own CR LF: a line break
}

TEST_F(MethodsE2e, VersionAndHelpGoToStandardOutput) {
  struct Case {
    std::vector<std::string> arguments;
    std::string start;
  };
  const std::vector<Case> cases = {{{"--version"}, "vardlectl "},
                                   {{"--help"}, "Usage: vardlectl COMMAND"},
                                   {{"methods", "--help"}, "Usage: vardlectl methods"},
                                   {{"help", "shred"}, "Usage: vardlectl shred"},
                                   {{"help", "settings"}, "Usage: vardlectl settings"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const RunResult result = RunCompanion(c.arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output.starts_with(c.start)) << result.output;
    EXPECT_EQ(result.errorReport, "");
  }
  const std::string version = RunCompanion({"--version"}).output;
  // regex_match takes the whole output, so anything before or after the one version line, such as
  // "vardlectl 1.2.3", fails.
  EXPECT_TRUE(std::regex_match(version, std::regex("vardlectl [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version;
  const std::string help = RunCompanion({"--help"}).output;
  for (const char* command : {"methods", "preview", "shred", "settings", "help"}) {
    // The break, the two spaces and the space after the name tie the match to a command's own
    // entry; the word elsewhere in the text does not count.
    EXPECT_NE(help.find("\n  " + std::string(command) + " "), std::string::npos) << command;
  }
  // Every option of every command.
  for (const char* option :
       {"--long", "--swap", "--method", "--rename", "--quiet", "-q", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST_F(MethodsE2e, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "vardlectl: a command is missing\n"},
      {{"wipe"}, "vardlectl: unknown command 'wipe'\n"},
      {{"--bogus"}, "vardlectl: unknown option '--bogus'\n"},
      {{"methods", "--short"}, "vardlectl: methods: unknown argument '--short'\n"},
  };
  for (const Case& c : cases) {
    // Traced by message, since the first case has no argument to name it by.
    SCOPED_TRACE(c.message);
    const RunResult result = RunCompanion(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errorReport->starts_with(c.message)) << *result.errorReport;
  }
}

}  // namespace
}  // namespace vardle::e2e
