// The POSIX backend: a Linux stand-in that behaves as the Win32 backend does.
// Exclusive opens become write leases (or a /proc scan), read-only means no
// owner write permission, and the registry is a .reg file.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix_internal.h"
#include "platform/reg_file.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vardle::platform {

namespace {

// --- descriptors and error texts

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct LocaleFreer {
  void operator()(locale_t locale) const noexcept { ::freelocale(locale); }
};
using UniqueLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFreer>;

std::string ErrorText(int error) { return std::system_category().message(error); }

// The texts of the run-time library's I/O errors the run log reports.
std::string InOutErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ETXTBSY:
      return "File access denied";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    default:
      return ErrorText(error);
  }
}

PlatformError InOutError(int error) { return PlatformError("InOutError", InOutErrorText(error)); }

// Writes all of `bytes`, going on after short writes; false on failure, with
// errno set.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- paths of any length

// Opens `folders` (a run of folder names, each followed by "/") below the
// folder `from` (a descriptor, or AT_FDCWD) in pieces that each stay below
// PATH_MAX; an invalid descriptor (errno set) when a piece cannot be opened.
UniqueFd OpenFoldersInPieces(int from, std::string_view folders) {
  UniqueFd current(from == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                    : ::fcntl(from, F_DUPFD_CLOEXEC, 0));
  std::size_t at = 0;
  while (current && at < folders.size()) {
    std::size_t end = folders.size();
    if (end - at >= PATH_MAX) {
      const std::size_t slash = folders.rfind('/', at + PATH_MAX - 2);
      if (slash == std::string_view::npos || slash < at) {
        errno = ENAMETOOLONG;
        return UniqueFd();
      }
      end = slash + 1;
    }
    const std::string piece(folders.substr(at, end - at));
    current = UniqueFd(::openat(current.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    at = end;
  }
  return current;
}

// The folder part ("/a/b/", or relative "a/b/") of a path too long to pass
// whole.
UniqueFd OpenLongFolder(std::string_view folder) {
  if (folder.front() != '/') return OpenFoldersInPieces(AT_FDCWD, folder);
  const UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return root ? OpenFoldersInPieces(root.get(), folder.substr(1)) : UniqueFd();
}

// The folder through which a long path was reached last. A search going down
// a deep tree reaches each next folder from there: from the root, every step
// would walk again through all the folders above it, and a tree 10,000
// folders deep would take minutes. Only paths of PATH_MAX bytes or more use it.
class LongPathFolders {
 public:
  // `folder` (ending with "/") opened, from the kept folder when it lies below.
  UniqueFd Open(std::string_view folder) {
    const std::lock_guard lock(mutex_);
    UniqueFd opened;
    if (kept_ && folder.starts_with(keptPath_)) {
      opened = OpenFoldersInPieces(kept_.get(), folder.substr(keptPath_.size()));
    } else {
      opened = OpenLongFolder(folder);
    }
    if (opened) {
      kept_.reset(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 0));
      keptPath_ = kept_ ? std::string(folder) : std::string();
    }
    return opened;
  }

 private:
  std::mutex mutex_;
  std::string keptPath_;
  UniqueFd kept_;
};

// A path as the *at calls take it: a folder descriptor and a name in it. The
// kernel refuses a path of PATH_MAX bytes or more, which a deep store tree
// reaches easily; such a path is reached through its folders, opened in
// pieces (through `folders` when given). A shorter one goes as it is. `path`
// must outlive the object.
class AtPath {
 public:
  explicit AtPath(const std::string& path, LongPathFolders* folders = nullptr)
      : name_(path.c_str()) {
    if (path.size() < PATH_MAX) return;
    const std::size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string::npos) {
      errno = ENAMETOOLONG;
      reachable_ = false;
      return;
    }
    const std::string_view folder = std::string_view(path).substr(0, lastSlash + 1);
    folder_ = folders ? folders->Open(folder) : OpenLongFolder(folder);
    reachable_ = bool(folder_);
    // "folder/" names the folder itself.
    name_ = lastSlash + 1 == path.size() ? "." : path.c_str() + lastSlash + 1;
  }

  // False when a folder on the way cannot be opened (errno says why).
  explicit operator bool() const { return reachable_; }
  int Folder() const { return folder_ ? folder_.get() : AT_FDCWD; }
  const char* Name() const { return name_; }

 private:
  UniqueFd folder_;
  const char* name_;
  bool reachable_ = true;
};

