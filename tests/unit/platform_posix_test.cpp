// The POSIX backend against real files, processes and environment variables.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix_internal.h"

namespace vardle::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// --- sandbox helpers

class TempDir {
 public:
  // mkdtemp writes the folder's real name over the X's in the string itself, so the pattern must
  // be writable and path_ is taken from it only afterwards. Without a folder no test can run,
  // hence the throw.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vardle-posix-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The overload with an error code keeps a failed removal from throwing out of a destructor.
  // remove_all deletes links themselves and does not follow them, so a test may link to anything.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Two copies would both remove the same folder, the first while the other still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Returns text because the platform calls take strings. An empty name gives the folder's path
  // with a slash at its end, which some searches below use on purpose.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// An existing file is emptied and refilled, keeping its mode. The temporary stream is closed at
// the end of the statement, so the content is in the file when this returns. A failed write is not
// reported.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A file that cannot be opened reads as empty text, so comparing with "" does not prove that the
// file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Looks at the name itself and not through it: a dangling link exists. A status that cannot be
// read counts as absent.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Does not follow links. The mask drops the file type and keeps the permission, set-id and sticky
// bits; a missing path gives 0 because the structure starts zeroed.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the change, since the pointer from getenv may not survive a
  // setenv. The name is kept as a bare pointer and must outlive the object, as a string literal
  // does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // A variable that was not set before is removed again, not left empty. Nested scopes on one name
  // unwind correctly because locals are destroyed in reverse order.
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Empty and unset are different states here: "" sets the variable to nothing, nullopt takes it
  // away.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Another process holding the file open until this object goes.
class HeldByAnotherProcess {
 public:
  // Starts the holder program through the shell with this end of the pipe as its input, then waits
  // up to 500 times 20 ms, ten seconds, for the marker file, which is taken as the sign that the
  // file is open. The marker must not exist beforehand. The single quotes allow spaces in the
  // paths but not a single quote.
  explicit HeldByAnotherProcess(const std::string& path, const std::string& marker) {
    const std::string command =
        std::string("'") + VARDLE_HOLDER_PATH + "' '" + path + "' '" + marker + "' >/dev/null";
    pipe_ = ::popen(command.c_str(), "w");
    for (int i = 0; i < 500 && pipe_ != nullptr && !Exists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready_ = Exists(marker);
  }
  ~HeldByAnotherProcess() { Release(); }
  HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
  HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;

  bool ready() const { return ready_; }
  // Closes the holder's input and waits for it to end.
  void Release() {
    // pclose closes the holder's input first and then waits for the process, so the file is no
    // longer held on return. Clearing the pointer lets the destructor run after an explicit call
    // without closing twice.
    if (pipe_ != nullptr) ::pclose(pipe_);
    pipe_ = nullptr;
  }

 private:
  FILE* pipe_ = nullptr;
  bool ready_ = false;
};

// The bytes run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255, index 37 gives 6.
// Because 7 is odd, the sequence repeats only after 256 bytes, so a lost, doubled or shifted byte
// shows up in a comparison.
Bytes PatternBlock(std::size_t size) {
  Bytes block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

// Whether `content` is whole copies of `block` followed by the block's first bytes.
bool IsRepeatedBlock(const std::string& content, const Bytes& block) {
  // Empty content passes, so callers check the size as well. Content must begin at a block
  // boundary, and the block may be empty only if the content is.
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (static_cast<std::uint8_t>(content[i]) != block[i % block.size()]) return false;
  }
  return true;
}

// Each test gets its own backend, made without program arguments, and its own folder. The folder
// is declared last and so is removed before the backend goes.
class PosixPlatformTest : public testing::Test {
 protected:
  std::unique_ptr<Platform> platform_ = CreateNativePlatform(0, nullptr);
  TempDir dir_;
};

// --- the in-use probe

TEST_F(PosixPlatformTest, AFileHeldByAnotherProcessIsInUseForBothChecks) {
  const std::string file = dir_ / "index.dat";
  WriteFile(file, "store");
  EXPECT_TRUE(platform_->CanOpenExclusively(file));
  EXPECT_TRUE(posix::CanOpenExclusively(file, posix::InUseCheck::ProcScanOnly));
  {
    // The inner block bounds the holder's life: its destructor waits for the process to end, so
    // the checks after the block see the file free again. They also show that a refusal is not
    // remembered.
    HeldByAnotherProcess holder(file, dir_ / "ready");
    ASSERT_TRUE(holder.ready());
    EXPECT_FALSE(platform_->CanOpenExclusively(file));
    EXPECT_FALSE(posix::CanOpenExclusively(file, posix::InUseCheck::LeaseThenProcScan));
    EXPECT_FALSE(posix::CanOpenExclusively(file, posix::InUseCheck::ProcScanOnly));
  }
  EXPECT_TRUE(platform_->CanOpenExclusively(file));
  EXPECT_TRUE(posix::CanOpenExclusively(file, posix::InUseCheck::ProcScanOnly));
  EXPECT_EQ(ReadFile(file), "store");
}

// Windows refuses a share-nothing open while any other handle is open, the
// caller's own included.
TEST_F(PosixPlatformTest, ADescriptorOfThisProcessAlsoCounts) {
  const std::string file = dir_ / "index.dat";
  WriteFile(file, "store");
  // Opened for reading only, and kept open to the end of the test: even a reader in the same
  // process must make both checks say no.
  std::ifstream open(file);
  ASSERT_TRUE(open);
  EXPECT_FALSE(platform_->CanOpenExclusively(file));
  EXPECT_FALSE(posix::CanOpenExclusively(file, posix::InUseCheck::ProcScanOnly));
}

// An open by another process while the probe holds its lease breaks the
// lease, and the kernel signals the probing process; that signal must not end
// it. The probing runs in a child so that a fault shows as a failure here.
TEST_F(PosixPlatformTest, ALeaseBrokenByAnotherProcessDoesNotEndTheProcess) {
  const std::string file = dir_ / "index.dat";
  WriteFile(file, "store");
  // Both processes repeat their work for the same span instead of synchronising, so that some
  // opens fall within the short time a lease is held.
  const auto busyFor = [](std::chrono::milliseconds span, const auto& work) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) work();
  };
  const pid_t prober = ::fork();
  ASSERT_GE(prober, 0);
  if (prober == 0) {
    busyFor(std::chrono::milliseconds(300),
            [&] { posix::CanOpenExclusively(file, posix::InUseCheck::LeaseThenProcScan); });
    ::_exit(0);
  }
  // An open that meets the lease waits until the holder gives it up or the kernel takes it away.
  // Should the open fail, close(-1) merely returns an error.
  busyFor(std::chrono::milliseconds(300), [&] { ::close(::open(file.c_str(), O_RDONLY)); });
  int status = 0;
  ASSERT_EQ(::waitpid(prober, &status, 0), prober);
  // A lease break is signalled with SIGIO unless another signal is chosen, and its default action
  // ends the process. In that case the child has not exited by itself and WIFEXITED is false.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

TEST_F(PosixPlatformTest, OnlyAnExistingRegularFileCanBeOpenedExclusively) {
  const std::string file = dir_ / "file";
  WriteFile(file, "x");
  const std::string fifo = dir_ / "fifo.dat";
  // A plain open of a FIFO for reading blocks until a writer comes, so a probe that opened it that
  // way would hang the test and not merely fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string socketPath = dir_ / "socket.dat";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated. A
  // temporary folder with a very long path would be cut here.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  // bind is what creates the socket file; the socket must have its name before the probes run.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string link = dir_ / "link.dat";
  fs::create_symlink(file, link);
  fs::create_directory(dir_ / "folder");

  // Both ways of checking must refuse the same kinds. The link points to a regular file that is
  // itself accepted, so its refusal is about the link and not the target.
  for (const auto check : {posix::InUseCheck::LeaseThenProcScan, posix::InUseCheck::ProcScanOnly}) {
    EXPECT_TRUE(posix::CanOpenExclusively(file, check));
    for (const std::string& path :
         {fifo, socketPath, link, dir_ / "folder", dir_ / "missing", std::string("/dev/null")}) {
      EXPECT_FALSE(posix::CanOpenExclusively(path, check)) << path;
    }
  }
  ::close(sock);
  EXPECT_TRUE(platform_->IsSymbolicLink(link));
  EXPECT_FALSE(platform_->IsSymbolicLink(file));
  EXPECT_FALSE(platform_->IsSymbolicLink(dir_ / "missing"));
}

// --- overwriting in place

TEST_F(PosixPlatformTest, RepeatedBlocksLandExactlyAboveIovMax) {
  const std::string file = dir_ / "big.dat";
  // One vectored write takes at most IOV_MAX pieces, so with a piece for each copy this needs
  // three calls or more. With the limit at 1024 that is 2051 copies, 8,400,896 bytes, and
  // 8,401,800 with the tail.
  const std::uint64_t times = 2 * IOV_MAX + 3;
  const Bytes block = PatternBlock(4096);
  const std::size_t tail = 904;
  WriteFile(file, std::string(times * 4096 + tail, 'x'));
  auto writable = platform_->OpenExclusiveReadWrite(file);
  ASSERT_NE(writable, nullptr);
  ASSERT_TRUE(writable->SeekToStart());
  ASSERT_TRUE(writable->WriteBlockRepeatedly(block, times));
  // The tail goes through the plain write, which must continue exactly where the repeated blocks
  // ended.
  ASSERT_TRUE(writable->Write(std::span(block).first(tail)));
  ASSERT_TRUE(writable->Flush());
  // Closes the file before it is read back through another descriptor.
  writable.reset();
  const std::string content = ReadFile(file);
  EXPECT_EQ(content.size(), times * 4096 + tail);
  EXPECT_TRUE(IsRepeatedBlock(content, block));
}

TEST_F(PosixPlatformTest, WritesStartAgainAtTheStartAndNeverTruncate) {
  const std::string file = dir_ / "store.dat";
  WriteFile(file, std::string(10000, 'x'));
  auto writable = platform_->OpenExclusiveReadWrite(file);
  ASSERT_NE(writable, nullptr);
  const Bytes odd = PatternBlock(1000);
  // Three copies of 1000 bytes cover 0 to 2999. After the seek, ten zero bytes replace 0 to 9, and
  // a repeat count of zero succeeds without writing. Everything from 3000 on must still be the old
  // content.
  ASSERT_TRUE(writable->WriteBlockRepeatedly(odd, 3));
  ASSERT_TRUE(writable->SeekToStart());
  ASSERT_TRUE(writable->WriteBlockRepeatedly(Bytes(10, 0), 1));
  ASSERT_TRUE(writable->WriteBlockRepeatedly(odd, 0));
  ASSERT_TRUE(writable->Flush());
  writable.reset();
  const std::string content = ReadFile(file);
  // Must stop the test on failure: the substr calls below throw if the content is shorter than
  // their start.
  ASSERT_EQ(content.size(), 10000u);
  EXPECT_EQ(content.substr(0, 10), std::string(10, '\0'));
  // Starts at 1000, a block boundary, so the comparison is in step with the block. The first copy
  // is left out because its start was overwritten.
  EXPECT_TRUE(IsRepeatedBlock(content.substr(1000, 2000), odd));
  EXPECT_EQ(content.substr(3000), std::string(7000, 'x'));
}

// A file size limit cuts a vectored write short in the middle of a copy: the
// rest of that copy is attempted, the failure reported, and no byte is lost
// or doubled.
TEST_F(PosixPlatformTest, AShortVectoredWriteIsCompletedOrReported) {
  const std::string file = dir_ / "limited.dat";
  WriteFile(file, "");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it would otherwise bind the whole test program. The child
  // leaves by _exit, so its copy of the fixture is never destroyed and does not delete the folder
  // the parent still needs.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Five copies would be 20480 bytes. The limit of 10000 falls 1808 bytes into the third copy,
    // since two copies end at 8192. With SIGXFSZ ignored, a write at the limit fails with an error
    // and does not end the process.
    const rlimit limit{10000, 10000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto writable = platform_->OpenExclusiveReadWrite(file);
    const bool wrote = writable && writable->WriteBlockRepeatedly(PatternBlock(4096), 5);
    ::_exit(writable && !wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string content = ReadFile(file);
  // The size shows that the third copy was carried on up to the limit, and the pattern that it was
  // carried on from the right byte.
  EXPECT_EQ(content.size(), 10000u);
  EXPECT_TRUE(IsRepeatedBlock(content, PatternBlock(4096)));
}

TEST_F(PosixPlatformTest, ReadWriteOpenRefusesLinksAndNonFiles) {
  const std::string target = dir_ / "target";
  WriteFile(target, "keep");
  fs::create_symlink(target, dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir_ / "folder");
  // The link's target could be opened, so null for the link means links are refused as such. The
  // missing name must not be created either: it is opened, not made.
  for (const char* name : {"link", "fifo", "folder", "missing"}) {
    EXPECT_EQ(platform_->OpenExclusiveReadWrite(dir_ / name), nullptr) << name;
  }
  EXPECT_EQ(ReadFile(target), "keep");
}

// --- attributes, rename, delete

TEST_F(PosixPlatformTest, ARemoveRefusesReadOnlyFilesAndFoldersButNotLinks) {
  const std::string readOnly = dir_ / "read-only";
  WriteFile(readOnly, "x");
  ::chmod(readOnly.c_str(), 0444);
  // POSIX itself lets a read-only file be unlinked if its folder is writable, so this refusal has
  // to come from the backend looking at the mode.
  EXPECT_FALSE(platform_->RemoveFile(readOnly));
  EXPECT_TRUE(Exists(readOnly));
  EXPECT_TRUE(platform_->ResetAttributes(readOnly));
  // Only the owner's write bit is added: 0444 becomes 0644, with group and others as they were.
  EXPECT_EQ(ModeOf(readOnly), 0644u);
  EXPECT_TRUE(platform_->RemoveFile(readOnly));
  EXPECT_FALSE(Exists(readOnly));

  fs::create_directory(dir_ / "folder");
  EXPECT_FALSE(platform_->RemoveFile(dir_ / "folder"));
  EXPECT_FALSE(platform_->RemoveFile(dir_ / "missing"));

  // A link goes itself, read-only target or not; the target is never touched.
  const std::string target = dir_ / "target";
  WriteFile(target, "keep");
  ::chmod(target.c_str(), 0444);
  fs::create_symlink(target, dir_ / "link");
  // chmod follows links, so a reset that went ahead would change the target's mode. The next check
  // shows that it did not.
  EXPECT_FALSE(platform_->ResetAttributes(dir_ / "link"));
  EXPECT_EQ(ModeOf(target), 0444u);
  EXPECT_TRUE(platform_->RemoveFile(dir_ / "link"));
  EXPECT_FALSE(Exists(dir_ / "link"));
  EXPECT_EQ(ReadFile(target), "keep");
}

// A file the owner may write already is left as it is: a chmod would dirty
// its inode, which the flush after each pass would then write out too.
TEST_F(PosixPlatformTest, AResetOfAWritableFileChangesNothing) {
  const std::string file = dir_ / "writable";
  WriteFile(file, "x");
  ::chmod(file.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's granularity

  EXPECT_TRUE(platform_->ResetAttributes(file));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The mode alone would not tell: a chmod to the same mode still moves the change time, so an
  // equal time to the nanosecond shows that none was made.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(PosixPlatformTest, ARenameNeverReplacesItsTarget) {
  const std::string from = dir_ / "a.b.c";
  const std::string to = dir_ / "A.A.A";
  WriteFile(from, "from");
  WriteFile(to, "to");
  // rename(2) would silently replace the target, so the backend needs another way. Both contents
  // are checked because a refusal must leave both files whole.
  EXPECT_FALSE(platform_->RenameFile(from, to));
  EXPECT_EQ(ReadFile(from), "from");
  EXPECT_EQ(ReadFile(to), "to");
  // With the name free the same call succeeds, which shows that the existing target alone was the
  // reason for the refusal.
  fs::remove(to);
  EXPECT_TRUE(platform_->RenameFile(from, to));
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ(ReadFile(to), "from");
  EXPECT_FALSE(platform_->RenameFile(dir_ / "missing", dir_ / "other"));
}

// --- the run log

TEST_F(PosixPlatformTest, TheLogReplacesAnOldOneAndEndsLinesWithCrLf) {
  const std::string path = dir_ / "vardle.log";
  WriteFile(path, "an older run's much longer log");
  auto log = platform_->CreateLogFile(path);
  // Creating the log already empties the old one, before any line is written.
  EXPECT_EQ(ReadFile(path), "");
  log->WriteLine("first");
  EXPECT_EQ(ReadFile(path), "first\r\n");  // through to the file at once
  // An empty line still gets its line end, so the file then holds "first" and two CR LF pairs.
  log->WriteLine("");
  log->Close();
  EXPECT_EQ(ReadFile(path), "first\r\n\r\n");
}

// A line that cannot be written throws; a file size limit makes the write fail.
TEST_F(PosixPlatformTest, ALogLineThatCannotBeWrittenThrows) {
  const std::string path = dir_ / "vardle.log";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The text has 16 characters and the file may hold 10, so the write stops after "9". The exit
    // codes tell the outcomes apart: 0 for the expected error, 2 for one with another name, 1 for
    // none at all.
    const rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      auto log = platform_->CreateLogFile(path);
      log->WriteLine("0123456789abcdef");
    } catch (const PlatformError& error) {
      ::_exit(error.name() == "InOutError" ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Rules out a pass for the wrong reason: had creating the log thrown the same error, the file
  // would not hold these ten bytes.
  EXPECT_EQ(ReadFile(path), "0123456789");
}

void ExpectAccessDenied(Platform& platform, const std::string& path) {
  // A log that is created is recorded as a failure without ending the caller's test, so its later
  // checks still run. An exception of another type passes through and fails the test itself.
  try {
    platform.CreateLogFile(path);
    ADD_FAILURE() << "created a log at " << path;
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.name(), "InOutError");
    EXPECT_STREQ(error.what(), "File access denied");
  }
}

TEST_F(PosixPlatformTest, TheLogIsNeverWrittenThroughALinkOrOverAReadOnlyFile) {
  const std::string target = dir_ / "precious";
  WriteFile(target, "keep");
  fs::create_symlink(target, dir_ / "link.log");
  ExpectAccessDenied(*platform_, dir_ / "link.log");
  // An open with O_CREAT follows a dangling link and creates what it names, so the check after the
  // refusal makes sure that "nowhere" was not created.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.log");
  ExpectAccessDenied(*platform_, dir_ / "dangling.log");
  EXPECT_FALSE(Exists(dir_ / "nowhere"));
  const std::string readOnly = dir_ / "read-only.log";
  WriteFile(readOnly, "keep");
  ::chmod(readOnly.c_str(), 0444);
  // Expected whoever runs the test, root included, whom the mode bits alone would not stop from
  // opening the file for writing.
  ExpectAccessDenied(*platform_, readOnly);
  fs::create_directory(dir_ / "folder.log");
  ExpectAccessDenied(*platform_, dir_ / "folder.log");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.log").c_str(), 0644), 0);
  ExpectAccessDenied(*platform_, dir_ / "fifo.log");
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_EQ(ReadFile(readOnly), "keep");

  // Here only the type of the error is fixed, not its name or text.
  EXPECT_THROW(platform_->CreateLogFile(dir_ / "no-folder/vardle.log"), PlatformError);
}

// --- directory search

std::map<std::string, DirEntry> SearchAll(Platform& platform, const std::string& folder,
                                          SearchFilter filter) {
  std::map<std::string, DirEntry> entries;
  // Keyed by name, so the order of the reports is lost. emplace fails for a name that is already
  // there, which turns a double report into a test failure.
  EXPECT_TRUE(platform.SearchFolder(folder, filter, [&](const DirEntry& entry) {
    EXPECT_TRUE(entries.emplace(entry.name, entry).second) << "twice: " << entry.name;
  }));
  return entries;
}

TEST_F(PosixPlatformTest, ASearchReportsEntriesAsFindFirstFileDoes) {
  WriteFile(dir_ / "cookie.txt", "12345");
  WriteFile(dir_ / "SHOUT.TXT", "1");
  WriteFile(dir_ / "old.txt.bak", "1");
  WriteFile(dir_ / "txt", "1");
  fs::create_directory(dir_ / "sub");
  fs::create_directory(dir_ / "notes.txt");
  fs::create_symlink(dir_ / "sub", dir_ / "sub-link");
  fs::create_symlink(dir_ / "cookie.txt", dir_ / "file-link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.txt");

  const auto all = SearchAll(*platform_, dir_.str(), SearchFilter::AllEntries);
  // Nine entries were made above; "." and ".." make eleven, as a Windows search reports them too.
  EXPECT_EQ(all.size(), 11u);
  // The link to a folder has the folder bit because that bit describes the target, while isLink
  // describes the entry itself.
  for (const char* folder : {".", "..", "sub", "notes.txt", "sub-link"}) {
    ASSERT_TRUE(all.contains(folder)) << folder;
    EXPECT_EQ(all.at(folder).attributes & kAttributeDirectory, kAttributeDirectory) << folder;
  }
  EXPECT_EQ(all.at("cookie.txt").size, 5u);
  EXPECT_EQ(all.at("cookie.txt").attributes, 0u);
  EXPECT_FALSE(all.at("cookie.txt").isLink);
  EXPECT_TRUE(all.at("sub-link").isLink);
  EXPECT_TRUE(all.at("file-link").isLink);
  EXPECT_EQ(all.at("file-link").attributes & kAttributeDirectory, 0u);
  EXPECT_TRUE(all.at("dangling.txt").isLink);

  // The folder is given with a slash at its end here and without one above; both forms must work.
  const auto text = SearchAll(*platform_, dir_ / "", SearchFilter::TextFiles);
  std::vector<std::string> names;
  for (const auto& [name, entry] : text) names.push_back(name);
  // The map sorts by byte value, so capitals come first. The match ignores case and is about the
  // end of the name: "old.txt.bak" and "txt" are left out, while a folder or a dangling link
  // ending in .txt is taken.
  EXPECT_EQ(names,
            (std::vector<std::string>{"SHOUT.TXT", "cookie.txt", "dangling.txt", "notes.txt"}));

  EXPECT_FALSE(platform_->SearchFolder(dir_ / "missing", SearchFilter::AllEntries,
                                       [](const DirEntry&) { ADD_FAILURE(); }));
}

// The quick search takes kinds from the folder's records instead of a stat:
// every entry must still come with the folder bit and link flag the full search
// gives (a link to a folder is a folder, a dangling link is not).
TEST_F(PosixPlatformTest, ASearchWithoutSizesTellsKindsAsTheFullSearch) {
  WriteFile(dir_ / "cookie.txt", "12345");
  WriteFile(dir_ / "index.dat", "1");
  fs::create_directory(dir_ / "sub");
  fs::create_directory(dir_ / "notes.txt");
  fs::create_symlink(dir_ / "sub", dir_ / "sub-link");
  fs::create_symlink(dir_ / "cookie.txt", dir_ / "file-link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.txt");
  // A kind that is neither file, folder nor link must also come out the same in both searches.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);

  for (const SearchFilter filter : {SearchFilter::AllEntries, SearchFilter::TextFiles}) {
    const auto full = SearchAll(*platform_, dir_.str(), filter);
    std::map<std::string, DirEntry> quick;
    EXPECT_TRUE(platform_->SearchFolderWithoutSizes(dir_.str(), filter, [&](const DirEntry& e) {
      EXPECT_TRUE(quick.emplace(e.name, e).second) << "twice: " << e.name;
    }));
    // Equal counts, together with each full entry being found in the quick result, mean that both
    // hold the same names. Sizes are not compared, since the quick search does not promise them.
    ASSERT_EQ(quick.size(), full.size());
    for (const auto& [name, entry] : full) {
      ASSERT_TRUE(quick.contains(name)) << name;
      EXPECT_EQ(quick.at(name).attributes, entry.attributes) << name;
      EXPECT_EQ(quick.at(name).isLink, entry.isLink) << name;
    }
  }
  // Eight entries made above plus "." and "..", so the comparison cannot have passed on two empty
  // results.
  EXPECT_EQ(SearchAll(*platform_, dir_.str(), SearchFilter::AllEntries).size(), 10u);
  EXPECT_FALSE(platform_->SearchFolderWithoutSizes(dir_ / "missing", SearchFilter::AllEntries,
                                                   [](const DirEntry&) { ADD_FAILURE(); }));
}

// Entries come in the order the folder gives them, also while the caller
// deletes what it has seen.
TEST_F(PosixPlatformTest, ASearchSurvivesDeletionsAlongTheWay) {
  for (int i = 0; i < 50; ++i) WriteFile(dir_ / (std::to_string(i) + ".txt"), "x");
  int seen = 0;
  EXPECT_TRUE(platform_->SearchFolder(dir_.str(), SearchFilter::TextFiles, [&](const DirEntry& e) {
    ++seen;
    // The folder shrinks while it is being read. A skipped file would leave the count under 50 and
    // the folder not empty, and one reported twice would fail its second removal.
    EXPECT_TRUE(platform_->RemoveFile(dir_ / e.name));
  }));
  EXPECT_EQ(seen, 50);
  EXPECT_TRUE(fs::is_empty(dir_.str()));
}

TEST_F(PosixPlatformTest, FindEntryMatchesExactlyThatPath) {
  WriteFile(dir_ / "LOG.TXT", "x");
  // Names differ by case here, unlike in the text file search, which ignores it.
  EXPECT_FALSE(platform_->FindEntry(dir_ / "log.txt").has_value());
  const auto upper = platform_->FindEntry(dir_ / "LOG.TXT");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->name, "LOG.TXT");
  // The star is taken literally: no file has that name, so nothing is found although a pattern
  // would match LOG.TXT.
  EXPECT_FALSE(platform_->FindEntry(dir_ / "*.TXT").has_value());
  EXPECT_FALSE(platform_->FindEntry(dir_ / "").has_value());

  // Sizes are 64-bit: a sparse file of 5 GiB.
  const std::string big = dir_ / "WIN386.SWP";
  WriteFile(big, "");
  // Growing the file this way writes no data, so it costs next to no disk space. 5 GiB is
  // 5,368,709,120, more than 32 bits hold; a size cut to 32 bits would come out as 1 GiB.
  fs::resize_file(big, 5ull << 30);
  EXPECT_EQ(platform_->FindEntry(big)->size, 5ull << 30);

  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "folder-link");
  const auto link = platform_->FindEntry(dir_ / "folder-link");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->isLink);
  EXPECT_EQ(link->attributes & kAttributeDirectory, kAttributeDirectory);
  // The identity is that of the target, so a folder reached through a link is recognised as the
  // same folder.
  EXPECT_EQ(platform_->IdentityOf(dir_ / "folder-link"), platform_->IdentityOf(dir_ / "folder"));
  EXPECT_NE(platform_->IdentityOf(dir_ / "folder"), platform_->IdentityOf(dir_.str()));
  EXPECT_FALSE(platform_->IdentityOf(dir_ / "missing").has_value());
}

// --- registry and folders

constexpr const char* kSettings =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
    "\"SecureDeleteAlgorithm\"=dword:00000103\r\n"
    "\"DelVARDLECache\"=\"1\"\r\n";

TEST_F(PosixPlatformTest, TheRegistryIsTheSettingsFileReadOnceAtFirstUse) {
  const std::string file = dir_ / "settings.reg";
  ScopedEnv registry("VARDLE_REGISTRY", file);
  // Created while the settings file does not exist yet. Were the file read at creation, the key
  // below would be missing.
  auto platform = CreateNativePlatform(0, nullptr);
  WriteFile(file, kSettings);  // after start-up, before the first key is opened

  // The backslash at the end of the key's path must make no difference.
  auto key = platform->OpenCurrentUserKey("Software\\Kelvane\\Trosset\\", KeyAccess::Read);
  ASSERT_NE(key, nullptr);
  const auto info = key->QueryValueInfo("SecureDeleteAlgorithm");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->type, kRegDword);
  EXPECT_EQ(info->size, 4u);
  // The number 0x00000103 is stored lowest byte first, giving 03 01 00 00. The value is asked for
  // in lower case because value names ignore case.
  EXPECT_EQ(key->ReadValueData("securedeletealgorithm"), (Bytes{0x03, 0x01, 0, 0}));
  EXPECT_EQ(key->QueryValueInfo("DelVARDLECache")->type, kRegSz);
  EXPECT_FALSE(key->QueryValueInfo("DelVARDLEHistory").has_value());
  EXPECT_FALSE(key->ReadValueData("DelVARDLEHistory").has_value());
  EXPECT_EQ(platform->OpenCurrentUserKey("Software\\Kelvane\\Other", KeyAccess::Read), nullptr);

