// POSIX backend: claiming a file of a folder held open, and what the shredder
// then does to it (size, attributes, rename, writes, delete). Only generic
// Linux code lives here; the in-use probe has its own file.
//
//   ClaimFile          the checks, in order: a link, not a regular file, the
//                      open, the identity, the probe
//   PosixClaimedFile   acts on the claim's descriptor; a name is used only
//                      after checking that it still leads to this file; the
//                      probe's watch (OpenWatch) is kept until the delete
//   PosixWritableFile  writes in place at offsets, in batches of one block,
//                      each only while the watch holds; reads back past the
//                      page cache
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

// Never blocks (a FIFO put in place of the file, a lease another process
// holds) and never makes the file the controlling terminal.
constexpr int kFileOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::optional<struct stat> EntryStatus(int folderFd, const std::string& name) {
  struct stat status {};
  if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

// chattr +i or +a on the file (or folder) `fd`: neither writes in place nor
// a delete (of the file, or of a name in the folder) is allowed, to root
// neither, and no chmod undoes it. A file system without these flags has
// none set.
bool IsImmutableOrAppendOnly(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// --- writing in place

// Writes at offsets of its own (pwrite), so the claim's descriptor serves
// without a copy and no seek is ever needed. Nothing more is written once the
// claim's watch no longer holds (another process opened the file, or it
// gained a name): every later write and flush fails, writing nothing.
class PosixWritableFile final : public WritableFile {
 public:
  // `fd` and `watch` are the claim's, which outlives this object.
  PosixWritableFile(int fd, OpenWatch& watch) : fd_(fd), watch_(watch) {}
  // O_DIRECT belongs to the open file, which the claim keeps using.
  ~PosixWritableFile() override {
    if (statusFlags_) ::fcntl(fd_, F_SETFL, *statusFlags_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  std::optional<std::vector<ByteRange>> AllocatedRanges(std::uint64_t size) override {
    std::vector<ByteRange> ranges;
    off_t from = 0;
    while (static_cast<std::uint64_t>(from) < size) {
      const off_t data = ::lseek(fd_, from, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // no data from here to the end
        return std::nullopt;        // the file system cannot tell
      }
      if (static_cast<std::uint64_t>(data) >= size) break;
      const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
      if (hole < 0) return std::nullopt;
      const std::uint64_t end = std::min(static_cast<std::uint64_t>(hole), size);
      ranges.push_back(
          ByteRange{static_cast<std::uint64_t>(data), end - static_cast<std::uint64_t>(data)});
      from = hole;
    }
    return ranges;
  }

  bool SeekTo(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    offset_ = static_cast<off_t>(offset);
    return true;
  }

  // One pwritev sends up to IOV_MAX copies, every entry pointing at the one
  // block; a short write is completed before the next batch. Each batch's
  // write-back starts at once, so that the disk writes while the next batch
  // is copied: with much memory, Linux would otherwise leave the whole pass
  // dirty in the cache until Flush, and copying and writing would take turns.
  bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) override {
    if (block.empty() || times == 0) return true;
    const auto batch = static_cast<std::size_t>(std::min<std::uint64_t>(times, IOV_MAX));
    const iovec copy{const_cast<std::uint8_t*>(block.data()), block.size()};
    const std::vector<iovec> copies(batch, copy);
    std::uint64_t remaining = times;
    while (remaining > 0) {
      if (!watch_.Intact()) return false;
      const auto count = static_cast<int>(std::min<std::uint64_t>(remaining, batch));
      const ssize_t written = ::pwritev(fd_, copies.data(), count, offset_);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      const off_t batchStart = offset_;
      auto bytes = static_cast<std::uint64_t>(written);
      offset_ += static_cast<off_t>(bytes);
      remaining -= bytes / block.size();
      const auto partial = static_cast<std::size_t>(bytes % block.size());
      if (partial != 0) {
        if (!Write(block.subspan(partial))) return false;
        --remaining;
        bytes += block.size() - partial;
      }
      StartWriteBack(batchStart, bytes);
    }
    return true;
  }

  bool Write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      if (!watch_.Intact()) return false;
      const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), offset_);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      offset_ += written;
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Also where the watch is confirmed once per pass: the /proc scan, where
  // no lease could be taken, is too slow for every batch.
  bool Flush() override {
    const bool flushed = ::fdatasync(fd_) == 0 || (errno == EINVAL && ::fsync(fd_) == 0);
    return watch_.Confirm() && flushed;
  }

  // O_DIRECT, switched on for the descriptor, into an aligned buffer. Where
  // the file system refuses it (EINVAL), the file's cached pages (clean after
  // Flush) are dropped and read again from the disk.
  bool ReadBack(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (!mode_) mode_ = ChooseReadMode();
    if (*mode_ == ReadMode::Direct) {
      if (ReadDirect(offset, into)) return true;
      if (errno != EINVAL) return false;
      mode_ = DropCachedPages();
    }
    return ReadAt(offset, into);
  }

 private:
  enum class ReadMode { Direct, AfterDroppingCache };
  static constexpr std::size_t kDirectAlignment = 4096;  // any logical block size up to a page

  ReadMode ChooseReadMode() {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0) {
      statusFlags_ = flags;
      return ReadMode::Direct;
    }
    return DropCachedPages();
  }

  ReadMode DropCachedPages() {
    if (statusFlags_) ::fcntl(fd_, F_SETFL, *statusFlags_);
    statusFlags_.reset();
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return ReadMode::AfterDroppingCache;
  }

  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    while (!into.empty()) {
      const ssize_t read = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return false;
      offset += static_cast<std::uint64_t>(read);
      into = into.subspan(static_cast<std::size_t>(read));
    }
    return true;
  }

  // Whole aligned blocks around the stretch; the file's end may cut the last.
  bool ReadDirect(std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::uint64_t start = offset / kDirectAlignment * kDirectAlignment;
    const std::uint64_t end =
        (offset + into.size() + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
    const auto length = static_cast<std::size_t>(end - start);
    if (aligned_.size() < length) aligned_ = AlignedBuffer(length);
    if (aligned_.size() < length) {
      errno = ENOMEM;
      return false;
    }
    std::size_t got = 0;
    const std::size_t needed = static_cast<std::size_t>(offset - start) + into.size();
    while (got < needed) {
      const ssize_t read =
          ::pread(fd_, aligned_.data() + got, length - got, static_cast<off_t>(start + got));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return false;
      if (read == 0) {
        errno = EIO;  // the file ended before the stretch: not EINVAL
        return false;
      }
      got += static_cast<std::size_t>(read);
    }
    std::memcpy(into.data(), aligned_.data() + (offset - start), into.size());
    return true;
  }

  class AlignedBuffer {
   public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size)
        : bytes_(static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlignment, size))),
          size_(bytes_ ? size : 0) {}
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

   private:
    struct Free {
      void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_ = 0;
  };

  // Only a hint, without waiting: Flush still writes and checks every byte.
  void StartWriteBack(off_t start, std::uint64_t length) const {
    ::sync_file_range(fd_, start, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }

  const int fd_;
  OpenWatch& watch_;
  off_t offset_ = 0;
  std::optional<ReadMode> mode_;
  std::optional<int> statusFlags_;  // as they were before O_DIRECT
  AlignedBuffer aligned_;
};

