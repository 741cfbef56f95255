// Real files for the tests: a temporary folder that cleans up after itself,
// byte-level file helpers, a file held open by another process, and the links
// and folder attributes Wine's Win32 calls cannot make. Portable C++, plus the
// few Win32 calls those need, so the same tests run natively and as a Windows
// program.
#pragma once

#include <cerrno>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vardle::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// --- what Wine's Win32 calls cannot make -----------------------------------------
//
// Wine's CreateSymbolicLinkW reports success and makes nothing, and Win32 has
// no immutable folder. Under Wine a test makes them with the native tools,
// which Wine's CreateProcessW runs as Unix programs (their exit codes do not
// come back, nor does their end: see RunUnixScript).

#ifdef _WIN32
inline bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of a Windows path under Wine ("" elsewhere).
inline std::string UnixPathOf(const fs::path& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
      kernel != nullptr ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr));
  char* unixPath = unixFileName != nullptr ? unixFileName(path.wstring().c_str()) : nullptr;
  if (unixPath == nullptr) return {};
  std::string result = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return result;
}

// A path in single quotes for the shell (the tests' paths hold no quote).
inline std::string ShellQuoted(const std::string& text) { return "'" + text + "'"; }

// Runs `script` with the native /bin/sh and waits for it. Wine signals the
// process handle of a Unix program at once, so the script's last step makes a
// marker file, which is waited for. The script holds no double quote.
inline void RunUnixScript(const std::string& script) {
  static int calls = 0;
  const fs::path marker =
      fs::temp_directory_path() / ("vardle-unix-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(++calls) + ".done");
  const std::string unixMarker = UnixPathOf(marker);
  if (unixMarker.empty()) throw std::runtime_error("no Unix path for " + marker.string());
  const std::string line =
      "Z:\\bin\\sh -c \"" + script + "; touch " + ShellQuoted(unixMarker) + "\"";
  std::wstring commandLine(line.begin(), line.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw std::runtime_error("cannot run /bin/sh");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (GetFileAttributesW(marker.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the Unix script did not end: " + script);
    }
    std::this_thread::sleep_for(5ms);
  }
  DeleteFileW(marker.wstring().c_str());
}

// Removes `path` and all below it with the native rm, never following a link
// (immutable files and folders made mutable first).
inline bool RemoveTreeNatively(const fs::path& path) {
  const std::string unixPath = UnixPathOf(path);
  if (unixPath.empty()) return false;
  RunUnixScript("chattr -R -i " + ShellQuoted(unixPath) + " 2>/dev/null; rm -rf " +
                ShellQuoted(unixPath));
  return GetFileAttributesW(path.wstring().c_str()) == INVALID_FILE_ATTRIBUTES;
}
#else
inline bool UnderWine() { return false; }
#endif

// A fresh, empty folder below the system's temporary folder; removed with all
// it holds (read-only files included) when the object goes.
class TempDir {
 public:
  TempDir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("vardle-test-" + std::to_string(entropy()));
      if (fs::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempDir() {
#ifdef _WIN32
    // Wine's calls reach through Unix links (a delete removes the target,
    // and std::filesystem::remove_all never ends): the native rm removes the
    // tree as it stands.
    if (UnderWine() && RemoveTreeNatively(path_)) return;
#endif
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& Path() const { return path_; }
  // The path of `name` inside the folder, as the platform takes paths.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A path as the platform takes it: UTF-8 on Windows, the bytes on POSIX.
inline std::string PlatformPathOf(const fs::path& path) {
#ifdef _WIN32
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  return path.string();
#endif
}

// The reverse, for a name the platform hands over.
inline fs::path PathOfPlatformText(const std::string& text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(text);
#endif
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

inline Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Content no wipe pass produces: no run of equal bytes, no three-byte period.
inline Bytes DistinctiveBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + 3) % 251 + 1);
  }
  return bytes;
}

// Read-only as Windows means it (the POSIX backend: no owner write permission).
inline void SetReadOnly(const fs::path& path, bool readOnly) {
  if (readOnly) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  } else {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
}

inline bool IsReadOnly(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const std::optional<std::string>& value) const {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value->c_str() : "");  // "" removes it
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  const std::string name_;
  std::optional<std::string> old_;
};

#ifndef _WIN32
// Runs `body` in a child process and answers its exit code (-1 when a signal
// ended it), for what the test process itself must not do: change its user,
// its mounts or its limits, or take a signal. GoogleTest's assertions do not
// reach back from the child: the body answers a code that tells what failed.
inline int ExitCodeInChild(const std::function<int()>& body) {
  std::fflush(nullptr);  // or the child may write the parent's pending output again
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("cannot fork");
  }
  if (child == 0) {
    int code = 125;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Makes `link` a symbolic link to `target`, which may be relative to the
// link's folder ("victim", "../outside") or absolute. False where no link can
// be made.
inline bool MakeSymlink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  if (UnderWine()) {
    std::string unixTarget = target.is_absolute() ? UnixPathOf(target) : target.string();
    for (char& c : unixTarget) c = c == '\\' ? '/' : c;
    const std::string unixLink = UnixPathOf(link);
    if (unixLink.empty() || unixTarget.empty()) return false;
    RunUnixScript("ln -s " + ShellQuoted(unixTarget) + " " + ShellQuoted(unixLink));
    return true;  // a dangling link is hidden from every Win32 call: nothing to look at
  }
#endif
  std::error_code failed;
  // Windows tells a link to a folder from a link to a file when it is made.
  const fs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
  if (fs::is_directory(resolved, failed)) {
    fs::create_directory_symlink(target, link, failed);
  } else {
    fs::create_symlink(target, link, failed);
  }
  return !failed;
}

// Renames `from` to `to` as another program would: under Wine a Unix one,
// which Wine's record of open handles does not see.
inline void MoveNatively(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (UnderWine()) {
    RunUnixScript("mv " + ShellQuoted(UnixPathOf(from)) + " " + ShellQuoted(UnixPathOf(to)));
    return;
  }
#endif
  fs::rename(from, to);
}

// Removes `path`: a link itself, a file, or a folder and all below it, never
// following a link (std::filesystem under Wine loops on Unix links).
inline void RemoveTree(const fs::path& path) {
#ifdef _WIN32
  if (UnderWine()) {
    RemoveTreeNatively(path);
    return;
  }
#endif
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Makes `path` a FIFO, which blocks an open for reading until a writer comes
// (none will). False where none can be made.
inline bool MakeFifo(const fs::path& path) {
#ifdef _WIN32
  const std::string unixPath = UnderWine() ? UnixPathOf(path) : std::string();
  if (unixPath.empty()) return false;
  RunUnixScript("mkfifo " + ShellQuoted(unixPath));
  // Wine's GetFileAttributesW cannot see a FIFO; its folder listing does.
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.wstring().c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
#else
  return mkfifo(path.c_str(), 0644) == 0;
#endif
}

// Makes a file or folder immutable (chattr +i: it cannot be opened for
// writing, and nothing in a folder can be added, renamed or removed, not even
// by root), or lifts that. False where it cannot be done.
inline bool SetImmutable(const fs::path& path, bool immutable) {
#ifdef _WIN32
  const std::string unixPath = UnderWine() ? UnixPathOf(path) : std::string();
  if (unixPath.empty()) return false;
  RunUnixScript(std::string("chattr ") + (immutable ? "+i " : "-i ") + ShellQuoted(unixPath));
#else
  const std::string command =
      std::string("chattr ") + (immutable ? "+i" : "-i") + " '" + path.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
#endif
  // Whether it took: a folder takes a new file, a file opens for writing.
  bool writable = false;
  if (fs::is_directory(path)) {
    const fs::path probe = path / ".vardle-immutable-probe";
    writable = std::ofstream(probe).good();
    std::error_code ignored;
    fs::remove(probe, ignored);
  } else {
    writable = std::ofstream(path, std::ios::binary | std::ios::app).good();
  }
  return writable != immutable;
}

// Keeps `path` open in another process (the vardle_hold_file helper) from
// construction until destruction, as a browser holds its store files.
class HeldOpenFile {
 public:
  // `option`: the helper's way of holding it ("--as-profile-lock"), or none.
  explicit HeldOpenFile(const fs::path& path, const std::string& option = "")
      : readyMarker_(path.string() + ".held") {
    const std::string command = Command(option, path.string(), readyMarker_.string());
#ifdef _WIN32
    holder_.reset(_popen(command.c_str(), "w"));
#else
    holder_.reset(popen(command.c_str(), "w"));
#endif
    if (!holder_) {
      throw std::runtime_error("cannot start " + command);
    }
    WaitForMarker();
  }
  ~HeldOpenFile() {
    holder_.reset();  // closes its standard input: the holder lets go and ends
    std::error_code ignored;
    fs::remove(readyMarker_, ignored);
  }
  HeldOpenFile(const HeldOpenFile&) = delete;
  HeldOpenFile& operator=(const HeldOpenFile&) = delete;

 private:
  struct PipeCloser {
    void operator()(std::FILE* pipe) const {
#ifdef _WIN32
      _pclose(pipe);
#else
      pclose(pipe);
#endif
    }
  };

#ifdef _WIN32
  static std::string Quoted(std::string text) { return "\"" + text + "\""; }
  // The holder's path is the build tree's, a Unix path when the tests run
  // under Wine: reach it through the drive that maps the Unix root.
  static std::string HolderPath() {
    std::string path = VARDLE_HOLDER_PATH;
    if (path.starts_with('/')) {
      path = "Z:" + path;
    }
    for (char& c : path) {
      c = c == '/' ? '\\' : c;
    }
    return path;
  }
  static std::string Command(const std::string& option, const std::string& path,
                             const std::string& marker) {
    // cmd.exe strips one pair of quotes around the whole command line.
    return "\"" + Quoted(HolderPath()) + " " + option + " " + Quoted(path) + " " + Quoted(marker) +
           " >NUL\"";
  }
#else
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  }
  static std::string Command(const std::string& option, const std::string& path,
                             const std::string& marker) {
    return Quoted(VARDLE_HOLDER_PATH) + " " + option + " " + Quoted(path) + " " + Quoted(marker) +
           " >/dev/null";
  }
#endif

  void WaitForMarker() const {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(readyMarker_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the holder did not open the file");
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  const fs::path readyMarker_;
  std::unique_ptr<std::FILE, PipeCloser> holder_;
};

}  // namespace vardle::test
