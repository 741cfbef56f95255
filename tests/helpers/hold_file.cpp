// Holds a file open, as a browser holds its store files, until its standard
// input closes (or a line arrives). Once the file is open it prints "ready"
// and, when given a second path, creates that file as a marker the caller can
// wait for. The same source serves both backends: any open handle of another
// process makes the exclusive-open probe fail.
//
// With --as-log it holds the file as a run of vardle holds its log: open for
// writing, and on POSIX locked (flock), so that a second run finds it taken.
// With --as-profile-lock it holds the file as a running Firefox holds its
// profile's lock file: on POSIX a write lock (fcntl) on the whole file.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// Opens `path` for writing and keeps it; false when it cannot.
bool HoldAsLog(const char* path, std::fstream& held) {
  held.open(path, std::ios::binary | std::ios::in | std::ios::out);
#ifndef _WIN32
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;  // kept until the end
#endif
  return held.is_open();
}

// Opens `path` and, on POSIX, write-locks it whole as Firefox locks
// ".parentlock" (a process-associated fcntl lock, kept until the end).
bool HoldAsProfileLock(const char* path, std::fstream& held) {
  held.open(path, std::ios::binary | std::ios::in | std::ios::out);
#ifndef _WIN32
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) return false;
#endif
  return held.is_open();
}

}  // namespace

int main(int argc, char** argv) {
  const bool asLog = argc > 1 && std::string_view(argv[1]) == "--as-log";
  const bool asProfileLock = argc > 1 && std::string_view(argv[1]) == "--as-profile-lock";
  if (asLog || asProfileLock) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vardle_hold_file [--as-log|--as-profile-lock] PATH [READY-MARKER]\n";
    return 2;
  }
  std::ifstream heldForReading;
  std::fstream heldAsLog;
  const bool held =
      asLog           ? HoldAsLog(argv[1], heldAsLog)
      : asProfileLock ? HoldAsProfileLock(argv[1], heldAsLog)
                      : (heldForReading.open(argv[1], std::ios::binary), heldForReading.is_open());
  if (!held) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  if (argc == 3) {
    std::ofstream marker(argv[2]);
  }
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