// --- the claimed file

class PosixClaimedFile final : public ClaimedFile {
 public:
  // `watch` was started on `fd` by the probe; it is kept until the delete.
  PosixClaimedFile(const PosixFolder& folder, std::string name, UniqueFd fd,
                   const FileStatus& status, bool openForWriting, std::unique_ptr<OpenWatch> watch)
      : folderFd_(folder.Descriptor()),
        name_(std::move(name)),
        fd_(std::move(fd)),
        status_(status.stat),
        identity_(IdentityOf(status.stat)),
        openForWriting_(openForWriting),
        mountRoot_(status.mountRoot),
        watch_(std::move(watch)) {}

  ~PosixClaimedFile() override { watch_->Release(); }  // before the descriptor closes

  // The size as last seen (at the claim, or by the last reset): what was
  // found is what is overwritten.
  std::optional<std::uint64_t> Size() override {
    if (!fd_) return std::nullopt;
    return static_cast<std::uint64_t>(status_.st_size);
  }

  bool Read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    while (fd_ && !into.empty()) {
      const ssize_t read = ::pread(fd_.Get(), into.data(), into.size(), static_cast<off_t>(offset));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return false;
      into = into.subspan(static_cast<std::size_t>(read));
      offset += static_cast<std::uint64_t>(read);
    }
    return into.empty();
  }

  std::optional<FileOwnership> Ownership() override {
    if (!fd_ || !Refresh()) return std::nullopt;
    return FileOwnership{status_.st_uid, status_.st_gid,
                         static_cast<std::uint32_t>(status_.st_mode & 07777)};
  }

  // The owner first: a change of owner clears the set-user-ID bits.
  bool TakeOwnership(const FileOwnership& ownership) override {
    if (!fd_ || !Refresh() || HasOtherNames(status_, mountRoot_)) return false;
    if ((status_.st_uid != ownership.owner || status_.st_gid != ownership.group) &&
        ::fchown(fd_.Get(), ownership.owner, ownership.group) != 0) {
      return false;
    }
    if (::fchmod(fd_.Get(), static_cast<mode_t>(ownership.mode & 07777)) != 0) return false;
    return Refresh();
  }

  // Only when the owner's write permission is missing: a needless chmod would
  // still dirty the inode, and each pass's flush would then write it out.
  // The mode as last seen decides; a file about to be changed is looked at
  // afresh, so that no mode of a file that gained a name is changed.
  bool ResetAttributes() override {
    if (!fd_ || HasOtherNames(status_, mountRoot_)) return false;
    if (IsOwnerWritable(status_)) return true;
    if (!Refresh() || HasOtherNames(status_, mountRoot_)) return false;
    const mode_t mode = (status_.st_mode & 07777) | S_IWUSR;
    if (::fchmod(fd_.Get(), mode) != 0) return false;
    status_.st_mode = (status_.st_mode & ~07777) | mode;
    return true;
  }

  bool Rename(const std::string& newName) override {
    if (!fd_ || !IsPlainName(newName) || !NameLeadsHere()) return false;
    if (!RenameWithoutReplacing(newName)) return false;
    name_ = newName;
    return true;
  }

  // Looked at afresh: nothing is written once the file has gained a name, or
  // once another process has opened it.
  std::unique_ptr<WritableFile> OpenForWriting() override {
    if (!fd_ || !Refresh() || !IsWritableInPlace(status_) || !watch_->Intact()) return nullptr;
    if (!openForWriting_ && !ReopenForWriting()) return nullptr;
    return std::make_unique<PosixWritableFile>(fd_.Get(), *watch_);
  }

  // As DeleteFile: a read-only file is refused. The name is checked while the
  // descriptor is still open, so that the inode number cannot have been given
  // to a new file in between; a successful unlink is the file gone. A file
  // another process opened since the claim is kept: it may be reading what
  // the passes wrote, or writing what they have not overwritten.
  bool Delete() override {
    if (!fd_ || DeleteRefusalOf(status_) || !watch_->Confirm() || !NameLeadsHere()) {
      LetGo();
      return false;
    }
    const bool deleted = ::unlinkat(folderFd_, name_.c_str(), 0) == 0;
    LetGo();
    return deleted;
  }

  std::optional<Refusal> WriteRefusal() override {
    if (fd_) Refresh();
    return WriteRefusalOf(status_);
  }

  // The mode as last seen, as Delete judges it: a mount point cannot be
  // unlinked (EBUSY), and a read-only file is refused as DeleteFile refuses it.
  std::optional<Refusal> DeleteRefusal() override { return DeleteRefusalOf(status_); }

 private:
  bool Refresh() {
    const auto status = StatOf(fd_.Get());
    if (status) status_ = *status;
    return status.has_value();
  }

  void LetGo() {
    watch_->Release();
    fd_.Reset();
  }

  // Claimed read-only: opened again now that it may be written, and it must
  // still be this file. The lease goes first (this open would break it) and
  // is taken anew on the new descriptor once the old one has closed: an open
  // by another process in between leaves a descriptor that refuses the lease.
  bool ReopenForWriting() {
    watch_->Release();
    UniqueFd reopened(::openat(folderFd_, name_.c_str(), O_RDWR | kFileOpenFlags));
    const auto status = reopened ? StatOf(reopened.Get()) : std::nullopt;
    if (!status || IdentityOf(*status) != identity_ || !IsWritableInPlace(*status)) return false;
    fd_ = std::move(reopened);
    status_ = *status;
    openForWriting_ = true;
    return watch_->Start(fd_.Get(), status_) == Holders::None;
  }

  std::optional<Refusal> WriteRefusalOf(const struct stat& status) const {
    if (mountRoot_) return Refusal::MountPoint;
    if (HasOtherNames(status, mountRoot_)) return Refusal::OtherNames;
    if (fd_ && IsImmutableOrAppendOnly(fd_.Get())) return Refusal::Immutable;
    if (!IsOwnerWritable(status)) return Refusal::ReadOnly;
    return std::nullopt;
  }

  std::optional<Refusal> DeleteRefusalOf(const struct stat& status) const {
    if (mountRoot_) return Refusal::MountPoint;
    if ((fd_ && IsImmutableOrAppendOnly(fd_.Get())) || IsImmutableOrAppendOnly(folderFd_)) {
      return Refusal::Immutable;
    }
    if (!IsOwnerWritable(status)) return Refusal::ReadOnly;
    return std::nullopt;
  }

  bool IsWritableInPlace(const struct stat& status) const {
    return S_ISREG(status.st_mode) && !WriteRefusalOf(status);
  }

  bool NameLeadsHere() const {
    const auto status = EntryStatus(folderFd_, name_);
    return status && IdentityOf(*status) == identity_;
  }

  bool RenameWithoutReplacing(const std::string& newName) const {
    const char* from = name_.c_str();
    const char* to = newName.c_str();
    if (::renameat2(folderFd_, from, folderFd_, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing
    // name as well; where there are no hard links, look first.
    if (::linkat(folderFd_, from, folderFd_, to, 0) == 0) {
      if (::unlinkat(folderFd_, from, 0) == 0) return true;
      ::unlinkat(folderFd_, to, 0);
      return false;
    }
    if (errno == EEXIST || EntryStatus(folderFd_, newName)) return false;
    return ::renameat(folderFd_, from, folderFd_, to) == 0;
  }

  const int folderFd_;  // the Folder's, which outlives this object
  std::string name_;
  UniqueFd fd_;
  struct stat status_;  // as last seen
  const FileIdentity identity_;
  bool openForWriting_;  // fd_ was opened for writing as well
  const bool mountRoot_;
  // Owned apart, so that a writable file can point at it; the destructor
  // lets it go before fd_ closes.
  const std::unique_ptr<OpenWatch> watch_;
};

// --- claiming

Claim Status(ClaimStatus status) { return Claim{status, nullptr}; }
Claim NotClaimed(ClaimFailure failure) { return Claim{ClaimStatus::InUse, nullptr, failure}; }

// Why an entry's status or an open failed, from errno.
ClaimFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
      return ClaimFailure::Missing;
    case EACCES:
    case EPERM:
      return ClaimFailure::PermissionDenied;
    case EWOULDBLOCK:  // another process holds a lease
      return ClaimFailure::Held;
    case ENXIO:  // a socket, a FIFO without a reader put there meanwhile
      return ClaimFailure::NotRegular;
    default:
      return ClaimFailure::Unreachable;
  }
}

