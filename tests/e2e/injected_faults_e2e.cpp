// System calls that fail, or a name that changes, at the one moment that
// matters, put into the real programs from outside:
// - a write or flush of the wiped file that fails keeps the file and says so
//   ("Cannot Delete: " in the run's log, exit code 1 from vardlectl shred);
// - a name swapped for a link, a FIFO or a device between the claim's look at
//   it and its open is refused, and what now stands there is left untouched.
//
// Natively the faults come from helpers/fault_preload.cpp (LD_PRELOAD): EIO
// from pwritev, pwrite or fdatasync, and the swap on the open of the name.
// Wine cannot be preloaded that way (its server does part of the file work);
// there, and natively too, a file size limit (RLIMIT_FSIZE) fails every write
// past it with EFBIG, as a full disk fails a write that needs new room.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "harness.h"

namespace vardle::e2e {
namespace {

// While it lives, this process and the programs it starts cannot write a file
// past `bytes`: such a write fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit limited{bytes, saved_.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) {
      throw std::system_error(errno, std::generic_category(), "setrlimit");
    }
    savedAction_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedAction_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t savedAction_ = SIG_DFL;
};

// What happened to one file or node while it was watched (inotify): whether
// anyone opened it, whether anyone wrote to it.
class Watched {
 public:
  explicit Watched(const fs::path& node) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, node.c_str(), IN_OPEN | IN_MODIFY) < 0) {
      throw std::system_error(errno, std::generic_category(), "inotify " + node.string());
    }
  }
  ~Watched() { close(fd_); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // The events so far, as IN_ flags.
  std::uint32_t Events() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        seen_ |= event->mask;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen_;
  }

 private:
  const int fd_;
  std::uint32_t seen_ = 0;
};

class InjectedFaultsE2e : public E2eTest {
 protected:
  bool Native() const { return backend_.Name() == "native"; }

  std::string Preload() const { return std::string("LD_PRELOAD=") + VARDLE_FAULT_PRELOAD; }

  // "vardlectl shred" with `extraEnvironment` added.
  RunResult ShredWithEnvironment(const fs::path& file,
                                 const std::vector<std::string>& extraEnvironment) {
    CommandLine command = backend_.CompanionCommandLine(sandbox_, {"shred", "-m", "1"});
    command.arguments.push_back(Spell(file));
    command.environment.insert(command.environment.end(), extraEnvironment.begin(),
                               extraEnvironment.end());
    return RunCapturingOutput(sandbox_, command.program, command.arguments, command.environment,
                              std::chrono::seconds(120));
  }
};

// --- writes and flushes that fail

// 64 blocks and a tail: the whole blocks go out through pwritev, the tail
// through pwrite; past the size limit in either case.
constexpr std::size_t kWipedSize = 64 * 4096 + 100;
constexpr rlim_t kSizeLimit = 16 * 4096;

TEST_F(InjectedFaultsE2e, AFailingWriteOrFlushKeepsTheFileAndSaysSo) {
  struct Fault {
    const char* what;
    const char* failingCall;  // VARDLE_FAIL_CALL for the preloaded library, or none
    bool sizeLimit;
  };
  const std::vector<Fault> faults = {
      {"pwritev fails (the whole blocks)", "pwritev", false},
      {"pwrite fails (the tail)", "pwrite", false},
      {"fdatasync fails", "flush", false},
      {"writes past a file size limit", nullptr, true},
  };
  SetMethod(1);
  Select(Store::History);
  int n = 0;
  for (const Fault& fault : faults) {
    if (fault.failingCall != nullptr && !Native()) continue;  // no preloading under Wine
    SCOPED_TRACE(fault.what);
    const std::string folder = "case" + std::to_string(++n);
    PointStoreAt(Store::History, MakeFolder(folder + "/History"));
    const fs::path store = MakeFile(folder + "/History/index.dat", std::string(kWipedSize, 's'));
    const fs::path named = MakeFile(folder + "/named.dat", std::string(kWipedSize, 'n'));
    const auto failing = [&fault, this](const fs::path& file) {
      if (fault.failingCall == nullptr) return std::vector<std::string>{};
      return std::vector<std::string>{Preload(),
                                      std::string("VARDLE_FAIL_CALL=") + fault.failingCall,
                                      "VARDLE_FAIL_FILE=" + file.string()};
    };
    RunResult run, shred;
    {
      const auto limit = fault.sizeLimit ? std::make_unique<FileSizeLimit>(kSizeLimit) : nullptr;
      run = RunWithEnvironment({"/RUN"}, failing(store));
      shred = ShredWithEnvironment(named, failing(named));
    }

    EXPECT_EQ(run.exitCode, 0) << run.errorReport.value_or("");
    ExpectLog(Headers(std::nullopt, std::nullopt, Path(folder + "/History"), 1),
              {{kCannotDelete, store}});
    EXPECT_TRUE(fs::exists(store) && fs::file_size(store) == kWipedSize);
    EXPECT_EQ(shred.exitCode, 1) << shred.output;
    EXPECT_NE(shred.errorReport.value_or("").find(Spell(named) + ": could not be written"),
              std::string::npos)
        << shred.errorReport.value_or("");
    EXPECT_TRUE(fs::exists(named) && fs::file_size(named) == kWipedSize);
  }
}

