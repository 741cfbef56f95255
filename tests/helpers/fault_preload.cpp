// Faults of the system, put into the native programs from outside: the
// end-to-end tests preload this library (LD_PRELOAD) into a run of vardle or
// vardlectl. Without its variables set it only passes every call through.
//
//   VARDLE_FAIL_FILE=<path>  VARDLE_FAIL_CALL=pwritev|pwrite|flush
//       That call fails with EIO on every descriptor of that file (the device
//       and inode <path> had when first looked at, so a rename does not help),
//       as a failing disk or a removed stick answers. "flush" is fdatasync
//       and fsync.
//   VARDLE_SWAP_NAME=<name>  VARDLE_SWAP_WITH=<path>
//       The first open for reading and writing of <name> relative to a folder
//       descriptor first exchanges <path> with it (renameat2 RENAME_EXCHANGE):
//       whatever the caller looked at under that name has been replaced by
//       the time its open reaches the file system, and is kept at <path>.
//
// The real calls are found with dlsym(RTLD_NEXT). Built without sanitizers:
// a sanitizer's run-time is linked into the program and intercepts first,
// then hands its calls on to these.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

template <typename Function>
Function* Real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

bool IsFailing(const char* call) {
  const char* chosen = getenv("VARDLE_FAIL_CALL");
  return chosen != nullptr && strcmp(chosen, call) == 0;
}

// True when `fd` is the file VARDLE_FAIL_FILE named.
bool IsTargetFile(int fd) {
  static std::atomic<int> looked{0};  // 0: not yet, 1: found, 2: no such file
  static dev_t device;
  static ino_t inode;
  if (looked.load() == 0) {
    const char* path = getenv("VARDLE_FAIL_FILE");
    struct stat target;
    if (path != nullptr && stat(path, &target) == 0) {
      device = target.st_dev;
      inode = target.st_ino;
      looked.store(1);
    } else {
      looked.store(2);
    }
  }
  struct stat status;
  return looked.load() == 1 && fstat(fd, &status) == 0 && status.st_dev == device &&
         status.st_ino == inode;
}

bool Fails(const char* call, int fd) {
  if (!IsFailing(call) || !IsTargetFile(fd)) return false;
  errno = EIO;
  return true;
}

void SwapBeforeOpen(int folderFd, const char* name, int flags) {
  static std::atomic<bool> swapped{false};
  const char* swapName = getenv("VARDLE_SWAP_NAME");
  const char* swapWith = getenv("VARDLE_SWAP_WITH");
  if (swapName == nullptr || swapWith == nullptr || folderFd == AT_FDCWD ||
      (flags & O_ACCMODE) != O_RDWR || strcmp(name, swapName) != 0 || swapped.exchange(true)) {
    return;
  }
  if (renameat2(AT_FDCWD, swapWith, folderFd, name, RENAME_EXCHANGE) != 0) {
    perror("fault_preload: the swap failed");
    abort();
  }
}

using OpenAt = int(int, const char*, int, ...);

int OpenAfterSwap(OpenAt* real, int folderFd, const char* name, int flags, mode_t mode) {
  const int saved = errno;
  SwapBeforeOpen(folderFd, name, flags);
  errno = saved;
  return real(folderFd, name, flags, mode);
}

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  if (Fails("pwrite", fd)) return -1;
  static auto* const real = Real<ssize_t(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  if (Fails("pwrite", fd)) return -1;
  static auto* const real = Real<ssize_t(int, const void*, size_t, off_t)>("pwrite64");
  return real(fd, bytes, count, offset);
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
  if (Fails("pwritev", fd)) return -1;
  static auto* const real = Real<ssize_t(int, const struct iovec*, int, off_t)>("pwritev");
  return real(fd, vector, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* vector, int count, off_t offset) {
  if (Fails("pwritev", fd)) return -1;
  static auto* const real = Real<ssize_t(int, const struct iovec*, int, off_t)>("pwritev64");
  return real(fd, vector, count, offset);
}

ssize_t pwritev2(int fd, const struct iovec* vector, int count, off_t offset, int flags) {
  if (Fails("pwritev", fd)) return -1;
  static auto* const real = Real<ssize_t(int, const struct iovec*, int, off_t, int)>("pwritev2");
  return real(fd, vector, count, offset, flags);
}

int fdatasync(int fd) {
  if (Fails("flush", fd)) return -1;
  static auto* const real = Real<int(int)>("fdatasync");
  return real(fd);
}

int fsync(int fd) {
  if (Fails("flush", fd)) return -1;
  static auto* const real = Real<int(int)>("fsync");
  return real(fd);
}

int openat(int folderFd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  static OpenAt* const real = Real<OpenAt>("openat");
  return OpenAfterSwap(real, folderFd, name, flags, mode);
}

int openat64(int folderFd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  static OpenAt* const real = Real<OpenAt>("openat64");
  return OpenAfterSwap(real, folderFd, name, flags, mode);
}

// What a fortified openat without a mode becomes.
int __openat_2(int folderFd, const char* name, int flags) {
  static OpenAt* const real = Real<OpenAt>("openat");
  return OpenAfterSwap(real, folderFd, name, flags, 0);
}

}  // extern "C"