  // The file now has no keys at all, yet the same platform object still finds the key: what was
  // read at first use stays.
  WriteFile(file, "REGEDIT4\r\n");
  EXPECT_NE(platform->OpenCurrentUserKey("Software\\Kelvane\\Trosset", KeyAccess::FullAccess),
            nullptr);
}

TEST_F(PosixPlatformTest, TheSettingsFileDefaultsToTheUsersConfigFolder) {
  ScopedEnv registry("VARDLE_REGISTRY", std::nullopt);
  fs::create_directories(dir_ / "home/.config/vardle");
  WriteFile(dir_ / "home/.config/vardle/user.reg", kSettings);
  fs::create_directories(dir_ / "xdg/vardle");
  WriteFile(dir_ / "xdg/vardle/user.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Xdg]\r\n");
  ScopedEnv home("HOME", dir_ / "home");
  {
    // Without XDG_CONFIG_HOME the file is looked for in .config under HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_NE(CreateNativePlatform(0, nullptr)
                  ->OpenCurrentUserKey("Software\\Kelvane\\Trosset", KeyAccess::Read),
              nullptr);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_ / "xdg");
    EXPECT_NE(
        CreateNativePlatform(0, nullptr)->OpenCurrentUserKey("Software\\Xdg", KeyAccess::Read),
        nullptr);
  }
  {
    // A folder that is set but holds no settings file is not replaced by the one under HOME, which
    // exists here. Even the root key, the empty path, then cannot be opened.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_ / "empty");
    EXPECT_EQ(CreateNativePlatform(0, nullptr)->OpenCurrentUserKey("", KeyAccess::Read), nullptr);
  }
}