// --- file facts

std::optional<struct stat> StatAt(const std::string& path, int flags,
                                  LongPathFolders* folders = nullptr) {
  const AtPath at(path, folders);
  struct stat status {};
  if (!at || ::fstatat(at.Folder(), at.Name(), &status, flags) != 0) return std::nullopt;
  return status;
}

std::optional<struct stat> StatWithoutFollowing(const std::string& path) {
  return StatAt(path, AT_SYMLINK_NOFOLLOW);
}

bool IsExistingFolder(const std::string& path) {
  const auto status = StatAt(path, 0);
  return status && S_ISDIR(status->st_mode);
}

// Opens an existing file or folder of any path length; invalid on failure.
UniqueFd OpenAt(const std::string& path, int flags, LongPathFolders* folders = nullptr) {
  const AtPath at(path, folders);
  return at ? UniqueFd(::openat(at.Folder(), at.Name(), flags)) : UniqueFd();
}

bool IsOwnerWritable(const struct stat& status) { return (status.st_mode & S_IWUSR) != 0; }

bool IsAllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- the in-use probe

enum class LeaseAnswer { NoOtherDescriptor, OtherDescriptor, Unavailable };

// The kernel grants a write lease only while no other descriptor of the file
// is open anywhere. It is released at once.
LeaseAnswer TryWriteLease(int fd) {
  // Should another process open the file in between, the lease break signals
  // us; SIGIO would end the process, SIGURG is ignored unless handled.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return LeaseAnswer::NoOtherDescriptor;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBUSY) {
    return LeaseAnswer::OtherDescriptor;
  }
  return LeaseAnswer::Unavailable;  // EACCES: not the owner; EINVAL: no leases here
}

bool DescriptorsOfProcessShow(int procDirFd, const std::string& pid, bool ownProcess, int ownFd,
                              const struct stat& file) {
  UniqueFd fdDirFd(::openat(procDirFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fdDirFd) return false;  // gone, or not ours to look at
  UniqueDir fdDir(::fdopendir(fdDirFd.get()));
  if (!fdDir) return false;
  fdDirFd.release();  // the DIR owns it now
  while (const dirent* entry = ::readdir(fdDir.get())) {
    const std::string_view name = entry->d_name;
    int fd = -1;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) continue;
    if (ownProcess && fd == ownFd) continue;
    struct stat target {};
    if (::fstatat(::dirfd(fdDir.get()), entry->d_name, &target, 0) == 0 &&
        target.st_dev == file.st_dev && target.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// Looks through every process's open descriptors for the same file; our own
// probing descriptor does not count.
bool AnotherDescriptorOpen(const struct stat& file, int ownFd) {
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string pid = entry->d_name;
    if (!IsAllDigits(pid)) continue;
    if (DescriptorsOfProcessShow(::dirfd(proc.get()), pid, pid == self, ownFd, file)) return true;
  }
  return false;
}

// --- files

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  bool SeekToStart() override { return ::lseek(fd_.get(), 0, SEEK_SET) == 0; }

  // One writev sends up to IOV_MAX copies, every entry pointing at the one
  // block; a short write is completed before the next batch. Each batch's
  // write-back starts at once, so that the disk writes while the next batch
  // is copied: with much memory, Linux would otherwise leave the whole pass
  // dirty in the cache until Flush, and copying and writing would take turns.
  bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) override {
    if (block.empty() || times == 0) return true;
    const auto batch = static_cast<std::size_t>(std::min<std::uint64_t>(times, IOV_MAX));
    const iovec copy{const_cast<std::uint8_t*>(block.data()), block.size()};
    const std::vector<iovec> copies(batch, copy);
    off_t batchStart = ::lseek(fd_.get(), 0, SEEK_CUR);
    std::uint64_t remaining = times;
    while (remaining > 0) {
      const auto count = static_cast<int>(std::min<std::uint64_t>(remaining, batch));
      const ssize_t written = ::writev(fd_.get(), copies.data(), count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      auto bytes = static_cast<std::uint64_t>(written);
      remaining -= bytes / block.size();
      const auto partial = static_cast<std::size_t>(bytes % block.size());
      if (partial != 0) {
        if (!WriteAll(fd_.get(), block.subspan(partial))) return false;
        --remaining;
        bytes += block.size() - partial;
      }
      StartWriteBack(batchStart, bytes);
      batchStart += static_cast<off_t>(bytes);
    }
    return true;
  }

  bool Write(std::span<const std::uint8_t> bytes) override { return WriteAll(fd_.get(), bytes); }

  bool Flush() override {
    if (::fdatasync(fd_.get()) == 0) return true;
    return errno == EINVAL && ::fsync(fd_.get()) == 0;
  }

 private:
  // Only a hint, without waiting: Flush still writes and checks every byte.
  void StartWriteBack(off_t start, std::uint64_t length) const {
    if (start < 0) return;  // position unknown: leave it all to Flush
    ::sync_file_range(fd_.get(), start, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }

  UniqueFd fd_;
};

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(UniqueFd fd) : fd_(std::move(fd)) {}

  void WriteLine(std::string_view line) override {
    if (!fd_) throw PlatformError("InOutError", "File not open");
    std::string text(line);
    text += "\r\n";
    if (!WriteAll(fd_.get(), BytesOf(text))) throw InOutError(errno);
  }

  void Close() override {
    if (!fd_) return;
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(fd_.release()) != 0 && errno != EINTR) throw InOutError(errno);
  }

 private:
  UniqueFd fd_;
};

