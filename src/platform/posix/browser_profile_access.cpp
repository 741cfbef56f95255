// POSIX backend: reading a browser's small files and testing its profile
// locks (fcntl on Firefox's ".parentlock", Chromium's "SingletonLock" link
// and kill(pid, 0)). Only generic Linux code lives here.
#include "platform/browser_profile_access.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::browser_access {
namespace {

using posix::UniqueFd;

std::string Joined(const std::string& folder, std::string_view name) {
  return folder.ends_with('/') ? folder + std::string(name) : folder + "/" + std::string(name);
}

std::optional<std::string> HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

// kill(pid, 0) succeeds, or fails for want of permission: the process exists.
bool ProcessExists(std::int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& absolutePath, std::size_t limit) {
  const UniqueFd fd(::open(absolutePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(status.st_size) > limit) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit) return std::nullopt;
  }
}

// An open file description lock test (F_OFD_GETLK) sees every other holder,
// this process's own classic locks included; F_GETLK is the fallback where
// the kernel lacks it. A file that cannot be opened for the test, other
// than a missing one, counts as held.
bool FirefoxProfileHeld(const std::string& profileFolder) {
  const std::string path = Joined(profileFolder, ".parentlock");
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno != ENOENT;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd.Get(), F_OFD_GETLK, &lock) != 0) {
    lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_GETLK, &lock) != 0) return true;
  }
  return lock.l_type != F_UNLCK;
}

namespace {

// An open file description lock: Firefox's own (a classic fcntl lock)
// conflicts with it, and it goes when the descriptor closes.
class ParentLock final : public ProfileLock {
 public:
  explicit ParentLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ProfileLock> LockFirefoxProfile(const std::string& profileFolder) {
  const std::string path = Joined(profileFolder, ".parentlock");
  // As Firefox makes it; O_NOFOLLOW: never a file a link leads to.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  struct stat status {};
  if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0) return nullptr;
  return std::make_unique<ParentLock>(std::move(fd));
}

bool ChromiumUserDataHeld(const std::string& userDataFolder) {
  const std::string path = Joined(userDataFolder, "SingletonLock");
  char target[PATH_MAX] = {};
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return errno != ENOENT;
  const std::optional<SingletonOwner> owner =
      ParseSingletonLockTarget(std::string_view(target, static_cast<std::size_t>(length)));
  if (!owner) return true;  // not a lock we can read: unsure
  const std::optional<std::string> host = HostName();
  if (!host || owner->host != *host) return true;  // another machine's (a shared home)
  return ProcessExists(owner->pid);
}

}  // namespace vardle::platform::browser_access
