/*
 * Starts programs with posix_spawn, waits for them and reduces their wait status to one exit code;
 * it also reads and writes whole files. FileActions collects the descriptor changes that Spawn has
 * applied in the child. HolderProcess builds on both: its child gets a pipe as standard input, is
 * ready once a marker file exists, and is kept waiting by the write end until the destructor
 * closes it. A successful wait reaps the child, so a pid must not be waited for again.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vardle::e2e {
namespace {

// The pointers lead into the caller's strings, which must stay alive and unchanged until the spawn
// is done. The closing null marks the end of argv and envp.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child ended by a signal gives 128 plus the signal's number, as in a shell: SIGKILL (9) gives
// 137.
int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

FileActions::FileActions() { posix_spawn_file_actions_init(&actions_); }
FileActions::~FileActions() { posix_spawn_file_actions_destroy(&actions_); }

void FileActions::Open(int fd, const std::filesystem::path& path, int flags) {
  posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644);
}
void FileActions::Duplicate(int from, int to) {
  posix_spawn_file_actions_adddup2(&actions_, from, to);
}
void FileActions::Close(int fd) { posix_spawn_file_actions_addclose(&actions_, fd); }

pid_t Spawn(const std::filesystem::path& program, std::vector<std::string> arguments,
            std::vector<std::string> environment, const FileActions& actions) {
  // argv[0] is by convention the program itself, so callers pass only what follows it.
  arguments.insert(arguments.begin(), program.string());
  const std::vector<char*> argv = PointersTo(arguments);
  const std::vector<char*> envp = PointersTo(environment);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return ExitCodeOf(status);
}

int WaitForExitWithin(pid_t pid, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls, since waitpid takes no time limit. With a limit of zero the loop is skipped and the
  // child is killed at once.
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return ExitCodeOf(status);
    if (ended < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    std::this_thread::sleep_for(2ms);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child, so that no zombie is left.
  WaitForExit(pid);
  throw std::runtime_error("the program did not end within " +
                           std::to_string(limit.count() / 1000) + " s");
}

HolderProcess::HolderProcess(const std::filesystem::path& program,
                             std::vector<std::string> arguments,
                             std::vector<std::string> environment,
                             const std::filesystem::path& marker, std::chrono::milliseconds limit) {
  int ends[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise never see its input
  // end. The copy made by dup2 onto standard input does not inherit the flag.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  writeEnd_ = ends[1];
  FileActions actions;
  actions.Duplicate(ends[0], STDIN_FILENO);
  actions.Open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  try {
    pid_ = Spawn(program, std::move(arguments), std::move(environment), actions);
  } catch (...) {
    close(ends[0]);
    close(writeEnd_);
    throw;
  }
  close(ends[0]);
  WaitUntilReady(marker, limit);
}

HolderProcess::~HolderProcess() {
  close(writeEnd_);  // the holder reads the end of its input, lets go and ends
  WaitForExit(pid_);
}

// Runs inside the constructor, where a throw means the destructor never runs. Each failing path
// therefore closes the write end and leaves the child reaped before it throws.
void HolderProcess::WaitUntilReady(const std::filesystem::path& marker,
                                   std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(marker)) {
    int status = 0;
    // This call has already reaped the child, so only the pipe is left to close.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      close(writeEnd_);
      throw std::runtime_error("the holder ended before it held the file");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      close(writeEnd_);
      kill(pid_, SIGKILL);
      WaitForExit(pid_);
      throw std::runtime_error("the holder did not open the file in time");
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace vardle::e2e