ClaimFailure FailureOf(const struct stat& status) {
  return S_ISDIR(status.st_mode) ? ClaimFailure::Folder : ClaimFailure::NotRegular;
}

bool Differs(const FileIdentity& found, const std::optional<FileIdentity>& expected) {
  return expected && found != *expected;
}

// A link is never opened. One that leads to a folder counts as a folder.
Claim ClaimOfLink(int folderFd, const std::string& name, const struct stat& link,
                  const std::optional<FileIdentity>& expected) {
  struct stat target {};
  if (::fstatat(folderFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
    return NotClaimed(ClaimFailure::Folder);
  }
  return Status(Differs(IdentityOf(link), expected) ? ClaimStatus::Replaced : ClaimStatus::Link);
}

// A file of another user that lacks write permission for this one stays so:
// only its owner (or root) may change its mode.
bool CanMakeWritable(const struct stat& status) {
  const uid_t user = ::geteuid();
  return user == 0 || user == status.st_uid;
}

// Read and write when it can; a file that cannot be opened for writing
// (read-only, immutable or append-only, on a read-only file system, a running
// program) is claimed for reading. Anything else (EWOULDBLOCK: another
// process holds a lease) fails, errno set.
UniqueFd OpenClaim(int folderFd, const std::string& name, bool& openForWriting) {
  openForWriting = true;
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | kFileOpenFlags));
  if (fd || (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY)) return fd;
  const int writeError = errno;
  openForWriting = false;
  fd = UniqueFd(::openat(folderFd, name.c_str(), O_RDONLY | kFileOpenFlags));
  if (!fd || writeError != EACCES) return fd;
  const auto status = StatOf(fd.Get());
  if (status && CanMakeWritable(*status)) return fd;
  errno = EACCES;  // never to be written by this user
  return UniqueFd();
}