// --- directory entries

std::optional<DirEntry> EntryAt(int folderFd, const char* pathOrName, std::string name) {
  struct stat own {};
  if (::fstatat(folderFd, pathOrName, &own, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  DirEntry entry;
  entry.name = std::move(name);
  entry.isLink = S_ISLNK(own.st_mode);
  bool folder = S_ISDIR(own.st_mode);
  if (entry.isLink) {
    struct stat target {};
    folder = ::fstatat(folderFd, pathOrName, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  if (folder) entry.attributes |= kAttributeDirectory;
  // Windows reports no size for a folder.
  entry.size = folder ? 0 : static_cast<std::uint64_t>(own.st_size);
  return entry;
}

// The entry as the folder's own record tells it, with no stat where the record
// gives the type (the size stays 0): a search of many thousand entries would
// otherwise spend most of its time in those stats. A link still needs one to
// know whether it leads to a folder; a record without a type gets the full entry.
std::optional<DirEntry> EntryWithoutSize(int folderFd, const dirent& found) {
  switch (found.d_type) {
    case DT_UNKNOWN:
      return EntryAt(folderFd, found.d_name, found.d_name);
    case DT_LNK: {
      struct stat target {};
      const bool folder =
          ::fstatat(folderFd, found.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
      return DirEntry{found.d_name, folder ? kAttributeDirectory : 0U, 0, true};
    }
    default:
      return DirEntry{found.d_name, found.d_type == DT_DIR ? kAttributeDirectory : 0U, 0, false};
  }
}

bool EndsWithTextExtension(std::string_view name) {
  constexpr std::string_view kExtension = ".txt";
  if (name.size() < kExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool PassesFilter(std::string_view name, SearchFilter filter) {
  return filter == SearchFilter::AllEntries || EndsWithTextExtension(name);
}

// Calls `onEntry` for each entry of `folder` that passes `filter` and that
// `entryOf(folderFd, record)` describes.
template <typename EntryOf>
bool EnumerateFolder(const std::string& folder, SearchFilter filter,
                     const std::function<void(const DirEntry&)>& onEntry, EntryOf entryOf,
                     LongPathFolders& folders) {
  UniqueFd listing =
      OpenAt(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, &folders);
  UniqueDir dir(listing ? ::fdopendir(listing.get()) : nullptr);
  if (!dir) return false;
  listing.release();  // the DIR owns it now
  while (const dirent* found = ::readdir(dir.get())) {
    if (!PassesFilter(found->d_name, filter)) continue;
    if (const std::optional<DirEntry> entry = entryOf(::dirfd(dir.get()), *found)) {
      onEntry(*entry);
    }
  }
  return true;
}

// --- registry

class FileRegistryKey final : public RegistryKey {
 public:
  FileRegistryKey(std::shared_ptr<const RegFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::optional<RegistryValueInfo> QueryValueInfo(const std::string& name) override {
    const auto value = file_->Value(path_, name);
    if (!value) return std::nullopt;
    return RegistryValueInfo{value->type, static_cast<std::uint32_t>(value->data.size())};
  }

  std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) override {
    auto value = file_->Value(path_, name);
    if (!value) return std::nullopt;
    return std::move(value->data);
  }

 private:
  std::shared_ptr<const RegFile> file_;
  std::string path_;
};

constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::size_t kLargestSettingsFile = 64 * 1024 * 1024;

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kLargestSettingsFile) {
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  while (bytes.size() <= kLargestSettingsFile) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

// --- environment

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string HomeFolder() {
  if (auto home = Environment("HOME")) return *home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below the home folder.
std::string XdgFolder(const char* variable, const char* belowHome) {
  if (auto folder = Environment(variable); folder && folder->front() == '/') return *folder;
  return HomeFolder() + "/" + belowHome;
}

std::optional<std::string> ShellEnvironment(const std::string& name) {
  if (auto value = Environment(name.c_str())) return value;
  if (name == "USERPROFILE") return HomeFolder();
  return std::nullopt;
}

// --- threads

// An error escaping a worker's body ends the body and is reported nowhere, as
// a Windows thread's would be; it must not end the process.
void RunSwallowingErrors(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// One parked thread that runs worker bodies, one at a time. Making a thread
// for every small file cost as much as the file's own flush; handing the body
// to a waiting thread costs two wake-ups.
class ParkedThread {
 public:
  ParkedThread() = default;
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

  // Runs a body already handed over, then ends the thread.
  ~ParkedThread() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Hands `body` over, making the thread on first use; nullopt when the
  // thread is still busy with another body. The answer is the ticket to wait
  // for. Throws std::system_error when the thread cannot be made.
  // The notifications come after the unlock, so that the woken thread does
  // not run straight into the lock.
  std::optional<std::uint64_t> TryStart(const std::function<void()>& body) {
    std::unique_lock lock(mutex_);
    if (body_ != nullptr) return std::nullopt;
    if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
    body_ = &body;
    const std::uint64_t ticket = ++started_;
    lock.unlock();
    wake_.notify_one();
    return ticket;
  }

  void WaitFor(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_ >= ticket; });
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return body_ != nullptr || stopping_; });
      if (body_ == nullptr) return;
      const std::function<void()>* body = body_;
      lock.unlock();
      RunSwallowingErrors(*body);
      lock.lock();
      body_ = nullptr;
      ++done_;
      lock.unlock();
      finished_.notify_all();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;      // a body was handed over, or the end
  std::condition_variable finished_;  // a body has ended
  const std::function<void()>* body_ = nullptr;
  std::uint64_t started_ = 0;
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Created suspended: nothing runs before Start. The body goes to the parked
// thread, or to a thread of its own while the parked one is busy with another
// worker's body, so that two started workers never wait on each other.
class PosixWorkerThread final : public WorkerThread {
 public:
  PosixWorkerThread(std::shared_ptr<ParkedThread> parked, std::function<void()> body)
      : parked_(std::move(parked)), body_(std::move(body)) {}
  ~PosixWorkerThread() override { Wait(); }

  void Start() override {
    if (started_) return;
    try {
      ticket_ = parked_->TryStart(body_);
      if (!ticket_) own_ = std::thread([this] { RunSwallowingErrors(body_); });
    } catch (const std::system_error& error) {
      throw PlatformError("ThreadError",
                          std::string("Thread creation error: ") + error.code().message());
    }
    started_ = true;
  }

  void Wait() override {
    if (!started_ || ended_) return;
    if (ticket_) {
      parked_->WaitFor(*ticket_);
    } else {
      own_.join();
    }
    ended_ = true;
  }

 private:
  std::shared_ptr<ParkedThread> parked_;
  std::function<void()> body_;
  std::optional<std::uint64_t> ticket_;  // set when the parked thread runs the body
  std::thread own_;
  bool started_ = false;
  bool ended_ = false;
};

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// --- the backend

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) {
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
      arguments_.emplace_back(argv[i]);
    }
  }

  char PathSeparator() const override { return '/'; }
  std::string_view FolderPartEnds() const override { return "/"; }

  bool CanOpenExclusively(const std::string& path) override {
    return posix::CanOpenExclusively(path, posix::InUseCheck::LeaseThenProcScan);
  }

  bool IsSymbolicLink(const std::string& path) override {
    const auto status = StatWithoutFollowing(path);
    return status && S_ISLNK(status->st_mode);
  }

  // A file with other names (hard links) is refused: writing it would
  // overwrite what those names hold, which may lie outside the stores.
  std::unique_ptr<WritableFile> OpenExclusiveReadWrite(const std::string& path) override {
    UniqueFd fd = OpenAt(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) {
      return nullptr;
    }
    return std::make_unique<PosixWritableFile>(std::move(fd));
  }

  // Adds the owner's write permission. A link is refused, its target
  // untouched; so is a file with other names, whose mode they share.
  bool ResetAttributes(const std::string& path) override {
    const AtPath at(path);
    struct stat status {};
    if (!at || ::fstatat(at.Folder(), at.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink > 1)) {
      return false;
    }
    // Already writable: nothing to change. A chmod would still mark the inode
    // dirty, and the flush after the pass would then write it out as well.
    if ((status.st_mode & S_IWUSR) != 0) return true;
    const mode_t mode = (status.st_mode & 07777) | S_IWUSR;
    return ::fchmodat(at.Folder(), at.Name(), mode, AT_SYMLINK_NOFOLLOW) == 0;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    const AtPath source(from);
    const AtPath target(to);
    if (!source || !target) return false;
    if (::renameat2(source.Folder(), source.Name(), target.Folder(), target.Name(),
                    RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing
    // target as well; where links are not supported, check first.
    if (::linkat(source.Folder(), source.Name(), target.Folder(), target.Name(), 0) == 0) {
      if (::unlinkat(source.Folder(), source.Name(), 0) == 0) return true;
      ::unlinkat(target.Folder(), target.Name(), 0);
      return false;
    }
    if (errno == EEXIST) return false;
    if (StatWithoutFollowing(to)) return false;
    return ::renameat(source.Folder(), source.Name(), target.Folder(), target.Name()) == 0;
  }

  // As DeleteFileA: folders and read-only files are refused; a link goes
  // itself, never its target.
  bool RemoveFile(const std::string& path) override {
    const AtPath at(path);
    struct stat status {};
    if (!at || ::fstatat(at.Folder(), at.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(status.st_mode)) {
      return false;
    }
    if (!S_ISLNK(status.st_mode) && !IsOwnerWritable(status)) return false;
    return ::unlinkat(at.Folder(), at.Name(), 0) == 0;
  }

  std::optional<DirEntry> FindEntry(const std::string& path) override {
    if (path.empty() || path.back() == '/') return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const AtPath at(path);
    if (!at) return std::nullopt;
    return EntryAt(at.Folder(), at.Name(),
                   slash == std::string::npos ? path : path.substr(slash + 1));
  }

  bool SearchFolder(const std::string& folder, SearchFilter filter,
                    const std::function<void(const DirEntry&)>& onEntry) override {
    return EnumerateFolder(
        folder, filter, onEntry,
        [](int folderFd, const dirent& found) {
          // An entry that vanished since the folder was read is skipped.
          return EntryAt(folderFd, found.d_name, found.d_name);
        },
        longPathFolders_);
  }

  bool SearchFolderWithoutSizes(const std::string& folder, SearchFilter filter,
                                const std::function<void(const DirEntry&)>& onEntry) override {
    return EnumerateFolder(folder, filter, onEntry, EntryWithoutSize, longPathFolders_);
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    const auto status = StatAt(path, 0, &longPathFolders_);
    if (!status) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status->st_dev),
                        static_cast<std::uint64_t>(status->st_ino)};
  }

  // Checked before opening: as root, the open would succeed on a read-only
  // file, and a FIFO would block it.
  std::unique_ptr<LogFile> CreateLogFile(const std::string& path) override {
    if (const auto status = StatWithoutFollowing(path)) {
      if (!S_ISREG(status->st_mode) || !IsOwnerWritable(*status)) throw InOutError(EACCES);
    }
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) throw InOutError(errno);
    // Emptied only once it is known to be a file of its own: a log that is a
    // second name (hard link) of another file would empty that file too.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) {
      throw InOutError(EACCES);
    }
    if (::ftruncate(fd.get(), 0) != 0) throw InOutError(errno);
    return std::make_unique<PosixLogFile>(std::move(fd));
  }

  std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                  KeyAccess /*access*/) override {
    auto file = Registry();
    if (!file || !file->HasKey(subKey)) return nullptr;
    return std::make_unique<FileRegistryKey>(std::move(file), subKey);
  }

  std::optional<std::string> SpecialFolder(int csidl) override {
    const char* valueName = ShellFolderValueName(csidl);
    const auto file = Registry();
    if (valueName == nullptr || !file) return std::nullopt;
    const auto value = file->Value(kUserShellFolders, valueName);
    if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return std::nullopt;
    const auto end = std::find(value->data.begin(), value->data.end(), std::uint8_t{0});
    const std::string stored(value->data.begin(), end);
    if (stored.empty()) return std::nullopt;
    std::string folder = posix::ExpandEnvironmentReferences(stored, ShellEnvironment);
    if (!IsExistingFolder(folder)) return std::nullopt;
    return folder;
  }

  std::string WindowsFolder() override {
    if (auto folder = Environment("WINDIR")) return *folder;
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/vardle/Windows";
  }

  std::unique_ptr<WorkerThread> CreateSuspendedThread(std::function<void()> body) override {
    return std::make_unique<PosixWorkerThread>(parkedThread_, std::move(body));
  }

  std::optional<std::uint32_t> PerformanceCounterLow() override {
    return static_cast<std::uint32_t>(MonotonicNanoseconds());
  }

  std::uint32_t TickCount() override {
    return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1'000'000u);
  }

  LocalTime Now() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1'000'000)};
  }

  // The user's time locale (LC_ALL, LC_TIME, LANG), read without changing the
  // process's own locale; an unknown locale name reads as "C".
  LocaleValues ReadLocaleValues() override {
    UniqueLocale locale(::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)));
    if (!locale) locale.reset(::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr)));
    if (!locale) return {};
    const auto item = [&](nl_item which) {
      return std::string(::nl_langinfo_l(which, locale.get()));
    };
    return posix::LocaleValuesFrom(
        posix::LangInfo{item(D_FMT), item(T_FMT), item(T_FMT_AMPM), item(AM_STR), item(PM_STR)});
  }

  std::string ExecutablePath() override {
    std::string path(PATH_MAX, '\0');
    while (true) {
      const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
      if (length < 0) return arguments_.empty() ? std::string() : arguments_.front();
      if (static_cast<std::size_t>(length) < path.size()) {
        path.resize(static_cast<std::size_t>(length));
        return path;
      }
      path.resize(path.size() * 2);
    }
  }

  std::vector<std::string> Arguments() override { return arguments_; }

  void ReportError(const std::string& name, const std::string& text) override {
    const std::string line = "Application Error: " + name + ": " + text + "\n";
    WriteAll(STDERR_FILENO, BytesOf(line));
  }

 private:
  static const char* ShellFolderValueName(int csidl) {
    switch (csidl) {
      case kCsidlInternetCache:
        return "Cache";
      case kCsidlCookies:
        return "Cookies";
      case kCsidlHistory:
        return "History";
      default:
        return nullptr;
    }
  }

  static std::string RegistryFilePath() {
    if (auto path = Environment("VARDLE_REGISTRY")) return *path;
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/vardle/user.reg";
  }

  // The settings file, read at the first use; null when there is none.
  std::shared_ptr<const RegFile> Registry() {
    if (!registryRead_) {
      registryRead_ = true;
      if (const auto bytes = ReadWholeFile(RegistryFilePath())) {
        registry_ = std::make_shared<const RegFile>(RegFile::Parse(*bytes));
      }
    }
    return registry_;
  }

  std::vector<std::string> arguments_;
  // Shared with the workers, so that it outlives any of them.
  const std::shared_ptr<ParkedThread> parkedThread_ = std::make_shared<ParkedThread>();
  bool registryRead_ = false;
  std::shared_ptr<const RegFile> registry_;
  LongPathFolders longPathFolders_;  // the searches' way down deep trees
};