// UTF-16LE hex bytes of `text` and its zero, as regedit writes a hex(2) value.
std::string HexUtf16(const std::string& text) {
  std::string hex;
  // One character gives six characters of text, such as "25,00," for the percent sign, and the
  // terminator makes seven.
  char byte[8];
  // The added zero becomes "00,00", the terminator a stored string carries. Each char is taken as
  // one UTF-16 unit, which is right for ASCII text only. The cast below keeps a byte above 0x7f
  // from being sign-extended and printed with more than two digits.
  for (const char c : text + '\0') {
    std::snprintf(byte, sizeof(byte), "%02x,00,", static_cast<unsigned char>(c));
    hex += byte;
  }
  // Drops the last comma. There is always one, since the terminating zero is written even for
  // empty text.
  hex.pop_back();
  return hex;
}

TEST_F(PosixPlatformTest, SpecialFoldersComeFromTheUserShellFolders) {
  fs::create_directories(dir_ / "stores/Cache");
  fs::create_directories(dir_ / "home/Cookies");
  const std::string file = dir_ / "user.reg";
  WriteFile(file,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]\r\n"
            "\"Cache\"=hex(2):" +
                HexUtf16("%VARDLE_TEST_STORES%/Cache") +
                "\r\n"
                "\"Cookies\"=\"%USERPROFILE%/Cookies\"\r\n"
                "\"History\"=dword:00000001\r\n");
  ScopedEnv registry("VARDLE_REGISTRY", file);
  ScopedEnv stores("VARDLE_TEST_STORES", dir_ / "stores");
  // USERPROFILE is a Windows variable and is taken away here, so the reference to it in the
  // settings has to be answered from HOME for the Cookies folder to be found.
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", dir_ / "home");
  auto platform = CreateNativePlatform(0, nullptr);
  EXPECT_EQ(platform->SpecialFolder(kCsidlInternetCache), dir_ / "stores/Cache");
  EXPECT_EQ(platform->SpecialFolder(kCsidlCookies), dir_ / "home/Cookies");
  EXPECT_EQ(platform->SpecialFolder(kCsidlHistory), std::nullopt);  // not text
  EXPECT_EQ(platform->SpecialFolder(0x1A), std::nullopt);
}

