// Nothing missed in silence: every store file of a tree however wide or deep
// is cleaned, even under an open-file limit far below the number of folders;
// a folder that cannot be searched is named (on standard error by the run, in
// the preview), and a folder two ways lead to is searched once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "harness.h"

namespace vardle::e2e {
namespace {

using namespace std::chrono_literals;

class NothingMissedE2e : public E2eTest {
 protected:
  void SetUp() override {
    SetMethod(0);  // deleting is enough to tell a file was reached
    Select(Store::History);
    PointStoreAt(Store::History, MakeFolder("History"));
  }

  bool Native() const { return backend_.Name() == "native"; }

  // The log's file lines with their time stamps taken off.
  std::vector<std::string> FileLines() const {
    const RunLogContent log = ReadLog();
    const std::regex stamp("^" + backend_.TimeStampPattern());
    std::vector<std::string> lines;
    for (std::size_t i = 4; i < log.lines.size(); ++i) {
      lines.push_back(std::regex_replace(log.lines[i], stamp, ""));
    }
    return lines;
  }

  // "/RUN" with at most `openFiles` descriptors where the backend can set
  // that limit (natively, through prlimit); otherwise as it is.
  RunResult RunWithOpenFileLimit(int openFiles) {
    if (!Native()) return Run({"/RUN"});
    const std::string limit = "--nofile=" + std::to_string(openFiles);
    Run({"/nothing"});  // installs the settings
    const std::optional<RunResult> result =
        backend_.RunThrough(sandbox_, {"/usr/bin/prlimit", limit, "--"}, {"/RUN"});
    if (!result) throw std::runtime_error("prlimit could not run the program");
    return *result;
  }
};

// A limit of 64 descriptors: a run that held one per folder (or per level)
// would miss most of these files.
TEST_F(NothingMissedE2e, EveryFileOfAWideOrDeepTreeIsCleanedUnderALowOpenFileLimit) {
  struct Case {
    const char* what;
    int folders;
    bool nested;  // a chain: each folder inside the last
  };
  const std::vector<Case> cases = {
      {"400 folders side by side", 400, false},
      {"a chain 300 folders deep", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> files;
    fs::path folder = Path("History");
    for (int made = 0; made < c.folders; ++made) {
      const fs::path sub = (c.nested ? folder : Path("History")) / ("f" + std::to_string(made));
      fs::create_directory(sub);
      files.push_back(sub / "index.dat");
      WriteWholeFile(files.back(), "trace");
      folder = sub;
    }

    const RunResult result = RunWithOpenFileLimit(64);

    EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
    const std::vector<std::string> lines = FileLines();
    EXPECT_EQ(lines.size(), files.size());
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& line) { return line.starts_with(kDeleted); }),
              static_cast<std::ptrdiff_t>(files.size()));
    EXPECT_EQ(std::ranges::count_if(files, [](const fs::path& file) { return fs::exists(file); }),
              0);
    for (const auto& entry : fs::directory_iterator(Path("History"))) fs::remove_all(entry);
  }
}

// A link to a folder of the same store, listed before or after that folder,
// or lying in another folder: the folder is searched once, one line per file.
TEST_F(NothingMissedE2e, AFolderTwoWaysLeadToIsSearchedOnce) {
  struct Case {
    const char* what;
    const char* link;  // where the link to History/sub lies
    bool linkFirst;    // made before the folder (listing orders differ by file system)
  };
  const std::vector<Case> cases = {
      {"link made first", "History/twin", true},
      {"folder made first", "History/twin", false},
      {"link in another folder", "History/a/twin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path link = Path(c.link);
    fs::create_directories(link.parent_path());
    if (c.linkFirst) fs::create_directory_symlink(Path("History/sub"), link);
    const fs::path top = MakeFile("History/sub/index.dat");
    const fs::path deeper = MakeFile("History/sub/deeper/index.dat");
    if (!c.linkFirst) fs::create_directory_symlink(Path("History/sub"), link);

    EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

    const std::vector<std::string> lines = FileLines();
    EXPECT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with(kDeleted)) << line;
    EXPECT_FALSE(fs::exists(top));
    EXPECT_FALSE(fs::exists(deeper));
    for (const auto& entry : fs::directory_iterator(Path("History"))) fs::remove_all(entry);
  }
}

// As user nobody (the tests run as root, who may search anything): a folder
// of mode 000 is named, with the reason, by the run on standard error and by
// the preview; the log keeps its format, and the rest is cleaned.
TEST_F(NothingMissedE2e, AFolderThatCannotBeSearchedIsNamedByTheRunAndThePreview) {
  if (!Native()) GTEST_SKIP() << "Wine lets every user open every folder";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  const fs::path locked = MakeFolder("History/locked");
  const fs::path hidden = MakeFile("History/locked/index.dat", "out of reach");
  const fs::path open = MakeFile("History/open/index.dat");
  Run({"/nothing"});  // installs the settings
  for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
    lchown(entry.path().c_str(), 65534, 65534);
  }
  lchown(sandbox_.Root().c_str(), 65534, 65534);
  fs::permissions(locked, fs::perms::none);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  const std::string named = "Cannot search folder (Permission denied): " + locked.string() + "\n";

  const CommandLine preview = backend_.CompanionCommandLine(sandbox_, {"preview"});
  std::vector<std::string> previewArguments(asNobody.begin() + 1, asNobody.end());
  previewArguments.push_back(preview.program.string());
  previewArguments.push_back("preview");
  const RunResult foreseen =
      RunCapturingOutput(sandbox_, asNobody.front(), previewArguments, preview.environment, 60s);
  EXPECT_EQ(foreseen.exitCode, 0) << foreseen.errorReport.value_or("");
  EXPECT_NE(foreseen.output.find("cannot be searched (Permission denied): " + locked.string()),
            std::string::npos)
      << foreseen.output;

  const std::optional<RunResult> result = backend_.RunThrough(sandbox_, asNobody, {"/RUN"});
  ASSERT_TRUE(result);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(result->exitCode, 0);
  EXPECT_EQ(result->errorReport.value_or(""), named);
  EXPECT_EQ(FileLines(), std::vector<std::string>{kDeleted + open.string()});
  EXPECT_EQ(Contents(hidden), "out of reach");
}

}  // namespace
}  // namespace vardle::e2e