// --- locale conversion

// One piece of a strftime format: a conversion such as %d, or literal text.
struct FormatPiece {
  char conversion = '\0';  // '\0' for literal text
  char flag = '\0';        // GNU padding flag: '-', '_', '0' or none
  char modifier = '\0';    // 'E' (the era's form) or 'O' (alternative digits)
  std::string text;
};

// Splits a strftime format, expanding the composite conversions (%D, %F, %T,
// %R, %r). Nullopt for a format that ends inside a conversion.
std::optional<std::vector<FormatPiece>> FormatPieces(std::string_view format,
                                                     std::string_view amPmFormat, int depth = 0) {
  std::vector<FormatPiece> pieces;
  const auto addText = [&](std::string_view text) {
    if (pieces.empty() || pieces.back().conversion != '\0') pieces.emplace_back();
    pieces.back().text += text;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      addText(format.substr(i, 1));
      continue;
    }
    char flag = '\0';
    if (++i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0' ||
                                format[i] == '^' || format[i] == '#')) {
      flag = format[i++];
    }
    while (i < format.size() && format[i] >= '1' && format[i] <= '9') ++i;  // a width
    char modifier = '\0';
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) modifier = format[i++];
    if (i >= format.size()) return std::nullopt;
    std::string_view expansion;
    switch (format[i]) {
      case '%':
        addText("%");
        continue;
      case 'D':
        expansion = "%m/%d/%y";
        break;
      case 'F':
        expansion = "%Y-%m-%d";
        break;
      case 'T':
        expansion = "%H:%M:%S";
        break;
      case 'R':
        expansion = "%H:%M";
        break;
      case 'r':
        expansion = amPmFormat.empty() ? std::string_view("%I:%M:%S %p") : amPmFormat;
        break;
      default:
        pieces.push_back(FormatPiece{format[i], flag, modifier, {}});
        continue;
    }
    if (depth > 2) return std::nullopt;
    auto inner = FormatPieces(expansion, amPmFormat, depth + 1);
    if (!inner) return std::nullopt;
    for (auto& piece : *inner) {
      if (piece.conversion == '\0') {
        addText(piece.text);
      } else {
        pieces.push_back(std::move(piece));
      }
    }
  }
  return pieces;
}

