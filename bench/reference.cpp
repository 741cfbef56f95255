// The comparison's yardsticks and fixtures: what the disk and the file system
// allow at best, written with plain POSIX calls, plus the tools that lay out
// the benchmark files and time a child process.
//
//   vardle_bench_reference wipe FILE PASS...     overwrite FILE once per PASS (a hex
//                                                byte, or R for one random byte) with
//                                                large writes, one fdatasync per pass,
//                                                then unlink it
//   vardle_bench_reference small DIR BYTE         for every regular file in DIR: open,
//                                                write its size in BYTE, fdatasync,
//                                                close, unlink
//   vardle_bench_reference make-file FILE SIZE     written for real, then flushed
//   vardle_bench_reference make-files DIR COUNT SIZE SUFFIX
//   vardle_bench_reference make-tree DIR FOLDERS ENTRIES
//   vardle_bench_reference make-chain DIR DEPTH    DEPTH folders nested in DIR
//   vardle_bench_reference remove-chain DIR        removes DIR and all below it
//   vardle_bench_reference time -- COMMAND ARG...  runs COMMAND (its output to
//                                                /dev/null) and prints
//                                                "SECONDS MAXRSS_KIB WRITTEN_KIB
//                                                EXITCODE" (WRITTEN_KIB: what the
//                                                child gave the disk to write)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Large enough that the system-call cost vanishes next to the copying; the
// same size vardle's vectored writes send per call.
constexpr std::size_t kWriteChunk = 4 * 1024 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::uint64_t ParseSize(std::string_view text) {
  std::uint64_t value = std::stoull(std::string(text));
  switch (text.empty() ? '\0' : text.back()) {
    case 'K':
      return value << 10;
    case 'M':
      return value << 20;
    case 'G':
      return value << 30;
    default:
      return value;
  }
}

void WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail("pwrite");
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
}

// Writes `size` bytes of `fill` from offset 0, `chunk` bytes per call.
void FillFile(int fd, std::uint64_t size, std::vector<std::uint8_t>& chunk, std::uint8_t fill) {
  std::fill(chunk.begin(), chunk.end(), fill);
  for (std::uint64_t offset = 0; offset < size; offset += chunk.size()) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
    WriteAllAt(fd, chunk.data(), count, offset);
  }
}

std::uint8_t PassByte(std::string_view pass, std::mt19937& random) {
  if (pass == "R") return static_cast<std::uint8_t>(random() % 255);
  return static_cast<std::uint8_t>(std::stoul(std::string(pass), nullptr, 16));
}

int Wipe(const std::string& path, const std::vector<std::string>& passes) {
  const Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) Fail(path);
  std::vector<std::uint8_t> chunk(kWriteChunk);
  std::mt19937 random(std::random_device{}());
  for (const std::string& pass : passes) {
    FillFile(fd.get(), static_cast<std::uint64_t>(status.st_size), chunk, PassByte(pass, random));
    if (::fdatasync(fd.get()) != 0) Fail("fdatasync");
  }
  if (::unlink(path.c_str()) != 0) Fail("unlink");
  return 0;
}

std::vector<std::string> RegularFilesIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) Fail(folder);
  std::vector<std::string> paths;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG) paths.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  return paths;
}

int WipeSmallFiles(const std::string& folder, std::uint8_t fill) {
  std::vector<std::uint8_t> block(4096, fill);
  for (const std::string& path : RegularFilesIn(folder)) {
    {
      const Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
      struct stat status {};
      if (!fd || ::fstat(fd.get(), &status) != 0) Fail(path);
      const auto size = static_cast<std::uint64_t>(status.st_size);
      if (block.size() < size) block.resize(size, fill);
      WriteAllAt(fd.get(), block.data(), size, 0);
      if (::fdatasync(fd.get()) != 0) Fail("fdatasync");
    }
    if (::unlink(path.c_str()) != 0) Fail("unlink");
  }
  return 0;
}

// Every byte written and flushed: vardle overwrites only the ranges of a file
// that hold data, so a sparse file would leave it nothing to write.
int MakeFile(const std::string& path, std::uint64_t size) {
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) Fail(path);
  std::vector<std::uint8_t> chunk(kWriteChunk);
  FillFile(fd.get(), size, chunk, 0x5A);
  if (::fsync(fd.get()) != 0) Fail("fsync");
  return 0;
}

// `name` relative to the folder `folderFd` (or a path, with AT_FDCWD).
void WriteSmallFileAt(int folderFd, const std::string& name, const std::string& content) {
  const Fd fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) Fail(name);
  WriteAllAt(fd.get(), reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), 0);
}

void WriteSmallFile(const std::string& path, const std::string& content) {
  WriteSmallFileAt(AT_FDCWD, path, content);
}

int MakeFiles(const std::string& folder, int count, std::size_t size, const std::string& suffix) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) Fail(folder);
  for (int i = 0; i < count; ++i) {
    std::string content = "id=" + std::to_string(i) + "; domain=example.com; ";
    content.resize(size, 'x');
    WriteSmallFile(folder + "/user@site" + std::to_string(i) + suffix, content);
  }
  ::sync();
  return 0;
}

