// Store trees built to trip a wiping tool up: links named like the files it
// wipes, things that are not files, loops, trees deeper and paths longer than
// the system takes whole, odd names, a huge file and one that changes size
// while it is wiped. In each the program must wipe what it should, lose
// nothing else, end, and log what really happened.
//
// They build Linux file system objects (FIFOs, sockets, hard links, paths
// beyond PATH_MAX), so they run against the native program only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <utility>

#include "harness.h"
#include "mounts.h"

namespace vardle::e2e {
namespace {

using namespace std::chrono_literals;

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// A chain of `depth` folders all named `name` below `top`. Its deeper paths
// are longer than the kernel takes in one piece (PATH_MAX), so it is made,
// read and removed through descriptors, one level at a time; the destructor
// removes it (std::filesystem could not).
class DeepChain {
 public:
  DeepChain(fs::path top, std::string name, int depth)
      : top_(std::move(top)), name_(std::move(name)), depth_(depth) {
    Fd folder(open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Check(bool(folder), "open " + top_.string());
    for (int level = 1; level <= depth_; ++level) {
      Check(mkdirat(folder.get(), name_.c_str(), 0755) == 0, "mkdirat");
      folder = Fd(openat(folder.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Check(bool(folder), "openat");
    }
  }
  ~DeepChain() {
    Fd folder = Open(depth_);
    for (int level = depth_; level >= 1 && folder; --level) {
      EmptyOut(folder.get());
      Fd parent(openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (parent) unlinkat(parent.get(), name_.c_str(), AT_REMOVEDIR);
      folder = std::move(parent);
    }
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  // The folder at `level` (0: top) as the program spells it.
  std::string PathAt(int level) const {
    std::string path = top_.string();
    for (int i = 0; i < level; ++i) path += "/" + name_;
    return path;
  }
  void AddFile(int level, const std::string& file, const std::string& content) const {
    const Fd folder = Open(level);
    const Fd out(
        openat(folder.get(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    Check(bool(out), "create " + file);
    Check(write(out.get(), content.data(), content.size()) == ssize_t(content.size()), "write");
  }
  bool Exists(int level, const std::string& file) const {
    const Fd folder = Open(level);
    struct stat status {};
    return folder && fstatat(folder.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  Fd Open(int level) const {
    Fd folder(open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < level && folder; ++i) {
      folder = Fd(openat(folder.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
  }
  // Removes the files of a folder whose subfolder has gone already.
  static void EmptyOut(int folder) {
    const int listing = dup(folder);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);  // closes `listing` too
    for (const std::string& name : names) {
      if (unlinkat(folder, name.c_str(), 0) != 0) unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
  }

  fs::path top_;
  std::string name_;
  int depth_;
};

class HostileTreesE2e : public E2eTest {
 protected:
  void SetUp() override {
    if (backend_.Name() != "native") GTEST_SKIP() << "builds Linux file system objects";
    PointStoreAt(Store::Cache, MakeFolder("Cache"));
    PointStoreAt(Store::Cookies, MakeFolder("Cookies"));
    PointStoreAt(Store::History, MakeFolder("History"));
  }

  // The log's lines after the four headers, each with its time stamp taken
  // off; fails the test for a line without one.
  std::vector<std::string> FileLines() const {
    const RunLogContent log = ReadLog();
    EXPECT_GE(log.lines.size(), 4u) << log.bytes;
    const std::regex stamp("^" + backend_.TimeStampPattern());
    std::vector<std::string> lines;
    for (std::size_t i = 4; i < log.lines.size(); ++i) {
      std::smatch match;
      EXPECT_TRUE(std::regex_search(log.lines[i], match, stamp)) << log.lines[i];
      lines.push_back(log.lines[i].substr(match.length(0)));
    }
    return lines;
  }
};

// --- links and things that are not files

TEST_F(HostileTreesE2e, LinksNamedLikeStoreOrCookieFilesGoTheirTargetsSurvive) {
  SetMethod(3);
  Select(Store::Cache);
  Select(Store::Cookies);
  const std::string secret = "private key material, not a browser trace";
  const fs::path target = MakeFile("Outside/secret", secret);
  const fs::path cookieTarget = MakeFile("Outside/cookie-secret.txt", secret);
  const fs::path hardTarget = MakeFile("Outside/hard-secret", secret);
  fs::permissions(cookieTarget, fs::perms::owner_read);  // read-only: must stay so
  fs::create_symlink(target, Path("Cache/index.dat"));
  fs::create_symlink(cookieTarget, Path("Cookies/x.txt"));
  fs::create_symlink("/dev/zero", MakeFolder("Cache/zero") / "index.dat");
  fs::create_hard_link(hardTarget, MakeFolder("Cache/hard") / "index.dat");
  fs::create_hard_link(hardTarget, Path("Cookies/hard.txt"));
  const fs::path real = MakeFile("Cookies/index.dat");

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  for (const fs::path& file : {target, cookieTarget, hardTarget}) {
    EXPECT_EQ(Contents(file), secret) << file;
  }
  EXPECT_EQ(fs::status(cookieTarget).permissions() & fs::perms::all, fs::perms::owner_read);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("Cache/index.dat"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("Cache/zero/index.dat"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("Cookies/x.txt"))));
  EXPECT_FALSE(fs::exists(real));
  // A second name of a file outside is never written through: it stays, and
  // the log says so.
  EXPECT_EQ(Contents(Path("Cache/hard/index.dat")), secret);
  EXPECT_EQ(Contents(Path("Cookies/hard.txt")), secret);
  const std::vector<std::string> lines = FileLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kDeleted + Path("Cache/index.dat").string()), 1);
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), kCannotDelete + Path("Cache/hard/index.dat").string()),
      1);
}

TEST_F(HostileTreesE2e, LogThatIsASecondNameOfAnotherFileIsNeverWritten) {
  Select(Store::History);
  const fs::path store = MakeFile("History/index.dat");
  const fs::path elsewhere = MakeFile("Outside/profile", "the user's own file");
  fs::create_hard_link(elsewhere, LogPath());

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errorReport.value_or("").find("File access denied"), std::string::npos);
  EXPECT_EQ(Contents(elsewhere), "the user's own file");
  EXPECT_TRUE(fs::exists(store)) << "nothing is touched without a log";
}

TEST_F(HostileTreesE2e, FifoSocketAndFolderNamedIndexDatNeitherHangNorGetWiped) {
  SetMethod(1);
  Select(Store::History);
  Select(Store::Cookies);
  fs::create_directories(Path("History/fifo"));
  fs::create_directories(Path("History/socket"));
  ASSERT_EQ(mkfifo(Path("History/fifo/index.dat").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Path("Cookies/pipe.txt").c_str(), 0644), 0);
  const Fd socketFd(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Path("History/socket/index.dat").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path inside = MakeFile("History/folder/index.dat/index.dat");
  const fs::path store = MakeFile("Cookies/index.dat");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  std::vector<std::string> lines = FileLines();
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {kDeleted + store.string(), kDeleted + inside.string(),
                                       kInUse + Path("History/fifo/index.dat").string(),
                                       kInUse + socketPath};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(fs::is_fifo(Path("History/fifo/index.dat")));
  EXPECT_TRUE(fs::is_fifo(Path("Cookies/pipe.txt")));
  EXPECT_TRUE(fs::is_socket(socketPath));
  EXPECT_TRUE(fs::is_directory(Path("History/folder/index.dat")));
}

TEST_F(HostileTreesE2e, SwapFileThatIsAFifoIsInUseAndTheRunEnds) {
  fs::create_directories(WindowsFolder());
  const fs::path swapFile = WindowsFolder() / "WIN386.SWP";
  ASSERT_EQ(mkfifo(swapFile.c_str(), 0644), 0);
  SetMethod(9);

  EXPECT_EQ(Run({"/DELETESWAP"}).exitCode, 0);

  ExpectLog({}, {{kInUse, swapFile}});
  EXPECT_TRUE(fs::is_fifo(swapFile));
}

// --- loops and depth

TEST_F(HostileTreesE2e, LinksBackUpAndLinksThatMultiplyPathsEnd) {
  Select(Store::Cache);
  // Each level links twice to the next: 2^24 paths to the bottom folder if
  // every link were followed anew.
  constexpr int kLevels = 24;
  fs::path level = MakeFolder("Cache/L0");
  for (int i = 1; i <= kLevels; ++i) {
    const fs::path next = MakeFolder("Cache/L" + std::to_string(i));
    fs::create_directory_symlink(next, level / "a");
    fs::create_directory_symlink(next, level / "b");
    level = next;
  }
  fs::create_directory_symlink(Path("Cache"), level / "up");  // and a loop at the bottom
  const fs::path bottom = MakeFile("Cache/L" + std::to_string(kLevels) + "/index.dat");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  const std::vector<std::string> lines = FileLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 3u) << "the bottom folder is reached by a bounded number of paths";
  EXPECT_EQ(lines.front().substr(0, std::string(kDeleted).size()), kDeleted);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, std::string(kInUse).size()), kInUse) << "already gone";
  }
  EXPECT_FALSE(fs::exists(bottom));
}

TEST_F(HostileTreesE2e, TreeTenThousandFoldersDeepIsSearchedToTheBottom) {
  constexpr int kDepth = 10'000;
  SetMethod(1);
  Select(Store::Cache);
  const DeepChain chain(Path("Cache"), "d", kDepth);
  // Level 1 is an ordinary path, 2100 is past PATH_MAX (4096 bytes), the
  // bottom about 20,000 bytes long.
  const std::vector<int> levels = {1, 2100, kDepth};
  for (const int level : levels) chain.AddFile(level, "index.dat", "deep trace");

  const RunResult result = Run({"/RUN"});

  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  std::vector<std::string> expected;
  for (const int level : levels) expected.push_back(kDeleted + chain.PathAt(level) + "/index.dat");
  EXPECT_EQ(FileLines(), expected);
  for (const int level : levels) EXPECT_FALSE(chain.Exists(level, "index.dat")) << level;
}

TEST_F(HostileTreesE2e, StoreFolderAndCookiesPastPathMaxAreWiped) {
  SetMethod(3);
  Select(Store::Cookies);
  // Twenty names of 250 bytes: a path of over 5,000 bytes.
  fs::path cookies = Path("Cookies");
  const std::string longName(250, 'n');
  const DeepChain chain(cookies, longName, 20);
  const std::string folder = chain.PathAt(20);
  ASSERT_GT(folder.size(), 5000u);
  chain.AddFile(20, "index.dat", "store");
  chain.AddFile(20, "user@site.txt", "cookie");
  chain.AddFile(20, "keep.dat", "not a trace");
  PointStoreAt(Store::Cookies, folder);

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  const RunLogContent log = ReadLog();
  ASSERT_EQ(log.lines.size(), 5u) << log.bytes.substr(0, 500);
  EXPECT_EQ(log.lines[1], "CSIDL_COOKIES: " + folder);
  EXPECT_EQ(FileLines(), std::vector<std::string>{kDeleted + folder + "/index.dat"});
  EXPECT_FALSE(chain.Exists(20, "index.dat"));
  EXPECT_FALSE(chain.Exists(20, "user@site.txt"));
  EXPECT_TRUE(chain.Exists(20, "keep.dat"));
}

// --- names

TEST_F(HostileTreesE2e, OddNamesAreWipedAndEachLogLineStaysOneLine) {
  SetMethod(1);
  Select(Store::History);
  struct Name {
    std::string folder;
    std::string logged;  // as the log shows it
  };
  const std::vector<Name> names = {
      {"with space", "with space"},
      {"double\"quote", "double\"quote"},
      {"single'quote; rm -rf $HOME", "single'quote; rm -rf $HOME"},
      {"%USERPROFILE%", "%USERPROFILE%"},
      {"\xff\xfe\x80 not UTF-8", "\xff\xfe\x80 not UTF-8"},
      {"Gr\xc3\xbc\xc3\x9f\x65", "Gr\xc3\xbc\xc3\x9f\x65"},
      {"back\\slash", "back\\slash"},
      {"new\nline 12/16/26 Deleted File: /etc/passwd",
       "new\\x0Aline 12/16/26 Deleted File: /etc/passwd"},
      {"tab\tcr\rdel\x7f", "tab\\x09cr\\x0Ddel\\x7F"},
      {"crlf\r\n01-01-26 Deleted File: elsewhere",
       "crlf\\x0D\\x0A01-01-26 Deleted File: elsewhere"},
  };
  std::vector<std::string> expected;
  for (const Name& name : names) {
    const fs::path file = MakeFile("History/" + name.folder + "/index.dat");
    expected.push_back(kDeleted + Path("History/").string() + name.logged + "/index.dat");
  }

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  std::vector<std::string> lines = FileLines();
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  for (const Name& name : names) {
    EXPECT_FALSE(fs::exists(Path("History/" + name.folder + "/index.dat"))) << name.logged;
  }
}

// --- size

// The largest size a file of the sandbox's file system reaches in blocks
// while `running` holds, sampled every few milliseconds.
class BlockWatcher {
 public:
  explicit BlockWatcher(fs::path file) : file_(std::move(file)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        struct stat status {};
        if (stat(file_.c_str(), &status) == 0) {
          largest_ = std::max<std::uint64_t>(largest_, std::uint64_t(status.st_blocks) * 512);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~BlockWatcher() { Stop(); }
  std::uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return largest_;
  }

 private:
  fs::path file_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> largest_{0};
  std::thread thread_;
};

// A sparse file's holes hold no data: only its data is overwritten, so a
// 1 TiB file with 16 KiB of data is wiped on a 64 MiB file system, which
// never fills up.
TEST_F(HostileTreesE2e, SparseFileHasOnlyItsDataOverwrittenAndNeverGrows) {
  if (const auto why = WhyNoPrivateMounts()) GTEST_SKIP() << *why;
  constexpr std::uint64_t kSize = 1ull << 40;
  fs::create_directories(WindowsFolder());
  const auto tmpfs = Mounted::Tmpfs(WindowsFolder(), 64ull << 20);
  const fs::path swapFile = WindowsFolder() / "WIN386.SWP";
  const std::string data(8192, 'D');
  {
    const Fd out(open(swapFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(out);
    ASSERT_EQ(ftruncate(out.get(), off_t(kSize)), 0);  // a hole: no block written yet
    ASSERT_EQ(pwrite(out.get(), data.data(), data.size(), 0), ssize_t(data.size()));
    ASSERT_EQ(pwrite(out.get(), data.data(), data.size(), off_t(kSize / 2)), ssize_t(data.size()));
  }
  struct stat before {};
  ASSERT_EQ(stat(swapFile.c_str(), &before), 0);
  SetMethod(3);

  BlockWatcher watcher(swapFile);
  const RunResult result = Run({"/DELETESWAP"});
  const std::uint64_t largest = watcher.Stop();

  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  ExpectLog({}, {{kDeleted, swapFile}});
  EXPECT_FALSE(fs::exists(swapFile));
  EXPECT_LE(largest, std::uint64_t(before.st_blocks) * 512) << "disk use grew";
}

// Another process changing the file's size mid-wipe breaks the lease the
// claim holds (truncate waits for it, as an open does): the wipe stops at
// once and lets the file go, which then stays, and the log says so. The
// program ends whatever the size does.
TEST_F(HostileTreesE2e, FileWhoseSizeChangesDuringTheWipeStopsItAndIsKept) {
  constexpr off_t kSize = 8 << 20;
  SetMethod(9);  // 35 passes: a long wipe to change the size in
  Select(Store::History);
  const fs::path store = MakeFile("History/index.dat", std::string(kSize, 'T'));
  const fs::path neighbour = MakeFile("History/neighbour.dat", "keep me");

  // Once the wipe has begun (the file's modification time moved), the size
  // goes up and down until the program ends. Only stat and truncate: an open
  // descriptor before the claim would make the file "in use".
  const auto modified = [&store] {
    struct stat status {};
    stat(store.c_str(), &status);
    return std::pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  };
  const auto before = modified();
  std::atomic<bool> running{true};
  std::atomic<int> changes{0};
  std::thread resizer([&] {
    bool begun = false;
    for (int round = 0; running; ++round) {
      if (!begun) {
        begun = modified() != before;
        if (!begun) {
          std::this_thread::sleep_for(200us);
          continue;
        }
      }
      const off_t size = round % 2 == 0 ? kSize / 3 : kSize * 2;
      if (truncate(store.c_str(), size) == 0) ++changes;
      std::this_thread::sleep_for(1ms);
    }
  });
  const RunResult result = Run({"/RUN"});
  running = false;
  resizer.join();

  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  EXPECT_GT(changes, 0) << "the size never changed during the wipe";
  ExpectLog(Headers(Path("Cache"), Path("Cookies"), Path("History"), 9), {{kCannotDelete, store}});
  EXPECT_TRUE(fs::exists(store));
  EXPECT_EQ(Contents(neighbour), "keep me");
}

}  // namespace
}  // namespace vardle::e2e
