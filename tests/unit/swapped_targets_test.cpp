// Another process changes the tree while a run works on it: a folder becomes a
// link, a file is replaced by another, a file gains another name, each at a
// named step of the run (after the search, after the probe, between passes,
// before the delete). The forwarding double performs the swap just before
// the step reaches the backend, so every case is deterministic. Whatever the
// swap, the run touches only the file it found, and its log line tells what
// became of that file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "run_sandbox.h"

namespace vardle {
namespace {

using test::Bytes;
using test::RunSandbox;
namespace fs = std::filesystem;

// Runs `action` once, just before the `nth` (1-based) operation equal to `step`.
std::function<void(const std::string&)> OnceAt(std::string step, int nth,
                                               std::function<void()> action) {
  auto seen = std::make_shared<int>(0);
  return [=](const std::string& operation) {
    if (operation == step && ++*seen == nth) action();
  };
}

// The folder moves away ("<folder>-moved") and a link to `target` (relative
// to the link's folder) takes its place, as another program would do it (under
// Wine a Unix one: Wine's calls cannot make links). False where links to
// folders cannot be made.
bool SwapFolderForLink(const std::string& folder, const std::string& target) {
  test::MoveNatively(folder, folder + "-moved");
  return test::MakeSymlink(target, folder);
}

// The file moves away (to "moved.dat" beside it) and another takes its name.
// False when the move is refused: Windows refuses to rename a file that a
// claim holds without sharing, so there the swap cannot happen at all.
bool SwapFileForAnother(const std::string& file, const Bytes& content) {
  std::error_code refused;
  fs::rename(file, (fs::path(file).parent_path() / "moved.dat"), refused);
  if (refused) return false;
  test::WriteBytes(file, content);
  return true;
}

bool AllBytesEqual(const Bytes& bytes) {
  return std::ranges::all_of(bytes, [&](std::uint8_t b) { return b == bytes.front(); });
}

// The line says what became of the file found, now at `found`: deleted, not
// touched at all, or still there.
void ExpectTruthful(const std::string& line, const fs::path& found, const Bytes& original) {
  if (line.starts_with(cleaning::kLabelDeleted)) {
    EXPECT_FALSE(fs::exists(found)) << line;
  } else if (line.starts_with(cleaning::kLabelInUse)) {
    EXPECT_EQ(test::ReadBytes(found), original) << line;
  } else {
    EXPECT_TRUE(fs::exists(found)) << line;
  }
}

// A store file below History/sub, wiped with method 3, while a victim of the
// same name waits outside the stores.
class SwappedStoreFile : public ::testing::Test {
 protected:
  SwappedStoreFile() {
    storeFile_ = sandbox_.MakeFile("History/sub/index.dat", content_);
    victim_ = sandbox_.MakeFile("Victim/index.dat", victimContent_);
    sandbox_.PointStore(platform::kCsidlHistory, "History");
    sandbox_.Select(3, false, false, true);
  }

  // Runs "/RUN" and answers the one file line of the log.
  std::string RunAndFileLine() {
    EXPECT_EQ(sandbox_.Run("/RUN"), 0);
    const std::vector<std::string> lines = sandbox_.LogLinesAfter(4);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.front();
  }