TEST_F(PosixPlatformTest, ASpecialFolderThatIsEmptyMissingOrUnnamedFailsSilently) {
  const std::string file = dir_ / "user.reg";
  WriteFile(file,
            "REGEDIT4\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]\r\n"
            "\"Cache\"=\"\"\r\n"
            "\"Cookies\"=\"" +
                dir_ / "not-there" + "\"\r\n");
  ScopedEnv registry("VARDLE_REGISTRY", file);
  auto platform = CreateNativePlatform(0, nullptr);
  // The three ways to fail, in order: a value that is empty, a value naming a folder that does not
  // exist, and no value at all. Each gives nullopt and no exception.
  EXPECT_EQ(platform->SpecialFolder(kCsidlInternetCache), std::nullopt);
  EXPECT_EQ(platform->SpecialFolder(kCsidlCookies), std::nullopt);
  EXPECT_EQ(platform->SpecialFolder(kCsidlHistory), std::nullopt);
  // A settings file that does not exist behaves like one without the value. A new platform is
  // needed because the first has already read its settings.
  ScopedEnv none("VARDLE_REGISTRY", dir_ / "no-such.reg");
  EXPECT_EQ(CreateNativePlatform(0, nullptr)->SpecialFolder(kCsidlCookies), std::nullopt);
}