ClaimFailure FailureOf(Holders holders) {
  return holders == Holders::Seen ? ClaimFailure::Held : ClaimFailure::Unchecked;
}

}  // namespace

// O_EXCL with O_CREAT never follows a link, a dangling one included.
std::optional<FileIdentity> PosixFolder::CreateEmptyFile(const std::string& name) {
  if (!IsPlainName(name)) return std::nullopt;
  const UniqueFd fd(
      ::openat(fd_.Get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | kFileOpenFlags, 0600));
  const auto status = fd ? StatOf(fd.Get()) : std::nullopt;
  if (!status) return std::nullopt;
  return IdentityOf(*status);
}

// A FIFO or device is never opened: the status of the name is looked at
// first, and the open cannot block should one be put there meanwhile.
Claim PosixFolder::ClaimFile(const std::string& name, const std::optional<FileIdentity>& expected) {
  if (!IsPlainName(name)) return NotClaimed(ClaimFailure::Unreachable);
  const auto entry = EntryStatus(fd_.Get(), name);
  if (!entry) return NotClaimed(FailureOf(errno));
  if (S_ISLNK(entry->st_mode)) return ClaimOfLink(fd_.Get(), name, *entry, expected);
  if (!S_ISREG(entry->st_mode)) return NotClaimed(FailureOf(*entry));

  bool openForWriting = false;
  UniqueFd fd = OpenClaim(fd_.Get(), name, openForWriting);
  if (!fd) {
    if (errno != ELOOP) return NotClaimed(FailureOf(errno));
    const auto link = EntryStatus(fd_.Get(), name);  // a link since the look
    if (!link || !S_ISLNK(link->st_mode)) return NotClaimed(ClaimFailure::Unreachable);
    return ClaimOfLink(fd_.Get(), name, *link, expected);
  }
  const auto status = StatusOf(fd.Get(), Device());
  if (!status) return NotClaimed(ClaimFailure::Unreachable);
  if (!S_ISREG(status->stat.st_mode)) return NotClaimed(FailureOf(status->stat));
  // A mount point's listed identity is the file it covers: it is claimed
  // (never to be written) without comparing.
  if (!status->mountRoot && Differs(IdentityOf(status->stat), expected)) {
    return Status(ClaimStatus::Replaced);
  }
  auto watch = std::make_unique<OpenWatch>();
  if (const Holders holders = watch->Start(fd.Get(), status->stat); holders != Holders::None) {
    return NotClaimed(FailureOf(holders));
  }
  return Claim{ClaimStatus::Claimed,
               std::make_unique<PosixClaimedFile>(*this, name, std::move(fd), *status,
                                                  openForWriting, std::move(watch))};
}

}  // namespace vardle::platform::posix
