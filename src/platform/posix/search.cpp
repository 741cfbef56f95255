// POSIX backend: a folder's listing (Folder::List). Only generic Linux code
// lives here.
//
// The store search lists folders of many thousand entries, so an entry's kind
// comes from the folder's own record (d_type) and its identity from the
// record's inode number: no stat per plain entry. A link takes one stat to
// learn whether it leads to a folder; a record without a type (DT_UNKNOWN,
// on some file systems) takes a full one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

bool LeadsToFolder(int folderFd, const char* name) {
  struct stat target {};
  return ::fstatat(folderFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// The kind of an entry whose record does not tell it; false when the entry
// has gone since the folder was read.
bool ReadKind(int folderFd, const char* name, FolderEntry& entry) {
  struct stat own {};
  if (::fstatat(folderFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry.isLink = S_ISLNK(own.st_mode);
  entry.isFolder = entry.isLink ? LeadsToFolder(folderFd, name) : S_ISDIR(own.st_mode);
  return true;
}

}  // namespace

// The listing reads a second descriptor of the folder, rewound: the held one
// stays as it is for the *at calls.
bool PosixFolder::List(const std::function<void(const FolderEntry&)>& onEntry) {
  failure_.clear();
  UniqueFd listing = Duplicate(fd_.Get());
  UniqueDir dir(listing ? ::fdopendir(listing.Get()) : nullptr);
  if (!dir) {
    failure_ = SystemErrorText(errno);
    return false;
  }
  listing.Release();  // the DIR owns it now
  ::rewinddir(dir.get());
  const int folderFd = ::dirfd(dir.get());
  FolderEntry entry;
  for (;;) {
    errno = 0;  // readdir's end and its failure differ only in errno
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno == 0) return true;
      failure_ = SystemErrorText(errno);
      return false;
    }
    entry.name = found->d_name;
    entry.identity = FileIdentity{identity_.volume, static_cast<std::uint64_t>(found->d_ino)};
    switch (found->d_type) {
      case DT_UNKNOWN:
        if (!ReadKind(folderFd, found->d_name, entry)) continue;
        break;
      case DT_LNK:
        entry.isLink = true;
        entry.isFolder = LeadsToFolder(folderFd, found->d_name);
        break;
      default:
        entry.isLink = false;
        entry.isFolder = found->d_type == DT_DIR;
        break;
    }
    onEntry(entry);
  }
}

}  // namespace vardle::platform::posix
