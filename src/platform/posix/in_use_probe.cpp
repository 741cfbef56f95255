// POSIX backend: the in-use probe and the watch a claim keeps until the
// delete. Only Linux code lives here (leases, /proc): whether another
// descriptor of a claimed file is open anywhere, and stays so.
//
// Windows refuses a share-nothing open while any other handle of the file is
// open, and the handle then shuts every other open out. Linux tells the same
// through a write lease, which the kernel grants only while no other
// descriptor of the file is open (this process's others included), and which
// an open by any process breaks. Where it will not say (not the file's owner,
// a file system without leases), every process's descriptors are looked
// through; whatever cannot be seen there counts as unknown.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

enum class LeaseAnswer { Granted, OtherDescriptor, NoAnswer };

// Should another process open the file while the lease is held, the break
// signals this process: SIGIO would end it, SIGURG is ignored unless handled.
LeaseAnswer TakeWriteLease(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return LeaseAnswer::NoAnswer;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return LeaseAnswer::Granted;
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

// One process's descriptors ("<pid>/fd" below `procFd`), `skipFd` (when not
// -1) left out.
Holders ProcessHolds(int procFd, const std::string& pid, const struct stat& file, int skipFd) {
  UniqueFd fdFolder(::openat(procFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fdFolder) return errno == ENOENT || errno == ESRCH ? Holders::None : Holders::Unknown;
  UniqueDir descriptors(::fdopendir(fdFolder.Get()));
  if (!descriptors) return Holders::Unknown;
  fdFolder.Release();  // the DIR owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(descriptors.get());
    if (entry == nullptr) return errno == 0 ? Holders::None : Holders::Unknown;
    const auto fd = NumberOf(entry->d_name);
    if (!fd || fd == skipFd) continue;
    struct stat target {};
    // A descriptor closed meanwhile has gone from the listing: not a holder.
    if (::fstatat(::dirfd(descriptors.get()), entry->d_name, &target, 0) == 0 &&
        IsSameFile(target, file)) {
      return Holders::Seen;
    }
  }
}

}  // namespace

// A holder seen anywhere outweighs a process that could not be looked at.
Holders ProcessesHoldFile(const std::string& procFolder, const struct stat& file, pid_t ownPid,
                          int ownFd) {
  const UniqueFd procFd(::open(procFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd) return Holders::Unknown;
  // With hidepid, the listing shows only this user's processes, and pid 1
  // is hidden unless it is one of them.
  struct stat init {};
  if (::fstatat(procFd.Get(), "1", &init, 0) != 0) return Holders::Unknown;
  UniqueFd listing = Duplicate(procFd.Get());
  UniqueDir processes(listing ? ::fdopendir(listing.Get()) : nullptr);
  if (!processes) return Holders::Unknown;
  listing.Release();  // the DIR owns it now
  const std::string self = std::to_string(ownPid);
  Holders answer = Holders::None;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(processes.get());
    if (entry == nullptr) return errno != 0 ? Holders::Unknown : answer;
    const std::string pid = entry->d_name;
    if (!NumberOf(pid)) continue;
    const int skipFd = pid == self ? ownFd : -1;
    switch (ProcessHolds(procFd.Get(), pid, file, skipFd)) {
      case Holders::Seen:
        return Holders::Seen;
      case Holders::Unknown:
        answer = Holders::Unknown;
        break;
      case Holders::None:
        break;
    }
  }
}

Holders OpenWatch::Start(int fd, const struct stat& file) {
  Release();
  broken_ = false;
  Holders holders = Holders::None;
  switch (TakeWriteLease(fd)) {
    case LeaseAnswer::Granted:
      leased_ = true;
      break;
    case LeaseAnswer::OtherDescriptor:
      holders = Holders::Seen;
      break;
    case LeaseAnswer::NoAnswer:
      holders = ProcessesHoldFile("/proc", file, ::getpid(), fd);
      break;
  }
  if (holders == Holders::None) {
    fd_ = fd;
    file_ = file;
  }
  return holders;
}

// A lease whose break is pending answers F_UNLCK (an open for writing) or
// F_RDLCK (for reading); one the kernel took back after lease-break-time,
// F_UNLCK as well.
bool OpenWatch::Broken() {
  if (fd_ < 0) return true;
  if (leased_ && ::fcntl(fd_, F_GETLEASE) != F_WRLCK) return true;
  const auto status = StatOf(fd_);
  return !status || status->st_nlink > file_.st_nlink;
}

bool OpenWatch::Intact() {
  if (!broken_ && Broken()) {
    broken_ = true;
    Release();
  }
  return !broken_;
}

bool OpenWatch::Confirm() {
  if (!Intact()) return false;
  if (!leased_ && ProcessesHoldFile("/proc", file_, ::getpid(), fd_) != Holders::None) {
    broken_ = true;
    Release();
  }
  return !broken_;
}

void OpenWatch::Release() {
  if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  leased_ = false;
  fd_ = -1;
}

}  // namespace vardle::platform::posix
