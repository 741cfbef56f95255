// POSIX backend: the helpers its files share (file facts, error texts, the
// write loop). Only generic Linux code lives here.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {

// Answers what an open descriptor refers to and what a failed call means. StatusOf fills a
// FileStatus from one statx when the kernel supplies everything asked for, otherwise from fstat
// and the separate mount check. Errno values are folded into a few fixed texts before the system's
// own wording is used, and WriteAll leaves errno set on failure so that it can go through that
// mapping.
UniqueFd Duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// --- file facts

FileIdentity IdentityOf(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<struct stat> StatOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return status;
}

bool IsOwnerWritable(const struct stat& status) { return (status.st_mode & S_IWUSR) != 0; }

// A slash would lead out of the folder the name is looked up in, and a NUL would cut the name
// short once it is passed as a C string.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool IsMountRoot(int fd, const struct stat& status, dev_t folderDevice) {
  struct statx attributes {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &attributes) == 0 &&
      (attributes.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    // The mask bit shows that the kernel reports this attribute at all, so a clear bit here really
    // means no mount root.
    return (attributes.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return status.st_dev != folderDevice;
}

bool HasOtherNames(const struct stat& status, bool mountRoot) {
  return mountRoot || status.st_nlink > 1;
}

// Claiming a file is on every small file's path: one call instead of an
// fstat and a statx.
std::optional<FileStatus> StatusOf(int fd, dev_t folderDevice) {
  struct statx found {};
  constexpr unsigned kWanted =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE | STATX_BLOCKS;
  if (::statx(fd, "", AT_EMPTY_PATH, kWanted, &found) == 0 &&
      (found.stx_mask & kWanted) == kWanted &&
      (found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    // Only the fields copied here are set; the rest of stat, such as the times, stays zero on this
    // route.
    FileStatus status{};
    status.stat.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    status.stat.st_ino = found.stx_ino;
    status.stat.st_mode = found.stx_mode;
    status.stat.st_nlink = found.stx_nlink;
    status.stat.st_uid = found.stx_uid;
    status.stat.st_size = static_cast<off_t>(found.stx_size);
    status.stat.st_blocks = static_cast<blkcnt_t>(found.stx_blocks);
    status.mountRoot = (found.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return status;
  }
  FileStatus status{};
  if (::fstat(fd, &status.stat) != 0) return std::nullopt;
  status.mountRoot = IsMountRoot(fd, status.stat, folderDevice);
  return status;
}

// --- error texts

std::string SystemErrorText(int error) { return std::system_category().message(error); }

std::string InOutErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ETXTBSY:
      return std::string(kAccessDeniedText);
    case ENOSPC:
    case EDQUOT:
      return std::string(kDiskFullText);
    default:
      return SystemErrorText(error);
  }
}

PlatformError InOutError(int error) {
  return PlatformError(ErrorKind::InOut, InOutErrorText(error));
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, so without this a stale value would be reported.
      if (written == 0) errno = EIO;
      return false;
    }
    // After a short write of 4 out of 10 bytes, the next round starts at the fifth with 6 left.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace vardle::platform::posix