TEST(ExpandEnvironmentReferencesTest, ReplacesKnownNamesOnly) {
  const posix::EnvironmentLookup lookup =
      [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    // A variable that is set but empty is replaced by nothing, while an unset one leaves its
    // reference in the text.
    if (name == "EMPTY") return "";
    return std::nullopt;
  };
  // A percent sign that closes an unknown name may open the next: in "%UNSET%HOME%" the text
  // "%UNSET" is kept and "%HOME%" is replaced. In "%%HOME%" the name between the first two signs
  // is empty and unknown, so one sign stays and the rest is replaced. A sign without a partner
  // stays too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%HOME%/Cache", "/home/u/Cache"},
      {"a%HOME%b%HOME%", "a/home/ub/home/u"},
      {"%EMPTY%/x", "/x"},
      {"%UNSET%/x", "%UNSET%/x"},
      {"%UNSET%HOME%", "%UNSET/home/u"},
      {"100%", "100%"},
      {"%%HOME%", "%/home/u"},
      {"", ""},
  };
  for (const auto& [text, expanded] : cases) {
    EXPECT_EQ(posix::ExpandEnvironmentReferences(text, lookup), expanded) << text;
  }
}

TEST_F(PosixPlatformTest, TheWindowsFolderFollowsWindirThenXdgDataHome) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv windir("WINDIR", "/srv/windows");
    EXPECT_EQ(platform_->WindowsFolder(), "/srv/windows");
  }
  // An empty WINDIR counts as unset, so the cases below fall through to the data folder.
  ScopedEnv windir("WINDIR", "");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(platform_->WindowsFolder(), "/data/vardle/Windows");
  }
  {
    // The XDG rules accept absolute paths only, so a relative one is ignored and the default under
    // HOME is used, the same as when the variable is unset.
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(platform_->WindowsFolder(), "/home/u/.local/share/vardle/Windows");
  }
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(platform_->WindowsFolder(), "/home/u/.local/share/vardle/Windows");
}

