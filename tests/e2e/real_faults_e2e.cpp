// Faults of a real system, made for real: the log's folder on a full file
// system, a read-only log folder and a read-only store, the program killed in
// the middle of a wipe. The run must stop or go on exactly as promised, say so
// truthfully, and lose nothing it was not asked to wipe.
//
// The mounts need root; they are made in a mount namespace of the test
// process's own, so none outlives it. Native program only.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "harness.h"
#include "mounts.h"

namespace vardle::e2e {
namespace {

using namespace std::chrono_literals;

class RealFaultsE2e : public E2eTest {
 protected:
  void SetUp() override {
    if (backend_.Name() != "native") GTEST_SKIP() << "mounts and kills the native program";
    SetMethod(1);
    Select(Store::History);
    PointStoreAt(Store::History, MakeFolder("History"));
  }

  void NeedMounts() {
    if (const auto why = WhyNoPrivateMounts()) GTEST_SKIP() << *why;
  }

  // `count` store files below `store`, each in a folder of its own with a
  // long name (so that log lines are long).
  std::vector<fs::path> ManyStoreFiles(int count, const std::string& store = "History") {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
      const std::string folder = store + "/" + std::to_string(1000 + i) + std::string(40, 'f');
      files.push_back(MakeFile(folder + "/index.dat", "trace " + std::to_string(i)));
    }
    return files;
  }

  // The time-stamped lines of the log, their stamps taken off.
  std::vector<std::string> StampedLines(const std::vector<std::string>& lines) const {
    const std::regex stamp("^" + backend_.TimeStampPattern());
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      std::smatch match;
      if (std::regex_search(line, match, stamp)) out.push_back(line.substr(match.length(0)));
    }
    return out;
  }
};

// Fills the file system of `folder` up, leaving `room` bytes free.
void FillLeaving(const fs::path& folder, std::uint64_t room) {
  const fs::path filler = folder / "filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::vector<char> chunk(64 * 1024, 'f');
  off_t size = 0;
  for (ssize_t written = 0; (written = write(fd, chunk.data(), chunk.size())) > 0;) {
    size += written;
  }
  const int full = errno;
  EXPECT_EQ(full, ENOSPC);
  ASSERT_EQ(ftruncate(fd, size - off_t(room)), 0) << std::strerror(errno);
  close(fd);
}

TEST_F(RealFaultsE2e, FullDiskStopsTheRunAtTheFirstLogLineThatDoesNotFit) {
  NeedMounts();
  const std::vector<fs::path> stores = ManyStoreFiles(100);
  // Room for both programs installed there; the disk is filled below anyway.
  const auto programs = fs::file_size(ProgramFolder() / backend_.ProgramFileName()) +
                        fs::file_size(ProgramFolder() / backend_.CompanionFileName());
  const auto tmpfs = Mounted::Tmpfs(ProgramFolder(), programs + (4 << 20));
  backend_.InstallProgram(sandbox_);   // the mount hid the one installed before
  FillLeaving(ProgramFolder(), 8192);  // room for the header lines and a few dozen more

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 1);
  ASSERT_TRUE(result.errorReport);
  EXPECT_NE(result.errorReport->find("Application Error"), std::string::npos);
  EXPECT_NE(result.errorReport->find("Disk full"), std::string::npos) << *result.errorReport;

  const RunLogContent log = ReadLog();
  ASSERT_GE(log.lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + 4),
            Headers(std::nullopt, std::nullopt, Path("History"), 1));
  // Whole lines, then at most the start of the one that did not fit.
  const bool cutShort = log.bytes.size() < 2 || log.bytes.substr(log.bytes.size() - 2) != "\r\n";
  const std::vector<std::string> whole(log.lines.begin() + 4, log.lines.end() - (cutShort ? 1 : 0));
  const std::vector<std::string> lines = StampedLines(whole);
  ASSERT_EQ(lines.size(), whole.size());
  ASSERT_LT(lines.size(), stores.size()) << "the disk never filled up";
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind(kDeleted, 0), 0u) << line;
    EXPECT_FALSE(fs::exists(line.substr(std::string(kDeleted).size()))) << line;
  }
  // The file whose line failed was wiped before its line; none after it.
  int gone = 0;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    if (!fs::exists(stores[i])) {
      ++gone;
    } else {
      EXPECT_EQ(Contents(stores[i]), "trace " + std::to_string(i)) << stores[i];
    }
  }
  EXPECT_EQ(gone, int(lines.size()) + 1);
}

