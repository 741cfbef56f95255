// POSIX backend: the run log (Folder::CreateLog and the LogFile). Only
// generic Linux code lives here.
//
// The log is created in the folder held open, never through a link, and
// emptied only after every check has passed and the run holds its lock: a
// log that is another file's second name would empty that file, and a second
// run must find the first run's log as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(UniqueFd fd) : fd_(std::move(fd)) {}

  void WriteLine(std::string_view line) override {
    if (!fd_) throw PlatformError(ErrorKind::InOut, "File not open");
    std::string text(line);
    text += "\r\n";
    if (!WriteAll(fd_.Get(), BytesOf(text))) throw InOutError(errno);
  }

  // The lock goes with the descriptor.
  void Close() override {
    if (!fd_) return;
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(fd_.Release()) != 0 && errno != EINTR) throw InOutError(errno);
  }

 private:
  UniqueFd fd_;
};

// A log is a regular file of its own that its owner may write (as root the
// open succeeds on a read-only file, so the mode is looked at).
bool IsFitForTheLog(int fd, const struct stat& status, dev_t folderDevice) {
  return S_ISREG(status.st_mode) && IsOwnerWritable(status) &&
         !HasOtherNames(status, IsMountRoot(fd, status, folderDevice));
}

}  // namespace

std::unique_ptr<LogFile> PosixFolder::CreateLog(const std::string& name) {
  if (!IsPlainName(name)) throw InOutError(EINVAL);
  UniqueFd fd(::openat(fd_.Get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) throw InOutError(errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw InOutError(errno);
  if (!IsFitForTheLog(fd.Get(), status, Device())) throw InOutError(EACCES);
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw PlatformError(ErrorKind::InOut, std::string(kLogInUseText));
    throw InOutError(errno);
  }
  if (::ftruncate(fd.Get(), 0) != 0) throw InOutError(errno);
  return std::make_unique<PosixLogFile>(std::move(fd));
}

}  // namespace vardle::platform::posix
