// Real files for the tests: a temporary folder that cleans up after itself,
// byte-level file helpers, and a file held open by another process. Portable
// C++ only, so the same tests run natively and as a Windows program.
#pragma once

#include <cerrno>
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

// Keeps `path` open in another process (the vardle_hold_file helper) from
// construction until destruction, as a browser holds its store files.
class HeldOpenFile {
 public:
  explicit HeldOpenFile(const fs::path& path) : readyMarker_(path.string() + ".held") {
    const std::string command = Command(path.string(), readyMarker_.string());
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
  static std::string Command(const std::string& path, const std::string& marker) {
    // cmd.exe strips one pair of quotes around the whole command line.
    return "\"" + Quoted(HolderPath()) + " " + Quoted(path) + " " + Quoted(marker) + " >NUL\"";
  }
#else
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  }
  static std::string Command(const std::string& path, const std::string& marker) {
    return Quoted(VARDLE_HOLDER_PATH) + " " + Quoted(path) + " " + Quoted(marker) + " >/dev/null";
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
