// Files and child processes for the end-to-end backends (native Linux code:
// the test program drives vardle, natively or under Wine, from the outside).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vardle::e2e {

std::string ReadWholeFile(const std::filesystem::path& path);
// Throws when the file cannot be written.
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

// Spawn actions that clean up after themselves.
class FileActions {
 public:
  FileActions();
  ~FileActions();
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void Open(int fd, const std::filesystem::path& path, int flags);
  void Duplicate(int from, int to);
  void Close(int fd);
  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts `program` with `arguments` (argv[0] is added) and exactly `environment`.
pid_t Spawn(const std::filesystem::path& program, std::vector<std::string> arguments,
            std::vector<std::string> environment, const FileActions& actions);

// The exit code, or 128 + the signal that ended the process.
int WaitForExit(pid_t pid);
// As WaitForExit; a process that runs past `limit` (a search that never ends)
// is killed and the wait throws, so a failing case neither hangs the suite nor
// leaves the program behind.
int WaitForExitWithin(pid_t pid, std::chrono::milliseconds limit);

// A holder program that keeps a file open until its standard input (a pipe
// from this process) closes; its output is dropped. The constructor returns
// once the holder has made `marker`, and throws, the holder ended, when it
// stops first or takes longer than `limit`. The destructor closes the pipe
// and waits for the holder to end.
class HolderProcess {
 public:
  HolderProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                std::vector<std::string> environment, const std::filesystem::path& marker,
                std::chrono::milliseconds limit);
  ~HolderProcess();
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

 private:
  void WaitUntilReady(const std::filesystem::path& marker, std::chrono::milliseconds limit);

  int writeEnd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace vardle::e2e