bool IsPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Literal text of a Windows date pattern: letters would read as fields, so
// they go in single quotes.
std::optional<std::string> PatternLiteral(std::string_view text) {
  if (text.find('\'') != std::string_view::npos) return std::nullopt;
  std::string out;
  bool quoted = false;
  for (const char c : text) {
    if (IsPatternLetter(c) != quoted) {
      out += '\'';
      quoted = !quoted;
    }
    out += c;
  }
  if (quoted) out += '\'';
  return out;
}

std::optional<std::string> DateField(const FormatPiece& piece) {
  if (piece.modifier == 'E') return std::nullopt;  // an era's year or name
  const bool noPadding = piece.flag == '-' || piece.flag == '_';
  switch (piece.conversion) {
    case 'd':
      return noPadding ? "d" : "dd";
    case 'e':
      return piece.flag == '0' ? "dd" : "d";
    case 'm':
      return noPadding ? "M" : "MM";
    case 'y':
      return "yy";
    case 'Y':
      return "yyyy";
    case 'b':
    case 'h':
      return "MMM";
    case 'B':
      return "MMMM";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ShortDatePattern(const std::vector<FormatPiece>& pieces) {
  std::string pattern;
  for (const auto& piece : pieces) {
    const auto part = piece.conversion == '\0' ? PatternLiteral(piece.text) : DateField(piece);
    if (!part) return std::nullopt;
    pattern += *part;
  }
  if (pattern.empty()) return std::nullopt;
  return pattern;
}

// The first character of a text, all of its bytes when it is UTF-8 encoded.
std::optional<std::string> FirstCharacter(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return std::string(text.substr(0, length));
}

std::optional<std::string> FirstSeparator(const std::vector<FormatPiece>& pieces) {
  for (const auto& piece : pieces) {
    if (piece.conversion == '\0') return FirstCharacter(piece.text);
  }
  return std::nullopt;
}

bool IsHour(char conversion) {
  return conversion == 'H' || conversion == 'I' || conversion == 'k' || conversion == 'l';
}

bool IsMarker(char conversion) { return conversion == 'p' || conversion == 'P'; }

// "1" when the morning/afternoon text comes before the hour.
std::string MarkerPosition(const std::vector<FormatPiece>& pieces) {
  for (const auto& piece : pieces) {
    if (IsMarker(piece.conversion)) return "1";
    if (IsHour(piece.conversion)) return "0";
  }
  return "0";
}

bool HasMarker(const std::vector<FormatPiece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const FormatPiece& piece) { return IsMarker(piece.conversion); });
}