// --- locale, process

TEST_F(PosixPlatformTest, TheCLocaleGivesA24HourClockWithLeadingZero) {
  // LC_ALL overrides every other locale variable, so the result does not depend on the settings of
  // whoever runs the test.
  ScopedEnv all("LC_ALL", "C");
  const LocaleValues values = platform_->ReadLocaleValues();
  EXPECT_EQ(values.shortDate, "MM/dd/yy");
  EXPECT_EQ(values.dateSeparator, "/");
  EXPECT_EQ(values.timeSeparator, ":");
  // "1" stands for the 24-hour clock. The AM and PM texts are given all the same, as the C locale
  // defines them.
  EXPECT_EQ(values.timeFormat, "1");
  EXPECT_EQ(values.hourLeadingZero, "1");
  EXPECT_EQ(values.markerPosition, "0");
  EXPECT_EQ(values.morningText, "AM");
  EXPECT_EQ(values.afternoonText, "PM");
}

// The rows below fill both structures by position, so a field added or moved in either one shifts
// the meaning of every row.
struct LocaleCase {
  posix::LangInfo info;
  LocaleValues expected;
};

TEST(LocaleValuesFromTest, TurnsStrftimeFormatsIntoWindowsValues) {
  using std::nullopt;
  // The hour conversion decides the clock and the zero: %H and %T give "1" and "1", %k gives "1"
  // and "0", and the 12-hour %-I gives "0" and "0". The marker position is "1" when %p comes
  // before the hour. A separator is the literal text after the first field, and nullopt if there
  // is none, as in "%Y%m%d". Empty marker texts become nullopt.
  const std::vector<LocaleCase> cases = {
      // de_DE
      {{"%d.%m.%Y", "%T", "", "", ""}, {"dd.MM.yyyy", ".", ":", "1", "1", "0", nullopt, nullopt}},
      // en_US
      {{"%m/%d/%Y", "%r", "%I:%M:%S %p", "AM", "PM"},
       {"MM/dd/yyyy", "/", ":", "0", "1", "0", "AM", "PM"}},
      // ja_JP: the marker leads in the 12-hour form
      {{"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92",
        "%p%I\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", "\xE5\x8D\x88\xE5\x89\x8D",
        "\xE5\x8D\x88\xE5\xBE\x8C"},
       {"yyyy\xE5\xB9\xB4MM\xE6\x9C\x88"
        "dd\xE6\x97\xA5",
        "\xE5\xB9\xB4", "\xE6\x99\x82", "1", "1", "1", "\xE5\x8D\x88\xE5\x89\x8D",
        "\xE5\x8D\x88\xE5\xBE\x8C"}},
      // composite and unpadded conversions
      {{"%F", "%k.%M", "%l.%M %P", "am", "pm"},
       {"yyyy-MM-dd", "-", ".", "1", "0", "0", "am", "pm"}},
      {{"%D", "%p %-I:%M", "", "AM", "PM"}, {"MM/dd/yy", "/", ":", "0", "0", "1", "AM", "PM"}},
      {{"%-m/%e/%y", "%R", "", "", ""}, {"M/d/yy", "/", ":", "1", "1", "0", nullopt, nullopt}},
      // letters in the literal text are quoted
      {{"%d de %B de %Y", "%H:%M", "", "", ""},
       {"dd 'de' MMMM 'de' yyyy", " ", ":", "1", "1", "0", nullopt, nullopt}},
      // nothing Windows can express: the formatter's defaults apply
      {{"%Ey", "%M:%S", "", "", ""}, {}},
      {{"%d%", "", "", "", ""}, {}},
      {{"%Y%m%d", "%H%M", "", "", ""},
       {"yyyyMMdd", nullopt, nullopt, "1", "1", "0", nullopt, nullopt}},
  };
  for (const auto& [info, expected] : cases) {
    // Names the formats of the failing row, since all rows share the same checks.
    SCOPED_TRACE(info.dateFormat + " | " + info.timeFormat);
    const LocaleValues values = posix::LocaleValuesFrom(info);
    EXPECT_EQ(values.shortDate, expected.shortDate);
    EXPECT_EQ(values.dateSeparator, expected.dateSeparator);
    EXPECT_EQ(values.timeSeparator, expected.timeSeparator);
    EXPECT_EQ(values.timeFormat, expected.timeFormat);
    EXPECT_EQ(values.hourLeadingZero, expected.hourLeadingZero);
    EXPECT_EQ(values.markerPosition, expected.markerPosition);
    EXPECT_EQ(values.morningText, expected.morningText);
    EXPECT_EQ(values.afternoonText, expected.afternoonText);
  }
}