// --- a name swapped between the claim's look and its open

// The character device of /dev/null, made at `node`; false where this process
// may not make devices.
bool MakeNullDevice(const fs::path& node) {
  return mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

TEST_F(InjectedFaultsE2e, ANameSwappedJustBeforeTheOpenIsRefusedAndWhatStandsThereIsUntouched) {
  if (!Native()) GTEST_SKIP() << "the swap is made by a library preloaded into the native programs";
  enum class Kind { LinkToFile, LinkToFifo, LinkToDevice, Fifo, Device };
  struct Swap {
    const char* what;
    Kind kind;
  };
  const std::vector<Swap> swaps = {
      {"a link to a file", Kind::LinkToFile},
      {"a link to a FIFO", Kind::LinkToFifo},
      {"a link to a device", Kind::LinkToDevice},
      {"a FIFO", Kind::Fifo},
      {"a device", Kind::Device},
  };
  SetMethod(1);
  Select(Store::History);
  int n = 0;
  for (const Swap& swap : swaps) {
    for (const bool companion : {false, true}) {
      const std::string folder = "case" + std::to_string(++n);
      SCOPED_TRACE(std::string(swap.what) + (companion ? ", vardlectl shred" : ", vardle /RUN"));
      PointStoreAt(Store::History, MakeFolder(folder + "/History"));
      const fs::path file = MakeFile(folder + "/History/index.dat", "trace");
      const fs::path swappedIn = Path(folder + "/swapped-in");
      const bool throughLink = swap.kind == Kind::LinkToFile || swap.kind == Kind::LinkToFifo ||
                               swap.kind == Kind::LinkToDevice;
      // What stands at the name after the swap, or the link's target.
      const fs::path victim = throughLink ? Path(folder + "/victim") : swappedIn;
      switch (swap.kind) {
        case Kind::LinkToFile:
          MakeFile(folder + "/victim", "keep me");
          break;
        case Kind::LinkToFifo:
        case Kind::Fifo:
          ASSERT_EQ(mkfifo(victim.c_str(), 0666), 0) << std::strerror(errno);
          break;
        case Kind::LinkToDevice:
        case Kind::Device:
          if (!MakeNullDevice(victim)) {
            std::cout << "[ SKIPPED ] " << swap.what << ": mknod: " << std::strerror(errno) << "\n";
            continue;
          }
          break;
      }
      if (throughLink) fs::create_symlink(victim, swappedIn);
      // A reader of the FIFO (opened before the watch starts) would see any
      // byte written into it.
      const int reader =
          fs::is_fifo(victim) ? open(victim.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      Watched watched(victim);
      const std::vector<std::string> environment = {Preload(), "VARDLE_SWAP_NAME=index.dat",
                                                    "VARDLE_SWAP_WITH=" + swappedIn.string()};

      const RunResult result = companion ? ShredWithEnvironment(file, environment)
                                         : RunWithEnvironment({"/RUN"}, environment);

      // The file that was looked at now stands at the other name, as it was.
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(swappedIn))) << "no swap was made";
      EXPECT_EQ(Contents(swappedIn), "trace");
      const std::uint32_t events = watched.Events();
      if (throughLink) {
        EXPECT_EQ(events & IN_OPEN, 0u) << "a link was followed by an open";
      }
      EXPECT_EQ(events & IN_MODIFY, 0u) << "written to";
      if (swap.kind == Kind::LinkToFile) {
        EXPECT_EQ(Contents(victim), "keep me");
      }
      if (reader >= 0) {
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "bytes were written into the FIFO";
        close(reader);
      }
      if (!companion) {
        // The run found a file; at its claim the name led elsewhere.
        EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
        ExpectLog(Headers(std::nullopt, std::nullopt, Path(folder + "/History"), 1),
                  {{kInUse, file}});
        EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
      } else if (throughLink) {
        // A link named on the command line is removed, never followed.
        EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.errorReport,
                  "vardlectl: shred: " + Spell(file) + ": not a regular file\n");
        EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
      }
    }
  }
}

}  // namespace
}  // namespace vardle::e2e