void ReadTimeValues(const std::vector<FormatPiece>& time, const std::vector<FormatPiece>& amPm,
                    LocaleValues& values) {
  const auto hour = std::find_if(time.begin(), time.end(),
                                 [](const FormatPiece& piece) { return IsHour(piece.conversion); });
  if (hour == time.end()) return;
  const bool twelveHour = hour->conversion == 'I' || hour->conversion == 'l';
  const bool padded = hour->conversion == 'H' || hour->conversion == 'I';
  const bool leadingZero = hour->flag == '0' || (padded && hour->flag != '-' && hour->flag != '_');
  values.timeFormat = twelveHour ? "0" : "1";
  values.hourLeadingZero = leadingZero ? "1" : "0";
  if (const auto next = hour + 1; next != time.end() && next->conversion == '\0') {
    values.timeSeparator = FirstCharacter(next->text);
  }
  values.markerPosition = MarkerPosition(HasMarker(time) ? time : amPm);
}

std::optional<std::string> UnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

namespace posix {

bool CanOpenExclusively(const std::string& path, InUseCheck check) {
  // Only a regular file is opened: opening a device may have side effects.
  const auto status = StatWithoutFollowing(path);
  if (!status || !S_ISREG(status->st_mode)) return false;
  const UniqueFd fd = OpenAt(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat file {};
  if (!fd || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  if (check == InUseCheck::LeaseThenProcScan) {
    switch (TryWriteLease(fd.get())) {
      case LeaseAnswer::NoOtherDescriptor:
        return true;
      case LeaseAnswer::OtherDescriptor:
        return false;
      case LeaseAnswer::Unavailable:
        break;
    }
  }
  return !AnotherDescriptorOpen(file, fd.get());
}

LocaleValues LocaleValuesFrom(const LangInfo& info) {
  LocaleValues values;
  if (const auto date = FormatPieces(info.dateFormat, info.timeFormatAmPm)) {
    values.shortDate = ShortDatePattern(*date);
    if (values.shortDate) values.dateSeparator = FirstSeparator(*date);
  }
  const auto time = FormatPieces(info.timeFormat, info.timeFormatAmPm);
  const auto amPm = FormatPieces(info.timeFormatAmPm, info.timeFormatAmPm);
  if (time) ReadTimeValues(*time, amPm.value_or(std::vector<FormatPiece>{}), values);
  values.morningText = UnlessEmpty(info.morning);
  values.afternoonText = UnlessEmpty(info.afternoon);
  return values;
}

// As ExpandEnvironmentStrings: an unknown name is copied with its opening "%"
// and its closing "%" may open the next reference.
std::string ExpandEnvironmentReferences(std::string_view text, const EnvironmentLookup& lookup) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    const std::string name(text.substr(open + 1, close - open - 1));
    if (const auto value = name.empty() ? std::nullopt : lookup(name)) {
      out += *value;
      pos = close + 1;
    } else {
      out += text.substr(open, close - open);
      pos = close;
    }
  }
  return out;
}

}  // namespace posix

std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv) {
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace vardle::platform
