// POSIX backend: folders held open (opening one by its path, its subfolders,
// where it lies, removing a link in it). Only generic Linux code lives here;
// a folder's listing, claims and log have files of their own.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

constexpr int kListableFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kFolderOnTheWay = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::unique_ptr<Folder> FolderOf(UniqueFd fd) {
  struct stat status {};
  if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  return std::make_unique<PosixFolder>(std::move(fd), status);
}

// The kernel refuses a path of PATH_MAX bytes or more, which a deep store
// tree reaches easily: such a path is opened in pieces, each below PATH_MAX
// and ending at a "/", each from the folder the last one reached. Links on
// the way are followed as they would be in the whole path.
UniqueFd OpenLongFolderPath(std::string_view absolutePath) {
  UniqueFd current(::open("/", kFolderOnTheWay));
  std::size_t at = 1;
  while (current && at < absolutePath.size()) {
    std::size_t end = absolutePath.size();
    if (end - at >= PATH_MAX) {
      const std::size_t slash = absolutePath.rfind('/', at + PATH_MAX - 2);
      if (slash == std::string_view::npos || slash < at) {
        errno = ENAMETOOLONG;  // one name longer than any file system allows
        return UniqueFd();
      }
      end = slash + 1;
    }
    const std::string piece(absolutePath.substr(at, end - at));
    current = UniqueFd(::openat(current.Get(), piece.c_str(), kFolderOnTheWay));
    at = end;
  }
  return current ? UniqueFd(::openat(current.Get(), ".", kListableFolder)) : UniqueFd();
}

}  // namespace

std::unique_ptr<Folder> OpenFolderByPath(const std::string& absolutePath) {
  if (!absolutePath.starts_with('/')) return nullptr;
  if (absolutePath.size() < PATH_MAX) {
    return FolderOf(UniqueFd(::open(absolutePath.c_str(), kListableFolder)));
  }
  return FolderOf(OpenLongFolderPath(absolutePath));
}

PosixFolder::PosixFolder(UniqueFd fd, const struct stat& status)
    : fd_(std::move(fd)), identity_(IdentityOf(status)) {}

// A failed open says why through errno; a folder that is not what the
// listing saw leaves errno 0.
std::unique_ptr<Folder> PosixFolder::OpenSubfolder(const FolderEntry& entry) {
  errno = 0;
  std::unique_ptr<Folder> folder = OpenListedSubfolder(entry);
  failure_ = folder       ? std::string()
             : errno != 0 ? SystemErrorText(errno)
                          : std::string(kFolderChangedText);
  return folder;
}

// A folder entry must still be the folder listed: anything put under its
// name since (a link, another folder) is refused. A mount point's listed
// identity is the folder it covers, so a mount root counts as listed when
// its ".." is this folder.
std::unique_ptr<Folder> PosixFolder::OpenListedSubfolder(const FolderEntry& entry) {
  if (!entry.isFolder || !IsPlainName(entry.name)) return nullptr;
  if (entry.isLink) {
    // Followed: the caller asks LiesWithin whether it may go there.
    return FolderOf(UniqueFd(::openat(fd_.Get(), entry.name.c_str(), kListableFolder)));
  }
  UniqueFd fd(::openat(fd_.Get(), entry.name.c_str(), kListableFolder | O_NOFOLLOW));
  if (!fd && (errno == ELOOP || errno == ENOTDIR)) errno = 0;  // a link or a file now
  const auto status = fd ? StatOf(fd.Get()) : std::nullopt;
  if (!status) return nullptr;
  if (!entry.identity || IdentityOf(*status) == *entry.identity) {
    return std::make_unique<PosixFolder>(std::move(fd), *status);
  }
  const bool listedMountRoot = IsMountRootBelowThis(fd.Get(), *status);
  errno = 0;  // whatever the checks met: not the folder listed
  if (!listedMountRoot) return nullptr;
  return std::make_unique<PosixFolder>(std::move(fd), *status);
}

bool PosixFolder::IsMountRootBelowThis(int fd, const struct stat& status) const {
  if (!IsMountRoot(fd, status, Device())) return false;
  const UniqueFd parent(::openat(fd, "..", kFolderOnTheWay));
  const auto parentStatus = parent ? StatOf(parent.Get()) : std::nullopt;
  return parentStatus && IdentityOf(*parentStatus) == identity_;
}

// Walks up through ".." (which the kernel resolves as the folders now stand,
// across mount points) until the ancestor or the root.
bool PosixFolder::LiesWithin(const Folder& ancestor) {
  const FileIdentity target = ancestor.Identity();
  FileIdentity below = identity_;
  if (below == target) return true;
  UniqueFd current(::openat(fd_.Get(), "..", kFolderOnTheWay));
  while (current) {
    const auto status = StatOf(current.Get());
    if (!status) return false;
    const FileIdentity here = IdentityOf(*status);
    if (here == target) return true;
    if (here == below) return false;  // the root is its own ".."
    below = here;
    current = UniqueFd(::openat(current.Get(), "..", kFolderOnTheWay));
  }
  return false;
}

// Checked just before the unlink: a link to a folder counts as a folder and
// stays; so does anything that is not a link.
bool PosixFolder::RemoveLink(const std::string& name) {
  if (!IsPlainName(name)) return false;
  struct stat own {};
  if (::fstatat(fd_.Get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(own.st_mode)) {
    return false;
  }
  struct stat target {};
  if (::fstatat(fd_.Get(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) return false;
  return ::unlinkat(fd_.Get(), name.c_str(), 0) == 0;
}

}  // namespace vardle::platform::posix