TEST_F(RealFaultsE2e, ReadOnlyLogFolderEndsTheRunBeforeAnythingIsTouched) {
  NeedMounts();
  const std::vector<fs::path> stores = ManyStoreFiles(2);
  MakeFile("bin/log.txt", "stray");
  const auto readOnly = Mounted::ReadOnlyBind(ProgramFolder());

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 1);
  ASSERT_TRUE(result.errorReport);
  EXPECT_NE(result.errorReport->find("Application Error"), std::string::npos);
  EXPECT_NE(result.errorReport->find("File access denied"), std::string::npos)
      << *result.errorReport;
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_EQ(Contents(ProgramFolder() / "log.txt"), "stray");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Contents(stores[i]), "trace " + std::to_string(i));
}

TEST_F(RealFaultsE2e, ReadOnlyStoreIsReportedFileByFileAndTheRunGoesOn) {
  NeedMounts();
  const std::vector<fs::path> stores = ManyStoreFiles(2, "Stores/History");
  const fs::path cookie = MakeFile("Stores/Cookies/user@site.txt", "cookie");
  PointStoreAt(Store::History, Path("Stores/History"));
  PointStoreAt(Store::Cookies, Path("Stores/Cookies"));
  Select(Store::Cookies);
  const auto readOnly = Mounted::ReadOnlyBind(Path("Stores"));
  for (const std::uint32_t method : {0u, 3u}) {
    SCOPED_TRACE("method " + std::to_string(method));
    SetMethod(method);

    EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

    std::vector<std::string> lines = StampedLines(ReadLog().lines);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{kCannotDelete + stores[0].string(),
                                               kCannotDelete + stores[1].string()}));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Contents(stores[i]), "trace " + std::to_string(i));
    EXPECT_EQ(Contents(cookie), "cookie");
  }
}

// The process running `program`, or -1.
pid_t ProcessRunning(const fs::path& program) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink("/proc/" + name + "/exe", error) == program) {
      found = std::stoi(name);
      break;
    }
  }
  closedir(proc);
  return found;
}

TEST_F(RealFaultsE2e, KilledInTheMiddleOfAWipeLosesNothingElseAndARerunFinishes) {
  SetMethod(9);  // 35 passes over 64 MiB: plenty of time to be killed in
  const std::string big(64 << 20, 'B');
  const fs::path wiped = MakeFile("History/index.dat", big);  // the folder's own file comes first
  const std::vector<fs::path> later = {MakeFile("History/Low/index.dat", "later store 1"),
                                       MakeFile("History/Today/index.dat", "later store 2")};
  const std::vector<fs::path> kept = {MakeFile("History/desktop.ini", "not a trace"),
                                      MakeFile("Cache/index.dat", "store not selected"),
                                      MakeFile("History/Low/notes.txt", "keep")};
  struct stat before {};
  ASSERT_EQ(stat(wiped.c_str(), &before), 0);

  RunResult killedRun;
  std::thread running([&] { killedRun = Run({"/RUN"}); });
  const fs::path program = ProgramFolder() / backend_.ProgramFileName();
  bool killed = false;
  for (auto waited = 0ms; waited < 30s && !killed; waited += 1ms) {
    struct stat now {};
    if (stat(wiped.c_str(), &now) == 0 && (now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                           now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)) {
      std::this_thread::sleep_for(50ms);  // well into the wipe
      const pid_t pid = ProcessRunning(program);
      killed = pid > 0 && kill(pid, SIGKILL) == 0;
    }
    std::this_thread::sleep_for(1ms);
  }
  running.join();
  ASSERT_TRUE(killed) << "the wipe was never seen to begin";
  EXPECT_EQ(killedRun.exitCode, 128 + SIGKILL);

  // Only the file being wiped has changed, in place; the log has its headers.
  EXPECT_EQ(fs::file_size(wiped), big.size());
  EXPECT_NE(Contents(wiped), big);
  EXPECT_EQ(Contents(later[0]), "later store 1");
  EXPECT_EQ(Contents(later[1]), "later store 2");
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(ReadLog().lines, Headers(std::nullopt, std::nullopt, Path("History"), 9));

  SetMethod(1);
  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  std::vector<std::string> lines = StampedLines(ReadLog().lines);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (const fs::path& file : {wiped, later[0], later[1]}) {
    expected.push_back(kDeleted + file.string());
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Contents(kept[0]), "not a trace");
  EXPECT_EQ(Contents(kept[1]), "store not selected");
  EXPECT_EQ(Contents(kept[2]), "keep");
}

}  // namespace
}  // namespace vardle::e2e
