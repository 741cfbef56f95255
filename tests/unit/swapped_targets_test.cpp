// Another process changes the tree while a run works on it: a folder becomes a
// link, a file is replaced by another, a file gains another name, each at a
// named step of the run (after the search, after the probe, between passes,
// before the delete). The forwarding double performs the swap just before
// the step reaches the backend, so every case is deterministic. Whatever the
// swap, the run touches only the file it found, and its log line tells what
// became of that file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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

#ifndef _WIN32
// Another process opens the file as a browser would, in the middle of a
// wipe. Its first open, which must not wait, starts the break of the lease
// the claim holds (EWOULDBLOCK while it is held) and tells the parent so;
// its second open waits until the file is let go, then reads or writes
// `marker` at offset 0. Exit code 0 when the second open and its read or
// write succeeded.
class SecondOpener {
 public:
  SecondOpener(const std::string& path, bool write, const std::string& marker) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      const int mode = write ? O_RDWR : O_RDONLY;
      const int first = ::open(path.c_str(), mode | O_NONBLOCK);
      const char waited = first < 0 ? 'w' : 'o';  // 'o': opened at once, nothing held it
      if (first >= 0) ::close(first);
      if (::write(ready[1], &waited, 1) != 1) ::_exit(3);
      const int fd = ::open(path.c_str(), mode);
      if (fd < 0) ::_exit(1);
      char bytes[16] = {};
      const auto size = static_cast<ssize_t>(marker.size());
      const ssize_t done = write ? ::pwrite(fd, marker.data(), marker.size(), 0)
                                 : ::pread(fd, bytes, marker.size(), 0);
      ::_exit(done == size ? 0 : 2);
    }
    ::close(ready[1]);
    if (child > 0 && ::read(ready[0], &firstOpen_, 1) == 1) child_ = child;
    ::close(ready[0]);
  }
  SecondOpener(const SecondOpener&) = delete;
  SecondOpener& operator=(const SecondOpener&) = delete;
  ~SecondOpener() { Wait(); }

  // 'w': the first open had to wait (the file was held); 'o': it opened at once.
  char FirstOpen() const { return firstOpen_; }

  int Wait() {
    if (child_ <= 0) return -1;
    int status = 0;
    ::waitpid(std::exchange(child_, -1), &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

 private:
  pid_t child_ = -1;
  char firstOpen_ = '?';
  int exitCode_ = -1;
};
#endif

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

#ifndef _WIN32
// Linux holds the write lease from the claim to the delete: the open of
// another process breaks it, the wipe stops at once and lets the file go, and
// the file stays (its remaining passes write nothing). The same for a file
// that gains a name. Windows holds the file without sharing: no other process
// opens it meanwhile.
TEST_F(SwappedStoreFile, AnotherProcessOpeningTheFileMidWipeStopsIt) {
  const std::string marker = "BROWSER!";
  struct Case {
    const char* what;
    std::function<std::unique_ptr<SecondOpener>(const std::string& path)> act;
    bool markerStays;
  };
  const std::string otherName = sandbox_.PathOf("Victim/other-name");
  const std::vector<Case> cases = {
      {"opened for reading",
       [&](const std::string& path) {
         return std::make_unique<SecondOpener>(path, /*write=*/false, marker);
       },
       false},
      {"opened for writing",
       [&](const std::string& path) {
         return std::make_unique<SecondOpener>(path, /*write=*/true, marker);
       },
       true},
      {"given another name",
       [&](const std::string& path) {
         fs::create_hard_link(path, otherName);
         return nullptr;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SecondOpener> opener;
    sandbox_.platform.beforeOperation =
        OnceAt("Flush index.dat", 1, [&] { opener = c.act(storeFile_); });

    EXPECT_EQ(RunAndFileLine(), RunSandbox::Line(cleaning::kLabelCannotDelete, storeFile_));

    ASSERT_TRUE(fs::exists(storeFile_));
    if (opener) {
      EXPECT_EQ(opener->FirstOpen(), 'w') << "the claim held no lease";
      EXPECT_EQ(opener->Wait(), 0);
    }
    const Bytes after = test::ReadBytes(storeFile_);
    EXPECT_EQ(after.size(), content_.size());
    const Bytes head(after.begin(), after.begin() + static_cast<long>(marker.size()));
    EXPECT_EQ(head == Bytes(marker.begin(), marker.end()), c.markerStays)
        << "no pass wrote after the other process's open";
    EXPECT_NE(after, content_) << "the first pass was written";

    fs::remove(otherName);
    fs::remove(storeFile_);
    storeFile_ = sandbox_.MakeFile("History/sub/index.dat", content_);
  }
}
#endif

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
