// POSIX backend: writing one value of the settings file.
//
// The file is replaced, never written in place: a new file is made beside it
// through its folder held open, written and flushed, and renamed over the
// name only while the name still leads to the file that was read. A reader
// sees the old file or the new one, never a half-written one, and a file
// someone else put there meanwhile is not overwritten. What the file must not
// be (a link, a file with other names, anything the reader refuses) is refused
// before anything is written; no temporary file outlives a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/posix/posix_internal.h"
#include "platform/reg_file_edit.h"

namespace vardle::platform::posix {
namespace {

constexpr mode_t kNewFolderMode = 0700;
constexpr mode_t kNewFileMode = 0600;

std::string CannotBeWritten(int error) {
  return "cannot be written (" + SystemErrorText(error) + ")";
}

// "/a/b/user.reg" -> "/a/b" and "user.reg"; a name without a folder lies in
// the current one.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder `folder`, links on the way followed (it is the user's own
// path); made (0700), with the folders above it, when missing.
UniqueFd OpenOrMakeFolder(const std::string& folder, const std::string& settingsPath) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd || errno != ENOENT) {
    if (!fd)
      throw SettingsError(settingsPath, "cannot be reached (" + SystemErrorText(errno) + ")");
    return fd;
  }
  const auto [parent, name] = FolderAndName(folder);
  const UniqueFd parentFd = OpenOrMakeFolder(parent, settingsPath);
  if (!IsPlainName(name)) {
    throw SettingsError(settingsPath, "cannot be reached (its folder is not a plain name)");
  }
  if (::mkdirat(parentFd.Get(), name.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
    throw SettingsError(settingsPath, "cannot be written (its folder cannot be made: " +
                                          SystemErrorText(errno) + ")");
  }
  fd.Reset(::openat(parentFd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw SettingsError(settingsPath, "cannot be reached (" + SystemErrorText(errno) + ")");
  return fd;
}

// The file as it was read: what must still stand under its name at the rename.
struct ReadFile {
  std::string bytes;
  struct stat status {};
};

bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
  return IdentityOf(a) == IdentityOf(b) && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The settings file `name` of `folder`, never through a link; nullopt when
// there is none. Whatever the reader would refuse, and a file with other
// names, throws.
std::optional<ReadFile> ReadExisting(const PosixFolder& folder, const std::string& name,
                                     const std::string& path) {
  const UniqueFd fd(::openat(folder.Descriptor(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::nullopt;
  if (!fd && errno == ELOOP) throw SettingsError(path, "is a symbolic link; it is left alone");
  if (!fd) throw SettingsError(path, CannotBeRead(errno));
  // StatusOf's stat carries what the mount check needs; the times the
  // check before the rename compares come from fstat.
  const auto status = StatusOf(fd.Get(), folder.Device());
  const auto full = StatOf(fd.Get());
  if (!status || !full) throw SettingsError(path, CannotBeRead(errno));
  ReadFile file{ReadSettingsBytes(fd.Get(), *full, path), *full};
  if (HasOtherNames(*full, status->mountRoot)) {
    throw SettingsError(path, "has other names (hard links, or a mount); it is left alone");
  }
  return file;
}

// A new file in the folder, removed again unless Commit() is called.
class TemporaryFile {
 public:
  // `replaced`: the file it is to replace, whose owner and group it takes;
  // nullptr for a new file (the caller's).
  TemporaryFile(int folder, const std::string& settingsName, mode_t mode,
                const struct stat* replaced, const std::string& path)
      : folder_(folder) {
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
      name_ = "." + settingsName + "." + std::to_string(::getpid()) + "." +
              std::to_string(std::time(nullptr) % 100000 + attempt) + ".tmp";
      fd_.Reset(::openat(folder, name_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd_ && errno != EEXIST) throw SettingsError(path, CannotBeWritten(errno));
    }
    if (!fd_) throw SettingsError(path, CannotBeWritten(EEXIST));
    // The owner and group of the file it replaces (root setting a value in a
    // user's file must not leave the user a file of root's), before the mode,
    // which a change of owner may clear bits of.
    if (replaced != nullptr && ::fchown(fd_.Get(), replaced->st_uid, replaced->st_gid) != 0) {
      const int error = errno;
      Remove();
      throw SettingsError(path, "its owner and group cannot be kept (" + SystemErrorText(error) +
                                    "); it is left alone");
    }
    // The mode asked for, whatever the umask took away.
    if (::fchmod(fd_.Get(), mode) != 0) {
      const int error = errno;
      Remove();
      throw SettingsError(path, CannotBeWritten(error));
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!committed_) Remove();
  }

  int Descriptor() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }
  void Commit() { committed_ = true; }

 private:
  void Remove() {
    // Only the file made here: a name someone else took over is left.
    struct stat now {};
    const auto own = StatOf(fd_.Get());
    if (own && ::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        IdentityOf(now) == IdentityOf(*own)) {
      ::unlinkat(folder_, name_.c_str(), 0);
    }
    committed_ = true;
  }

  int folder_;
  std::string name_;
  UniqueFd fd_;
  bool committed_ = false;
};

void WriteAndFlush(const TemporaryFile& file, const std::string& bytes, const std::string& path) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!WriteAll(file.Descriptor(), {data, bytes.size()}) || ::fsync(file.Descriptor()) != 0) {
    throw SettingsError(path, CannotBeWritten(errno));
  }
}

// Whether `name` still leads to the file read (or, for none, to nothing).
bool StillAsRead(int folder, const std::string& name, const std::optional<ReadFile>& read) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return !read && errno == ENOENT;
  }
  return read && SameFileUnchanged(now, read->status);
}

// Renames the temporary file to `name`: over the file read, or where there
// was none without replacing one that appeared meanwhile.
void Replace(int folder, const TemporaryFile& temporary, const std::string& name, bool existed,
             const std::string& path) {
  const unsigned flags = existed ? 0 : RENAME_NOREPLACE;
  int result = ::renameat2(folder, temporary.Name().c_str(), folder, name.c_str(), flags);
  if (result != 0 && errno == EINVAL && !existed) {  // a file system without RENAME_NOREPLACE
    result = ::linkat(folder, temporary.Name().c_str(), folder, name.c_str(), 0);
    if (result == 0) ::unlinkat(folder, temporary.Name().c_str(), 0);
  }
  if (result != 0 && errno == EEXIST) {
    throw SettingsError(path, "was made by someone else meanwhile; it is left alone");
  }
  if (result != 0) throw SettingsError(path, CannotBeWritten(errno));
}

}  // namespace

