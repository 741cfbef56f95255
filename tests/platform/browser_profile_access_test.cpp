// Whether a browser holds its profile: Firefox's lock file, the Chromium
// family's SingletonLock (Linux) and lockfile (Windows), held by another
// process as the browser holds them, or left behind by one that is gone.
#include "platform/browser_profile_access.h"

#include <gtest/gtest.h>

#include "test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vardle::platform::browser_access {
namespace {

namespace fs = std::filesystem;

// Only a non-empty host followed by a dash and a positive decimal number is accepted.
// "my-host.example-77" gives host "my-host.example" and pid 77, because earlier dashes belong to
// the host. An empty half, a trailing letter, a sign, zero or a missing dash yields no owner.
TEST(ParseSingletonLockTarget, HostAndProcessNumberSplitAtTheLastDash) {
  struct Case {
    const char* target;
    std::optional<std::string> host;
    std::int64_t pid;
  };
  const Case cases[] = {
      {"myhost-1234", "myhost", 1234}, {"my-host.example-77", "my-host.example", 77},
      {"myhost-", std::nullopt, 0},    {"-12", std::nullopt, 0},
      {"myhost-12x", std::nullopt, 0}, {"myhost-0", std::nullopt, 0},
      {"myhost-+5", std::nullopt, 0},  {"1234", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const std::optional<SingletonOwner> owner = ParseSingletonLockTarget(c.target);
    // Stops on a mismatch, so past the next line both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(owner.has_value(), c.host.has_value()) << c.target;
    if (!owner) continue;
    EXPECT_EQ(owner->host, *c.host) << c.target;
    EXPECT_EQ(owner->pid, c.pid) << c.target;
  }
}

TEST(ReadSmallFile, WholeFileUpToTheLimitOnly) {
  test::TempDir dir;
  test::WriteBytes(dir.Path() / "profiles.ini", {'a', 'b', 'c'});
  const std::string path = test::PlatformPathOf(dir.Path() / "profiles.ini");
  // The limit is inclusive: three bytes fit a limit of 3. With a limit of 2 the result is nothing
  // at all, not a shortened "ab". A missing file and a folder also give nothing.
  EXPECT_EQ(ReadSmallFile(path, 3), "abc");
  EXPECT_EQ(ReadSmallFile(path, 2), std::nullopt);
  EXPECT_EQ(ReadSmallFile(test::PlatformPathOf(dir.Path() / "missing"), 10), std::nullopt);
  EXPECT_EQ(ReadSmallFile(test::PlatformPathOf(dir.Path()), 10), std::nullopt);
}

#ifdef _WIN32
constexpr const char* kFirefoxLock = "parent.lock";
#else
constexpr const char* kFirefoxLock = ".parentlock";
#endif

TEST(FirefoxProfileHeld, OnlyWhileAnotherProcessHoldsTheLock) {
  test::TempDir dir;
  const std::string profile = test::PlatformPathOf(dir.Path());
  EXPECT_FALSE(FirefoxProfileHeld(profile)) << "no lock file";
  // An empty lock file that nobody has locked must not count as held, since the file's mere
  // presence proves nothing.
  test::WriteBytes(dir.Path() / kFirefoxLock, {});
  EXPECT_FALSE(FirefoxProfileHeld(profile)) << "left by a Firefox that is gone";
  {
    const test::HeldOpenFile running(dir.Path() / kFirefoxLock, "--as-profile-lock");
    EXPECT_TRUE(FirefoxProfileHeld(profile));
  }
  EXPECT_FALSE(FirefoxProfileHeld(profile)) << "let go";
}

// Taken as Firefox takes it: another Firefox (here a process holding the
// lock as Firefox does) sees the profile held, and no second lock is given.
TEST(LockFirefoxProfile, HeldUntilLetGoAndRefusedWhileAnotherHoldsIt) {
  test::TempDir dir;
  const std::string profile = test::PlatformPathOf(dir.Path());
  {
    const std::unique_ptr<ProfileLock> lock = LockFirefoxProfile(profile);
    ASSERT_TRUE(lock) << "no lock file yet: made";
    // An fcntl lock does not conflict with other requests of its own process, so on POSIX such a
    // probe alone would not notice a lock taken here. This process's own lock must still be
    // reported, and a second one refused.
    EXPECT_TRUE(FirefoxProfileHeld(profile));
    EXPECT_FALSE(LockFirefoxProfile(profile));
  }
  EXPECT_FALSE(FirefoxProfileHeld(profile)) << "let go";
  test::WriteBytes(dir.Path() / kFirefoxLock, {});
  // The returned lock is a temporary, gone by the end of this statement, so the helper process
  // below can take the file.
  EXPECT_TRUE(LockFirefoxProfile(profile)) << "left by a Firefox that is gone";
  const test::HeldOpenFile running(dir.Path() / kFirefoxLock, "--as-profile-lock");
  EXPECT_FALSE(LockFirefoxProfile(profile));
}

#ifdef _WIN32
TEST(ChromiumUserDataHeld, OnlyWhileAnotherProcessHoldsTheLockfile) {
  test::TempDir dir;
  const std::string userData = test::PlatformPathOf(dir.Path());
  EXPECT_FALSE(ChromiumUserDataHeld(userData));
  test::WriteBytes(dir.Path() / "lockfile", {});
  EXPECT_FALSE(ChromiumUserDataHeld(userData));
  // Declared after the folder and so destroyed before it: the file is let go before the folder is
  // cleaned up.
  const test::HeldOpenFile running(dir.Path() / "lockfile");
  EXPECT_TRUE(ChromiumUserDataHeld(userData));
}
#else
std::string HostName() {
  char buffer[256] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

// The number of a process that has ended.
pid_t EndedProcess() {
  // The child leaves through _exit, which skips the test program's exit handlers and buffered
  // output. Waiting for it matters too: an unreaped child keeps its process number and would still
  // seem to exist.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ChromiumUserDataHeld, ALiveProcessOnThisHostOrAnotherHostHoldsIt) {
  struct Case {
    std::string target;  // of the SingletonLock link; empty: no link
    bool held;
  };
  const std::string host = HostName();
  // A process number means something only on its own host, so another machine's lock counts as
  // held. So does a target without a dash, which names no owner to check.
  const Case cases[] = {
      {"", false},
      {host + "-" + std::to_string(::getpid()), true},
      {host + "-" + std::to_string(EndedProcess()), false},
      {"another-machine-" + std::to_string(::getpid()), true},
      {"unreadable", true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The link dangles on purpose: its target text is the data, not a path to follow.
    if (!c.target.empty()) fs::create_symlink(c.target, dir.Path() / "SingletonLock");
    EXPECT_EQ(ChromiumUserDataHeld(test::PlatformPathOf(dir.Path())), c.held) << c.target;
  }
}
#endif

}  // namespace
}  // namespace vardle::platform::browser_access
