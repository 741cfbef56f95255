// POSIX backend: standard output and error as file descriptors 1 and 2, the
// terminal's width, SIGINT and SIGTERM, the current folder, and lstat for what
// a typed path names.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace vardle::platform::console {
namespace {

// Handles the program's dealings with its terminal, signals and typed paths. Output goes through
// one loop that resumes after interrupted and short writes and stops at the first real failure,
// when part of the text may already be out. The signal handler only sets a shared flag;
// InterruptCatcher installs the handler, restores the earlier ones and reads that flag. Paths are
// inspected with lstat first, so that a link is reported as a link.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Set from the signal handler: a lock-free atomic is safe there.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void NoteInterrupt(int /*signal*/) { interrupted.store(true); }

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM};
// Entry i holds the action kCaughtSignals[i] had before. There is one set for the process, so
// catchers must not overlap: a second would save NoteInterrupt as the action to restore.
struct sigaction previousActions[std::size(kCaughtSignals)];

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

std::optional<std::string> CurrentFolder() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// A link whose target is missing or cannot be reached counts as LinkToFile, since stat fails.
PathKind KindOfLink(const std::string& path) {
  struct stat target {};
  const bool leadsToFolder = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  return leadsToFolder ? PathKind::LinkToFolder : PathKind::LinkToFile;
}

}  // namespace

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<int> TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

bool WriteStandardOutput(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }
bool WriteStandardError(std::string_view text) { return WriteAll(STDERR_FILENO, text); }

bool StandardOutputWasMissing() {
  bool outputMissing = false;
  // In order, so that each open takes the lowest free number: the one closed.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!IsClosed(fd)) continue;
    if (fd == STDOUT_FILENO) outputMissing = true;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // If a lower number stayed closed, open takes that one instead, and it is given back.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  return outputMissing;
}

// The handlers are the process's; previousActions keeps what to restore.
InterruptCatcher::InterruptCatcher() {
  // Cleared before the handlers go in, so that a signal arriving during setup is not lost.
  interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART a blocked read or write resumes after the signal, so running work has to ask
  // Interrupted() to notice it.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
    ::sigaction(kCaughtSignals[i], &action, &previousActions[i]);
  }
}

InterruptCatcher::~InterruptCatcher() {
  for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
    ::sigaction(kCaughtSignals[i], &previousActions[i], nullptr);
  }
}

bool InterruptCatcher::Interrupted() const { return interrupted.load(); }

std::optional<std::string> AbsolutePathOf(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::optional<std::string> folder = CurrentFolder();
  if (!folder) return std::nullopt;
  // Folder "/" and path "a" give "/a"; "/home" and "../b" give "/home/../b", as nothing is
  // normalized.
  if (!folder->ends_with('/')) folder->push_back('/');
  return *folder + path;
}

std::optional<PathFacts> InspectPath(const std::string& absolutePath) {
  struct stat facts {};
  if (::lstat(absolutePath.c_str(), &facts) != 0) {
    // ENOTDIR means an earlier part of the path is not a folder, so nothing can exist there; other
    // errors leave the answer unknown.
    if (errno == ENOENT || errno == ENOTDIR) return PathFacts{PathKind::Missing, 0, 0};
    return std::nullopt;
  }
  PathFacts result;
  result.names = static_cast<std::uint32_t>(facts.st_nlink);
  if (S_ISLNK(facts.st_mode)) {
    result.kind = KindOfLink(absolutePath);
  } else if (S_ISDIR(facts.st_mode)) {
    result.kind = PathKind::Folder;
  } else if (S_ISREG(facts.st_mode)) {
    result.kind = PathKind::File;
    result.size = static_cast<std::uint64_t>(facts.st_size);
  } else {
    result.kind = PathKind::Other;
  }
  return result;
}

}  // namespace vardle::platform::console