  RunSandbox sandbox_;
  const Bytes content_ = test::DistinctiveBytes(3 * 4096 + 17);
  const Bytes victimContent_ = test::DistinctiveBytes(999);
  std::string storeFile_;
  std::string victim_;
};

TEST_F(SwappedStoreFile, AFolderBecomingALinkLeadsNowhere) {
  struct Case {
    const char* step;
    std::string operation;
    int nth;
    bool folderHeld = true;  // the swap comes after the run reached the folder
  };
  const std::vector<Case> cases = {
      {"before the run reaches the folder again", "OpenSubfolder sub", 2, false},
      {"after the search", "ClaimFile index.dat", 1},
      {"after the probe", "ClaimFile index.dat", 2},
      {"between passes", "Flush index.dat", 1},
      {"before the delete", "Delete index.dat", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    RunSandbox& sandbox = sandbox_;
    const std::string sub = sandbox.PathOf("History/sub");
    bool swapped = false;
    sandbox.platform.beforeOperation =
        OnceAt(c.operation, c.nth, [&] { swapped = SwapFolderForLink(sub, "../Victim"); });

    const std::string line = RunAndFileLine();
    if (!swapped) GTEST_SKIP() << "no links to folders here";
    // The victim behind the link is never touched, and the line tells the
    // truth about the file found. A folder no longer the one searched is not
    // entered again: the file is left alone. Where the backend reaches the
    // file through its folder held open (POSIX), it is wiped where that
    // folder now is.
    EXPECT_EQ(test::ReadBytes(victim_), victimContent_);
    ExpectTruthful(line, sandbox.PathOf("History/sub-moved/index.dat"), content_);
    EXPECT_TRUE(line.ends_with(storeFile_)) << line;
    if (!c.folderHeld) {
      EXPECT_EQ(line, RunSandbox::Line(cleaning::kLabelInUse, storeFile_));
    } else if (sandbox.platform.Style() == platform::PathStyle::Posix) {
      EXPECT_EQ(line, RunSandbox::Line(cleaning::kLabelDeleted, storeFile_));
    }

    test::RemoveTree(sub);
    test::RemoveTree(sub + "-moved");
    storeFile_ = sandbox.MakeFile("History/sub/index.dat", content_);
  }
}

TEST_F(SwappedStoreFile, AFileReplacedByAnotherIsNeverTouched) {
  struct Case {
    const char* step;
    std::string operation;
    int nth;
    std::string_view label;
    bool foundFileOverwritten;
  };
  const std::vector<Case> cases = {
      {"after the search", "ClaimFile index.dat", 1, cleaning::kLabelInUse, false},
      {"after the probe", "ClaimFile index.dat", 2, cleaning::kLabelInUse, false},
      {"between passes", "Flush index.dat", 1, cleaning::kLabelCannotDelete, true},
      {"before the delete", "Delete index.dat", 1, cleaning::kLabelCannotDelete, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    RunSandbox& sandbox = sandbox_;
    bool swapped = false;
    sandbox.platform.beforeOperation = OnceAt(
        c.operation, c.nth, [&] { swapped = SwapFileForAnother(storeFile_, victimContent_); });

    const std::string line = RunAndFileLine();
    if (swapped) {
      EXPECT_EQ(line, RunSandbox::Line(c.label, storeFile_));
      EXPECT_EQ(test::ReadBytes(storeFile_), victimContent_) << "the file put in its place";
      const Bytes found = test::ReadBytes(sandbox.PathOf("History/sub/moved.dat"));
      if (c.foundFileOverwritten) {
        EXPECT_TRUE(AllBytesEqual(found)) << "every pass went to the file found";
        EXPECT_EQ(found.size(), content_.size());
      } else {
        EXPECT_EQ(found, content_);
      }
    } else {
      // Windows: the claim holds the file without sharing, so it cannot be
      // moved away meanwhile; it was wiped and deleted as usual.
      EXPECT_NE(sandbox.platform.Style(), platform::PathStyle::Posix);
      EXPECT_EQ(line, RunSandbox::Line(cleaning::kLabelDeleted, storeFile_));
      EXPECT_FALSE(fs::exists(storeFile_));
    }

    test::RemoveTree(sandbox.PathOf("History/sub"));
    storeFile_ = sandbox.MakeFile("History/sub/index.dat", content_);
  }
}

TEST_F(SwappedStoreFile, AFileGainingAnotherNameAfterTheProbeIsNeverWritten) {
  const std::string otherName = sandbox_.PathOf("Victim/other-name");
  sandbox_.platform.beforeOperation =
      OnceAt("ClaimFile index.dat", 2, [&] { fs::create_hard_link(storeFile_, otherName); });

  EXPECT_EQ(RunAndFileLine(), RunSandbox::Line(cleaning::kLabelCannotDelete, storeFile_));
  EXPECT_EQ(test::ReadBytes(otherName), content_);
  EXPECT_EQ(test::ReadBytes(storeFile_), content_);
}

TEST(SwappedSwapFile, TheWindowsFolderBecomingALinkLeadsNowhere) {
  RunSandbox sandbox;
  const std::string windows = sandbox.MakeFolder("Windows");
  const Bytes swapContent = test::DistinctiveBytes(9000);
  const std::string swapFile = sandbox.MakeFile("Windows/WIN386.SWP", swapContent);
  const Bytes victimContent = test::DistinctiveBytes(700);
  const std::string victim = sandbox.MakeFile("Victim/WIN386.SWP", victimContent);
  sandbox.platform.windowsFolder = windows;
  sandbox.Select(1, false, false, false);
  for (const std::string step : {"ClaimFile WIN386.SWP", "Flush WIN386.SWP"}) {
    SCOPED_TRACE(step);
    const int nth = step.starts_with("Claim") ? 2 : 1;
    bool swapped = false;
    sandbox.platform.beforeOperation =
        OnceAt(step, nth, [&] { swapped = SwapFolderForLink(windows, "Victim"); });

    EXPECT_EQ(sandbox.Run("/DELETESWAP"), 0);

    if (!swapped) GTEST_SKIP() << "no links to folders here";
    const std::vector<std::string> lines = sandbox.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(test::ReadBytes(victim), victimContent);
    ExpectTruthful(lines[0], sandbox.PathOf("Windows-moved/WIN386.SWP"), swapContent);
    if (sandbox.platform.Style() == platform::PathStyle::Posix) {
      EXPECT_EQ(lines[0], RunSandbox::Line(cleaning::kLabelDeleted, swapFile));
    }
    test::RemoveTree(windows);
    test::MoveNatively(windows + "-moved", windows);
    sandbox.MakeFile("Windows/WIN386.SWP", swapContent);
  }
}

TEST(SwappedCookies, TheCookieFolderBecomingALinkAfterTheHeaderLinesLeadsNowhere) {
  RunSandbox sandbox;
  const std::string cookies = sandbox.MakeFolder("Cookies");
  sandbox.MakeFile("Cookies/index.dat", test::DistinctiveBytes(10));
  sandbox.MakeFile("Cookies/site.txt", test::DistinctiveBytes(10));
  const Bytes victimContent = test::DistinctiveBytes(200);
  std::vector<std::string> victims;
  for (int i = 0; i < 20; ++i) {
    victims.push_back(sandbox.MakeFile("Victim/note" + std::to_string(i) + ".txt", victimContent));
  }
  sandbox.PointStore(platform::kCsidlCookies, "Cookies");
  sandbox.Select(1, false, true, false);
  bool swapped = false;
  sandbox.platform.beforeOperation = OnceAt("LogLine SecureDeleteAlgorithm: 1", 1, [&] {
    swapped = SwapFolderForLink(cookies, "Victim");
  });

  EXPECT_EQ(sandbox.Run("/RUN"), 0);

  if (!swapped) GTEST_SKIP() << "no links to folders here";
  for (const std::string& victim : victims) EXPECT_EQ(test::ReadBytes(victim), victimContent);
  if (sandbox.platform.Style() == platform::PathStyle::Posix) {
    EXPECT_FALSE(fs::exists(sandbox.PathOf("Cookies-moved/site.txt")));
    EXPECT_FALSE(fs::exists(sandbox.PathOf("Cookies-moved/index.dat")));
  }
}

}  // namespace
}  // namespace vardle
