// POSIX backend: the in-use probe. Only Linux code lives here (leases,
// /proc): whether another descriptor of a claimed file is open anywhere.
//
// Windows refuses a share-nothing open while any other handle of the file is
// open. Linux tells the same through a write lease, which the kernel grants
// only while no other descriptor of the file is open (this process's others
// included). Where it will not say (not the file's owner, a file system
// without leases), every process's descriptors are looked through; whatever
// cannot be seen there counts as a holder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

enum class LeaseAnswer { NoOtherDescriptor, OtherDescriptor, NoAnswer };

// Released at once when granted. Should another process open the file
// meanwhile, the lease break signals this process: SIGIO would end it,
// SIGURG is ignored unless handled.
LeaseAnswer TryWriteLease(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return LeaseAnswer::NoAnswer;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return LeaseAnswer::NoOtherDescriptor;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBUSY) {
    return LeaseAnswer::OtherDescriptor;
  }
  return LeaseAnswer::NoAnswer;  // EACCES: not the owner; EINVAL: no leases here
}

std::optional<int> NumberOf(std::string_view name) {
  int number = 0;
  const auto parsed = std::from_chars(name.data(), name.data() + name.size(), number);
  if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) return std::nullopt;
  return number;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Holds { No, Yes, Unknown };

// One process's descriptors ("<pid>/fd" below `procFd`), `skipFd` (when not
// -1) left out.
Holds ProcessHolds(int procFd, const std::string& pid, const struct stat& file, int skipFd) {
  UniqueFd fdFolder(::openat(procFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fdFolder) return errno == ENOENT || errno == ESRCH ? Holds::No : Holds::Unknown;
  UniqueDir descriptors(::fdopendir(fdFolder.Get()));
  if (!descriptors) return Holds::Unknown;
  fdFolder.Release();  // the DIR owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(descriptors.get());
    if (entry == nullptr) return errno == 0 ? Holds::No : Holds::Unknown;
    const auto fd = NumberOf(entry->d_name);
    if (!fd || fd == skipFd) continue;
    struct stat target {};
    // A descriptor closed meanwhile has gone from the listing: not a holder.
    if (::fstatat(::dirfd(descriptors.get()), entry->d_name, &target, 0) == 0 &&
        IsSameFile(target, file)) {
      return Holds::Yes;
    }
  }
}

}  // namespace

bool ProcessesHoldFile(const std::string& procFolder, const struct stat& file, pid_t ownPid,
                       int ownFd) {
  const UniqueFd procFd(::open(procFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd) return true;
  // With hidepid, the listing shows only this user's processes, and pid 1
  // is hidden unless it is one of them.
  struct stat init {};
  if (::fstatat(procFd.Get(), "1", &init, 0) != 0) return true;
  UniqueFd listing = Duplicate(procFd.Get());
  UniqueDir processes(listing ? ::fdopendir(listing.Get()) : nullptr);
  if (!processes) return true;
  listing.Release();  // the DIR owns it now
  const std::string self = std::to_string(ownPid);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(processes.get());
    if (entry == nullptr) return errno != 0;
    const std::string pid = entry->d_name;
    if (!NumberOf(pid)) continue;
    const int skipFd = pid == self ? ownFd : -1;
    if (ProcessHolds(procFd.Get(), pid, file, skipFd) != Holds::No) return true;
  }
}

bool OpenElsewhere(int fd, const struct stat& file) {
  switch (TryWriteLease(fd)) {
    case LeaseAnswer::NoOtherDescriptor:
      return false;
    case LeaseAnswer::OtherDescriptor:
      return true;
    case LeaseAnswer::NoAnswer:
      break;
  }
  return ProcessesHoldFile("/proc", file, ::getpid(), fd);
}

}  // namespace vardle::platform::posix