// `folders` folders under `root`, each holding about the same share of the
// `entries` entries (its subfolders count as entries). Folder i's parent is
// folder (i - 1) / 8, so the tree is five levels deep for 5,000 folders, and
// every third folder holds an "index.dat", at every level. Prints how many
// "index.dat" it made.
int MakeTree(const std::string& root, int folders, int entries) {
  if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) Fail(root);
  std::vector<std::string> paths{root};
  for (int i = 1; i < folders; ++i) {
    paths.push_back(paths[static_cast<std::size_t>((i - 1) / 8)] + "/d" + std::to_string(i));
    if (::mkdir(paths.back().c_str(), 0755) != 0 && errno != EEXIST) Fail(paths.back());
  }
  const int files = entries - (folders - 1);
  int storeFiles = 0;
  for (int i = 0; i < files; ++i) {
    const std::string& folder = paths[static_cast<std::size_t>(i % folders)];
    const bool store = i < folders && i % 3 == 0;
    WriteSmallFile(folder + (store ? "/index.dat" : "/f" + std::to_string(i) + ".htm"), "x");
    storeFiles += store ? 1 : 0;
  }
  ::sync();
  std::printf("%d\n", storeFiles);
  return 0;
}

// --- the deep chain: its paths are far past PATH_MAX, which the kernel refuses
// in a plain call, so it is made and removed through folder descriptors.

Fd OpenFolderAt(int folderFd, const std::string& name) {
  Fd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) Fail(name);
  return fd;
}

// `depth` folders named "d" below `root` (which must not exist yet), each in
// the one before; an "index.dat" in `root`, every quarter of the way down and
// at the bottom. Prints how many "index.dat" it made.
int MakeChain(const std::string& root, int depth) {
  if (depth < 1) throw std::invalid_argument("depth below 1");
  if (::mkdir(root.c_str(), 0755) != 0) Fail(root);
  Fd current = OpenFolderAt(AT_FDCWD, root);
  const int step = std::max(1, depth / 4);
  int storeFiles = 0;
  for (int level = 0;; ++level) {
    if (level % step == 0 || level == depth) {
      WriteSmallFileAt(current.get(), "index.dat", "x");
      ++storeFiles;
    }
    if (level == depth) break;
    if (::mkdirat(current.get(), "d", 0755) != 0) Fail("mkdirat");
    current = OpenFolderAt(current.get(), "d");
  }
  ::sync();
  std::printf("%d\n", storeFiles);
  return 0;
}

bool IsFolderEntry(int folderFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status {};
  return ::fstatat(folderFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

struct Listing {
  std::vector<std::string> folders;
  std::vector<std::string> others;
};

// Read from a duplicate of `folderFd`, rewound, so that `folderFd` itself
// stays as it is for the *at calls.
Listing ListFolder(int folderFd) {
  Fd copy(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  DIR* dir = copy ? ::fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) Fail("fdopendir");
  copy.release();  // the DIR owns it now
  ::rewinddir(dir);
  Listing listing;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    (IsFolderEntry(folderFd, *entry) ? listing.folders : listing.others).emplace_back(name);
  }
  ::closedir(dir);
  return listing;
}

// Removes `root` and everything below it, depth first. Holds two descriptors
// at a time and climbs back through "..", so that no open-file limit bounds
// the depth; a folder is listed again when its last subfolder is gone.
int RemoveChain(const std::string& root) {
  Fd current = OpenFolderAt(AT_FDCWD, root);
  std::vector<std::string> names;  // from `root` down to `current`
  for (;;) {
    const Listing listing = ListFolder(current.get());
    for (const std::string& name : listing.others) {
      if (::unlinkat(current.get(), name.c_str(), 0) != 0) Fail("unlinkat " + name);
    }
    if (!listing.folders.empty()) {
      names.push_back(listing.folders.front());
      current = OpenFolderAt(current.get(), names.back());
      continue;
    }
    if (names.empty()) break;
    Fd parent = OpenFolderAt(current.get(), "..");
    if (::unlinkat(parent.get(), names.back().c_str(), AT_REMOVEDIR) != 0) Fail("rmdir");
    names.pop_back();
    current = std::move(parent);
  }
  if (::rmdir(root.c_str()) != 0) Fail(root);
  return 0;
}

int TimeCommand(char** command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(command[0], command);
    std::perror(command[0]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) Fail("wait4");
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ru_oublock counts 512-byte blocks the child dirtied in the page cache
  // (or wrote directly): what it handed the disk, flushed or not.
  std::printf("%.6f %ld %ld %d\n", elapsed.count(), usage.ru_maxrss, usage.ru_oublock / 2, code);
  return 0;
}

int Usage() {
  std::fputs(
      "usage: vardle_bench_reference wipe FILE PASS... | small DIR BYTE |\n"
      "       make-file FILE SIZE | make-files DIR COUNT SIZE SUFFIX |\n"
      "       make-tree DIR FOLDERS ENTRIES | make-chain DIR DEPTH | remove-chain DIR |\n"
      "       time -- COMMAND ARG...\n",
      stderr);
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "wipe" && args.size() >= 2) {
    return Wipe(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (command == "small" && args.size() == 2) {
    return WipeSmallFiles(args[0], static_cast<std::uint8_t>(std::stoul(args[1], nullptr, 16)));
  }
  if (command == "make-file" && args.size() == 2) return MakeFile(args[0], ParseSize(args[1]));
  if (command == "make-files" && args.size() == 4) {
    return MakeFiles(args[0], std::stoi(args[1]), ParseSize(args[2]), args[3]);
  }
  if (command == "make-tree" && args.size() == 3) {
    return MakeTree(args[0], std::stoi(args[1]), std::stoi(args[2]));
  }
  if (command == "make-chain" && args.size() == 2) return MakeChain(args[0], std::stoi(args[1]));
  if (command == "remove-chain" && args.size() == 1) return RemoveChain(args[0]);
  if (command == "time" && args.size() >= 2 && args[0] == "--") return TimeCommand(argv + 3);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vardle_bench_reference: %s\n", error.what());
    return 1;
  }
}