TEST(PosixProcessTest, ArgumentsAndOwnPath) {
  // Arrays and not literals, because argv holds pointers to writable characters. The null at the
  // end is not counted in the 2 passed below.
  char program[] = "/opt/vardle/vardle";
  char run[] = "/RUN";
  char* argv[] = {program, run, nullptr};
  EXPECT_EQ(CreateNativePlatform(2, argv)->Arguments(),
            (std::vector<std::string>{"/opt/vardle/vardle", "/RUN"}));
  // No arguments and a null argv must be accepted; the rest of these tests create the platform
  // that way. The program's path therefore cannot come from argv and is compared with what
  // /proc/self/exe resolves to.
  auto platform = CreateNativePlatform(0, nullptr);
  EXPECT_TRUE(platform->Arguments().empty());
  EXPECT_EQ(platform->ExecutablePath(), fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(platform->PathSeparator(), '/');
  EXPECT_EQ(platform->FolderPartEnds(), "/");
}

TEST(PosixProcessTest, TheErrorReportIsOneLineOnStandardError) {
  auto platform = CreateNativePlatform(0, nullptr);
  // Catches what is written to the standard error descriptor until the text is fetched below, so
  // the exact line with its single line end can be compared.
  testing::internal::CaptureStderr();
  platform->ReportError("InOutError", "Disk full");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Application Error: InOutError: Disk full\n");
}

}  // namespace
}  // namespace vardle::platform

#endif  // _WIN32