void WriteSettingsDword(const std::string& path, const std::string& subKey, const std::string& name,
                        std::uint32_t value, const std::function<void()>& beforeRename) {
  const auto [folderPath, fileName] = FolderAndName(path);
  if (!IsPlainName(fileName)) throw SettingsError(path, "does not name a file");
  UniqueFd folderFd = OpenOrMakeFolder(folderPath, path);
  const auto folderStatus = StatOf(folderFd.Get());
  if (!folderStatus)
    throw SettingsError(path, "cannot be reached (" + SystemErrorText(errno) + ")");
  const PosixFolder folder(std::move(folderFd), *folderStatus);

  const auto read = ReadExisting(folder, fileName, path);
  std::string edited;
  try {
    edited = SetDwordInRegFile(read ? std::optional<std::string_view>(read->bytes) : std::nullopt,
                               subKey, name, value);
  } catch (const RegFileEditError& error) {
    throw SettingsError(path, error.what());
  }

  const mode_t mode = read ? (read->status.st_mode & 07777) : kNewFileMode;
  TemporaryFile temporary(folder.Descriptor(), fileName, mode, read ? &read->status : nullptr,
                          path);
  WriteAndFlush(temporary, edited, path);
  if (beforeRename) beforeRename();
  if (!StillAsRead(folder.Descriptor(), fileName, read)) {
    throw SettingsError(path, "was changed by someone else meanwhile; it is left alone");
  }
  Replace(folder.Descriptor(), temporary, fileName, read.has_value(), path);
  temporary.Commit();
  if (::fsync(folder.Descriptor()) != 0) throw SettingsError(path, CannotBeWritten(errno));
}

}  // namespace vardle::platform::posix
